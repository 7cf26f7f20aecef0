// The room a test leaves on a drive: how many more bytes the files on it may grow by through the C
// runtime's streams before a write fails as on a full disk (process-wide, unset by default).
#pragma once

#include <cstdio>
#include <optional>

namespace platform::files {

std::optional<unsigned long long> DriveRoom(wchar_t letter);
// A stream opened for writing on a drive with a room set writes through it; otherwise file itself.
FILE* WithDriveRoom(FILE* file, const wchar_t* windowsPath, const char* linuxMode);

} // namespace platform::files
