// A queue of work items that one worker thread runs one at a time, oldest first, with a bounded
// backlog: when the backlog is full, a push discards the oldest waiting item. The connection manager
// keeps one per connect type, so the connects and disconnects of one type never overlap.
#pragma once

#include <functional>

#include "services_export.h"

// One unit of work; the queue takes it over when it is pushed.
using Operation = std::function<void()>;

class SERVICES_EXPORT IOperationQueue {
  public:
    IOperationQueue() = default;
    IOperationQueue(const IOperationQueue&) = default;
    // A queue's state is its own: assigning copies nothing.
    IOperationQueue& operator=(const IOperationQueue&) { return *this; }
    // Stops the queue as Stop does, then releases the event, the worker and the backlog.
    virtual ~IOperationQueue() = default;

    // From now on Push accepts work.
    virtual void Start() = 0;
    // Discards every waiting operation without running it and waits for the worker (an operation
    // that is running completes first). Nothing when the queue is not running. Never from one of
    // the queue's own operations.
    virtual void Stop() = 0;
    // Not running: the operation is discarded. Running: the oldest waiting operation is discarded
    // when the backlog holds the bound, the new one is appended and a worker runs the backlog.
    virtual void Push(Operation operation) = 0;
    virtual int GetMaxSize() = 0;
    // The bound applies from the next push on.
    virtual void SetMaxSize(int maxSize) = 0;
    // Moves the oldest waiting operation into the given one; false (and the given one untouched)
    // when nothing waits.
    virtual bool Pop(Operation& operation) = 0;
    // The worker's body.
    virtual void DealQueue() = 0;
};
