// The descriptors a process holds open, as its programs list them for tests that check what a started
// program received: one "<descriptor> <what it names>" line each, in the order of the descriptors. The
// listing's own descriptor is left out.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace platform::testing {

inline std::string OpenDescriptors() {
    std::string lines;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return lines;
    const int own = dirfd(folder);
    int highest = -1;
    for (dirent* entry; (entry = readdir(folder));)
        if (entry->d_name[0] != '.')
            highest = std::max(highest, std::atoi(entry->d_name));
    closedir(folder);
    for (int fd = 0; fd <= highest; ++fd) {
        if (fd == own)
            continue;
        char target[512] = {};
        std::string link = "/proc/self/fd/" + std::to_string(fd);
        ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
        if (length >= 0)
            lines += std::to_string(fd) + " " + std::string(target, static_cast<size_t>(length)) + "\n";
    }
    return lines;
}

// The descriptors of such a listing by their numbers, as "0 1 2".
inline std::string DescriptorNumbers(const std::string& listing) {
    std::string numbers;
    for (size_t at = 0; at < listing.size();) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos)
            end = listing.size();
        numbers += (numbers.empty() ? "" : " ") + listing.substr(at, listing.find(' ', at) - at);
        at = end + 1;
    }
    return numbers;
}

} // namespace platform::testing
