// Shared or exclusive ownership of a slim reader/writer lock for one scope: lookups share the lock,
// (re)loading a table holds it alone.
#pragma once

#include "synchapi.h"

namespace Tallyman::detail {

class SharedGuard {
  public:
    explicit SharedGuard(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockShared(&lock_); }
    ~SharedGuard() { ReleaseSRWLockShared(&lock_); }
    SharedGuard(const SharedGuard&) = delete;
    SharedGuard& operator=(const SharedGuard&) = delete;

  private:
    SRWLOCK& lock_;
};

class ExclusiveGuard {
  public:
    explicit ExclusiveGuard(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~ExclusiveGuard() { ReleaseSRWLockExclusive(&lock_); }
    ExclusiveGuard(const ExclusiveGuard&) = delete;
    ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;

  private:
    SRWLOCK& lock_;
};

} // namespace Tallyman::detail
