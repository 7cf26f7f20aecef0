// Slim reader/writer locks (SRWLOCK). State: the lock's own word, nothing else. The word holds the
// exclusive owner bit (1) and twice the number of shared owners; waiters sleep on the word itself,
// so a lock needs no set-up and no clean-up, as on Windows.
#include <atomic>
#include <cstdint>

#include "synchapi.h"

namespace {

constexpr uintptr_t kExclusive = 1;
constexpr uintptr_t kShared = 2;

// The lock's word is the pointer member itself; the state is kept as the pointer's integer value so
// the word is never read through another type.
class Word {
  public:
    explicit Word(PSRWLOCK lock) : ref_(lock->Ptr) {}
    uintptr_t load(std::memory_order order) const { return FromPtr(ref_.load(order)); }
    void store(uintptr_t value, std::memory_order order) { ref_.store(ToPtr(value), order); }
    bool compare_exchange_weak(uintptr_t& expected, uintptr_t desired, std::memory_order order) {
        PVOID current = ToPtr(expected);
        bool done = ref_.compare_exchange_weak(current, ToPtr(desired), order, std::memory_order_relaxed);
        expected = FromPtr(current);
        return done;
    }
    bool compare_exchange_strong(uintptr_t& expected, uintptr_t desired, std::memory_order order) {
        PVOID current = ToPtr(expected);
        bool done = ref_.compare_exchange_strong(current, ToPtr(desired), order, std::memory_order_relaxed);
        expected = FromPtr(current);
        return done;
    }
    uintptr_t fetch_sub(uintptr_t value, std::memory_order order) {
        uintptr_t current = load(std::memory_order_relaxed);
        while (!compare_exchange_weak(current, current - value, order)) {
        }
        return current;
    }
    void wait(uintptr_t old, std::memory_order order) const { ref_.wait(ToPtr(old), order); }
    void notify_all() { ref_.notify_all(); }

  private:
    static PVOID ToPtr(uintptr_t value) { return reinterpret_cast<PVOID>(value); }
    static uintptr_t FromPtr(PVOID value) { return reinterpret_cast<uintptr_t>(value); }
    std::atomic_ref<PVOID> ref_;
};

} // namespace

extern "C" void InitializeSRWLock(PSRWLOCK SRWLock) {
    SRWLock->Ptr = nullptr;
}

extern "C" BOOLEAN TryAcquireSRWLockExclusive(PSRWLOCK SRWLock) {
    uintptr_t expected = 0;
    return Word(SRWLock).compare_exchange_strong(expected, kExclusive, std::memory_order_acquire) ? TRUE
                                                                                                  : FALSE;
}

extern "C" void AcquireSRWLockExclusive(PSRWLOCK SRWLock) {
    Word word(SRWLock);
    for (;;) {
        uintptr_t expected = 0;
        if (word.compare_exchange_weak(expected, kExclusive, std::memory_order_acquire))
            return;
        if (expected != 0)
            word.wait(expected, std::memory_order_relaxed);
    }
}

extern "C" BOOLEAN TryAcquireSRWLockShared(PSRWLOCK SRWLock) {
    Word word(SRWLock);
    uintptr_t current = word.load(std::memory_order_relaxed);
    while (!(current & kExclusive))
        if (word.compare_exchange_weak(current, current + kShared, std::memory_order_acquire))
            return TRUE;
    return FALSE;
}

extern "C" void AcquireSRWLockShared(PSRWLOCK SRWLock) {
    Word word(SRWLock);
    uintptr_t current = word.load(std::memory_order_relaxed);
    for (;;) {
        if (current & kExclusive) {
            word.wait(current, std::memory_order_relaxed);
            current = word.load(std::memory_order_relaxed);
        } else if (word.compare_exchange_weak(current, current + kShared, std::memory_order_acquire)) {
            return;
        }
    }
}

extern "C" void ReleaseSRWLockExclusive(PSRWLOCK SRWLock) {
    Word word(SRWLock);
    word.store(0, std::memory_order_release);
    word.notify_all();
}

extern "C" void ReleaseSRWLockShared(PSRWLOCK SRWLock) {
    Word word(SRWLock);
    if (word.fetch_sub(kShared, std::memory_order_release) == kShared)
        word.notify_all();
}
