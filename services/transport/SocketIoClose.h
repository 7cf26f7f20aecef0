// The close of a stream socket that other threads may be sending or receiving on, as the control
// channel's and the file channel's sessions both do it.
#pragma once

#include <condition_variable>
#include <system_error>

#include <asio.hpp>

#include "platform/locking.h"

namespace socket_io {

// Closes the socket when it is open (false when it was not), with the mutex that guards it held by
// `lock`. A send or receive blocked on it (`inProgress` counts them; `done` is told when the count
// reaches 0) is woken first, and the descriptor is closed only after it left, so its number cannot be
// reused under it. `error` is the close's.
template <class Socket>
bool CloseAfterIo(Socket& socket, locking::MutexLock& lock, std::condition_variable& done,
                  const int& inProgress, std::error_code& error) {
    if (!socket.is_open())
        return false;
    if (inProgress > 0) {
        std::error_code ignored;
        socket.shutdown(asio::socket_base::shutdown_both, ignored);
        lock.Wait(done, [&inProgress] { return inProgress == 0; });
    }
    socket.close(error);
    return true;
}

} // namespace socket_io
