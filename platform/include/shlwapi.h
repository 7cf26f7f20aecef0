// Path-string and existence helpers of the shell's light-weight API.
#pragma once

#include "minwindef.h"

extern "C" {
WINBASEAPI BOOL WINAPI PathFileExistsW(LPCWSTR pszPath);
WINBASEAPI BOOL WINAPI PathFileExistsA(LPCSTR pszPath);
// Drops the last component (and its backslash); TRUE when something was removed.
WINBASEAPI BOOL WINAPI PathRemoveFileSpecW(LPWSTR pszPath);
WINBASEAPI BOOL WINAPI PathRemoveFileSpecA(LPSTR pszPath);
// FILE_ATTRIBUTE_DIRECTORY when the path is an existing folder, 0 otherwise.
WINBASEAPI BOOL WINAPI PathIsDirectoryW(LPCWSTR pszPath);
WINBASEAPI BOOL WINAPI PathIsRootW(LPCWSTR pPath);
// Resolves "." and ".." components (backslash only; never above the root) into a MAX_PATH buffer.
WINBASEAPI BOOL WINAPI PathCanonicalizeA(LPSTR pszBuf, LPCSTR pszPath);
// TRUE when pszPath is pszPrefix or lies below it: whole components, without regard to case.
WINBASEAPI BOOL WINAPI PathIsPrefixA(LPCSTR pszPrefix, LPCSTR pszPath);
// The first occurrence of pszSrch in pszFirst, letters compared without regard to case (the ANSI
// code page's letters); NULL when there is none or either is NULL.
WINBASEAPI LPSTR WINAPI StrStrIA(LPCSTR pszFirst, LPCSTR pszSrch);
// Joins a folder and a file (a fully qualified file stands alone), resolves "." and ".." and writes
// the result into a MAX_PATH buffer; NULL (the buffer emptied) when both are NULL or it does not fit.
WINBASEAPI LPWSTR WINAPI PathCombineW(LPWSTR pszDest, LPCWSTR pszDir, LPCWSTR pszFile);
}
