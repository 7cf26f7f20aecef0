// The update client's log lines: "[Skyward] message (Class::Method)" through the process logger.
#pragma once

#include <string>

#include "QrLogger.h"

namespace Skyward::detail {

// message is narrow text in the ANSI code page.
void Log(LOG_MESSAGE_LEVEL level, const std::string& message, const wchar_t* where);
// message is UTF-8 (request texts).
void LogUtf8(LOG_MESSAGE_LEVEL level, const std::string& message, const wchar_t* where);

} // namespace Skyward::detail
