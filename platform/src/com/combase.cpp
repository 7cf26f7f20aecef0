// combase's CoCreateGuid: version-4 GUIDs from OpenSSL's random bytes; keeps no state.
#include "combaseapi.h"

#include <openssl/rand.h>

#include "platform/failpoints.h"

extern "C" HRESULT CoCreateGuid(GUID* pguid) {
    if (auto failure = platform::ConsumeFailure("CoCreateGuid"))
        return HRESULT_FROM_WIN32(*failure);
    if (!pguid)
        return E_INVALIDARG;
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1)
        return HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4: random
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    pguid->Data1 = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                   (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
    pguid->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    pguid->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        pguid->Data4[i] = bytes[8 + i];
    return S_OK;
}
