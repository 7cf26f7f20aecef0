// The application side's log line: the transfer library's tag, the message and the qualified name of
// the function that logs.
#pragma once

#include <sstream>
#include <string>

#include "QrLogger.h"

namespace cargo_app_log {

inline void Log(LOG_MESSAGE_LEVEL level, const std::wstring& message, const wchar_t* function) {
    std::wstringstream line;
    line << L"[CARGO_LINE] " << message << L" (" << function << L")";
    QrLogger::GetInstance()->Log(level, line);
}

} // namespace cargo_app_log
