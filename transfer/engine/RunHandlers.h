// The control-message handlers that the migration run needs on each PC, registered by the connection
// exports (IntSocket on the new PC, InitControlChannel on the old PC).
#pragma once

#include "Cargoline_export.h"

namespace cargoline {

CARGOLINE_EXPORT void RegisterRunServerHandlers();
CARGOLINE_EXPORT void RegisterRunClientHandlers();

} // namespace cargoline
