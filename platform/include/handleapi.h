#pragma once

#include "minwindef.h"

extern "C" {
WINBASEAPI BOOL WINAPI CloseHandle(HANDLE hObject);
}
