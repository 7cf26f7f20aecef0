// Handles, events and waits: the process's handle table, events (named ones shared by the processes
// of the machine through their state files), WaitForMultipleObjects, and critical sections.
#include "platform/handles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <optional>
#include <unordered_map>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "errhandlingapi.h"
#include "handleapi.h"
#include "kernel/inheritance.h"
#include "kernel/named_objects.h"
#include "platform/clock.h"
#include "platform/failpoints.h"
#include "platform/locking.h"
#include "platform/testing.h"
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

namespace {

// The word of the objects that have none of their own (threads, processes, ...): NotifyAll wakes it.
std::atomic<uint32_t> g_anyChange{0};
std::atomic<unsigned long long> g_waitLooks{0};

} // namespace

void Waitable::Wake(std::atomic<uint32_t>* word, bool shared) {
    word->fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, word, FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG), INT_MAX, nullptr, nullptr, 0);
}

void Waitable::NotifyAll() {
    Wake(&g_anyChange, false);
    WaitCondition().notify_all();
}

namespace testing {
unsigned long long WaitLooks() {
    return g_waitLooks.load();
}
} // namespace testing

namespace {

// Handle values look like Windows': small multiples of four, never 0 or -1. The table is split by value,
// so that the threads that open, close and use handles at once mostly take different locks.
class HandleTable {
  public:
    static HandleTable& Get() {
        static HandleTable* table = [] {
            auto* t = new HandleTable();
            // Values a parent passed down stay theirs.
            if (uintptr_t inherited = kernel::HighestInherited())
                t->next_ = std::max<uintptr_t>(t->next_, inherited + 4);
            return t;
        }();
        return *table;
    }

    HANDLE Add(std::shared_ptr<KernelObject> object) {
        const uintptr_t value = next_.fetch_add(4, std::memory_order_relaxed);
        Shard& shard = ShardOf(value);
        locking::WriterLock lock(shard.mutex);
        shard.objects.emplace(value, std::move(object));
        return reinterpret_cast<HANDLE>(value);
    }

    // The object already at value when there is one.
    std::shared_ptr<KernelObject> AddAt(uintptr_t value, std::shared_ptr<KernelObject> object) {
        Shard& shard = ShardOf(value);
        locking::WriterLock lock(shard.mutex);
        return shard.objects.emplace(value, std::move(object)).first->second;
    }

    std::shared_ptr<KernelObject> Find(uintptr_t value) {
        Shard& shard = ShardOf(value);
        locking::ReaderLock lock(shard.mutex);
        auto it = shard.objects.find(value);
        return it == shard.objects.end() ? nullptr : it->second;
    }

    // The object removed from value, or null when none was there.
    std::shared_ptr<KernelObject> Remove(uintptr_t value) {
        Shard& shard = ShardOf(value);
        locking::WriterLock lock(shard.mutex);
        auto it = shard.objects.find(value);
        if (it == shard.objects.end())
            return nullptr;
        std::shared_ptr<KernelObject> object = std::move(it->second);
        shard.objects.erase(it);
        return object;
    }

  private:
    // Looked up by every call on a handle, from every thread; changed only when one opens or closes.
    struct Shard {
        locking::SharedMutex mutex;
        std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects GUARDED_BY(mutex);
    };
    static constexpr size_t kShards = 16;

    Shard& ShardOf(uintptr_t value) { return shards_[(value >> 2) % kShards]; }

    std::atomic<uintptr_t> next_{0x100};
    Shard shards_[kShards];
};

// A named event keeps its state in its state file ("manual", "signaled"), where every process of the
// machine sets, resets and takes it; an unnamed one keeps it here.
class Event : public Waitable {
  public:
    Event(bool manual, bool initial, std::unique_ptr<named::SharedObject> shared = nullptr)
        : manual_(manual), signaled_(initial), shared_(std::move(shared)) {}
    const char* Kind() const override { return "Event"; }
    bool NeedsPolling() const override { return shared_ && !shared_->WakeWord(); }
    std::atomic<uint32_t>* WakeWord(bool& shared) override {
        shared = shared_ != nullptr;
        return shared_ ? shared_->WakeWord() : &word_;
    }
    int StateFd() const { return shared_ ? shared_->Fd() : -1; }

    Take TryTake(DWORD) override {
        bool taken = false;
        if (!shared_) {
            taken = signaled_;
            if (taken && !manual_)
                signaled_ = false;
        } else {
            shared_->Update([&](named::Record& r) {
                taken = r.Number("signaled") != 0;
                if (!taken || manual_)
                    return false;
                r.SetNumber("signaled", 0);
                return true;
            });
        }
        return taken ? Take::Taken : Take::None;
    }
    void GiveBack(DWORD) override {
        if (!manual_) {
            Store(true);
            WakeWaiters();
        }
    }

