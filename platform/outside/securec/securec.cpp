// quarion_secure_c, the maker's bounded string and memory functions with explicit destination sizes
// and their own result codes. No state.
#include "securec.h"

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>

namespace {

template <class C> size_t Length(const C* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n])
        ++n;
    return n;
}

template <class C> errno_t Copy(C* dest, size_t destMax, const C* src, size_t count) {
    if (!dest || destMax == 0 || destMax > SECUREC_STRING_MAX_LEN)
        return EINVAL;
    if (!src) {
        dest[0] = 0;
        return EINVAL;
    }
    size_t n = Length(src, count == _TRUNCATE ? destMax : count);
    if (count == _TRUNCATE && n >= destMax) {
        std::memmove(dest, src, (destMax - 1) * sizeof(C));
        dest[destMax - 1] = 0;
        return STRUNCATE;
    }
    if (n >= destMax) {
        dest[0] = 0;
        return ERANGE;
    }
    std::memmove(dest, src, n * sizeof(C));
    dest[n] = 0;
    return EOK;
}

template <class C> errno_t Append(C* dest, size_t destMax, const C* src, size_t count) {
    if (!dest || destMax == 0 || destMax > SECUREC_STRING_MAX_LEN)
        return EINVAL;
    if (!src) {
        dest[0] = 0;
        return EINVAL;
    }
    size_t have = Length(dest, destMax);
    if (have == destMax) {
        dest[0] = 0; // destination not terminated within its size
        return EINVAL;
    }
    size_t room = destMax - have;
    size_t n = Length(src, count == _TRUNCATE ? room : count);
    if (count == _TRUNCATE && n >= room) {
        std::memmove(dest + have, src, (room - 1) * sizeof(C));
        dest[destMax - 1] = 0;
        return STRUNCATE;
    }
    if (n >= room) {
        dest[0] = 0;
        return ERANGE;
    }
    std::memmove(dest + have, src, n * sizeof(C));
    dest[have + n] = 0;
    return EOK;
}

// The common ending of the conversions: the size needed, the converted text, or ERANGE/STRUNCATE.
template <class C>
errno_t Store(std::basic_string<C>& out, C* dest, size_t destMax, size_t count, size_t* retval) {
    if (!dest) {
        if (retval)
            *retval = out.size() + 1;
        return EOK;
    }
    errno_t rc = EOK;
    if (out.size() >= destMax) {
        if (count != _TRUNCATE) {
            dest[0] = 0;
            return ERANGE;
        }
        out.resize(destMax - 1);
        rc = STRUNCATE;
    }
    std::copy(out.c_str(), out.c_str() + out.size() + 1, dest);
    if (retval)
        *retval = out.size() + 1;
    return rc;
}

} // namespace

