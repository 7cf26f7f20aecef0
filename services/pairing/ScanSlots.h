// How the scan export lays network names into the host's buffer.
#pragma once

#include <string>
#include <vector>

#include "services_export.h"

namespace service_exports {

// Writes names, in order, one to a zero-filled slot, up to the header's slot maximum; names beyond
// it are dropped and a name too long for a slot ends the list (its slot stays zero-filled). Returns
// the number of slots holding a name.
SERVICES_EXPORT int FillScanSlots(const std::vector<std::string>& names, char* slots);

} // namespace service_exports
