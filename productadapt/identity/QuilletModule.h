// Quillet's own module handle, kept by its entry point, for the files that lie beside the library.
#pragma once

#include "minwindef.h"

namespace ProductAdapt {

HMODULE GetQuilletModule();

} // namespace ProductAdapt
