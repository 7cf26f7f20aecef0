// What the race tests of the file functions share: a machine with an empty C:\race, a create that shares
// everything, and a barrier that lets threads or processes call at the same moment.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/machine.h"
#include "windows.h"

namespace races {

inline HANDLE Create(const std::wstring& path, DWORD disposition, DWORD access = GENERIC_READ | GENERIC_WRITE,
                     DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, attributes, nullptr);
}

inline size_t EntriesIn(const std::filesystem::path& dir) {
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(dir); it != std::filesystem::directory_iterator();
         ++it)
        ++n;
    return n;
}

// Parties (threads, or processes on a shared mapping) meet at the start of each round. They spin, so that
// all leave within a moment of each other: a sleeping party woken by another starts too late to meet it in
// a call.
template <uint32_t Parties> struct SpinBarrierOf {
    std::atomic<uint32_t> arrived{0};
    std::atomic<uint32_t> generation{0};

    void Wait() {
        uint32_t now = generation.load();
        if (arrived.fetch_add(1) + 1 == Parties) {
            arrived.store(0);
            generation.fetch_add(1);
            return;
        }
        // Bounded, so that a side left alone (its partner died) ends its test as a failure.
        for (long spins = 0; generation.load() == now && spins < 200000000; ++spins)
            if (spins % 1024 == 1023)
                std::this_thread::yield();
    }
};
using SpinBarrier = SpinBarrierOf<2>;
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// What one side of a round got from the call that makes a name.
struct Outcome {
    bool opened = false;
    DWORD error = 0; // the last error after the call
    bool Made() const { return opened && error == ERROR_SUCCESS; }
};

// Where a race's machine lives: in memory (tmpfs, which never gives an inode number again) and on a disk
// (which gives a freed inode number to the next file made), so that the races meet inode reuse too.
enum class Place { Memory, Disk };

inline std::string PlaceName(const ::testing::TestParamInfo<Place>& info) {
    return info.param == Place::Disk ? "Disk" : "Memory";
}

// A race's rounds on the current machine: a disk costs more per call than memory, and its variant runs a
// quarter of them (at least 20). Known to both processes of a two-process race from the machine itself.
inline int Rounds(int rounds) {
    struct statfs fs {};
    const auto& root = platform::Machine::Current().Root();
    if (::statfs(root.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC)
        return rounds;
    return std::max(rounds / 4, std::min(rounds, 20));
}

// A machine of its own, in the place the test's parameter names, with an empty C:\race, the folder the
// races make their names in.
class RaceMachine : public ::testing::TestWithParam<Place> {
  protected:
    RaceMachine()
        : m_(GetParam() == Place::Disk ? platform::testing::MachineBuilder().OnDisk()
                                       : platform::testing::MachineBuilder()) {
        std::filesystem::create_directories(m_.Map(L"C:\\race"));
    }
    platform::testing::ScopedMachine m_;
};

// Runs body in a process of its own (made by fork, so that it shares nothing with this one but the
// machine) and gives its exit status; -1 when it did not end within a minute (it is killed then).
inline int InProcess(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0)
        _exit(body());
    for (int waited = 0; pid > 0 && waited < 60000; waited += 10) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

} // namespace races

// Runs the races of a suite on both places.
#define RACES_ON_BOTH_PLACES(Suite)                                                                          \
    INSTANTIATE_TEST_SUITE_P(Places, Suite, ::testing::Values(races::Place::Memory, races::Place::Disk),     \
                             races::PlaceName)
