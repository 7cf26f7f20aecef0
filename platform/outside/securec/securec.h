// Bounded string and memory functions of the maker's secure C library, with the Microsoft C runtime's
// results: 0 on success, EINVAL (22) for a bad argument, ERANGE (34) when the destination is too
// small (the destination is then cleared), STRUNCATE (80) for an asked-for truncation.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cwchar>

#include "quarion_secure_c_export.h"

typedef int errno_t;
#ifndef EOK
#define EOK 0
#endif
#ifndef STRUNCATE
#define STRUNCATE 80
#endif
#ifndef _TRUNCATE
#define _TRUNCATE ((size_t)-1)
#endif
#define SECUREC_MEM_MAX_LEN (0x7fffffffUL)
#define SECUREC_STRING_MAX_LEN (0x7fffffffUL)

extern "C" {
QUARION_SECURE_C_EXPORT errno_t memcpy_s(void* dest, size_t destMax, const void* src, size_t count);
QUARION_SECURE_C_EXPORT errno_t memmove_s(void* dest, size_t destMax, const void* src, size_t count);
QUARION_SECURE_C_EXPORT errno_t memset_s(void* dest, size_t destMax, int c, size_t count);

QUARION_SECURE_C_EXPORT errno_t strcpy_s(char* dest, size_t destMax, const char* src);
QUARION_SECURE_C_EXPORT errno_t strncpy_s(char* dest, size_t destMax, const char* src, size_t count);
QUARION_SECURE_C_EXPORT errno_t strcat_s(char* dest, size_t destMax, const char* src);
QUARION_SECURE_C_EXPORT errno_t strncat_s(char* dest, size_t destMax, const char* src, size_t count);
QUARION_SECURE_C_EXPORT errno_t wcscpy_s(wchar_t* dest, size_t destMax, const wchar_t* src);
QUARION_SECURE_C_EXPORT errno_t wcsncpy_s(wchar_t* dest, size_t destMax, const wchar_t* src, size_t count);
QUARION_SECURE_C_EXPORT errno_t wcscat_s(wchar_t* dest, size_t destMax, const wchar_t* src);
QUARION_SECURE_C_EXPORT errno_t wcsncat_s(wchar_t* dest, size_t destMax, const wchar_t* src, size_t count);

// Number of characters written, or -1 (destination cleared) when it does not fit.
QUARION_SECURE_C_EXPORT int sprintf_s(char* dest, size_t destMax, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
QUARION_SECURE_C_EXPORT int vsprintf_s(char* dest, size_t destMax, const char* format, va_list args);
// Writes at most count characters; -1 when the text was cut (it is cut and terminated when count is
// _TRUNCATE or fits, cleared otherwise).
QUARION_SECURE_C_EXPORT int snprintf_s(char* dest, size_t destMax, size_t count, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
QUARION_SECURE_C_EXPORT int vsnprintf_s(char* dest, size_t destMax, size_t count, const char* format,
                                        va_list args);
QUARION_SECURE_C_EXPORT int swprintf_s(wchar_t* dest, size_t destMax, const wchar_t* format, ...);
QUARION_SECURE_C_EXPORT int vswprintf_s(wchar_t* dest, size_t destMax, const wchar_t* format, va_list args);

QUARION_SECURE_C_EXPORT char* strtok_s(char* strToken, const char* strDelimit, char** context);
QUARION_SECURE_C_EXPORT wchar_t* wcstok_s(wchar_t* strToken, const wchar_t* strDelimit, wchar_t** context);

// The C runtime's default "C" locale: characters up to U+00FF map to the byte of the same value, any
// other one is EILSEQ. *retval counts the terminator.
QUARION_SECURE_C_EXPORT errno_t wcstombs_s(size_t* retval, char* dest, size_t destMax, const wchar_t* src,
                                           size_t count);
QUARION_SECURE_C_EXPORT errno_t mbstowcs_s(size_t* retval, wchar_t* dest, size_t destMax, const char* src,
                                           size_t count);
}
