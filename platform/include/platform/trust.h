// The machine's trusted root certificates: a PEM store in the machine root (<machine>/trust/roots.pem)
// that stands in for the Windows root store. TLS clients hand its Linux path to their TLS library; no
// request reads the host's CA bundle.
#pragma once

#include <filesystem>

#include "minwindef.h"

namespace platform::trust {

PLATFORM_EXPORT std::filesystem::path RootStoreFile();

} // namespace platform::trust
