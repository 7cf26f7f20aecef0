#include "LowPowerOperationQueue.h"

#include <system_error>

#include "ServicesLog.h"
#include "synchapi.h"

using services_log::Log;

LowPowerOperationQueue::~LowPowerOperationQueue() {
    Stop();
    JoinWorker();
}

void LowPowerOperationQueue::Start() {
    running_.exchange(true);
}

void LowPowerOperationQueue::Push(Operation operation) {
    if (!running_.load())
        return;
    locking::MutexLock guard(lock_);
    if (!running_.load())
        return;
    AppendLocked(operation);
    if (!workerActive_.exchange(true)) {
        // The earlier worker has left its loop (it cleared the flag under this lock); its thread
        // object is joined before it is replaced.
        if (worker_ && worker_->joinable())
            worker_->join();
        try {
            worker_ = std::make_unique<std::thread>([this] { DealQueue(); });
        } catch (const std::system_error&) {
            Log(LOG_LEVEL_ERROR, L"ignore this", L"LowPowerOperationQueue::Push");
            // The operation stays waiting; the next push tries to start a worker again.
            worker_.reset();
            workerActive_.exchange(false);
        }
    }
    if (event_ != nullptr)
        SetEvent(event_);
}

bool LowPowerOperationQueue::PopOrRetire(Operation& operation) {
    locking::MutexLock guard(lock_);
    if (tasks_.empty()) {
        workerActive_.exchange(false);
        return false;
    }
    operation = std::move(tasks_.back());
    tasks_.pop_back();
    return true;
}

void LowPowerOperationQueue::DealQueue() {
    Operation operation;
    while (PopOrRetire(operation)) {
        operation();
        // Released before the next one runs, so what it holds goes with it.
        operation = nullptr;
    }
}
