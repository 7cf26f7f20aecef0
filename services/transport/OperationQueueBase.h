// The operation queue with a standing worker: Start starts a thread that runs the backlog and then
// sleeps on the wake event (at most the idle wait) until more work comes or the queue stops. The
// low-power queue derives from it and replaces the worker by one that exists only while work waits.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <thread>

#include "IOperationQueue.h"
#include "UnCopyable.h"
#include "platform/locking.h"
#include "services_export.h"
#include "minwindef.h"

class SERVICES_EXPORT OperationQueueBase : public IOperationQueue, public UnCopyable {
  public:
    static constexpr int DEFAULT_MAX_SIZE = 2;
    static constexpr DWORD DEFAULT_WAIT_MS = 60000;

    OperationQueueBase();
    ~OperationQueueBase() override;

    void Start() override;
    void Stop() override;
    void Push(Operation operation) override;
    int GetMaxSize() override { return maxSize_.load(); }
    void SetMaxSize(int maxSize) override { maxSize_.store(maxSize); }
    bool Pop(Operation& operation) override;
    void DealQueue() override;

  protected:
    // Discards the oldest waiting operation when the backlog is full, then puts the new one in front
    // (the oldest is at the back).
    void AppendLocked(Operation& operation) REQUIRES(lock_);
    // The worker thread, when there is one, is joined (it must have ended or be ending).
    void JoinWorker();

    locking::Mutex lock_;
    std::list<Operation> tasks_ GUARDED_BY(lock_);
    HANDLE event_ = nullptr;
    std::unique_ptr<std::thread> worker_ GUARDED_BY(lock_);
    std::atomic<bool> running_{false};
    std::atomic<int> maxSize_{DEFAULT_MAX_SIZE};
    DWORD waitTimeOut_ = DEFAULT_WAIT_MS;
};
