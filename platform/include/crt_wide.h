// The wide-path C runtime functions: Windows paths opened through the machine's path mapping.
#pragma once

#include <cstdio>

#include "minwindef.h"

typedef int errno_t;

extern "C" {
WINBASEAPI FILE* _wfopen(const wchar_t* filename, const wchar_t* mode);
WINBASEAPI errno_t _wfopen_s(FILE** pFile, const wchar_t* filename, const wchar_t* mode);
WINBASEAPI int _wremove(const wchar_t* filename);
WINBASEAPI int _wrename(const wchar_t* oldname, const wchar_t* newname);
// 64-bit positions of a stream.
WINBASEAPI int _fseeki64(FILE* stream, long long offset, int origin);
WINBASEAPI long long _ftelli64(FILE* stream);
// The descriptor behind a stream, for _fstat64; -1 with EINVAL for no stream.
WINBASEAPI int _fileno(FILE* stream);
}
