// The shell link class for CoCreateInstance.
#pragma once

#include "unknwn.h"

namespace platform::shell::detail {
HRESULT CreateShellLink(REFIID riid, void** ppv);
}
