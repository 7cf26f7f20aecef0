#include "OperationQueueBase.h"

#include "ServicesLog.h"
#include "handleapi.h"
#include "synchapi.h"

using services_log::Log;

OperationQueueBase::OperationQueueBase() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

OperationQueueBase::~OperationQueueBase() {
    Stop();
    JoinWorker();
    if (event_ != nullptr)
        CloseHandle(event_);
}

void OperationQueueBase::Start() {
    locking::MutexLock guard(lock_);
    if (running_.exchange(true))
        return;
    // A worker left from before a Stop has been joined by it; the new one takes its place.
    worker_ = std::make_unique<std::thread>([this] { DealQueue(); });
}

void OperationQueueBase::Stop() {
    std::unique_ptr<std::thread> worker;
    // Dropped outside the lock: what a dropped operation holds may ask for more work as it goes.
    std::list<Operation> dropped;
    {
        locking::MutexLock guard(lock_);
        if (!running_.exchange(false))
            return;
        dropped.swap(tasks_);
        // Taken out under the lock, so a push that races with the stop never sees a thread that is
        // being joined.
        worker = std::move(worker_);
    }
    if (event_ != nullptr)
        SetEvent(event_);
    if (worker && worker->joinable())
        worker->join();
    dropped.clear();
}

void OperationQueueBase::AppendLocked(Operation& operation) {
    // A bound below 1 would leave no room at all; such a queue keeps one waiting operation.
    size_t bound = static_cast<size_t>(maxSize_.load() < 1 ? 1 : maxSize_.load());
    if (tasks_.size() >= bound)
        tasks_.pop_back();
    tasks_.push_front(std::move(operation));
}

void OperationQueueBase::Push(Operation operation) {
    if (!running_.load())
        return;
    locking::MutexLock guard(lock_);
    // Checked again under the lock: a Stop that got in between has already emptied the backlog.
    if (!running_.load())
        return;
    AppendLocked(operation);
    if (event_ != nullptr)
        SetEvent(event_);
}

bool OperationQueueBase::Pop(Operation& operation) {
    locking::MutexLock guard(lock_);
    if (tasks_.empty())
        return false;
    operation = std::move(tasks_.back());
    tasks_.pop_back();
    return true;
}

void OperationQueueBase::DealQueue() {
    while (running_.load()) {
        Operation operation;
        while (Pop(operation)) {
            operation();
            operation = nullptr;
        }
        if (!running_.load())
            break;
        DWORD wait = event_ != nullptr ? WaitForSingleObject(event_, waitTimeOut_) : WAIT_FAILED;
        if (wait == WAIT_FAILED) {
            Log(LOG_LEVEL_PROGRESS, L"wait object failed", L"OperationQueueBase::DealQueue");
            // Without an event the worker still finds new work, only later.
            Sleep(10);
        }
    }
}

void OperationQueueBase::JoinWorker() {
    std::unique_ptr<std::thread> worker;
    {
        locking::MutexLock guard(lock_);
        worker = std::move(worker_);
    }
    if (worker && worker->joinable())
        worker->join();
}
