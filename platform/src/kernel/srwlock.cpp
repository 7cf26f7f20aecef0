// Slim reader/writer locks (SRWLOCK). State: the lock's own word, nothing else. The word holds the
// exclusive owner bit (1) and twice the number of shared owners; waiters sleep on the word itself,
// so a lock needs no set-up and no clean-up, as on Windows.
#include <atomic>
#include <cstdint>

#include "synchapi.h"

namespace {

constexpr uintptr_t kExclusive = 1;
constexpr uintptr_t kShared = 2;

std::atomic_ref<uintptr_t> Word(PSRWLOCK lock) {
    static_assert(sizeof(lock->Ptr) == sizeof(uintptr_t));
    return std::atomic_ref<uintptr_t>(*reinterpret_cast<uintptr_t*>(&lock->Ptr));
}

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
    auto word = Word(SRWLock);
    for (;;) {
        uintptr_t expected = 0;
        if (word.compare_exchange_weak(expected, kExclusive, std::memory_order_acquire))
            return;
        if (expected != 0)
            word.wait(expected, std::memory_order_relaxed);
    }
}

extern "C" BOOLEAN TryAcquireSRWLockShared(PSRWLOCK SRWLock) {
    auto word = Word(SRWLock);
    uintptr_t current = word.load(std::memory_order_relaxed);
    while (!(current & kExclusive))
        if (word.compare_exchange_weak(current, current + kShared, std::memory_order_acquire))
            return TRUE;
    return FALSE;
}

extern "C" void AcquireSRWLockShared(PSRWLOCK SRWLock) {
    auto word = Word(SRWLock);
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
    auto word = Word(SRWLock);
    word.store(0, std::memory_order_release);
    word.notify_all();
}

extern "C" void ReleaseSRWLockShared(PSRWLOCK SRWLock) {
    auto word = Word(SRWLock);
    if (word.fetch_sub(kShared, std::memory_order_release) == kShared)
        word.notify_all();
}