    void Set(bool on) {
        {
            std::lock_guard<std::mutex> lock(WaitLock());
            Store(on);
        }
        if (on)
            WakeWaiters();
    }

  private:
    void Store(bool on) {
        if (!shared_) {
            signaled_ = on;
            return;
        }
        shared_->Update([&](named::Record& r) {
            r.SetNumber("signaled", on ? 1 : 0);
            return true;
        });
    }

    void WakeWaiters() {
        bool shared = false;
        if (auto* word = WakeWord(shared))
            Wake(word, shared);
    }

    bool manual_;
    bool signaled_;
    std::unique_ptr<named::SharedObject> shared_;
    std::atomic<uint32_t> word_{0};
};

// Creates (create) or opens the named event; the wishes for its kind and state count only for a new one.
named::Opened OpenNamedEvent(const std::wstring& name, bool create, bool manual, bool initial) {
    return named::Open(
        name, "Event", create,
        [&](named::SharedObject&, named::Record& r) {
            r.SetNumber("manual", manual ? 1 : 0);
            r.SetNumber("signaled", initial ? 1 : 0);
        },
        [](std::unique_ptr<named::SharedObject> shared, const named::Record& r) {
            return std::make_shared<Event>(r.Number("manual") != 0, false, std::move(shared));
        });
}

// The object behind a handle value the parent passed down, joined on first use.
std::shared_ptr<KernelObject> AdoptInherited(uintptr_t value) {
    auto inherited = kernel::InheritedAt(value);
    if (!inherited)
        return nullptr;
    std::shared_ptr<KernelObject> object;
    if (inherited->kind == "Event") {
        object = OpenNamedEvent(inherited->target, false, false, false).object;
    } else if (inherited->kind == "Thread") {
        auto colon = inherited->target.find(L':');
        if (colon != std::wstring::npos)
            object = std::make_shared<kernel::ThreadObject>(std::stoul(inherited->target.substr(0, colon)),
                                                            std::stoul(inherited->target.substr(colon + 1)));
    }
    if (!object)
        return nullptr;
    return HandleTable::Get().AddAt(value, std::move(object));
}

} // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
    return HandleTable::Get().Add(std::move(object));
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    if (auto object = HandleTable::Get().Find(reinterpret_cast<uintptr_t>(handle)))
        return object;
    return AdoptInherited(reinterpret_cast<uintptr_t>(handle));
}

bool ReleaseHandle(HANDLE handle) {
    // The object is destroyed outside the table's lock: closing it may take other locks.
    return HandleTable::Get().Remove(reinterpret_cast<uintptr_t>(handle)) != nullptr;
}

namespace kernel {

// The state file of a named event, for a reader that may not take this process's locks.
int NamedEventStateFd(HANDLE event) {
    auto e = LookupHandleAs<Event>(event);
    return e ? e->StateFd() : -1;
}

} // namespace kernel

} // namespace platform

using platform::Waitable;

extern "C" BOOL CloseHandle(HANDLE hObject) {
    PLATFORM_FAIL_POINT("CloseHandle", FALSE);
    // The pseudo handles of the current process and thread are not in the table; closing them does
    // nothing, as on Windows.
    if (hObject == reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)) ||
        hObject == reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)))
        return TRUE;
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

