// The bounded string functions of strsafe.h that the system calls. Like the Windows header they are
// inline: a result that does not fit is cut to the buffer (always terminated) and reported as
// STRSAFE_E_INSUFFICIENT_BUFFER. Formats follow the C standard (%ls for a wide string).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cwchar>

#include "minwindef.h"
#include "winerror.h"

#define STRSAFE_MAX_CCH 2147483647
#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007AL)
#define STRSAFE_E_INVALID_PARAMETER ((HRESULT)0x80070057L)

inline HRESULT StringCchVPrintfW(wchar_t* pszDest, size_t cchDest, const wchar_t* pszFormat,
                                 va_list argList) {
    if (!pszDest || cchDest == 0 || cchDest > STRSAFE_MAX_CCH)
        return STRSAFE_E_INVALID_PARAMETER;
    if (!pszFormat) {
        pszDest[0] = L'\0';
        return STRSAFE_E_INVALID_PARAMETER;
    }
    int written = std::vswprintf(pszDest, cchDest, pszFormat, argList);
    if (written < 0 || static_cast<size_t>(written) >= cchDest) {
        pszDest[cchDest - 1] = L'\0';
        return STRSAFE_E_INSUFFICIENT_BUFFER;
    }
    return S_OK;
}

inline HRESULT StringCchPrintfW(wchar_t* pszDest, size_t cchDest, const wchar_t* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    HRESULT hr = StringCchVPrintfW(pszDest, cchDest, pszFormat, args);
    va_end(args);
    return hr;
}
