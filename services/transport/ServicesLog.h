// The services library's log line: the tag, the message and the qualified name of the function.
#pragma once

#include <sstream>
#include <string>

#include "QrLogger.h"

namespace services_log {

inline void Log(LOG_MESSAGE_LEVEL level, const std::wstring& message, const wchar_t* function) {
    std::wstringstream line;
    line << L"[SERVICES] " << message << L" (" << function << L")";
    QrLogger::GetInstance()->Log(level, line);
}

// A log message: the text followed by the value as a stream writes it.
template <class T> std::wstring With(const wchar_t* text, const T& value) {
    std::wstringstream line;
    line << text << value;
    return line.str();
}

} // namespace services_log
