// A wait for a file that another process makes (a hold point's gate, the file that switches the clock's
// pace): the waiting thread sleeps until something is made in the file's folder instead of looking every
// few milliseconds for as long as it waits. Without a watch it looks every 20 ms.
#pragma once

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform::core {

// Whether file exists by until (a Linux path).
inline bool WaitForFile(const std::string& file, std::chrono::steady_clock::time_point until) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    const size_t slash = file.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
    // Set before the first look, so that a file made after it wakes the wait.
    const bool watched =
        watch >= 0 && ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
    bool there = false;
    while (!(there = ::access(file.c_str(), F_OK) == 0) && std::chrono::steady_clock::now() < until) {
        pollfd p{watch, POLLIN, 0};
        if (!watched) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (::poll(&p, 1, 1000) > 0) {
            alignas(inotify_event) char events[4096];
            while (::read(watch, events, sizeof(events)) < 0 && errno == EINTR) {
            }
        }
    }
    if (watch >= 0)
        ::close(watch);
    return there;
}

} // namespace platform::core
