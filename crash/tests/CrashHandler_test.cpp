// The crash handler, each case with a child process that registers and then fails on purpose: the
// command line Faultnote receives, the failure text, the wait for Faultnote and how the child ends.
//
// Sanitizer builds: AddressSanitizer would take SIGSEGV, SIGBUS, SIGFPE and SIGILL for its own report,
// so the child runs with handle_segv, handle_sigbus, handle_sigfpe and handle_sigill off (its default
// handle_abort=0 leaves SIGABRT alone too) and allow_user_segv_handler on; the functions that fail on
// purpose are left uninstrumented, so that UndefinedBehaviorSanitizer does not stop the null write or
// the division first and the faulting instruction is the one the text names.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <fcntl.h>
#include <new>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <windows.h>
#if defined(__has_include)
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#endif
#endif

#include "winnt_exceptions.h"

#include "CrashHandler.h"
#include "child_process.h"
#include "machine_builder.h"
#include "open_descriptors.h"
#include "platform/launcher.h"
#include "platform/machine.h"
#include "platform/testing.h"
#include "platform/text.h"

namespace {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

const wchar_t* kFaultnote = L"C:\\Program Files\\Quarion\\Keelhouse\\Faultnote.exe";

// ---- the child half -------------------------------------------------------------------------------

#define CRASH_FUNCTION extern "C" __attribute__((noinline, no_sanitize("address", "undefined")))

CRASH_FUNCTION void CrashNullWrite() {
    volatile int* volatile target = nullptr;
    *target = 1;
}

volatile bool g_deeper = true; // always: the compiler must not see the recursion is endless

CRASH_FUNCTION int CrashRecurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (g_deeper)
        return CrashRecurse(depth + 1) + frame[0];
    return frame[0];
}

CRASH_FUNCTION int CrashDivide() {
    volatile int zero = 0;
    volatile int value = 7;
    return value / zero;
}

// Made before the child fails, so the probe sees only what the crash path allocates.
const std::runtime_error g_uncaught("nobody catches this");

[[noreturn]] __attribute__((noinline)) void Throw() {
    throw g_uncaught;
}
void (*volatile g_throw)() = Throw;
void ThrowThroughNoexcept() noexcept {
    g_throw(); // leaving a noexcept function ends in std::terminate
}

void Register(const std::string& how) {
    if (how == "app") {
        CrashHandlerConfig config;
        reinterpret_cast<unsigned char*>(&config)[0] = 2; // any non-zero byte is on
        config.flag2 = false;
        config.value1 = 7;
        config.value2 = -2;
        config.appName = L"Relocra";
        config.version = L"1.2.3.4";
        RegisterAppCrashHandler(&config);
    } else if (how == "default") {
        RegisterCrashHandler(false, true, 3);
    } else if (how == "nulls") {
        RegisterCrashHandlerWithVersion(true, true, 5, nullptr, nullptr);
    } else if (how == "long") {
        RegisterCrashHandlerWithVersion(true, false, 0, "9.9", std::string(480, 'n').c_str());
    }
}

// Where the failing function starts, for the parent to find the exception address in it.
void Note(const std::string& kind) {
    uintptr_t start = 0;
    if (kind == "null")
        start = reinterpret_cast<uintptr_t>(&CrashNullWrite);
    else if (kind == "recursion")
        start = reinterpret_cast<uintptr_t>(&CrashRecurse);
    else if (kind == "divide")
        start = reinterpret_cast<uintptr_t>(&CrashDivide);
    std::ofstream(platform::Machine::Current().Root() / "crash_function.txt") << start << '\n';
}

// The allocation probe: once the child is about to fail, every allocation is written to a file, so
// the parent sees what the crash path allocated. Operator new is this program's own to replace, except
// under a sanitizer whose runtime defines it too and will not link beside a second one (ThreadSanitizer,
// MemorySanitizer): there the runtime's malloc hooks see every allocation (malloc too).
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define CRASH_TEST_SANITIZER_ALLOCATOR 1
#endif
#endif
#if !defined(CRASH_TEST_SANITIZER_ALLOCATOR) && defined(__SANITIZE_THREAD__)
#define CRASH_TEST_SANITIZER_ALLOCATOR 1
#endif

