// Who holds a share mode: the handles of living processes only, and of two opens that conflict at once
// exactly one.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "machine_builder.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

const DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

// The other process: opens the file it is told for reading and writing, sharing nothing (after the
// named event it is told of is set, when one is), says "opened" or "refused <error>" and keeps what it
// has until it is killed; it goes with the test's process.
TEST(ShareHoldersOtherProcess, HoldsTheFile) {
    const char* path = std::getenv("RELOCRA_SHARE_PATH");
    if (!platform::testing::RunsAsChild() || !path)
        GTEST_SKIP() << "runs as the second process of another test";
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (const char* go = std::getenv("RELOCRA_SHARE_GO")) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, platform::Utf8ToWide(go).c_str());
        if (!event || WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0)
            _exit(3);
    }
    HANDLE h =
        CreateFileW(platform::Utf8ToWide(path).c_str(), kReadWrite, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string said =
        h != INVALID_HANDLE_VALUE ? "\nopened\n" : "\nrefused " + std::to_string(GetLastError()) + "\n";
    if (::write(1, said.data(), said.size()) != static_cast<ssize_t>(said.size()))
        _exit(4);
    for (;;)
        ::pause();
}

struct Holder {
    pid_t pid = -1;
    int output = -1;
};

Holder StartHolder(const char* path, const char* go = nullptr) {
    Holder holder;
    platform::testing::Environment env = {{"RELOCRA_SHARE_PATH", path}};
    if (go)
        env.push_back({"RELOCRA_SHARE_GO", go});
    holder.pid = platform::testing::StartSelf("ShareHoldersOtherProcess.HoldsTheFile", env, &holder.output);
    return holder;
}

// What the holder said of its open: "opened", "refused <error>", or "" when it ended without a word.
std::string Said(const Holder& holder) {
    std::string output;
    char buffer[512];
    for (;;) {
        if (output.find("\nopened\n") != std::string::npos)
            return "opened";
        if (auto at = output.find("\nrefused "); at != std::string::npos)
            if (auto end = output.find('\n', at + 1); end != std::string::npos)
                return output.substr(at + 1, end - at - 1);
        ssize_t n = ::read(holder.output, buffer, sizeof(buffer));
        if (n <= 0)
            return "";
        output.append(buffer, static_cast<size_t>(n));
    }
}

void Kill(const Holder& holder) {
    ::kill(holder.pid, SIGKILL);
    platform::testing::WaitChild(holder.pid, holder.output);
}

} // namespace

TEST(ShareHolders, AKilledHoldersShareModesAreDropped) {
    ScopedMachine m;
    platform::testing::WriteBytes(m.Map(L"C:\\held.txt"), "x");
    Holder holder = StartHolder("C:\\held.txt");
    ASSERT_EQ(Said(holder), "opened");
    EXPECT_EQ(CreateFileW(L"C:\\HELD.TXT", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(L"C:\\held.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    Kill(holder);
    HANDLE h = CreateFileW(L"C:\\held.txt", kReadWrite, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // And a process that holds it now is refused in turn.
    Holder late = StartHolder("C:\\held.txt");
    EXPECT_EQ(Said(late), "refused " + std::to_string(ERROR_SHARING_VIOLATION));
    Kill(late);
    CloseHandle(h);
    EXPECT_TRUE(DeleteFileW(L"C:\\held.txt"));
}

TEST(ShareHolders, OfTwoThreadsOpeningAtOnceWithConflictingModesExactlyOneWins) {
    ScopedMachine m;
    platform::testing::WriteBytes(m.Map(L"C:\\race.txt"), "x");
    struct Mode {
        DWORD access, share;
    } modes[][2] = {
        {{kReadWrite, 0}, {kReadWrite, 0}},
        {{GENERIC_WRITE, FILE_SHARE_READ}, {GENERIC_WRITE, FILE_SHARE_READ}},
        {{GENERIC_READ, FILE_SHARE_READ}, {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE}},
    };
    for (const auto& pair : modes)
        for (int round = 0; round < 100; ++round) {
            std::atomic<int> ready{0};
            HANDLE got[2];
            DWORD error[2] = {};
            auto open = [&](int i) {
                ready.fetch_add(1);
                while (ready.load() < 2) {
                }
                got[i] = CreateFileW(i ? L"C:\\RACE.txt" : L"c:\\race.TXT", pair[i].access, pair[i].share,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
                error[i] = GetLastError();
            };
            std::thread first(open, 0), second(open, 1);
            first.join();
            second.join();
            int won = (got[0] != INVALID_HANDLE_VALUE) + (got[1] != INVALID_HANDLE_VALUE);
            ASSERT_EQ(won, 1) << std::hex << pair[0].access << "/" << pair[0].share << " round " << std::dec
                              << round;
            for (int i = 0; i < 2; ++i)
                if (got[i] == INVALID_HANDLE_VALUE)
                    EXPECT_EQ(error[i], static_cast<DWORD>(ERROR_SHARING_VIOLATION));
                else
                    CloseHandle(got[i]);
        }
}

TEST(ShareHolders, OfTwoProcessesOpeningAtOnceWithConflictingModesExactlyOneWins) {
    ScopedMachine m;
    platform::testing::WriteBytes(m.Map(L"C:\\race.txt"), "x");
    for (int round = 0; round < 3; ++round) {
        std::string go = "ShareRaceGo" + std::to_string(round);
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, platform::Utf8ToWide(go).c_str());
        ASSERT_NE(event, nullptr);
        Holder holders[] = {StartHolder("C:\\race.txt", go.c_str()), StartHolder("c:\\RACE.TXT", go.c_str())};
        ASSERT_TRUE(SetEvent(event));
        std::string said[] = {Said(holders[0]), Said(holders[1])};
        for (const auto& holder : holders)
            Kill(holder);
        CloseHandle(event);
        EXPECT_EQ((said[0] == "opened") + (said[1] == "opened"), 1) << said[0] << " / " << said[1];
        for (const auto& s : said)
            if (s != "opened") {
                EXPECT_EQ(s, "refused " + std::to_string(ERROR_SHARING_VIOLATION));
            }
    }
}
