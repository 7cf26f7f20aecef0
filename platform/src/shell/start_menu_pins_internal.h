// The shell's pinned-items class for CoCreateInstance.
#pragma once

#include "unknwn.h"

namespace platform::shell::detail {
HRESULT CreateStartMenuPinnedList(REFIID riid, void** ppv);
}
