// SQLite on the machine's files. The VFS whose name WindowsVfs returns takes the Windows paths the
// Windows build hands SQLite (UTF-8, as its win32 VFS takes them) and opens the files they map to:
//   sqlite3_open_v2(utf8WindowsPath, &db, flags, platform::sqlite::WindowsVfs());
// A path that cannot be mapped fails the open with SQLITE_CANTOPEN.
#pragma once

#include "minwindef.h"

namespace platform::sqlite {

// Registers the VFS on first use (not as the default: the layer's own databases keep Linux paths).
PLATFORM_EXPORT const char* WindowsVfs();

} // namespace platform::sqlite