volatile bool g_probing = false;
int g_probeFd = -1;

void ProbeAllocation(size_t size) {
    if (!g_probing || g_probeFd < 0)
        return;
    char line[32] = "new ";
    size_t at = 4;
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + size % 10);
        size /= 10;
    } while (size);
    while (n)
        line[at++] = digits[--n];
    line[at++] = '\n';
    ssize_t written = write(g_probeFd, line, at);
    (void)written;
}

#ifdef CRASH_TEST_SANITIZER_ALLOCATOR
void ProbeMalloc(const volatile void*, size_t size) {
    ProbeAllocation(size);
}
void ProbeFree(const volatile void*) {}
#endif

// From here on every allocation of the child is written to the file at path.
void StartProbing(const char* path) {
    g_probeFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
#ifdef CRASH_TEST_SANITIZER_ALLOCATOR
    __sanitizer_install_malloc_and_free_hooks(&ProbeMalloc, &ProbeFree);
#endif
    g_probing = true;
}

} // namespace

#ifndef CRASH_TEST_SANITIZER_ALLOCATOR
void* operator new(size_t size) {
    ProbeAllocation(size);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    ProbeAllocation(size);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    ProbeAllocation(size);
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    ProbeAllocation(size);
    return std::malloc(size ? size : 1);
}
// Kept out of line: inlined, GCC meets free() on a pointer from operator new and warns of a mismatch
// that the malloc() in the replaced operator new makes sound.
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
#endif

