// Thread states of this process read from /proc/self/task: the system call a thread waits in.
#include "thread_state.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::testing {
namespace {

bool IsOneOf(long call, Blocked kind) {
    static const std::vector<long> locks = {SYS_futex, SYS_futex_waitv};
    static const std::vector<long> io = {SYS_ppoll,      SYS_pselect6, SYS_epoll_pwait,
                                         SYS_recvfrom,   SYS_read,
#ifdef SYS_poll
                                         SYS_poll,
#endif
#ifdef SYS_select
                                         SYS_select,
#endif
#ifdef SYS_epoll_wait
                                         SYS_epoll_wait,
#endif
                                         SYS_accept4};
    static const std::vector<long> sleeps = {SYS_nanosleep, SYS_clock_nanosleep};
    static const std::vector<long> waits = {SYS_futex_waitv};
    const auto& calls = kind == Blocked::Lock   ? locks
                        : kind == Blocked::Io   ? io
                        : kind == Blocked::Wait ? waits
                                                : sleeps;
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

enum class State { Gone, Running, Waiting };

// The first line of a file of /proc, opened close-on-exec so that a program another thread starts
// meanwhile takes nothing of it.
std::string FirstLine(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    ::close(fd);
    const std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    return text.substr(0, text.find('\n'));
}

// The state of the thread and, when it sleeps in a system call, the call.
State Look(DWORD threadId, long& call) {
    const std::string task = "/proc/self/task/" + std::to_string(threadId);
    const std::string text = FirstLine(task + "/stat");
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return State::Gone;
    char state = text[close + 2];
    if (state == 'Z' || state == 'X')
        return State::Gone;
    if (state != 'S' && state != 'D')
        return State::Running;
    const std::string syscall = FirstLine(task + "/syscall");
    const std::string first = syscall.substr(0, syscall.find(' '));
    if (first.empty() || first == "running" || first == "-1")
        return State::Running;
    call = std::stol(first);
    return State::Waiting;
}

} // namespace

bool WaitUntilBlocked(DWORD threadId, Blocked kind) {
    // The bound only keeps a broken test from hanging; a worker reaches its call long before.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < giveUp) {
        long call = -1;
        State s = Look(threadId, call);
        if (s == State::Gone)
            return false;
        if (s == State::Waiting && IsOneOf(call, kind))
            return true;
        std::this_thread::yield();
    }
    return false;
}

} // namespace platform::testing