extern "C" HANDLE CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL bManualReset, BOOL bInitialState,
                               LPCWSTR lpName) {
    PLATFORM_FAIL_POINT("CreateEventW", nullptr);
    if (!lpName || !*lpName) {
        HANDLE h = platform::RegisterHandle(
            std::make_shared<platform::Event>(bManualReset != FALSE, bInitialState != FALSE));
        SetLastError(ERROR_SUCCESS);
        return h;
    }
    auto opened = platform::OpenNamedEvent(lpName, true, bManualReset != FALSE, bInitialState != FALSE);
    if (!opened.object) {
        SetLastError(opened.error);
        return nullptr;
    }
    HANDLE h = platform::RegisterHandle(opened.object);
    if (sa && sa->bInheritHandle) // a child reaches a named event by its name
        platform::kernel::MarkInheritable(h, {"Event", lpName});
    SetLastError(opened.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

extern "C" HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL bManualReset, BOOL bInitialState,
                               LPCSTR lpName) {
    std::wstring name = lpName ? platform::AnsiToWide(lpName) : std::wstring();
    return CreateEventW(sa, bManualReset, bInitialState, lpName ? name.c_str() : nullptr);
}

extern "C" HANDLE OpenEventW(DWORD, BOOL, LPCWSTR lpName) {
    if (!lpName || !*lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto opened = platform::OpenNamedEvent(lpName, false, false, false);
    if (!opened.object) {
        SetLastError(opened.error);
        return nullptr;
    }
    return platform::RegisterHandle(opened.object);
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
    // A wait for all takes this process's objects first, so that objects other processes see are
    // taken (and perhaps given back) only when the rest is there. One object twice cannot be waited for.
    std::vector<DWORD> order;
    for (int shared = 0; shared < 2; ++shared)
        for (DWORD i = 0; i < nCount; ++i)
            if (objects[i]->NeedsPolling() == (shared == 1))
                order.push_back(i);
    if (bWaitAll)
        for (DWORD i = 0; i < nCount; ++i)
            for (DWORD j = i + 1; j < nCount; ++j)
                if (objects[i] == objects[j]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }

    // Each object's wake-up word, once: the wait sleeps until one of them changes, so that a change of any
    // other object leaves it asleep.
    std::vector<futex_waitv> words;
    std::vector<std::atomic<uint32_t>*> addresses;
    for (auto& w : objects) {
        bool shared = false;
        std::atomic<uint32_t>* word = w->WakeWord(shared);
        if (!word)
            word = &platform::g_anyChange;
        if (std::find(addresses.begin(), addresses.end(), word) != addresses.end())
            continue;
        addresses.push_back(word);
        futex_waitv v{};
        v.uaddr = reinterpret_cast<uintptr_t>(word);
        v.flags = FUTEX_32 | (shared ? 0 : FUTEX_PRIVATE_FLAG);
        words.push_back(v);
    }

    const DWORD self = GetCurrentThreadId();
    using Clock = std::chrono::steady_clock;
    using Take = Waitable::Take;
    const bool infinite = dwMilliseconds == INFINITE;
    // On the simulated clock, so that a change of pace while the wait lasts moves its end.
    const auto deadline = platform::clock::Deadline::Ms(infinite ? 0 : dwMilliseconds);
    // Changes that wake nobody (a process that ends holding a named mutex) are seen by looking again at
    // this pace. On a fast clock it starts at a millisecond and doubles to the 5 ms of the steady clock:
    // a look at a process reads the machine's process record, and a wait on a program that runs for
    // seconds looked every millisecond through them.
    auto pollEvery =
        std::clamp<std::chrono::nanoseconds>(platform::clock::LookInterval(std::chrono::milliseconds(5)),
                                             std::chrono::milliseconds(1), std::chrono::milliseconds(5));

    // One look at the objects: what the words say before it (a change after it makes the sleep return at
    // once), then each object taken, or none.
    auto lookOnce = [&]() -> std::optional<DWORD> {
        for (size_t i = 0; i < words.size(); ++i)
            words[i].val = addresses[i]->load(std::memory_order_acquire);
        ++platform::g_waitLooks;
        std::lock_guard<std::mutex> lock(Waitable::WaitLock());
        if (bWaitAll) {
            size_t taken = 0;
            DWORD abandoned = nCount;
            for (; taken < order.size(); ++taken) {
                Take t = objects[order[taken]]->TryTake(self);
                if (t == Take::None)
                    break;
                if (t == Take::Abandoned)
                    abandoned = std::min(abandoned, order[taken]);
            }
            if (taken == order.size())
                return abandoned < nCount ? WAIT_ABANDONED_0 + abandoned : WAIT_OBJECT_0;
            while (taken > 0)
                objects[order[--taken]]->GiveBack(self);
        } else {
            for (DWORD i = 0; i < nCount; ++i) {
                Take t = objects[i]->TryTake(self);
                if (t != Take::None)
                    return (t == Take::Abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
            }
        }
        return std::nullopt;
    };

    for (bool look = true;;) {
        if (look)
            if (std::optional<DWORD> result = lookOnce())
                return *result;
        auto now = Clock::now();
        if (!infinite && deadline.Passed())
            return WAIT_TIMEOUT;
        bool timed = !infinite || polling;
        auto until = now + (infinite ? std::chrono::hours(1) : deadline.NextLook());
        if (polling) {
            until = std::min(until, now + pollEvery);
            pollEvery = std::min<std::chrono::nanoseconds>(pollEvery * 2, std::chrono::milliseconds(5));
        }
        timespec at{};
        auto since = until.time_since_epoch();
        at.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(since).count();
        at.tv_nsec =
            (std::chrono::duration_cast<std::chrono::nanoseconds>(since) % std::chrono::seconds(1)).count();
        long rc = syscall(SYS_futex_waitv, words.data(), static_cast<unsigned>(words.size()), 0,
                          timed ? &at : nullptr, CLOCK_MONOTONIC);
        // A slice of the clock that ran out with every word as it was leaves every object as it was: only
        // the deadline is looked at again, and the words keep the values of the last look, so that a change
        // since makes the next sleep return at once. Objects that wake nobody are looked at at their pace.
        look = polling || rc >= 0 || errno != ETIMEDOUT;
        if (rc < 0 && errno == ENOSYS) {
            // A kernel without vectored waits: look again at the polling pace.
            std::this_thread::sleep_until(std::min(until, now + pollEvery));
        }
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
