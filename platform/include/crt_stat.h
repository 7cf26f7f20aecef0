// The C runtime's file status: Windows paths through the machine's path mapping, the record with the
// fields and mode bits the Windows runtime gives them.
#pragma once

#include <cstdint>

#include "crt_time.h"
#include "minwindef.h"

// Linux's <sys/stat.h> names these as macros over its own record; here they are plain fields.
#undef st_atime
#undef st_mtime
#undef st_ctime

#define _S_IFMT 0xF000
#define _S_IFDIR 0x4000
#define _S_IFCHR 0x2000
#define _S_IFIFO 0x1000
#define _S_IFREG 0x8000
#define _S_IREAD 0x0100
#define _S_IWRITE 0x0080
#define _S_IEXEC 0x0040

struct _stat64 {
    unsigned int st_dev;    // drive number, 0 for A:
    unsigned short st_ino;  // always 0
    unsigned short st_mode; // _S_IFDIR or _S_IFREG, with the permission bits repeated for group and other
    short st_nlink;
    short st_uid;
    short st_gid;
    unsigned int st_rdev; // as st_dev
    long long st_size;    // 0 for a folder
    __time64_t st_atime;
    __time64_t st_mtime; // last write
    __time64_t st_ctime; // creation
};

extern "C" {
// 0, or -1 with errno: ENOENT when nothing is there (also for wildcards and unmappable paths),
// EINVAL for null arguments. A file is writable unless it has the read-only attribute; .exe, .com,
// .bat and .cmd files and every folder are executable.
WINBASEAPI int _stat64(const char* path, struct _stat64* buffer);
WINBASEAPI int _wstat64(const wchar_t* path, struct _stat64* buffer);
// The status of an open descriptor (from _fileno); EBADF for one that is not open.
WINBASEAPI int _fstat64(int fd, struct _stat64* buffer);
}
