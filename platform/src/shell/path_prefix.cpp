// Shell path strings in the ANSI code page (shlwapi): canonical forms and the whole-component prefix
// test. Pure string work; no state.
#include <cstring>
#include <string>

#include "errhandlingapi.h"
#include "pathcch.h"
#include "platform/text.h"
#include "shlwapi.h"
#include "winerror.h"

namespace {

// Length of the part of path that a component-wise comparison with other shares, as the shell
// counts it: whole components only, compared without regard to case; a drive root keeps its
// backslash ("C:\" with "C:\a" share 3 characters).
size_t CommonPrefixLength(const std::wstring& a, const std::wstring& b) {
    size_t common = 0;
    size_t i = 0;
    for (;;) {
        bool endA = i == a.size() || a[i] == L'\\';
        bool endB = i == b.size() || b[i] == L'\\';
        if (endA && endB) {
            // A component ended in both at the same place: everything up to here is shared.
            common = i;
            if (i == 2 && a.size() > 2 && b.size() > 2 && a[1] == L':')
                common = 3; // the drive root's backslash belongs to the root
            if (i == a.size() || i == b.size())
                return common;
        } else if (endA != endB || platform::UpcaseChar(a[i]) != platform::UpcaseChar(b[i])) {
            return common;
        }
        ++i;
    }
}

} // namespace

extern "C" BOOL PathCanonicalizeA(LPSTR pszBuf, LPCSTR pszPath) {
    if (!pszBuf || !pszPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring in = platform::AnsiToWide(pszPath);
    WCHAR out[MAX_PATH] = {};
    HRESULT hr = PathCchCanonicalize(out, MAX_PATH, in.c_str());
    if (FAILED(hr)) {
        pszBuf[0] = '\0';
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    std::string ansi = platform::WideToAnsi(out);
    if (ansi.size() >= MAX_PATH) {
        pszBuf[0] = '\0';
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    std::memcpy(pszBuf, ansi.c_str(), ansi.size() + 1);
    return TRUE;
}

extern "C" BOOL PathIsPrefixA(LPCSTR pszPrefix, LPCSTR pszPath) {
    if (!pszPrefix || !pszPath || !*pszPrefix)
        return FALSE;
    std::wstring prefix = platform::AnsiToWide(pszPrefix);
    std::wstring path = platform::AnsiToWide(pszPath);
    return CommonPrefixLength(prefix, path) == prefix.size() ? TRUE : FALSE;
}
