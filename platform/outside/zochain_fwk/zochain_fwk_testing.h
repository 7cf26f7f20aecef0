// Test hooks of the trust framework stand-in: known values for the next exchange of an app id (so
// published test vectors can be replayed), and a table that GetGmInstance hands out in place of the
// framework's own (so a caller can be tested against a scripted framework).
#pragma once

#include <cstdint>

#include "zochain_fwk.h"

extern "C" {

// The next exchange that appId starts or answers uses these identities of the client (A) and the
// server (B), this password scalar w and this secret scalar (x for the client, y for the server),
// each scalar 32 bytes big-endian, in place of the PIN's scalar and a random one. Injections queue:
// each new exchange takes the oldest.
ZOCHAIN_FWK_EXPORT void ZochainTestInjectExchange(const char* appId, const char* idA, const char* idB,
                                                  const uint8_t* w, const uint8_t* scalar);
// While table is not null, GetGmInstance returns it (whether or not the service runs).
ZOCHAIN_FWK_EXPORT void ZochainTestOverrideGm(const ZochainGroupManager* table);
}
