// The C runtime's folder functions on Windows paths, through the machine's path mapping.
#pragma once

#include "minwindef.h"

extern "C" {
// 0, or -1 with errno: EEXIST when the folder (or a file of that name) exists, ENOENT when its parent
// does not; the path is in the ANSI code page for _mkdir.
WINBASEAPI int _mkdir(const char* dirname);
WINBASEAPI int _wmkdir(const wchar_t* dirname);
}
