// The settings library's log line: the tag, the message and the qualified name of the function.
#pragma once

#include <sstream>
#include <string>

#include "QrLogger.h"

namespace prefsync_log {

inline void Log(LOG_MESSAGE_LEVEL level, const std::wstring& message, const wchar_t* function) {
    std::wstringstream line;
    line << L"[PREFSYNC] " << message << L" (" << function << L")";
    QrLogger::GetInstance()->Log(level, line);
}

// Named whole: a file built together with another library's may see that library's Log as well.
inline void Progress(const std::wstring& message, const wchar_t* function) {
    prefsync_log::Log(LOG_LEVEL_PROGRESS, message, function);
}

inline void Failure(const std::wstring& message, const wchar_t* function) {
    prefsync_log::Log(LOG_LEVEL_ERROR, message, function);
}

} // namespace prefsync_log
