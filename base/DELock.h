// The lock family: DE::CommonLock serialises the threads of one process, DE::NamedMutexLock the
// processes (and threads) that open one mutex name, and DE::AutoLock holds a lock for a scope.
#pragma once

#include "Bedrock_export.h"
#include "windows.h"

namespace DE {

class BEDROCK_EXPORT BaseLock {
  public:
    BaseLock() = default;
    virtual ~BaseLock();
    virtual void Lock();
    virtual void UnLock();
    virtual int TryLock();

  protected:
    BaseLock(const BaseLock&) = default;
    BaseLock& operator=(const BaseLock&) = default;
};

class BEDROCK_EXPORT CommonLock : public BaseLock {
  public:
    CommonLock();
    ~CommonLock() override;
    // A copied critical section would be two owners of one lock.
    CommonLock(const CommonLock&) = delete;
    CommonLock& operator=(const CommonLock&) = delete;
    void Lock() override;
    void UnLock() override;
    int TryLock() override;

  private:
    CRITICAL_SECTION section_;
};

class BEDROCK_EXPORT NamedMutexLock : public BaseLock {
  public:
    explicit NamedMutexLock(const wchar_t* name);
    ~NamedMutexLock() override;
    // Each copy would close the one handle.
    NamedMutexLock(const NamedMutexLock&) = delete;
    NamedMutexLock& operator=(const NamedMutexLock&) = delete;
    void Lock() override;
    void UnLock() override;
    int TryLock() override;
    int TryLock(DWORD milliseconds);

  private:
    HANDLE mutex_ = nullptr;
};

class BEDROCK_EXPORT AutoLock {
  public:
    explicit AutoLock(BaseLock* lock);
    // alreadyLocked: the caller holds the lock and hands its release to the guard.
    AutoLock(BaseLock* lock, bool alreadyLocked);
    virtual ~AutoLock();
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

  private:
    BaseLock* lock_;
};

} // namespace DE
