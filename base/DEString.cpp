#include "DEString.h"

#include <cstring>

namespace DE {

std::wstring WStringToUpper(const std::wstring& text) {
    std::wstring out = text;
    // The C locale's toupper: only a to z change.
    for (auto& c : out)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    return out;
}

void StringToHexString(const std::string& bytes, std::string& out) {
    static const char digits[] = "0123456789ABCDEF";
    out.resize(bytes.size() * 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 0x0F];
    }
}

std::wstring TrimSpacesW(const std::wstring& text) {
    size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos)
        return std::wstring();
    size_t last = text.find_last_not_of(L' ');
    return text.substr(first, last - first + 1);
}

std::wstring StringAfterFirst(const std::wstring& text, const std::wstring& separator) {
    size_t pos = text.find(separator);
    if (pos == std::wstring::npos)
        return text;
    return text.substr(pos + separator.size());
}

std::wstring SplitFirstToken(std::wstring& text, const std::wstring& separator) {
    size_t pos = text.find(separator);
    if (pos == std::wstring::npos) {
        std::wstring all = text;
        text.clear();
        return all;
    }
    std::wstring first = text.substr(0, pos);
    text = text.substr(pos + separator.size());
    return first;
}

namespace {
// Called through a volatile pointer so that the optimiser cannot drop a fill of memory that is
// about to be freed.
void* (*volatile g_fill)(void*, int, size_t) = std::memset;
} // namespace

int memset_s(void* dest, size_t destMax, int /*fill*/, size_t count) {
    constexpr size_t kMax = 0x7FFFFFFFUL;
    if (destMax <= kMax && dest && count <= destMax) {
        g_fill(dest, 0, count);
        return 0;
    }
    if (destMax == 0 || destMax > kMax)
        return 34;
    if (!dest)
        return 22;
    g_fill(dest, 0, destMax);
    return 162;
}

} // namespace DE
