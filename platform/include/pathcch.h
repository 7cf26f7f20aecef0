// Path-string functions with explicit buffer sizes (characters, terminator included).
#pragma once

#include "minwindef.h"
#include "winerror.h"

#define PATHCCH_NONE 0x00000000
#define PATHCCH_MAX_CCH 0x8000
// A path component longer than 256 characters.
#define PATHCCH_E_FILENAME_TOO_LONG HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)

extern "C" {
// Resolves "." and ".." components (a bare drive gets its backslash); S_OK or an HRESULT
// (E_INVALIDARG, HRESULT_FROM_WIN32 of ERROR_INSUFFICIENT_BUFFER or ERROR_FILENAME_EXCED_RANGE for a
// result of MAX_PATH characters or more, PATHCCH_E_FILENAME_TOO_LONG).
WINBASEAPI HRESULT WINAPI PathCchCanonicalize(PWSTR pszPathOut, size_t cchPathOut, PCWSTR pszPathIn);
WINBASEAPI HRESULT WINAPI PathCchAppend(PWSTR pszPath, size_t cchPath, PCWSTR pszMore);
// S_OK when a component was removed, S_FALSE when there was nothing to remove.
WINBASEAPI HRESULT WINAPI PathCchRemoveFileSpec(PWSTR pszPath, size_t cchPath);
}
