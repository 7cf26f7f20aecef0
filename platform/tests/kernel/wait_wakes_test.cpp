// Waits sleep until one of their own objects changes: setting another object, in this process or another
// one, does not wake them, and a wait for a named object does not look at it again and again.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "machine_builder.h"
#include "platform/clock.h"
#include "platform/prepared_start.h"
#include "platform/testing.h"
#include "thread_state.h"
#include "windows.h"

namespace wait_wakes_test {

namespace {

// Long enough for any loaded machine; a wait that needs it has failed.
constexpr DWORD kPatience = 120000;
constexpr int kWaiters = 4;
constexpr int kOtherSets = 200;

const wchar_t kAwaited[] = L"WaitWakes.Awaited";
const wchar_t kOther[] = L"WaitWakes.Other";

// Runs body on a thread of its own and returns once that thread is blocked in the call kind (a wait on
// kernel objects, or the poll of a prepared start's wait), so that a count taken after it counts only
// what happens while the thread waits.
template <typename Body>
std::thread StartWaiting(Body body, platform::testing::Blocked kind = platform::testing::Blocked::Wait) {
    std::promise<DWORD> started;
    std::future<DWORD> id = started.get_future();
    std::thread waiter([body = std::move(body), started = std::move(started)]() mutable {
        started.set_value(GetCurrentThreadId());
        body();
    });
    EXPECT_TRUE(platform::testing::WaitUntilBlocked(id.get(), kind));
    return waiter;
}

// Starts the waiters on the awaited event and returns once each sleeps in its wait.
std::vector<std::thread> StartWaiters(HANDLE awaited, std::atomic<int>& woken) {
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.push_back(StartWaiting([&woken, awaited] {
            if (WaitForSingleObject(awaited, kPatience) == WAIT_OBJECT_0)
                ++woken;
        }));
    return waiters;
}

} // namespace

// Four threads wait for a named event while another named event and an unnamed one are set many times.
TEST(WaitWakes, OnlyTheWaitersOfTheSetObjectWake) {
    HANDLE awaited = CreateEventW(nullptr, TRUE, FALSE, kAwaited);
    HANDLE other = CreateEventW(nullptr, FALSE, FALSE, kOther);
    HANDLE local = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(awaited && other && local);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters = StartWaiters(awaited, woken);
    unsigned long long waiting = platform::testing::WaitLooks();
    for (int i = 0; i < kOtherSets; ++i) {
        SetEvent(other);
        SetEvent(local);
        if (i % 20 == 0)
            platform::clock::SleepMs(10); // time enough for a wait that looks on its own to do so
    }
    EXPECT_LE(platform::testing::WaitLooks() - waiting, 2u);
    EXPECT_TRUE(SetEvent(awaited));
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), kWaiters);
    // One more look each, when the awaited event was set (and perhaps one spurious wake-up).
    EXPECT_LE(platform::testing::WaitLooks() - waiting, static_cast<unsigned long long>(2 * kWaiters + 2));
    CloseHandle(awaited);
    CloseHandle(other);
    CloseHandle(local);
}

TEST(WaitWakesOtherProcess, SetsTheOtherEventThenTheAwaitedOne) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    HANDLE awaited = OpenEventW(EVENT_ALL_ACCESS, FALSE, kAwaited);
    HANDLE other = OpenEventW(EVENT_ALL_ACCESS, FALSE, kOther);
    ASSERT_TRUE(awaited && other);
    for (int i = 0; i < kOtherSets; ++i) {
        SetEvent(other);
        if (i % 20 == 0)
            platform::clock::SleepMs(10);
    }
    SetEvent(awaited);
    _exit(0);
}

// The same when another process sets the events: the waiters wake once, when their event is set.
TEST(WaitWakes, ASetInAnotherProcessWakesOnlyItsObjectsWaiters) {
    HANDLE awaited = CreateEventW(nullptr, TRUE, FALSE, kAwaited);
    HANDLE other = CreateEventW(nullptr, FALSE, FALSE, kOther);
    ASSERT_TRUE(awaited && other);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters = StartWaiters(awaited, woken);
    unsigned long long waiting = platform::testing::WaitLooks();
    std::string output;
    EXPECT_EQ(
        platform::testing::RunSelf("WaitWakesOtherProcess.SetsTheOtherEventThenTheAwaitedOne", {}, &output),
        0)
        << output;
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), kWaiters);
    EXPECT_LE(platform::testing::WaitLooks() - waiting, static_cast<unsigned long long>(2 * kWaiters + 2));
    CloseHandle(awaited);
    CloseHandle(other);
}

