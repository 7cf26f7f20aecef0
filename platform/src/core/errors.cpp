// The thread's last error (GetLastError/SetLastError), errno to Win32 errors, and the failures that
// tests inject (FailNext), and the kill point a test gives the programs it starts (KillProgramAt). State:
// the last error per thread, the queue of injected failures and this process's kill and hold points.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/file_wait.h"
#include "errhandlingapi.h"
#include "kernel/fault_stack.h"
#include "platform/failpoints.h"
#include "platform/paths.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "winerror.h"
#include "platform/locking.h"

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;

locking::Mutex g_failMutex;
// Every platform function with a fail point looks here, also on threads that run while the process
// exits, so the queue is never destroyed.
std::map<std::string, std::deque<DWORD>>& Failures() {
    static auto* failures = new std::map<std::string, std::deque<DWORD>>();
    return *failures;
}

constexpr const char* kKillPointVariable = "RELOCRA_KILL_AT";

// The fields of a kill or hold point ("<program file name>|<field>|<field>..."), the program's name
// taken off, when the point names program and holds at least count fields after it; none otherwise.
std::vector<std::string> PointFields(const char* text, const char* program, size_t count) {
    if (!text || !program)
        return {};
    std::vector<std::string> fields;
    const std::string wanted = text;
    size_t from = 0;
    for (size_t bar; fields.size() < count && (bar = wanted.find('|', from)) != std::string::npos;
         from = bar + 1)
        fields.push_back(wanted.substr(from, bar - from));
    fields.push_back(wanted.substr(from));
    if (fields.size() != count + 1)
        return {};
    const std::wstring path = platform::Utf8ToWide(program);
    const std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    if (!platform::EqualsNoCase(name, platform::Utf8ToWide(fields.front())))
        return {};
    fields.erase(fields.begin());
    return fields;
}

// A program started with RELOCRA_KILL_AT="<program file name>|<function>|<n>" is killed at the n-th call of
// that function's fail point, as a power cut or a crash would end it there: nothing of it runs after.
// Programs of other names that it starts in turn inherit the variable and go on. With a fourth field
// "starter" the program that started it goes first, when that is a program of the machine: a power cut
// ends the installer that waits for its uninstaller as well, never the test that started them.
constexpr const char* kWithStarter = "starter";

struct KillPoint {
    std::string function;
    long remaining = 0; // calls left before the kill; guarded by g_failMutex
    bool starterToo = false;
};

KillPoint* ThisProcessKillPoint() {
    static KillPoint* point = []() -> KillPoint* {
        const char* text = std::getenv(kKillPointVariable);
        const char* program = std::getenv("RELOCRA_PROGRAM");
        auto fields = PointFields(text, program, 3);
        bool starterToo = !fields.empty() && fields[2] == kWithStarter;
        if (!starterToo)
            fields = PointFields(text, program, 2);
        if (fields.empty())
            return nullptr;
        auto* made = new KillPoint{fields[0], std::atol(fields[1].c_str()), starterToo};
        return made->remaining > 0 ? made : nullptr;
    }();
    return point;
}

// The process that started this one, when the platform started it as a program of the machine (its
// environment names the program); 0 otherwise.
pid_t StartingProgram() {
    const pid_t parent = ::getppid();
    const int fd = ::open(("/proc/" + std::to_string(parent) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::string environment;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof(buffer))) > 0;)
        environment.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    const std::string wanted = "RELOCRA_PROGRAM=";
    for (size_t at = 0; at < environment.size();) {
        const size_t end = std::min(environment.find('\0', at), environment.size());
        if (environment.compare(at, wanted.size(), wanted) == 0)
            return parent;
        at = end + 1;
    }
    return 0;
}

constexpr const char* kHoldPointVariable = "RELOCRA_HOLD_AT";

