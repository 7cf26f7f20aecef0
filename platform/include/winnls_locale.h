// Locale names of the system and of the user.
#pragma once

#include "minwindef.h"

#define LOCALE_NAME_MAX_LENGTH 85

extern "C" {
// Both write the name with its terminator and answer its length in characters, terminator included;
// 0 with ERROR_INSUFFICIENT_BUFFER when it does not fit.
WINBASEAPI int WINAPI GetUserDefaultLocaleName(LPWSTR lpLocaleName, int cchLocaleName);
WINBASEAPI int WINAPI GetSystemDefaultLocaleName(LPWSTR lpLocaleName, int cchLocaleName);
}
