#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "LowPowerOperationQueue.h"
#include "OperationQueueBase.h"
#include "OperationQueueFactory.h"
#include "processthreadsapi.h"
#include "thread_state.h"

namespace {

using namespace std::chrono_literals;

// What ran, in order, and a way to wait for it.
class Ran {
  public:
    Operation Task(int id) {
        return [this, id] { Add(id); };
    }
    void Add(int id) {
        std::lock_guard<std::mutex> guard(mutex_);
        ids_.push_back(id);
        changed_.notify_all();
    }
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return ids_.size() >= count; });
    }
    std::vector<int> Ids() {
        std::lock_guard<std::mutex> guard(mutex_);
        return ids_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> ids_;
};

// A task that holds the worker until the test lets it go; Entered tells that the worker is in it.
class Gate {
  public:
    Operation Task() {
        return [this] {
            entered_.set_value();
            open_.get_future().wait();
        };
    }
    void WaitEntered() { entered_.get_future().wait(); }
    void Open() { open_.set_value(); }

  private:
    std::promise<void> entered_;
    std::promise<void> open_;
};

std::unique_ptr<IOperationQueue> NewQueue() {
    return std::unique_ptr<IOperationQueue>(OperationQueueFactory().Create());
}

TEST(OperationQueueTest, FactoryMakesAStoppedLowPowerQueueWithBoundTwo) {
    auto queue = NewQueue();
    ASSERT_NE(queue, nullptr);
    EXPECT_NE(dynamic_cast<LowPowerOperationQueue*>(queue.get()), nullptr);
    EXPECT_EQ(queue->GetMaxSize(), 2);
    queue->SetMaxSize(10);
    EXPECT_EQ(queue->GetMaxSize(), 10);
}

TEST(OperationQueueTest, RunsOnlyWhileStartedAndAgainAfterARestart) {
    Ran ran;
    auto queue = NewQueue();
    queue->Push(ran.Task(1)); // before Start: dropped
    queue->Start();
    queue->Push(ran.Task(2));
    ASSERT_TRUE(ran.WaitFor(1));
    queue->Stop();
    queue->Push(ran.Task(3)); // after Stop: dropped
    queue->Stop();            // a second Stop does nothing
    queue->Start();
    queue->Push(ran.Task(4));
    ASSERT_TRUE(ran.WaitFor(2));
    queue.reset();
    EXPECT_EQ(ran.Ids(), (std::vector<int>{2, 4}));
}

TEST(OperationQueueTest, PopOnAnEmptyBacklogLeavesTheOperationAlone) {
    auto queue = NewQueue();
    bool called = false;
    Operation operation = [&] { called = true; };
    EXPECT_FALSE(queue->Pop(operation));
    ASSERT_TRUE(operation);
    operation();
    EXPECT_TRUE(called);
}

// While the worker is busy, bound + 1 pushes drop the oldest waiting one; the busy task does not count.
TEST(OperationQueueTest, AFullBacklogDropsTheOldestWaiting) {
    for (int bound : {2, 10}) {
        SCOPED_TRACE(bound);
        Ran ran;
        Gate gate;
        auto queue = NewQueue();
        queue->SetMaxSize(bound);
        queue->Start();
        queue->Push(gate.Task());
        gate.WaitEntered();
        for (int i = 1; i <= bound + 1; ++i)
            queue->Push(ran.Task(i));
        gate.Open();
        ASSERT_TRUE(ran.WaitFor(bound));
        queue.reset(); // joins the worker: nothing else can run
        std::vector<int> expected;
        for (int i = 2; i <= bound + 1; ++i)
            expected.push_back(i);
        EXPECT_EQ(ran.Ids(), expected);
    }
}

TEST(OperationQueueTest, StopWaitsForTheRunningTaskAndDiscardsTheWaiting) {
    Ran ran;
    Gate gate;
    auto queue = NewQueue();
    queue->SetMaxSize(10);
    queue->Start();
    queue->Push(gate.Task());
    gate.WaitEntered();
    queue->Push(ran.Task(1));
    queue->Push(ran.Task(2));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        queue->Stop();
        stopped = true;
    });
    // The stop cannot end while the gate task runs.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(stopped.load());
    gate.Open();
    stopper.join();
    Operation left;
    EXPECT_FALSE(queue->Pop(left));
    EXPECT_TRUE(ran.Ids().empty());
}

