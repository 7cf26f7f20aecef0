// Locks whose duty clang checks at compile time (-Wthread-safety): a field marked GUARDED_BY(lock) is
// read and written only with that lock held, and a function marked REQUIRES(lock) is called only so.
// The standard library's std::mutex carries no such marks, so every lock of this code, the platform's
// included, is a locking::Mutex held through a locking::MutexLock. Other compilers see the marks as
// nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "platform/clock.h"

#if defined(__clang__)
#define LOCK_ANNOTATION(x) __attribute__((x))
#else
#define LOCK_ANNOTATION(x)
#endif

#define CAPABILITY(x) LOCK_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY LOCK_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) LOCK_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) LOCK_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) LOCK_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) LOCK_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) LOCK_ANNOTATION(release_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) LOCK_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) LOCK_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) LOCK_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) LOCK_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) LOCK_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) LOCK_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS LOCK_ANNOTATION(no_thread_safety_analysis)

namespace locking {

class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ACQUIRE() { mutex_.lock(); }
    void Unlock() RELEASE() { mutex_.unlock(); }
    bool TryLock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  private:
    friend class MutexLock;
    std::mutex mutex_;
};

// Holds the mutex for a scope. A condition variable waits through it: the wait lets the mutex go and
// takes it again before it returns, so that to the analysis the mutex stays held throughout. A wait's
// predicate reads guarded fields on the waiting thread with the mutex held; a lambda says so with
// REQUIRES(mutex) after its parameter list.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Lets the mutex go before the scope ends, and takes it again.
    void Unlock() RELEASE() { lock_.unlock(); }
    void Lock() ACQUIRE() { lock_.lock(); }

    void Wait(std::condition_variable& cond) { cond.wait(lock_); }
    template <class Predicate> void Wait(std::condition_variable& cond, Predicate ready) {
        cond.wait(lock_, ready);
    }
    // Bounded waits go through the clock's door: the span is simulated, and a change of pace or a leap
    // while the wait lasts moves its end.
    std::cv_status WaitFor(std::condition_variable& cond, std::chrono::nanoseconds simulated) {
        return platform::clock::WaitFor(cond, lock_, simulated);
    }
    template <class Predicate>
    bool WaitFor(std::condition_variable& cond, std::chrono::nanoseconds simulated, Predicate ready) {
        return platform::clock::WaitFor(cond, lock_, simulated, std::move(ready));
    }
    template <class Predicate>
    bool WaitUntil(std::condition_variable& cond, const platform::clock::Deadline& end, Predicate ready) {
        return platform::clock::WaitUntil(cond, lock_, end, std::move(ready));
    }

    // A bound of the wall clock, for what other threads' real work takes (a test kit waiting for them
    // to end), which no pace of the simulated clock may shorten; never a time-out of the product's.
    template <class Predicate>
    bool WaitForWallClock(std::condition_variable& cond, std::chrono::nanoseconds real, Predicate ready) {
        return cond.wait_for(lock_, real, std::move(ready));
    }

  private:
    std::unique_lock<std::mutex> lock_;
};

// A mutex that the thread holding it may take again. Only for a lock that is really re-entered through
// a call out (a callback that calls back in), which each member says; everywhere else a Mutex. The
// analysis sees no re-entry through a call out, and refuses a second take that it sees: a function
// that works under the lock it holds REQUIRES it rather than taking it again.
class CAPABILITY("mutex") RecursiveMutex {
  public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void Lock() ACQUIRE() { mutex_.lock(); }
    void Unlock() RELEASE() { mutex_.unlock(); }

  private:
    std::recursive_mutex mutex_;
};

// Holds a RecursiveMutex for a scope.
class SCOPED_CAPABILITY RecursiveMutexLock {
  public:
    explicit RecursiveMutexLock(RecursiveMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~RecursiveMutexLock() RELEASE() { mutex_.Unlock(); }
    RecursiveMutexLock(const RecursiveMutexLock&) = delete;
    RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

  private:
    RecursiveMutex& mutex_;
};

// A mutex many readers may hold at once, or one writer alone. A field GUARDED_BY it is read with a
// ReaderLock (or a WriterLock) held and written only with a WriterLock held.
class CAPABILITY("mutex") SharedMutex {
  public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void Lock() ACQUIRE() { mutex_.lock(); }
    void Unlock() RELEASE() { mutex_.unlock(); }
    void ReaderLock() ACQUIRE_SHARED() { mutex_.lock_shared(); }
    void ReaderUnlock() RELEASE_SHARED() { mutex_.unlock_shared(); }

  private:
    std::shared_mutex mutex_;
};

// Holds a SharedMutex for a scope as its one writer.
class SCOPED_CAPABILITY WriterLock {
  public:
    explicit WriterLock(SharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~WriterLock() RELEASE() { mutex_.Unlock(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

  private:
    SharedMutex& mutex_;
};

// Holds a SharedMutex for a scope as one of its readers.
class SCOPED_CAPABILITY ReaderLock {
  public:
    explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.ReaderLock(); }
    ~ReaderLock() RELEASE() { mutex_.ReaderUnlock(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

  private:
    SharedMutex& mutex_;
};

} // namespace locking
