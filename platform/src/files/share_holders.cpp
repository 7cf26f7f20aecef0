#include "files/share_holders.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace platform::files::holders {

namespace {

Run Look(const char* stat, uint64_t& start) {
    int fd = ::open(stat, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ESRCH ? Run::Ended : Run::Unknown;
    char text[1024];
    ssize_t n = ::read(fd, text, sizeof(text) - 1);
    int error = errno;
    ::close(fd);
    if (n <= 0)
        return n < 0 && error != ESRCH ? Run::Unknown : Run::Ended;
    text[n] = 0;
    // After the name in parentheses (which may hold anything) come the state and, as the 22nd field, the
    // start time.
    const char* at = std::strrchr(text, ')');
    if (!at || at[1] != ' ')
        return Run::Unknown;
    at += 2;
    if (*at == 'Z' || *at == 'X')
        return Run::Ended;
    for (int field = 3; field < 22 && at; ++field) {
        at = std::strchr(at, ' ');
        if (at)
            ++at;
    }
    if (!at)
        return Run::Unknown;
    start = std::strtoull(at, nullptr, 10);
    return Run::Lives;
}

} // namespace

Run Look(int32_t pid, uint64_t& start) {
    char stat[32];
    std::snprintf(stat, sizeof(stat), "/proc/%d/stat", pid);
    return Look(stat, start);
}

namespace {

std::atomic<int32_t> g_selfPid{0}; // written after g_selfStart
std::atomic<uint64_t> g_selfStart{0};

bool ReadSelf(Holder& self) {
    int32_t pid = static_cast<int32_t>(::getpid());
    uint64_t start = 0;
    if (Look("/proc/self/stat", start) != Run::Lives || start == 0)
        return false;
    g_selfStart.store(start, std::memory_order_relaxed);
    g_selfPid.store(pid, std::memory_order_release);
    self = {pid, start};
    return true;
}

} // namespace

bool Self(Holder& self) {
    static std::once_flag forks;
    std::call_once(forks, [] {
        pthread_atfork(nullptr, nullptr, [] {
            bool known = g_selfPid.exchange(0) != 0;
            Holder child;
            if (known)
                ReadSelf(child);
        });
    });
    self.pid = g_selfPid.load(std::memory_order_acquire);
    if (self.pid != 0) {
        self.start = g_selfStart.load(std::memory_order_relaxed);
        return true;
    }
    return ReadSelf(self);
}

} // namespace platform::files::holders
