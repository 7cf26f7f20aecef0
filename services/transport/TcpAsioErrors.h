// The socket errors of the asio sessions as Windows reports them: Linux errno values become Winsock
// codes, so log lines and raised errors read as they would on the PC.
#pragma once

#include <sstream>
#include <string>
#include <system_error>

#include <asio.hpp>

#include "QrLogger.h"
#include "platform/air.h"

namespace tcp_asio {

inline std::error_code ToWindows(const std::error_code& error) {
    if (error && error.category() == asio::error::get_system_category())
        return {platform::air::WinsockErrorFromErrno(error.value()), platform::air::WinsockCategory()};
    return error;
}

inline void Log(LOG_MESSAGE_LEVEL level, const std::wstring& message, const wchar_t* function) {
    std::wstringstream line;
    line << L"[SERVICES] " << message << L" (" << function << L")";
    QrLogger::GetInstance()->Log(level, line);
}

} // namespace tcp_asio