// A program started with RELOCRA_HOLD_AT="<program file name>|<function>|<n>|<gate>" holds every thread
// that reaches that function's fail point, from its n-th call on, until the file <gate> (a Linux path)
// exists: the scene a test needs (a PC still at work while the other is cut) is then held however the
// threads are scheduled. The first thread held writes <gate>.held, so the test knows the scene stands.
// The program's other threads go on, as a slow disk would leave them.
struct HoldPoint {
    std::string function;
    std::string gate;
    long remaining = 0; // calls left before the hold; guarded by g_failMutex
    bool told = false;  // guarded by g_failMutex
};

HoldPoint* ThisProcessHoldPoint() {
    static HoldPoint* point = []() -> HoldPoint* {
        // A program the platform started carries its Windows path; one a test started, its own name.
        const char* program = std::getenv("RELOCRA_PROGRAM");
        const auto fields = PointFields(std::getenv(kHoldPointVariable),
                                        program ? program : program_invocation_short_name, 3);
        if (fields.empty())
            return nullptr;
        auto* made = new HoldPoint{fields[0], fields[2], std::atol(fields[1].c_str())};
        return made->remaining > 0 && !made->gate.empty() ? made : nullptr;
    }();
    return point;
}

// Holds the calling thread while the hold point's gate is shut. A test that never opens it (one that
// failed before) must not leave the program hanging for good: ten minutes of the wall clock end the
// hold, longer than any case waits for a program to end.
void HoldAtTheGate(HoldPoint& hold, bool tell) {
    if (tell) {
        const int held = ::open((hold.gate + ".held").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (held >= 0)
            ::close(held);
    }
    platform::core::WaitForFile(hold.gate, std::chrono::steady_clock::now() + std::chrono::minutes(10));
}
} // namespace

// A thread's first calls into the platform are also where it gets the fault handler's stack.
extern "C" DWORD GetLastError(void) {
    platform::kernel::CoverThread();
    return t_lastError;
}
extern "C" void SetLastError(DWORD dwErrCode) {
    platform::kernel::CoverThread();
    t_lastError = dwErrCode;
}

namespace platform {

std::optional<DWORD> ConsumeFailure(const char* function) {
    kernel::CoverThread();
    KillPoint* kill = ThisProcessKillPoint();
    locking::MutexLock lock(g_failMutex);
    if (kill && kill->function == function && --kill->remaining == 0) {
        if (kill->starterToo)
            if (const pid_t starter = StartingProgram())
                ::kill(starter, SIGKILL);
        ::kill(::getpid(), SIGKILL);
    }
    if (HoldPoint* hold = ThisProcessHoldPoint();
        hold && hold->function == function && (hold->remaining == 0 || --hold->remaining == 0)) {
        const bool tell = !hold->told;
        hold->told = true;
        lock.Unlock();
        HoldAtTheGate(*hold, tell);
        lock.Lock();
    }
    auto& failures = Failures();
    if (failures.empty())
        return std::nullopt;
    auto it = failures.find(function);
    if (it == failures.end() || it->second.empty())
        return std::nullopt;
    DWORD error = it->second.front();
    it->second.pop_front();
    if (it->second.empty())
        failures.erase(it);
    return error;
}

DWORD Win32ErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
        return ERROR_BUSY;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

namespace testing {

void FailNext(const std::string& function, DWORD error) {
    locking::MutexLock lock(g_failMutex);
    Failures()[function].push_back(error);
}

void ClearFailures() {
    locking::MutexLock lock(g_failMutex);
    Failures().clear();
}

void KillProgramAt(const std::wstring& program, const std::string& function, int call, bool starterToo) {
    std::string wanted = platform::WideToUtf8(program) + "|" + function + "|" + std::to_string(call);
    if (starterToo)
        wanted += std::string("|") + kWithStarter;
    ::setenv(kKillPointVariable, wanted.c_str(), 1);
}

void ClearKillPoints() {
    ::unsetenv(kKillPointVariable);
}

std::string HoldPointOf(const std::wstring& program, const std::string& function, int call,
                        const std::string& gate) {
    return platform::WideToUtf8(program) + "|" + function + "|" + std::to_string(call) + "|" + gate;
}

} // namespace testing
} // namespace platform
