// Where the machine keeps the code signature of a file: a detached CMS signature (DER) over the file's
// bytes at <machine>/signatures/<drive>/<path>.p7s, the file's path on its drive mirrored. It stands
// for the Authenticode signature Windows finds embedded in a program file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "minwindef.h"

namespace platform::signatures {

// The signature file of a Windows path, whether a signature exists or not; nullopt for a path that
// does not name a file on one of the machine's drives.
PLATFORM_EXPORT std::optional<std::filesystem::path> SignatureFileOf(const std::wstring& windowsPath);

// A file may instead carry its signature at its end, as Authenticode sits inside a program file and
// travels with it: the signed bytes, the DER signature, its length (4 bytes, little-endian) and this
// marker. A signature kept beside the file comes first.
inline constexpr char kEmbeddedMarker[] = "RLCSIG01";

} // namespace platform::signatures
