// The machine's trusted root certificates: a PEM store in the machine root (<machine>/trust/roots.pem)
// that stands in for the Windows root store. TLS clients hand its Linux path to their TLS library; no
// request reads the host's CA bundle.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "minwindef.h"

namespace platform::trust {

PLATFORM_EXPORT std::filesystem::path RootStoreFile();

// What a libcurl handle that asks for the native CA store (CURLSSLOPT_NATIVE_CA, which means nothing to
// libcurl on Linux) verifies against, as PEM for CURLOPT_CAINFO_BLOB: the certificates of its CA file
// (an ANSI Windows path) joined by the machine's trusted roots. A CA file that cannot be loaded
// (missing, a folder, no certificate in it) or none at all leaves the roots alone, as libcurl on
// Windows goes on with the system store when its CA file fails to load.
PLATFORM_EXPORT std::string NativeCaBundle(std::string_view caFile);

} // namespace platform::trust
