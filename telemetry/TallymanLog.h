// The telemetry wrapper's log lines: "message (Class::Method)" through the process logger, without a
// tag of the library's own.
#pragma once

#include <string>

#include "QrLogger.h"

namespace Tallyman::detail {

// message is narrow text in the ANSI code page (paths come from the file API in it).
void Log(LOG_MESSAGE_LEVEL level, const std::string& message, const wchar_t* where);

} // namespace Tallyman::detail
