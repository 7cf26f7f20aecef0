// A wait for a file that another process makes (a hold point's gate, the file that switches the clock's
// pace): the waiting thread sleeps until something is made in the file's folder instead of looking every
// few milliseconds for as long as it waits. Without a watch it looks every 20 ms.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/folder_watch.h"

namespace platform::core {

// Whether file exists by until (a Linux path). The bound is the wall clock's: the files waited for move
// the simulated clock or end a test's hold, neither of which a move of that clock may cut short.
inline bool WaitForFile(const std::string& file, std::chrono::steady_clock::time_point until) {
    FolderWatch watch;
    const size_t slash = file.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
    // Set before the first look, so that a file made after it wakes the wait.
    const bool watched = watch.Add(folder, IN_CREATE | IN_MOVED_TO) >= 0;
    bool there = false;
    while (!(there = ::access(file.c_str(), F_OK) == 0) && std::chrono::steady_clock::now() < until) {
        if (!watched)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        else if (watch.Wait(std::min(until, std::chrono::steady_clock::now() + std::chrono::seconds(1))))
            watch.Drain(nullptr);
    }
    return there;
}

} // namespace platform::core
