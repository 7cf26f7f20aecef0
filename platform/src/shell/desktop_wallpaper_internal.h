// The shell's desktop-wallpaper class for CoCreateInstance, and the identifier lists of the shell's
// file-system items.
#pragma once

#include <string>

#include "shlobj.h"
#include "unknwn.h"

namespace platform::shell::detail {
HRESULT CreateDesktopWallpaper(REFIID riid, void** ppv);
// One item holding the path's characters, then the terminating empty item, in COM task memory (ILFree);
// null for an empty path, one too long for an item, or no memory.
PIDLIST_ABSOLUTE MakeIdList(const std::wstring& path);
} // namespace platform::shell::detail
