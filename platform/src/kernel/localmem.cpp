#include <cstdlib>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "winbase_localmem.h"
#include "winerror.h"

extern "C" HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    PLATFORM_FAIL_POINT("LocalAlloc", nullptr);
    if (uFlags & ~static_cast<UINT>(LMEM_ZEROINIT)) { // movable blocks are not offered
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A zero-sized request still gives a block that LocalFree accepts.
    void* block =
        (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
    if (block == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

extern "C" HLOCAL LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}

extern "C" HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    PLATFORM_FAIL_POINT("GlobalAlloc", nullptr);
    return LocalAlloc(uFlags, dwBytes);
}

extern "C" HGLOBAL GlobalFree(HGLOBAL hMem) {
    return LocalFree(hMem);
}
