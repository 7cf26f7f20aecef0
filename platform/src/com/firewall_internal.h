// The firewall's COM classes, for CoCreateInstance.
#pragma once

#include "netfw.h"

namespace platform::firewall::detail {

HRESULT CreatePolicy(REFIID riid, void** ppv);
HRESULT CreateRule(REFIID riid, void** ppv);

} // namespace platform::firewall::detail
