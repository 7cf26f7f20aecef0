// CNG random numbers (BCryptGenRandom) from OpenSSL's generator. No state.
#include "bcrypt.h"

#include <algorithm>
#include <climits>

#include <openssl/rand.h>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "winerror.h"

extern "C" NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, PUCHAR pbBuffer, ULONG cbBuffer,
                                    ULONG dwFlags) {
    PLATFORM_FAIL_POINT("BCryptGenRandom", STATUS_UNSUCCESSFUL);
    // No algorithm provider can be opened here, so any handle is one the system never gave out.
    if (hAlgorithm)
        return STATUS_INVALID_HANDLE;
    if (!(dwFlags & BCRYPT_USE_SYSTEM_PREFERRED_RNG) ||
        (dwFlags & ~(BCRYPT_USE_SYSTEM_PREFERRED_RNG | BCRYPT_RNG_USE_ENTROPY_IN_BUFFER)))
        return STATUS_INVALID_HANDLE;
    if (cbBuffer == 0)
        return STATUS_SUCCESS;
    if (!pbBuffer)
        return STATUS_INVALID_PARAMETER;
    ULONG done = 0;
    while (done < cbBuffer) {
        int chunk = static_cast<int>(std::min<ULONG>(cbBuffer - done, INT_MAX));
        if (RAND_bytes(pbBuffer + done, chunk) != 1)
            return STATUS_UNSUCCESSFUL;
        done += static_cast<ULONG>(chunk);
    }
    return STATUS_SUCCESS;
}
