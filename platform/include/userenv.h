// The environment block of a user: the machine's system variables with the token's user profile.
#pragma once

#include "minwindef.h"

extern "C" {
// A block of "NAME=value" wide strings, each ending in NUL, the block ending in a further NUL
// (CREATE_UNICODE_ENVIRONMENT). hToken NULL gives the system's variables only. A process here has no
// variables of its own beyond the system's, so bInherit adds nothing.
WINBASEAPI BOOL WINAPI CreateEnvironmentBlock(LPVOID* lpEnvironment, HANDLE hToken, BOOL bInherit);
WINBASEAPI BOOL WINAPI DestroyEnvironmentBlock(LPVOID lpEnvironment);
}
