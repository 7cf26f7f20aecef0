// Local memory: the allocator whose blocks Win32 functions hand to their callers (LocalFree).
#pragma once

#include "minwindef.h"

typedef void* HLOCAL;
typedef void* HGLOBAL;

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define GMEM_FIXED 0x0000
#define GMEM_ZEROINIT 0x0040
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

extern "C" {
WINBASEAPI HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
// NULL on success, the block itself on failure, as Windows does.
WINBASEAPI HLOCAL WINAPI LocalFree(HLOCAL hMem);
// The global heap is the same allocator; only fixed blocks are offered.
WINBASEAPI HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
WINBASEAPI HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);
}