namespace {

TEST(CrashHandlerOtherProcess, FailsOnPurpose) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP() << "child half";
    std::string kind = std::getenv("CRASH_KIND");
    Register(std::getenv("CRASH_REGISTER"));
    Note(kind);
    // A failure armed for a call that the crash path never makes: the injection table is then not
    // empty, and looking a name up in it takes its lock and may allocate.
    if (std::getenv("CRASH_ARMED"))
        platform::testing::FailNext("CreateFileW", ERROR_ACCESS_DENIED);
    if (const char* probe = std::getenv("CRASH_PROBE"))
        StartProbing(probe);
    if (kind == "null")
        CrashNullWrite();
    else if (kind == "recursion")
        CrashRecurse(0);
    else if (kind == "divide")
        CrashDivide();
    else if (kind == "abort")
        std::abort();
    else if (kind == "exception")
        ThrowThroughNoexcept();
    else if (kind == "parameter")
        _invalid_parameter_noinfo();
    else if (kind == "two") {
        // A second thread fails while the first one's report waits for Faultnote.
        std::thread other([] { CrashNullWrite(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        CrashNullWrite();
        other.join();
    }
    ADD_FAILURE() << "still running after " << kind;
}

// A worker thread overflows its stack: one made by CreateThread, which overflows at once, or a
// std::thread, started before the handler was registered, which (as every worker of the system,
// logging, waiting or reading first) calls into the platform before it runs that deep.
TEST(CrashHandlerOtherProcess, OverflowsOnAWorkerThread) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP() << "child half";
    std::string worker = std::getenv("CRASH_WORKER");
    std::atomic<bool> registered{false};
    std::thread early;
    if (worker == "std")
        early = std::thread([&registered] {
            registered.wait(false);
            Sleep(1);
            CrashRecurse(0);
        });
    Register("app");
    Note("recursion");
    registered = true;
    registered.notify_all();
    if (worker == "platform") {
        HANDLE thread = CreateThread(
            nullptr, 0, [](LPVOID) -> DWORD { return static_cast<DWORD>(CrashRecurse(0)); }, nullptr, 0,
            nullptr);
        WaitForSingleObject(thread, 60000);
    } else {
        early.join();
    }
    ADD_FAILURE() << "still running after the overflow on " << worker;
}

// ---- the parent half ------------------------------------------------------------------------------

struct Ending {
    bool signalled = false;
    int code = -1; // the signal or the exit code
};

class CrashHandlerTest : public ::testing::Test {
  protected:
    void InstallFaultnote(const std::string& mode) {
        auto target = machine_.Map(kFaultnote);
        std::filesystem::create_directories(target.parent_path());
        if (!std::filesystem::exists(target))
            std::filesystem::copy_file(platform::testing::BinDir() / "Faultnote", target);
        platform::testing::WriteBytes(Folder() / "mode", mode);
    }

    // Lets the stand-in of the last report go and waits until it has ended, before the next case.
    void Finish() {
        Release();
        auto starts = FaultnoteStarts();
        if (!starts.empty()) {
            std::string proc = "/proc/" + std::to_string(starts.back().pid);
            for (int i = 0; i < 500 && std::filesystem::exists(proc); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::filesystem::remove_all(Folder());
    }

    std::filesystem::path Folder() const { return machine_.Root() / "faultnote"; }

    void TearDown() override { Release(); } // no stand-in outlives its test

    pid_t Start(const std::string& kind, const std::string& how, const std::string& probe = "",
                bool armed = false) {
        platform::testing::Environment environment = {
            {"CRASH_KIND", kind},
            {"CRASH_REGISTER", how},
            {"ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
                             "allow_user_segv_handler=1:detect_leaks=0"},
            {"UBSAN_OPTIONS", "halt_on_error=0"}};
        if (!probe.empty())
            environment.push_back({"CRASH_PROBE", probe});
        if (armed)
            environment.push_back({"CRASH_ARMED", "1"});
        return platform::testing::StartSelf("CrashHandlerOtherProcess.FailsOnPurpose", environment);
    }

    static Ending Wait(pid_t pid) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(status))
            return {true, WTERMSIG(status)};
        return {false, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }

    // Whether the child still runs after a moment; reaps it when it has ended.
    static bool StillRuns(pid_t pid, Ending* ending) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == 0)
            return true;
        *ending = WIFSIGNALED(status) ? Ending{true, WTERMSIG(status)}
                                      : Ending{false, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
        return false;
    }

    std::vector<std::string> Calls() const {
        std::vector<std::string> lines;
        std::ifstream in(Folder() / "calls.txt");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    bool WaitForCall() const {
        for (int i = 0; i < 1500; ++i) {
            if (!Calls().empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void Release() const { platform::testing::WriteBytes(Folder() / "release", "go"); }

    std::vector<platform::LaunchRecord> FaultnoteStarts() const {
        std::vector<platform::LaunchRecord> starts;
        for (auto& r : platform::RecordedLaunches())
            if (platform::EqualsNoCase(r.application, kFaultnote))
                starts.push_back(r);
        return starts;
    }

    uintptr_t CrashFunction() const {
        std::ifstream in(machine_.Root() / "crash_function.txt");
        unsigned long long v = 0;
        in >> v;
        return static_cast<uintptr_t>(v);
    }

    ScopedMachine machine_{MachineBuilder()};
};

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// The fields after "faultnote /bug:", checked for their form.
std::vector<std::string> BugFields(const std::string& commandLine) {
    const std::string prefix = "faultnote /bug:";
    EXPECT_EQ(commandLine.rfind(prefix, 0), 0u) << commandLine;
    auto fields = Split(commandLine.substr(prefix.size()), ':');
    EXPECT_EQ(fields.size(), 12u) << commandLine;
    if (fields.size() != 12)
        return {};
    std::regex pointer("[0-9A-F]{16}");
    for (int i : {0, 3, 4})
        EXPECT_TRUE(std::regex_match(fields[i], pointer)) << "field " << i << ": " << fields[i];
    return fields;
}

struct FaultCase {
    const char* kind;
    uint32_t code;
    int signal;
};

// The stand-in holds off: the child waits for it; once it signals, the child ends by its fault's signal.
TEST_F(CrashHandlerTest, FaultsStartFaultnoteWithTheCrashFactsAndWaitForIt) {
    const FaultCase cases[] = {
        {"null", 3221225477u, SIGSEGV},
        {"recursion", 3221225725u, SIGSEGV},
        {"divide", 3221225620u, SIGFPE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        InstallFaultnote("hold");
        pid_t child = Start(c.kind, "app");
        ASSERT_TRUE(WaitForCall());
        Ending ending;
        EXPECT_TRUE(StillRuns(child, &ending)) << "the child did not wait for Faultnote";
        Release();
        ending = Wait(child);
        EXPECT_TRUE(ending.signalled);
        EXPECT_EQ(ending.code, c.signal);

        auto calls = Calls();
        ASSERT_EQ(calls.size(), 1u);
        auto fields = BugFields(calls[0]);
        ASSERT_EQ(fields.size(), 12u);
        EXPECT_EQ(fields[1], std::to_string(child));
        EXPECT_EQ(fields[2], std::to_string(child)); // the main thread failed
        EXPECT_EQ(fields[5], "1");
        EXPECT_EQ(fields[6], "0");
        EXPECT_EQ(fields[7], "7");
        EXPECT_EQ(fields[8], "4294967294");
        EXPECT_EQ(fields[9], "Relocra");
        EXPECT_EQ(fields[11], "1.2.3.4");

        // Code, address, then the walk from the entry equal to the address: at most 10 entries.
        auto text = Split(fields[10], '-');
        ASSERT_GE(text.size(), 3u) << fields[10];
        EXPECT_LE(text.size(), 12u) << fields[10];
        EXPECT_EQ(text[0], std::to_string(c.code));
        EXPECT_EQ(text[1], text[2]) << fields[10];
        for (auto& n : text)
            EXPECT_TRUE(std::regex_match(n, std::regex("[0-9]+"))) << fields[10];
        uintptr_t address = std::stoull(text[1]);
        uintptr_t function = CrashFunction();
        EXPECT_GE(address, function);
        EXPECT_LT(address, function + 512) << "the address is not in the failing function";

        auto starts = FaultnoteStarts();
        ASSERT_FALSE(starts.empty());
        EXPECT_EQ(platform::WideToUtf8(starts.back().commandLine), calls[0]);
        // It reaches the event and the thread by the handles it inherits; of the crashing process's
        // descriptors it holds none.
        const std::string received = platform::testing::ReadBytes(Folder() / "descriptors.txt");
        EXPECT_EQ(platform::testing::DescriptorNumbers(received), "0 1 2") << received;
        Finish();
    }
}

// Runtime failures: the text starts with their code; the child ends with exit code 1 once Faultnote
// signals (it stays alive) or ends (without signalling).
TEST_F(CrashHandlerTest, RuntimeFailuresReportTheirCodeAndEndWithExitCode1) {
    struct Case {
        const char* kind;
        const char* mode;
        const char* code;
    } cases[] = {
        {"abort", "signal", "2305"},   {"exception", "exit", "2305"}, {"parameter", "signal", "2304"},
        {"parameter", "exit", "2304"}, {"abort", "hold", "2305"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " / " + c.mode);
        InstallFaultnote(c.mode);
        pid_t child = Start(c.kind, "default");
        ASSERT_TRUE(WaitForCall());
        if (std::string(c.mode) == "hold") {
            Ending ending;
            EXPECT_TRUE(StillRuns(child, &ending));
            Release();
        }
        Ending ending = Wait(child);
        EXPECT_FALSE(ending.signalled);
        EXPECT_EQ(ending.code, 1);
        auto fields = BugFields(Calls().at(0));
        ASSERT_EQ(fields.size(), 12u);
        EXPECT_EQ(fields[5], "0");
        EXPECT_EQ(fields[6], "1");
        EXPECT_EQ(fields[7], "3");
        EXPECT_EQ(fields[8], "0");
        EXPECT_EQ(fields[9], "ORVANE");
        EXPECT_EQ(fields[11], "ORVANE");
        auto text = Split(fields[10], '-');
        EXPECT_EQ(text[0], c.code);
        EXPECT_GE(text.size(), 2u) << fields[10];
        EXPECT_LE(text.size(), 11u) << fields[10];
        Finish();
    }
}

// From the fault to Faultnote's signal nothing is allocated: a crash inside the allocator (with its
// lock held) still reports. The probe records every allocation of the child after it armed it.
TEST_F(CrashHandlerTest, TheCrashPathAllocatesNothing) {
    struct Case {
        const char* kind;
        const char* how;
    } cases[] = {{"null", "app"},  {"recursion", "app"},   {"divide", "default"},
                 {"abort", "app"}, {"parameter", "nulls"}, {"exception", "default"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
#ifdef CRASH_TEST_SANITIZER_ALLOCATOR
        // The malloc hooks see the runtime's own throw and its terminate message too, which allocate
        // before the crash handler is reached; operator new's probe does not.
        if (std::string(c.kind) == "exception")
            continue;
#endif
        InstallFaultnote("signal");
        auto probe = machine_.Root() / (std::string("allocations-") + c.kind + ".txt");
        pid_t child = Start(c.kind, c.how, probe.string());
        ASSERT_TRUE(WaitForCall());
        Release();
        Wait(child);
        ASSERT_EQ(Calls().size(), 1u);
        std::ifstream in(probe);
        std::string allocations((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(allocations, "") << "allocated on the crash path";
        auto starts = FaultnoteStarts();
        ASSERT_FALSE(starts.empty());
        EXPECT_EQ(platform::WideToUtf8(starts.back().commandLine), Calls()[0]);
        Finish();
    }
}

// After the report a runtime failure ends the process without a call that could take a lock or
// allocate: a failure raised while such a lock is held would otherwise hang there.
TEST_F(CrashHandlerTest, TheEndAfterARuntimeFailureAllocatesNothing) {
    for (const char* kind : {"abort", "parameter"}) {
        SCOPED_TRACE(kind);
        InstallFaultnote("signal");
        auto probe = machine_.Root() / (std::string("end-allocations-") + kind + ".txt");
        pid_t child = Start(kind, "app", probe.string(), true);
        ASSERT_TRUE(WaitForCall());
        Release();
        Ending ending = Wait(child);
        EXPECT_FALSE(ending.signalled);
        EXPECT_EQ(ending.code, 1);
        std::ifstream in(probe);
        std::string allocations((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(allocations, "") << "allocated after the report";
        Finish();
    }
}

TEST_F(CrashHandlerTest, ASecondFailingThreadWaitsForTheFirstReport) {
    InstallFaultnote("hold");
    pid_t child = Start("two", "app");
    ASSERT_TRUE(WaitForCall());
    Ending ending;
    EXPECT_TRUE(StillRuns(child, &ending));
    EXPECT_EQ(Calls().size(), 1u);
    Release();
    ending = Wait(child);
    EXPECT_TRUE(ending.signalled);
    EXPECT_EQ(ending.code, SIGSEGV);
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u) << "the second thread reported too";
    auto fields = BugFields(calls[0]);
    ASSERT_EQ(fields.size(), 12u);
    EXPECT_EQ(Split(fields[10], '-').at(0), "3221225477");
}

// A stack overflow on a worker thread starts Faultnote as one on the registering thread does, naming
// the worker. AddressSanitizer gives each thread an alternate signal stack of its own, which would
// hide a thread the platform left without one, so it is told not to here.
TEST_F(CrashHandlerTest, AStackOverflowOnAWorkerThreadStartsFaultnote) {
    for (const char* worker : {"platform", "std"}) {
        SCOPED_TRACE(worker);
        InstallFaultnote("signal");
        pid_t child = platform::testing::StartSelf(
            "CrashHandlerOtherProcess.OverflowsOnAWorkerThread",
            {{"CRASH_WORKER", worker},
             {"ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
                              "allow_user_segv_handler=1:detect_leaks=0:use_sigaltstack=0"},
             {"UBSAN_OPTIONS", "halt_on_error=0"}});
        bool called = WaitForCall();
        Release();
        Ending ending = Wait(child);
        ASSERT_TRUE(called) << "no report; the child ended by " << (ending.signalled ? "signal " : "exit ")
                            << ending.code;
        EXPECT_TRUE(ending.signalled);
        EXPECT_EQ(ending.code, SIGSEGV);
        auto calls = Calls();
        ASSERT_EQ(calls.size(), 1u);
        auto fields = BugFields(calls[0]);
        ASSERT_EQ(fields.size(), 12u);
        EXPECT_EQ(fields[1], std::to_string(child));
        EXPECT_NE(fields[2], std::to_string(child)); // not the main thread
        auto text = Split(fields[10], '-');
        ASSERT_GE(text.size(), 2u) << fields[10];
        EXPECT_EQ(text[0], "3221225725"); // EXCEPTION_STACK_OVERFLOW
        uintptr_t address = std::stoull(text[1]);
        EXPECT_GE(address, CrashFunction());
        EXPECT_LT(address, CrashFunction() + 512) << "the address is not in the failing function";
        Finish();
    }
}

TEST_F(CrashHandlerTest, NullNameAndVersionBecomeTheDefaultName) {
    InstallFaultnote("exit");
    pid_t child = Start("null", "nulls");
    Ending ending = Wait(child);
    EXPECT_TRUE(ending.signalled);
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    auto fields = BugFields(calls[0]);
    ASSERT_EQ(fields.size(), 12u);
    EXPECT_EQ(fields[5], "1");
    EXPECT_EQ(fields[6], "1");
    EXPECT_EQ(fields[7], "5");
    EXPECT_EQ(fields[9], "ORVANE");
    EXPECT_EQ(fields[11], "ORVANE");
}

// A command line that would pass 511 characters, or no Faultnote on the machine: no report, and the
// child still ends as it would without the handler.
TEST_F(CrashHandlerTest, WithoutAReportTheChildStillEnds) {
    InstallFaultnote("signal");
    Ending ending = Wait(Start("null", "long"));
    EXPECT_TRUE(ending.signalled);
    EXPECT_EQ(ending.code, SIGSEGV);
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(FaultnoteStarts().empty());

    std::filesystem::remove(machine_.Map(kFaultnote));
    ending = Wait(Start("abort", "app"));
    EXPECT_FALSE(ending.signalled);
    EXPECT_EQ(ending.code, 1);
    EXPECT_TRUE(FaultnoteStarts().empty());
}

// Faultnote runs in the console session: a process running as SYSTEM moves the token there; any other
// cannot change a token's session and starts it in its own session with CreateProcessW.
TEST(CrashHandlerSessionTest, FaultnoteStartsInTheConsoleSession) {
    for (bool system : {false, true}) {
        SCOPED_TRACE(system ? "SYSTEM" : "user");
        MachineBuilder builder;
        if (system)
            builder.Fact("/isService", true);
        ScopedMachine machine(builder);
        auto target = machine.Map(kFaultnote);
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(platform::testing::BinDir() / "Faultnote", target);
        platform::testing::WriteBytes(machine.Root() / "faultnote" / "mode", "exit");
        pid_t child = platform::testing::StartSelf(
            "CrashHandlerOtherProcess.FailsOnPurpose",
            {{"CRASH_KIND", "abort"}, {"CRASH_REGISTER", "default"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
        EXPECT_EQ(platform::testing::WaitChild(child), 1);
        std::vector<platform::LaunchRecord> starts;
        for (auto& r : platform::RecordedLaunches())
            if (platform::EqualsNoCase(r.application, kFaultnote))
                starts.push_back(r);
        ASSERT_EQ(starts.size(), 1u);
        const auto& start = starts[0];
        EXPECT_EQ(start.api, system ? "CreateProcessAsUserW" : "CreateProcessW");
        EXPECT_EQ(start.session, WTSGetActiveConsoleSessionId());
        EXPECT_EQ(start.creationFlags,
                  system ? DWORD{CREATE_PRESERVE_CODE_AUTHZ_LEVEL | CREATE_UNICODE_ENVIRONMENT}
                         : DWORD{CREATE_PRESERVE_CODE_AUTHZ_LEVEL});
        EXPECT_EQ(start.environment, system);
        EXPECT_EQ(start.showWindow, SW_SHOWNORMAL);
        EXPECT_TRUE(start.real);
    }
}

} // namespace
