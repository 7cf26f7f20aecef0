// The Wi-Fi layer's log line: the tag, the message and the qualified name of the function.
#pragma once

#include <sstream>
#include <string>

#include "QrLogger.h"

namespace wavecrest_log {

inline void Log(LOG_MESSAGE_LEVEL level, const std::wstring& message, const wchar_t* function) {
    std::wstringstream line;
    line << L"[WAVECREST] " << message << L" (" << function << L")";
    QrLogger::GetInstance()->Log(level, line);
}

} // namespace wavecrest_log
