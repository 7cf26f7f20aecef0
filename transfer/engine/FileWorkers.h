// A few threads that place received items while the receive thread reads on. Items of one key run on
// one thread in the order they were given, so that two items of one name never touch it at once; what
// each item finishes with (its status to the old PC) runs in the order the items were given, whichever
// thread placed them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Cargoline_export.h"
#include "platform/locking.h"

namespace cargoline {

class CARGOLINE_EXPORT FileWorkers {
  public:
    using Step = std::function<void()>;

    // maxBytes and maxItems bound what waits: a submit waits while either would be passed (an item
    // larger than maxBytes still goes, alone).
    // afterFinishes (when given) runs after each run of finishes, before the next one can begin, with
    // idle set when no item is left unfinished: finishes may gather their results and send them there.
    FileWorkers(int threads, size_t maxBytes, size_t maxItems,
                std::function<void(bool idle)> afterFinishes = {});
    // Places what was given, then ends the threads.
    ~FileWorkers();
    FileWorkers(const FileWorkers&) = delete;
    FileWorkers& operator=(const FileWorkers&) = delete;

    // work runs on the key's thread; bytes count until it has run. finish runs after it, in the order
    // of the submits, on whichever thread comes to it. prepare (when given) runs on the key's thread
    // before work, and the thread prepares the items of its queue that have one, up to PREPARED of them,
    // before the first of their works: what their works share (a record written before them all) is then
    // done once for many.
    void Submit(size_t key, size_t bytes, Step work, Step finish, Step prepare = {});
    static constexpr size_t PREPARED = 32;
    // Returns once every item given so far has run its finish, and what follows the finishes has run.
    void Drain();

  private:
    struct Item {
        size_t bytes = 0;
        // Its key's thread's alone until the work has run.
        Step work, finish, prepare;
        bool done = false; // under lock_
    };
    void Run(size_t worker);
    // An item's work has run: the items done from the oldest on are finished, unless another thread is
    // at it. lock_ is let go while a finish runs and held again on return.
    void Finish(Item* item) REQUIRES(lock_);
    // Whether an item of bytes fits in what may wait; with quarterFree, in three quarters of it, which is
    // what a submit that had to wait waits for.
    bool HasRoom(size_t bytes, bool quarterFree) const REQUIRES(lock_);

    locking::Mutex lock_;
    std::condition_variable room_, drained_;
    std::vector<std::deque<Item*>> queues_ GUARDED_BY(lock_);
    // One per thread: an item wakes only the thread of its key.
    std::unique_ptr<std::condition_variable[]> wakes_;
    // Every item not yet finished, in the order given.
    std::deque<std::unique_ptr<Item>> order_ GUARDED_BY(lock_);
    size_t maxBytes_, maxItems_;
    std::function<void(bool)> afterFinishes_;
    size_t bytes_ GUARDED_BY(lock_) = 0;
    size_t waitingForRoom_ GUARDED_BY(lock_) = 0;
    bool finishing_ GUARDED_BY(lock_) = false;
    bool stopping_ GUARDED_BY(lock_) = false;
    std::vector<std::thread> threads_;
};

} // namespace cargoline
