#include "FileWorkers.h"

#include <algorithm>

namespace cargoline {

FileWorkers::FileWorkers(int threads, size_t maxBytes, size_t maxItems,
                         std::function<void(bool idle)> afterFinishes)
    : queues_(static_cast<size_t>(std::max(threads, 1))),
      wakes_(std::make_unique<std::condition_variable[]>(queues_.size())), maxBytes_(maxBytes),
      maxItems_(std::max<size_t>(maxItems, 1)), afterFinishes_(std::move(afterFinishes)) {
    for (size_t i = 0; i < queues_.size(); ++i)
        threads_.emplace_back([this, i] { Run(i); });
}

FileWorkers::~FileWorkers() {
    Drain();
    {
        locking::MutexLock lock(lock_);
        stopping_ = true;
    }
    for (size_t i = 0; i < queues_.size(); ++i)
        wakes_[i].notify_all();
    for (auto& thread : threads_)
        thread.join();
}

void FileWorkers::Submit(size_t key, size_t bytes, Step work, Step finish, Step prepare) {
    locking::MutexLock lock(lock_);
    if (!HasRoom(bytes, false)) {
        // Woken only once a quarter of the room is free again, the caller then gives several items in a
        // row instead of waking for each finished one.
        ++waitingForRoom_;
        lock.Wait(room_, [&]() REQUIRES(lock_) { return HasRoom(bytes, true); });
        --waitingForRoom_;
    }
    auto item = std::make_unique<Item>();
    item->bytes = bytes;
    item->work = std::move(work);
    item->finish = std::move(finish);
    item->prepare = std::move(prepare);
    bytes_ += bytes;
    const size_t worker = key % queues_.size();
    queues_[worker].push_back(item.get());
    order_.push_back(std::move(item));
    wakes_[worker].notify_one();
}

bool FileWorkers::HasRoom(size_t bytes, bool quarterFree) const {
    if (order_.empty())
        return true;
    const size_t items = quarterFree ? maxItems_ - maxItems_ / 4 : maxItems_;
    const size_t room = quarterFree ? maxBytes_ - maxBytes_ / 4 : maxBytes_;
    return order_.size() < items && bytes_ + bytes <= room;
}

void FileWorkers::Drain() {
    locking::MutexLock lock(lock_);
    // An item leaves the order before its finish runs: the thread at the finishes holds them until
    // they, and what follows them, have run.
    lock.Wait(drained_, [&]() REQUIRES(lock_) { return order_.empty() && !finishing_; });
}

void FileWorkers::Run(size_t worker) {
    std::vector<Item*> taken;
    locking::MutexLock lock(lock_);
    auto& queue = queues_[worker];
    for (;;) {
        lock.Wait(wakes_[worker], [&]() REQUIRES(lock_) { return stopping_ || !queue.empty(); });
        if (queue.empty())
            return;
        taken.clear();
        taken.push_back(queue.front());
        queue.pop_front();
        if (taken.front()->prepare)
            while (!queue.empty() && queue.front()->prepare && taken.size() < PREPARED) {
                taken.push_back(queue.front());
                queue.pop_front();
            }
        lock.Unlock();
        for (Item* item : taken)
            if (item->prepare) {
                item->prepare();
                item->prepare = nullptr;
            }
        for (Item* item : taken) {
            if (item->work)
                item->work();
            // What the work held (an item's content) goes before the next one is let in.
            item->work = nullptr;
            lock.Lock();
            Finish(item);
            lock.Unlock();
        }
        lock.Lock();
    }
}

void FileWorkers::Finish(Item* item) {
    item->done = true;
    bytes_ -= item->bytes;
    // One thread at a time finishes items, from the oldest on, as far as they are done; a thread that
    // finds another at it leaves its item to that one.
    if (finishing_)
        return;
    finishing_ = true;
    for (;;) {
        while (!order_.empty() && order_.front()->done) {
            std::unique_ptr<Item> next = std::move(order_.front());
            order_.pop_front();
            lock_.Unlock();
            if (next->finish)
                next->finish();
            next.reset();
            lock_.Lock();
        }
        if (!afterFinishes_)
            break;
        const bool idle = order_.empty();
        lock_.Unlock();
        afterFinishes_(idle);
        lock_.Lock();
        // Items done meanwhile were left to this thread.
        if (order_.empty() || !order_.front()->done)
            break;
    }
    finishing_ = false;
    if (waitingForRoom_ && HasRoom(0, true))
        room_.notify_all();
    if (order_.empty())
        drained_.notify_all();
}

} // namespace cargoline
