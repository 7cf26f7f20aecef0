// Threads made with CreateThread: a waitable object signalled when the routine has returned, with the
// routine's exit code and the priority the caller gave it; and the start routine of each running one.
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "kernel/fault_stack.h"
#include "kernel/thread_starts.h"

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/handles.h"
#include "processthreadsapi.h"
#include "winerror.h"
#include "platform/locking.h"

namespace platform {
namespace {

class Thread : public Waitable {
  public:
    const char* Kind() const override { return "Thread"; }
    Take TryTake(DWORD) override { return done_ ? Take::Taken : Take::None; }
    void GiveBack(DWORD) override {}

    void Finish(DWORD code) {
        {
            std::lock_guard<std::mutex> lock(WaitLock());
            exitCode_ = code;
            done_ = true;
        }
        NotifyAll();
    }
    DWORD ExitCode() {
        std::lock_guard<std::mutex> lock(WaitLock());
        return done_ ? exitCode_ : STILL_ACTIVE;
    }
    std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
    std::atomic<DWORD> id{0};

  private:
    bool done_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
};

locking::Mutex g_startsLock;
// Never destroyed: threads may still end while the process exits.
std::unordered_map<DWORD, void*>& Starts() REQUIRES(g_startsLock) {
    static auto* starts = new std::unordered_map<DWORD, void*>();
    return *starts;
}

void NoteStart(DWORD id, void* start) {
    locking::MutexLock lock(g_startsLock);
    if (start)
        Starts()[id] = start;
    else
        Starts().erase(id);
}

bool ValidPriority(int priority) {
    return (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) || priority == -15 ||
           priority == 15;
}

} // namespace

namespace kernel {

void* ThreadStartAddress(DWORD threadId) {
    locking::MutexLock lock(g_startsLock);
    auto it = Starts().find(threadId);
    return it == Starts().end() ? nullptr : it->second;
}

} // namespace kernel
} // namespace platform

extern "C" HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                               DWORD flags, LPDWORD threadId) {
    PLATFORM_FAIL_POINT("CreateThread", nullptr);
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (flags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto thread = std::make_shared<platform::Thread>();
    HANDLE handle = platform::RegisterHandle(thread);
    std::atomic<bool> started{false};
    try {
        // The thread holds its object, so closing the handle does not end it.
        std::thread([thread, start, parameter, &started] {
            platform::kernel::CoverThread();
            DWORD id = GetCurrentThreadId();
            thread->id = id;
            platform::NoteStart(id, reinterpret_cast<void*>(start));
            started = true;
            started.notify_all();
            DWORD code = start(parameter);
            platform::NoteStart(id, nullptr);
            thread->Finish(code);
        }).detach();
    } catch (const std::system_error&) {
        platform::ReleaseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    started.wait(false);
    if (threadId)
        *threadId = thread->id;
    return handle;
}

extern "C" BOOL SetThreadPriority(HANDLE hThread, int priority) {
    PLATFORM_FAIL_POINT("SetThreadPriority", FALSE);
    auto thread = platform::LookupHandleAs<platform::Thread>(hThread);
    if (!thread)
        return platform::Fail(ERROR_INVALID_HANDLE);
    if (!platform::ValidPriority(priority))
        return platform::Fail(ERROR_INVALID_PARAMETER);
    thread->priority = priority;
    return TRUE;
}

extern "C" int GetThreadPriority(HANDLE hThread) {
    auto thread = platform::LookupHandleAs<platform::Thread>(hThread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    return thread->priority;
}

extern "C" BOOL GetExitCodeThread(HANDLE hThread, LPDWORD code) {
    auto thread = platform::LookupHandleAs<platform::Thread>(hThread);
    if (!thread || !code)
        return platform::Fail(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    *code = thread->ExitCode();
    return TRUE;
}
