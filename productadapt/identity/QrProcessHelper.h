// Process and session helpers of the product library: who the console user is.
#pragma once

#include <string>

namespace QRPROCESS::HELPER {

// The string SID of the active console session's user; empty when no session user can be found.
std::wstring GetActiveSessionUserSid();

} // namespace QRPROCESS::HELPER