namespace {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

struct ProcessWait {
    DWORD result = WAIT_FAILED;
    DWORD exitCode = 0;
};

// Waits for the process on a thread of its own and returns once that thread sleeps in its wait.
std::thread StartProcessWaiter(HANDLE process, ProcessWait& wait) {
    return StartWaiting([&wait, process] {
        wait.result = WaitForSingleObject(process, kPatience);
        GetExitCodeProcess(process, &wait.exitCode);
    });
}

// A program of a machine of its own that runs until the case writes a line to its gate, then ends with
// exitCode.
struct HeldProgram {
    ScopedMachine machine;
    int release = -1;

    HeldProgram(const wchar_t* program, int exitCode) {
        const auto gate = machine.Root() / "gate";
        EXPECT_EQ(mkfifo(gate.c_str(), 0600), 0);
        // Open at both ends here, so that neither the program's open nor this one blocks.
        release = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(release, 0);
        platform::testing::WriteBytes(machine.Map(program),
                                      "#!/bin/sh\nread line < \"$RELOCRA_MACHINE/gate\"\nexit " +
                                          std::to_string(exitCode) + "\n");
        chmod(machine.Map(program).c_str(), 0755);
    }
    ~HeldProgram() { ::close(release); }
    HeldProgram(const HeldProgram&) = delete;
    HeldProgram& operator=(const HeldProgram&) = delete;
    void LetGo() const { EXPECT_EQ(::write(release, "go\n", 3), 3); }
};

// Time enough for a wait that looks on its own to look many times.
void LetTimePass() {
    for (int i = 0; i < 20; ++i)
        platform::clock::SleepMs(10);
}

const DWORD kFactsProcess = 1304;

MachineBuilder WithAProcess() {
    return MachineBuilder()
        .User(L"Alice", L"S-1-5-21-7-8-9-1001")
        .Fact("/processes",
              nlohmann::json::array({{{"pid", kFactsProcess}, {"name", "Notes.exe"}, {"user", "Alice"}}}));
}

} // namespace

