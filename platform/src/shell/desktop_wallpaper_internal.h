// The shell's desktop-wallpaper class for CoCreateInstance.
#pragma once

#include "unknwn.h"

namespace platform::shell::detail {
HRESULT CreateDesktopWallpaper(REFIID riid, void** ppv);
}
