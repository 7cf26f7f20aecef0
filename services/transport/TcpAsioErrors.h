// The socket errors of the asio sessions as Windows reports them: Linux errno values become Winsock
// codes, so log lines and raised errors read as they would on the PC.
#pragma once

#include <sstream>
#include <string>
#include <system_error>

#include <asio.hpp>

#include "ServicesLog.h"
#include "platform/air.h"

namespace tcp_asio {

inline std::error_code ToWindows(const std::error_code& error) {
    if (error && error.category() == asio::error::get_system_category())
        return {platform::air::WinsockErrorFromErrno(error.value()), platform::air::WinsockCategory()};
    return error;
}

using services_log::Log;

} // namespace tcp_asio
