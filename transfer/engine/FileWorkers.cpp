#include "FileWorkers.h"

#include <algorithm>

namespace cargoline {

FileWorkers::FileWorkers(int threads, size_t maxBytes, size_t maxItems)
    : queues_(static_cast<size_t>(std::max(threads, 1))), maxBytes_(maxBytes),
      maxItems_(std::max<size_t>(maxItems, 1)) {
    for (size_t i = 0; i < queues_.size(); ++i)
        threads_.emplace_back([this, i] { Run(i); });
}

FileWorkers::~FileWorkers() {
    Drain();
    {
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

void FileWorkers::Submit(size_t key, size_t bytes, Step work, Step finish) {
    std::unique_lock<std::mutex> lock(lock_);
    room_.wait(lock,
               [&] { return order_.empty() || (order_.size() < maxItems_ && bytes_ + bytes <= maxBytes_); });
    auto item = std::make_unique<Item>();
    item->bytes = bytes;
    item->work = std::move(work);
    item->finish = std::move(finish);
    bytes_ += bytes;
    queues_[key % queues_.size()].push_back(item.get());
    order_.push_back(std::move(item));
    wake_.notify_all();
}

void FileWorkers::Drain() {
    std::unique_lock<std::mutex> lock(lock_);
    drained_.wait(lock, [&] { return order_.empty(); });
}

void FileWorkers::Run(size_t worker) {
    auto& queue = queues_[worker];
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue.empty(); });
        if (queue.empty())
            return;
        Item* item = queue.front();
        queue.pop_front();
        lock.unlock();
        if (item->work)
            item->work();
        // What the work held (an item's content) goes before the next one is let in.
        item->work = nullptr;
        lock.lock();
        item->done = true;
        bytes_ -= item->bytes;
        // One thread at a time finishes items, from the oldest on, as far as they are done; a thread
        // that finds another at it leaves its item to that one.
        if (finishing_)
            continue;
        finishing_ = true;
        while (!order_.empty() && order_.front()->done) {
            std::unique_ptr<Item> next = std::move(order_.front());
            order_.pop_front();
            lock.unlock();
            if (next->finish)
                next->finish();
            next.reset();
            lock.lock();
        }
        finishing_ = false;
        room_.notify_all();
        if (order_.empty())
            drained_.notify_all();
    }
}

} // namespace cargoline
