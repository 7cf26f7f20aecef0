// The operation queue that holds no thread while idle: a push starts a worker when none is active,
// and the worker ends as soon as it finds the backlog empty. The factory makes only this kind.
#pragma once

#include <atomic>

#include "OperationQueueBase.h"

class SERVICES_EXPORT LowPowerOperationQueue : public OperationQueueBase {
  public:
    LowPowerOperationQueue() = default;
    // Stops and joins the worker before the base goes, so no worker runs on a half-destroyed queue.
    ~LowPowerOperationQueue() override;

    void Start() override;
    void Push(Operation operation) override;
    void DealQueue() override;

  private:
    // Under the queue lock: the oldest waiting operation, or, when none waits, the end of this
    // worker (the worker-active flag is cleared under the same lock, so a push either lands before
    // and is run by this worker, or after and starts a new one).
    bool PopOrRetire(Operation& operation);

    std::atomic<bool> workerActive_{false};
};
