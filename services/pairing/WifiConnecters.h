// The physical connection manager as the pair services need it: started with the connecters of the
// new PC's hosted network and the old PC's joined one. The connection layer knows neither: they
// drive the pair services, which are built on that layer.
#pragma once

#include "services_export.h"

SERVICES_EXPORT void InitPhysicalConnections();