TEST(OperationQueueTest, ATaskPushedFromARunningTaskRunsAfterItInOrder) {
    Ran ran;
    auto queue = NewQueue();
    queue->SetMaxSize(10);
    queue->Start();
    IOperationQueue* q = queue.get();
    queue->Push([&ran, q] {
        q->Push(ran.Task(2));
        q->Push(ran.Task(3));
        ran.Add(1);
    });
    ASSERT_TRUE(ran.WaitFor(3));
    EXPECT_EQ(ran.Ids(), (std::vector<int>{1, 2, 3}));
}

TEST(OperationQueueTest, TasksOfOneQueueNeverOverlap) {
    auto queue = NewQueue();
    queue->SetMaxSize(1000);
    queue->Start();
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    Ran ran;
    std::vector<std::thread> pushers;
    for (int t = 0; t < 4; ++t)
        pushers.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                queue->Push([&, t, i] {
                    if (inside.fetch_add(1) != 0)
                        overlaps++;
                    std::this_thread::yield();
                    inside.fetch_sub(1);
                    ran.Add(t * 1000 + i);
                });
        });
    for (auto& p : pushers)
        p.join();
    ASSERT_TRUE(ran.WaitFor(400));
    EXPECT_EQ(overlaps.load(), 0);
    // Each pusher's own tasks keep their order.
    std::vector<int> last(4, -1);
    for (int id : ran.Ids()) {
        EXPECT_GT(id % 1000, last[id / 1000]);
        last[id / 1000] = id % 1000;
    }
}

// Each push lands while the worker may be finding the backlog empty and ending; no task may be left
// waiting without a worker.
TEST(OperationQueueTest, NoTaskIsLostWhenAPushMeetsAnEndingWorker) {
    auto queue = NewQueue();
    queue->SetMaxSize(100000);
    queue->Start();
    std::atomic<int> done{0};
    std::vector<std::thread> pushers;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::atomic<bool> lost{false};
    for (int t = 0; t < kThreads; ++t)
        pushers.emplace_back([&] {
            for (int i = 0; i < kRounds && !lost; ++i) {
                auto ran = std::make_shared<std::promise<void>>();
                auto future = ran->get_future();
                queue->Push([ran, &done] {
                    done++;
                    ran->set_value();
                });
                if (future.wait_for(30s) != std::future_status::ready)
                    lost = true;
            }
        });
    for (auto& p : pushers)
        p.join();
    EXPECT_FALSE(lost.load());
    EXPECT_EQ(done.load(), kThreads * kRounds);
}

TEST(OperationQueueTest, DestroyingARunningQueueDiscardsWhatWaits) {
    Ran ran;
    Gate gate;
    auto queue = NewQueue();
    queue->Start();
    queue->Push(gate.Task());
    gate.WaitEntered();
    queue->Push(ran.Task(1));
    // The gate opens once the destruction waits for the worker, that is after it discarded the backlog.
    const DWORD destroyer = GetCurrentThreadId();
    std::thread opener([&] {
        EXPECT_TRUE(platform::testing::WaitUntilBlocked(destroyer, platform::testing::Blocked::Lock));
        gate.Open();
    });
    queue.reset();
    opener.join();
    EXPECT_TRUE(ran.Ids().empty());
}

TEST(OperationQueueBaseTest, TheStandingWorkerRunsPushesInOrderUntilStopped) {
    Ran ran;
    OperationQueueBase queue;
    queue.SetMaxSize(10);
    queue.Push(ran.Task(0)); // before Start: dropped
    queue.Start();
    for (int i = 1; i <= 3; ++i)
        queue.Push(ran.Task(i));
    ASSERT_TRUE(ran.WaitFor(3));
    // Later work after the worker went back to its wait.
    queue.Push(ran.Task(4));
    ASSERT_TRUE(ran.WaitFor(4));
    queue.Stop();
    queue.Push(ran.Task(5));
    queue.Start();
    queue.Push(ran.Task(6));
    ASSERT_TRUE(ran.WaitFor(5));
    queue.Stop();
    EXPECT_EQ(ran.Ids(), (std::vector<int>{1, 2, 3, 4, 6}));
}

} // namespace
