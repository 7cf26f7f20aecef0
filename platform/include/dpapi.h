// Data protection: blobs that only this machine (or this machine's user) can open again. AES-256-GCM
// under a random key kept in the machine root, readable by its owner only; the optional entropy and
// the description are bound into the blob.
#pragma once

#include "minwindef.h"
#include "wincrypt.h"

#define CRYPTPROTECT_UI_FORBIDDEN 0x1
#define CRYPTPROTECT_LOCAL_MACHINE 0x4
#define CRYPTPROTECT_AUDIT 0x10
#define CRYPTPROTECT_VERIFY_PROTECTION 0x40

typedef struct _CRYPTPROTECT_PROMPTSTRUCT {
    DWORD cbSize;
    DWORD dwPromptFlags;
    HWND hwndApp;
    LPCWSTR szPrompt;
} CRYPTPROTECT_PROMPTSTRUCT, *PCRYPTPROTECT_PROMPTSTRUCT;

extern "C" {
// The output blob is allocated with LocalAlloc; the caller releases it with LocalFree.
WINBASEAPI BOOL WINAPI CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy,
                                        PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct,
                                        DWORD dwFlags, DATA_BLOB* pDataOut);
WINBASEAPI BOOL WINAPI CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr,
                                          DATA_BLOB* pOptionalEntropy, PVOID pvReserved,
                                          CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                                          DATA_BLOB* pDataOut);
}
