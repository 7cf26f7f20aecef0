// COM base functions the callers use outside of any COM object.
#pragma once

#include "minwindef.h"
#include "winerror.h"

extern "C" {
// A random (version 4) GUID from the system's cryptographic generator.
WINBASEAPI HRESULT WINAPI CoCreateGuid(GUID* pguid);
}