// A program that runs until the case lets it go (it reads a line from a pipe) is waited for without a look
// while it runs, and its end wakes the wait with its exit code.
TEST(WaitWakes, AWaitOnARunningProgramLooksAgainOnlyWhenItEnds) {
    HeldProgram held(L"C:\\Tools\\held.exe", 5);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    wchar_t line[] = L"held.exe";
    ASSERT_TRUE(
        CreateProcessW(L"C:\\Tools\\held.exe", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    ProcessWait wait;
    std::thread waiter = StartProcessWaiter(pi.hProcess, wait);
    const unsigned long long waiting = platform::testing::WaitLooks();
    LetTimePass();
    EXPECT_LE(platform::testing::WaitLooks() - waiting, 2u);
    held.LetGo();
    waiter.join();
    EXPECT_EQ(wait.result, static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(wait.exitCode, 5u);
    EXPECT_LE(platform::testing::WaitLooks() - waiting, 4u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST(WaitWakesOtherProcess, TerminatesTheMachinesProcess) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, kFactsProcess);
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(TerminateProcess(process, 9));
    CloseHandle(process);
    _exit(0);
}

// A process of the machine that another program terminates: the wait sleeps while it runs and wakes when
// the other program records its end, with the exit code it gave.
TEST(WaitWakes, AProcessTerminatedByAnotherProgramWakesItsWaiterWithItsExitCode) {
    ScopedMachine m(WithAProcess());
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, kFactsProcess);
    ASSERT_NE(process, nullptr);
    ProcessWait wait;
    std::thread waiter = StartProcessWaiter(process, wait);
    const unsigned long long waiting = platform::testing::WaitLooks();
    LetTimePass();
    EXPECT_LE(platform::testing::WaitLooks() - waiting, 2u);
    std::string output;
    EXPECT_EQ(platform::testing::RunSelf("WaitWakesOtherProcess.TerminatesTheMachinesProcess", {}, &output),
              0)
        << output;
    waiter.join();
    EXPECT_EQ(wait.result, static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(wait.exitCode, 9u);
    CloseHandle(process);
}

// How a prepared start's wait is let go: the case sets the request's event while the program runs on,
// or lets the program end without the event set. Outside an unnamed namespace, as the cases derive from
// the fixture and a unity batch includes this file.
enum class Release { SetEvent, EndProgram };

struct PreparedWaitCase {
    const char* name;
    Release release;
    bool fdsToSpare; // none: the wait can open no pidfd or watch and looks again after pauses
};

void PrintTo(const PreparedWaitCase& c, std::ostream* out) {
    *out << c.name;
}

class PreparedWaitWakes : public ::testing::TestWithParam<PreparedWaitCase> {};

namespace {

size_t OpenFds() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// While it lives, this process can open no more files: the lowest free descriptor is past the limit.
class NoFdsToSpare {
  public:
    NoFdsToSpare() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_GE(lowest, 0);
        ::close(lowest);
        rlimit none = saved_;
        none.rlim_cur = static_cast<rlim_t>(lowest);
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    }
    ~NoFdsToSpare() { setrlimit(RLIMIT_NOFILE, &saved_); }
    NoFdsToSpare(const NoFdsToSpare&) = delete;
    NoFdsToSpare& operator=(const NoFdsToSpare&) = delete;

  private:
    rlimit saved_{};
};

} // namespace

// The wait for a started program and its event sleeps while the program runs without setting it, and
// wakes when the event is set or when the program ends; it leaves no descriptor open. Without a pidfd or
// a watch it still ends on either.
TEST_P(PreparedWaitWakes, SleepsUntilTheEventIsSetOrTheProgramEnds) {
    HeldProgram held(L"C:\\Tools\\reporter.exe", 0);
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, L"WaitWakes.Prepared");
    ASSERT_NE(event, nullptr);
    platform::PreparedStartRequest request;
    request.application = L"C:\\Tools\\reporter.exe";
    request.event = event;
    // A prepared start lives until the process ends, as the crash handler's does.
    static auto* kept = new std::vector<platform::PreparedStart*>();
    platform::PreparedStart* start = kept->emplace_back(platform::PrepareStart(request));
    ASSERT_NE(start, nullptr);
    const int pid = platform::StartPrepared(start, GetCurrentThreadId(), L"reporter.exe");
    ASSERT_GT(pid, 0);

    const size_t fdsBefore = OpenFds();
    std::optional<NoFdsToSpare> noFds;
    if (!GetParam().fdsToSpare)
        noFds.emplace();
    std::promise<void> done;
    std::future<void> waited = done.get_future();
    auto wait = [start, pid, done = std::move(done)]() mutable {
        platform::WaitPrepared(start, pid);
        done.set_value();
    };
    // With descriptors to spare the wait sleeps in poll, and the looks are counted from then on; without,
    // it pauses between looks, and this process cannot open the thread's state to see it wait.
    std::thread waiter = GetParam().fdsToSpare ? StartWaiting(std::move(wait), platform::testing::Blocked::Io)
                                               : std::thread(std::move(wait));
    const unsigned long long waiting = platform::testing::PreparedWaitLooks();
    LetTimePass();
    if (GetParam().fdsToSpare) {
        EXPECT_LE(platform::testing::PreparedWaitLooks() - waiting, 2u);
    }

    const bool setEvent = GetParam().release == Release::SetEvent;
    if (setEvent)
        EXPECT_TRUE(SetEvent(event));
    else
        held.LetGo();
    const bool woke = waited.wait_for(std::chrono::milliseconds(kPatience)) == std::future_status::ready;
    EXPECT_TRUE(woke);
    if (!woke) { // the other way out, so that a broken wait fails rather than hangs
        if (setEvent)
            held.LetGo();
        else
            SetEvent(event);
    }
    waiter.join();
    noFds.reset();
    EXPECT_EQ(OpenFds(), fdsBefore);
    if (setEvent) {
        held.LetGo();
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid); // the program still ran: the wait left it to its starter
    } else {
        errno = 0;
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1); // the wait reaped the program it saw end
        EXPECT_EQ(errno, ECHILD);
    }
    CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(Release, PreparedWaitWakes,
                         ::testing::Values(PreparedWaitCase{"EventSet", Release::SetEvent, true},
                                           PreparedWaitCase{"ProgramEnded", Release::EndProgram, true},
                                           PreparedWaitCase{"EventSetNoFds", Release::SetEvent, false},
                                           PreparedWaitCase{"ProgramEndedNoFds", Release::EndProgram, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace wait_wakes_test