extern "C" {

errno_t memcpy_s(void* dest, size_t destMax, const void* src, size_t count) {
    if (count == 0 && dest)
        return EOK;
    if (!dest || destMax > SECUREC_MEM_MAX_LEN)
        return EINVAL;
    if (!src) {
        std::memset(dest, 0, destMax);
        return EINVAL;
    }
    if (count > destMax) {
        std::memset(dest, 0, destMax);
        return ERANGE;
    }
    std::memmove(dest, src, count);
    return EOK;
}

errno_t memmove_s(void* dest, size_t destMax, const void* src, size_t count) {
    if (count == 0 && dest)
        return EOK;
    if (!dest || !src || destMax > SECUREC_MEM_MAX_LEN)
        return EINVAL;
    if (count > destMax)
        return ERANGE;
    std::memmove(dest, src, count);
    return EOK;
}

errno_t memset_s(void* dest, size_t destMax, int c, size_t count) {
    if (!dest || destMax > SECUREC_MEM_MAX_LEN)
        return EINVAL;
    if (count > destMax) {
        std::memset(dest, c, destMax);
        return ERANGE;
    }
    std::memset(dest, c, count);
    return EOK;
}

errno_t strcpy_s(char* dest, size_t destMax, const char* src) {
    return Copy(dest, destMax, src, SIZE_MAX - 1);
}
errno_t strncpy_s(char* dest, size_t destMax, const char* src, size_t count) {
    return Copy(dest, destMax, src, count);
}
errno_t strcat_s(char* dest, size_t destMax, const char* src) {
    return Append(dest, destMax, src, SIZE_MAX - 1);
}
errno_t strncat_s(char* dest, size_t destMax, const char* src, size_t count) {
    return Append(dest, destMax, src, count);
}
errno_t wcscpy_s(wchar_t* dest, size_t destMax, const wchar_t* src) {
    return Copy(dest, destMax, src, SIZE_MAX - 1);
}
errno_t wcsncpy_s(wchar_t* dest, size_t destMax, const wchar_t* src, size_t count) {
    return Copy(dest, destMax, src, count);
}
errno_t wcscat_s(wchar_t* dest, size_t destMax, const wchar_t* src) {
    return Append(dest, destMax, src, SIZE_MAX - 1);
}
errno_t wcsncat_s(wchar_t* dest, size_t destMax, const wchar_t* src, size_t count) {
    return Append(dest, destMax, src, count);
}

int vsprintf_s(char* dest, size_t destMax, const char* format, va_list args) {
    if (!dest || destMax == 0 || destMax > SECUREC_STRING_MAX_LEN)
        return -1;
    if (!format) {
        dest[0] = 0;
        return -1;
    }
    int n = std::vsnprintf(dest, destMax, format, args);
    if (n < 0 || static_cast<size_t>(n) >= destMax) {
        dest[0] = 0;
        return -1;
    }
    return n;
}

int sprintf_s(char* dest, size_t destMax, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsprintf_s(dest, destMax, format, args);
    va_end(args);
    return n;
}

int vsnprintf_s(char* dest, size_t destMax, size_t count, const char* format, va_list args) {
    if (!dest || destMax == 0 || destMax > SECUREC_STRING_MAX_LEN)
        return -1;
    if (!format) {
        dest[0] = 0;
        return -1;
    }
    bool truncate = count == _TRUNCATE || count < destMax;
    size_t limit = count == _TRUNCATE ? destMax : std::min(destMax, count + 1);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(dest, limit, format, copy);
    va_end(copy);
    if (n < 0) {
        dest[0] = 0;
        return -1;
    }
    if (static_cast<size_t>(n) >= limit) {
        if (!truncate)
            dest[0] = 0;
        return -1;
    }
    return n;
}

int snprintf_s(char* dest, size_t destMax, size_t count, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsnprintf_s(dest, destMax, count, format, args);
    va_end(args);
    return n;
}

int vswprintf_s(wchar_t* dest, size_t destMax, const wchar_t* format, va_list args) {
    if (!dest || destMax == 0 || destMax > SECUREC_STRING_MAX_LEN)
        return -1;
    if (!format) {
        dest[0] = 0;
        return -1;
    }
    int n = std::vswprintf(dest, destMax, format, args);
    if (n < 0) { // vswprintf reports a text that does not fit as -1
        dest[0] = 0;
        return -1;
    }
    return n;
}

int swprintf_s(wchar_t* dest, size_t destMax, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vswprintf_s(dest, destMax, format, args);
    va_end(args);
    return n;
}

char* strtok_s(char* strToken, const char* strDelimit, char** context) {
    if (!context || !strDelimit || (!strToken && !*context))
        return nullptr;
    return strtok_r(strToken, strDelimit, context);
}

wchar_t* wcstok_s(wchar_t* strToken, const wchar_t* strDelimit, wchar_t** context) {
    if (!context || !strDelimit || (!strToken && !*context))
        return nullptr;
    return std::wcstok(strToken, strDelimit, context);
}

errno_t wcstombs_s(size_t* retval, char* dest, size_t destMax, const wchar_t* src, size_t count) {
    if (retval)
        *retval = 0;
    if ((!dest && destMax > 0) || (dest && destMax == 0) || !src) {
        if (dest && destMax)
            dest[0] = 0;
        return EINVAL;
    }
    std::string out;
    size_t limit = count == _TRUNCATE ? SIZE_MAX : count;
    for (size_t i = 0; i < limit && src[i]; ++i) {
        if (static_cast<unsigned long>(src[i]) > 0xFF) {
            if (dest)
                dest[0] = 0;
            return EILSEQ;
        }
        out.push_back(static_cast<char>(src[i]));
    }
    return Store(out, dest, destMax, count, retval);
}

errno_t mbstowcs_s(size_t* retval, wchar_t* dest, size_t destMax, const char* src, size_t count) {
    if (retval)
        *retval = 0;
    if ((!dest && destMax > 0) || (dest && destMax == 0) || !src) {
        if (dest && destMax)
            dest[0] = 0;
        return EINVAL;
    }
    std::wstring out;
    size_t limit = count == _TRUNCATE ? SIZE_MAX : count;
    for (size_t i = 0; i < limit && src[i]; ++i)
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(src[i])));
    return Store(out, dest, destMax, count, retval);
}

} // extern "C"
