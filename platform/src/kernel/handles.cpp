#include "platform/handles.h"

#include <map>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "errhandlingapi.h"
#include "handleapi.h"
#include "platform/clock.h"
#include "platform/failpoints.h"
#include "platform/text.h"
#include "processthreadsapi.h"
#include "synchapi.h"
#include "winerror.h"

namespace platform {

KernelObject::~KernelObject() = default;

std::mutex& Waitable::WaitLock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}

std::condition_variable& Waitable::WaitCondition() {
    static std::condition_variable* cv = new std::condition_variable();
    return *cv;
}

void Waitable::NotifyAll() {
    WaitCondition().notify_all();
}

namespace {

// Handle values look like Windows': small multiples of four, never 0 or -1.
struct HandleTable {
    std::mutex mutex;
    std::map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    uintptr_t next = 0x100;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable();
    return *table;
}

class Event : public Waitable {
  public:
    Event(bool manual, bool initial) : manual_(manual), signaled_(initial) {}
    const char* Kind() const override { return "Event"; }
    bool IsSignaled(DWORD) const override { return signaled_; }
    bool Acquire(DWORD) override {
        if (!manual_)
            signaled_ = false;
        return false;
    }
    void Set(bool on) {
        {
            std::lock_guard<std::mutex> lock(WaitLock());
            signaled_ = on;
        }
        if (on)
            NotifyAll();
    }

  private:
    bool manual_;
    bool signaled_;
};

// Named events are shared by name within the process.
std::mutex g_namesMutex;
std::map<std::wstring, std::weak_ptr<Event>>& EventNames() {
    static auto* names = new std::map<std::wstring, std::weak_ptr<Event>>();
    return *names;
}

} // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

bool ReleaseHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> object; // destroyed outside the table lock
    HandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end())
        return false;
    object = std::move(it->second);
    t.objects.erase(it);
    return true;
}

} // namespace platform

using platform::Waitable;

extern "C" BOOL CloseHandle(HANDLE hObject) {
    PLATFORM_FAIL_POINT("CloseHandle", FALSE);
    if (!platform::ReleaseHandle(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

extern "C" DWORD GetCurrentThreadId(void) {
    return static_cast<DWORD>(syscall(SYS_gettid));
}
extern "C" DWORD GetCurrentProcessId(void) {
    return static_cast<DWORD>(getpid());
}

extern "C" HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    PLATFORM_FAIL_POINT("CreateEventW", nullptr);
    using platform::Event;
    std::shared_ptr<Event> event;
    bool existed = false;
    if (lpName && *lpName) {
        std::lock_guard<std::mutex> lock(platform::g_namesMutex);
        auto& slot = platform::EventNames()[lpName];
        event = slot.lock();
        existed = event != nullptr;
        if (!event) {
            event = std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE);
            slot = event;
        }
    } else {
        event = std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE);
    }
    HANDLE h = platform::RegisterHandle(event);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

extern "C" HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL bManualReset, BOOL bInitialState,
                               LPCSTR lpName) {
    std::wstring name = lpName ? platform::AnsiToWide(lpName) : std::wstring();
    return CreateEventW(sa, bManualReset, bInitialState, lpName ? name.c_str() : nullptr);
}

extern "C" HANDLE OpenEventW(DWORD, BOOL, LPCWSTR lpName) {
    if (!lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<platform::Event> event;
    {
        std::lock_guard<std::mutex> lock(platform::g_namesMutex);
        auto it = platform::EventNames().find(lpName);
        if (it != platform::EventNames().end())
            event = it->second.lock();
    }
    if (!event) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return platform::RegisterHandle(event);
}

static BOOL SetEventState(HANDLE hEvent, bool on) {
    auto event = platform::LookupHandleAs<platform::Event>(hEvent);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->Set(on);
    return TRUE;
}

extern "C" BOOL SetEvent(HANDLE hEvent) {
    return SetEventState(hEvent, true);
}
extern "C" BOOL ResetEvent(HANDLE hEvent) {
    return SetEventState(hEvent, false);
}

extern "C" DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                        DWORD dwMilliseconds) {
    PLATFORM_FAIL_POINT("WaitForMultipleObjects", WAIT_FAILED);
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Waitable>> objects;
    for (DWORD i = 0; i < nCount; ++i) {
        auto w = platform::LookupHandleAs<Waitable>(lpHandles[i]);
        if (!w) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(w));
    }
    bool polling = false;
    for (auto& w : objects)
        polling = polling || w->NeedsPolling();

    const DWORD self = GetCurrentThreadId();
    using Clock = std::chrono::steady_clock;
    const bool infinite = dwMilliseconds == INFINITE;
    const auto deadline = Clock::now() + platform::clock::ToRealMs(infinite ? 0 : dwMilliseconds);

    std::unique_lock<std::mutex> lock(Waitable::WaitLock());
    for (;;) {
        if (bWaitAll) {
            bool all = true;
            for (auto& w : objects)
                all = all && w->IsSignaled(self);
            if (all) {
                bool abandoned = false;
                DWORD first = 0;
                for (DWORD i = 0; i < nCount; ++i)
                    if (objects[i]->Acquire(self) && !abandoned) {
                        abandoned = true;
                        first = i;
                    }
                return abandoned ? WAIT_ABANDONED_0 + first : WAIT_OBJECT_0;
            }
        } else {
            for (DWORD i = 0; i < nCount; ++i)
                if (objects[i]->IsSignaled(self))
                    return (objects[i]->Acquire(self) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
        if (!infinite && Clock::now() >= deadline)
            return WAIT_TIMEOUT;
        auto until = infinite ? Clock::now() + std::chrono::hours(1) : deadline;
        if (polling)
            until = std::min(until, Clock::now() + std::chrono::milliseconds(5));
        Waitable::WaitCondition().wait_until(lock, until);
    }
}

extern "C" DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

namespace {
std::recursive_mutex* CsLock(LPCRITICAL_SECTION cs) {
    return static_cast<std::recursive_mutex*>(cs->Impl);
}
} // namespace

extern "C" void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    *cs = CRITICAL_SECTION{};
    cs->Impl = new std::recursive_mutex();
}

extern "C" BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD dwSpinCount) {
    InitializeCriticalSection(cs);
    cs->SpinCount = dwSpinCount;
    return TRUE;
}

extern "C" void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    CsLock(cs)->lock();
    ++cs->RecursionCount;
}

extern "C" BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    if (!CsLock(cs)->try_lock())
        return FALSE;
    ++cs->RecursionCount;
    return TRUE;
}

extern "C" void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    --cs->RecursionCount;
    CsLock(cs)->unlock();
}

extern "C" void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    delete CsLock(cs);
    cs->Impl = nullptr;
}
