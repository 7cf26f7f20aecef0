// Module identity. The executable is the host program of the machine; a deliverable's shared library
// libX.so is the module X.dll in the installed product folder.
#pragma once

#include "minwindef.h"

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

extern "C" {
WINBASEAPI DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
WINBASEAPI DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
WINBASEAPI HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
WINBASEAPI HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
WINBASEAPI BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
}

#define GetModuleFileName GetModuleFileNameW
#define GetModuleHandle GetModuleHandleW

// Libraries loaded by name. Of the system's libraries the machine offers those its Windows version
// has: "Shcore.dll" (in the system folder, from Windows 8.1 on) with SetProcessDpiAwareness, whose call
// is recorded for the process (platform/dpi.h). Any other name fails with ERROR_MOD_NOT_FOUND.
// Without parameters or result, so that a caller casts it to the function's real type (as the
// compiler allows for this one pointer type).
typedef void(WINAPI* FARPROC)();

extern "C" {
WINBASEAPI HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
WINBASEAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
WINBASEAPI BOOL WINAPI FreeLibrary(HMODULE hLibModule);
}

#define LoadLibrary LoadLibraryW
