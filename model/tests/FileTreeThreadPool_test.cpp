#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileTreeThreadPool.h"

namespace {

// Tasks that record their start and then wait until the test releases them one by one.
class Gates {
  public:
    explicit Gates(int count) : open_(count, false) {}

    void Run(int index) {
        std::unique_lock<std::mutex> lock(mutex_);
        started_.push_back(index);
        ++running_;
        maxRunning_ = std::max(maxRunning_, running_);
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_[index]; });
        --running_;
    }
    void Open(int index) {
        std::lock_guard<std::mutex> lock(mutex_);
        open_[index] = true;
        changed_.notify_all();
    }
    // Waits until this many tasks have started and returns their order.
    std::vector<int> Started(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return started_.size() >= count; });
        return started_;
    }
    int MaxRunning() {
        std::lock_guard<std::mutex> lock(mutex_);
        return maxRunning_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> open_;
    std::vector<int> started_;
    int running_ = 0;
    int maxRunning_ = 0;
};

} // namespace

TEST(FileTreeThreadPool, RunsTasksInQueueOrderAtMostOnePerWorker) {
    Gates gates(5);
    FileTreeThreadPool pool(2);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 5; ++i)
        results.push_back(pool.enqueue([&gates, i] {
            gates.Run(i);
            return i * 10;
        }));
    // Two workers take the first two tasks; each freed worker takes the front of the queue.
    auto first = gates.Started(2);
    EXPECT_EQ(std::set<int>(first.begin(), first.end()), (std::set<int>{0, 1}));
    gates.Open(0);
    EXPECT_EQ(gates.Started(3)[2], 2);
    gates.Open(2);
    EXPECT_EQ(gates.Started(4)[3], 3);
    gates.Open(1);
    EXPECT_EQ(gates.Started(5)[4], 4);
    gates.Open(3);
    gates.Open(4);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(results[i].get(), i * 10);
    EXPECT_EQ(gates.MaxRunning(), 2);
}

TEST(FileTreeThreadPool, StopRunsEveryQueuedTaskFirst) {
    Gates gates(1);
    std::atomic<int> ran{0};
    FileTreeThreadPool pool(1);
    pool.enqueue([&] { gates.Run(0); });
    for (int i = 0; i < 4; ++i)
        pool.enqueue([&] { ++ran; });
    gates.Started(1); // the only worker is busy; four tasks wait in the queue

    int ranWhenStopped = -1;
    std::thread stopper([&] {
        pool.Stop();
        ranWhenStopped = ran;
    });
    // Queuing is refused once the stop has begun; until then a task may still join the queue.
    int extra = 0;
    for (;;) {
        try {
            pool.enqueue([&] { ++ran; });
            ++extra;
        } catch (const std::runtime_error&) {
            break;
        }
        std::this_thread::yield();
    }
    gates.Open(0);
    stopper.join();
    EXPECT_EQ(ranWhenStopped, 4 + extra);

    pool.Stop(); // a second Stop returns at once
    try {
        pool.enqueue([] {});
        FAIL() << "enqueue after Stop must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "enqueue on stopped ThreadPool");
    }
}

TEST(FileTreeThreadPool, ATaskExceptionStaysInItsFuture) {
    FileTreeThreadPool pool(1);
    auto failed = pool.enqueue([]() -> int { throw std::logic_error("walk failed"); });
    auto next = pool.enqueue([] { return 5; });
    EXPECT_THROW(failed.get(), std::logic_error);
    EXPECT_EQ(next.get(), 5); // the worker lives on
}

TEST(FileTreeThreadPool, WithoutWorkersTasksNeverRunAndTheirPromisesBreak) {
    std::atomic<bool> ran{false};
    std::future<void> pending;
    {
        FileTreeThreadPool pool(0);
        pending = pool.enqueue([&] { ran = true; });
        pool.Stop();
    }
    EXPECT_FALSE(ran);
    try {
        pending.get();
        FAIL() << "a discarded task must break its promise";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
}
