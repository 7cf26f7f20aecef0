// The thread's last error (GetLastError/SetLastError), errno to Win32 errors, and the failures that
// tests inject (FailNext), and the kill point a test gives the programs it starts (KillProgramAt). State:
// the last error per thread, the queue of injected failures and this process's kill point.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

#include "errhandlingapi.h"
#include "kernel/fault_stack.h"
#include "platform/failpoints.h"
#include "platform/paths.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "winerror.h"

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;

std::mutex g_failMutex;
// Every platform function with a fail point looks here, also on threads that run while the process
// exits, so the queue is never destroyed.
std::map<std::string, std::deque<DWORD>>& Failures() {
    static auto* failures = new std::map<std::string, std::deque<DWORD>>();
    return *failures;
}

constexpr const char* kKillPointVariable = "RELOCRA_KILL_AT";

// A program started with RELOCRA_KILL_AT="<program file name>|<function>|<n>" is killed at the n-th call of
// that function's fail point, as a power cut or a crash would end it there: nothing of it runs after.
// Programs of other names that it starts in turn inherit the variable and go on.
struct KillPoint {
    std::string function;
    long remaining = 0; // calls left before the kill; guarded by g_failMutex
};

KillPoint* ThisProcessKillPoint() {
    static KillPoint* point = []() -> KillPoint* {
        const char* text = std::getenv(kKillPointVariable);
        const char* program = std::getenv("RELOCRA_PROGRAM");
        if (!text || !program)
            return nullptr;
        std::string wanted = text;
        size_t first = wanted.find('|');
        size_t second = first == std::string::npos ? first : wanted.find('|', first + 1);
        if (second == std::string::npos)
            return nullptr;
        std::wstring path = platform::Utf8ToWide(program);
        std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
        if (!platform::EqualsNoCase(name, platform::Utf8ToWide(wanted.substr(0, first))))
            return nullptr;
        auto* made =
            new KillPoint{wanted.substr(first + 1, second - first - 1), std::atol(wanted.c_str() + second + 1)};
        return made->remaining > 0 ? made : nullptr;
    }();
    return point;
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
    std::lock_guard<std::mutex> lock(g_failMutex);
    if (kill && kill->function == function && --kill->remaining == 0)
        ::kill(::getpid(), SIGKILL);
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
    std::lock_guard<std::mutex> lock(g_failMutex);
    Failures()[function].push_back(error);
}

void ClearFailures() {
    std::lock_guard<std::mutex> lock(g_failMutex);
    Failures().clear();
}

void KillProgramAt(const std::wstring& program, const std::string& function, int call) {
    std::string wanted = platform::WideToUtf8(program) + "|" + function + "|" + std::to_string(call);
    ::setenv(kKillPointVariable, wanted.c_str(), 1);
}

void ClearKillPoints() {
    ::unsetenv(kKillPointVariable);
}

} // namespace testing
} // namespace platform
