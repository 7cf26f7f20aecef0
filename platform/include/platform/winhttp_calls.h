// What tests read of WinHTTP: the names of the WinHTTP functions this process called, in order.
#pragma once

#include <string>
#include <vector>

#include "minwindef.h"

namespace platform::testing {

PLATFORM_EXPORT std::vector<std::string> WinHttpCalls();
PLATFORM_EXPORT void ClearWinHttpCalls();

} // namespace platform::testing
