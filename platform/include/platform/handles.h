// Kernel objects behind HANDLEs. Every kind (event, timer, file, mutex, ...) derives from
// KernelObject; waitable kinds from Waitable, whose state changes under one lock so that
// WaitForMultipleObjects can look at several objects at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "minwindef.h"

namespace platform {

class PLATFORM_EXPORT KernelObject {
  public:
    virtual ~KernelObject();
    virtual const char* Kind() const = 0;
};

class PLATFORM_EXPORT Waitable : public KernelObject {
  public:
    enum class Take { None, Taken, Abandoned };
    // Both are called with WaitLock() held. TryTake takes the signal for the waiting thread when it is
    // there (an auto-reset event's signal, a mutex's ownership) in one step, also against other
    // processes; Abandoned tells a wait to report WAIT_ABANDONED.
    virtual Take TryTake(DWORD threadId) = 0;
    // Undoes the thread's last TryTake of this object, for a wait on all of several objects that could
    // not take them all and so takes none.
    virtual void GiveBack(DWORD threadId) = 0;
    // Objects whose state can change outside this process without a wake-up are polled during waits.
    virtual bool NeedsPolling() const { return false; }
    // The word a wait sleeps on until this object may have changed; shared tells whether other processes
    // wake it (a word of a mapping of the machine) or only this one. nullptr: the process-wide word that
    // NotifyAll wakes.
    virtual std::atomic<uint32_t>* WakeWord(bool& shared) {
        shared = false;
        return nullptr;
    }
    // Tells the waiters sleeping on word that its object changed.
    static void Wake(std::atomic<uint32_t>* word, bool shared);

    static std::mutex& WaitLock();
    // Wakes every waiter to look again; call after a state change, with or without WaitLock().
    static void NotifyAll();
    static std::condition_variable& WaitCondition();
};

PLATFORM_EXPORT HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);
PLATFORM_EXPORT std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <class T> std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// Removes the handle; the object lives on while other handles or users hold it.
PLATFORM_EXPORT bool ReleaseHandle(HANDLE handle);

} // namespace platform
