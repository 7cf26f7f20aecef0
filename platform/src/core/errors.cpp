// The thread's last error (GetLastError/SetLastError), errno to Win32 errors, and the failures that
// tests inject (FailNext). State: the last error per thread and the queue of injected failures.
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>

#include "errhandlingapi.h"
#include "kernel/fault_stack.h"
#include "platform/failpoints.h"
#include "platform/paths.h"
#include "platform/testing.h"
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
    std::lock_guard<std::mutex> lock(g_failMutex);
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

} // namespace testing
} // namespace platform
