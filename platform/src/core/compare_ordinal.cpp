// CompareStringOrdinal: code unit order, and without regard to case the same upper-case folding that
// the file system's name lookup uses. No state.
#include <algorithm>
#include <cwchar>

#include "errhandlingapi.h"
#include "platform/text.h"
#include "stringapiset.h"
#include "winerror.h"

extern "C" int CompareStringOrdinal(LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2, int cchCount2,
                                    BOOL bIgnoreCase) {
    if (!lpString1 || !lpString2 || cchCount1 < -1 || cchCount2 < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t a = cchCount1 < 0 ? std::wcslen(lpString1) : static_cast<size_t>(cchCount1);
    size_t b = cchCount2 < 0 ? std::wcslen(lpString2) : static_cast<size_t>(cchCount2);
    size_t n = std::min(a, b);
    for (size_t i = 0; i < n; ++i) {
        wchar_t x = bIgnoreCase ? platform::UpcaseChar(lpString1[i]) : lpString1[i];
        wchar_t y = bIgnoreCase ? platform::UpcaseChar(lpString2[i]) : lpString2[i];
        if (x != y)
            return x < y ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    return a == b ? CSTR_EQUAL : (a < b ? CSTR_LESS_THAN : CSTR_GREATER_THAN);
}
