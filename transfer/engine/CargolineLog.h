// The transfer engine's log line: the tag, the message and the qualified name of the function.
#pragma once

#include <sstream>
#include <string>

#include "QrLogger.h"

namespace cargoline_log {

inline void Log(LOG_MESSAGE_LEVEL level, const std::wstring& message, const wchar_t* function) {
    std::wstringstream line;
    line << L"[CARGO_LINE] " << message << L" (" << function << L")";
    QrLogger::GetInstance()->Log(level, line);
}

} // namespace cargoline_log
