#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "FileWorkers.h"

using cargoline::FileWorkers;

namespace {

// A gate that work waits at until the test opens it.
class Gate {
  public:
    void Open() {
        std::lock_guard<std::mutex> lock(lock_);
        open_ = true;
        changed_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [&] { return open_; });
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

} // namespace

// The first item's work ends last of all the others' that can run beside it; still every finish comes
// in the order the items were given.
TEST(FileWorkersTest, FinishesComeInTheOrderGivenWhateverOrderTheWorkEnds) {
    constexpr int ITEMS = 30, THREADS = 3;
    std::mutex lock;
    std::condition_variable othersDone;
    int others = 0;
    std::vector<int> finished;
    {
        FileWorkers workers(THREADS, 1 << 20, 100);
        for (int i = 0; i < ITEMS; ++i) {
            FileWorkers::Step work;
            if (i == 0) {
                work = [&] {
                    std::unique_lock<std::mutex> held(lock);
                    othersDone.wait(held, [&] { return others == ITEMS - ITEMS / THREADS; });
                };
            } else if (i % THREADS != 0) {
                work = [&] {
                    std::lock_guard<std::mutex> held(lock);
                    ++others;
                    othersDone.notify_all();
                };
            }
            workers.Submit(static_cast<size_t>(i), 10, work, [&finished, i] { finished.push_back(i); });
        }
        workers.Drain();
        std::vector<int> expected(ITEMS);
        for (int i = 0; i < ITEMS; ++i)
            expected[i] = i;
        EXPECT_EQ(finished, expected);
    }
}

// Items of one key never run at once and run in the order given, while other keys run beside them.
TEST(FileWorkersTest, ItemsOfOneKeyRunOneAtATimeInTheirOrder) {
    constexpr int KEYS = 5, PER_KEY = 40;
    std::mutex lock;
    std::map<size_t, std::vector<int>> ran;
    std::map<size_t, int> running;
    bool overlapped = false;
    {
        FileWorkers workers(4, 1 << 20, 16);
        for (int i = 0; i < KEYS * PER_KEY; ++i) {
            size_t key = 1000003u * static_cast<size_t>(i % KEYS);
            workers.Submit(key, 1,
                           [&, key, i] {
                               {
                                   std::lock_guard<std::mutex> held(lock);
                                   overlapped |= running[key]++ > 0;
                                   ran[key].push_back(i);
                               }
                               std::this_thread::yield();
                               std::lock_guard<std::mutex> held(lock);
                               --running[key];
                           },
                           {});
        }
    }
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(ran.size(), static_cast<size_t>(KEYS));
    for (const auto& [key, order] : ran) {
        ASSERT_EQ(order.size(), static_cast<size_t>(PER_KEY));
        for (size_t n = 1; n < order.size(); ++n)
            EXPECT_LT(order[n - 1], order[n]);
    }
}

// What waits is bounded: a submit that would pass the bytes or the items waits until earlier work has
// run; an item larger than the bound still goes when nothing else waits. A submit that waited goes on
// once a quarter of the room is free, and one that needs more than three quarters of it once all is.
TEST(FileWorkersTest, ASubmitWaitsWhileTheBoundIsReached) {
    struct Case {
        const char* what;
        size_t maxBytes, maxItems, firstBytes, secondBytes;
    } cases[] = {
        {"bytes", 100, 10, 60, 60},
        {"items", 1 << 20, 1, 1, 1},
        {"more than three quarters of the bytes", 100, 10, 30, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Gate gate;
        std::atomic<bool> secondIn{false};
        FileWorkers workers(2, c.maxBytes, c.maxItems);
        // The second item goes to the other thread: only the bound can hold it back.
        workers.Submit(0, c.firstBytes, [&] { gate.Wait(); }, {});
        std::thread second([&] {
            workers.Submit(1, c.secondBytes, {}, {});
            secondIn = true;
        });
        for (int i = 0; i < 50; ++i)
            std::this_thread::yield();
        EXPECT_FALSE(secondIn.load());
        gate.Open();
        second.join();
        EXPECT_TRUE(secondIn.load());
        workers.Drain();
    }
    FileWorkers alone(1, 100, 10);
    bool ran = false;
    alone.Submit(0, 500, [&] { ran = true; }, {});
    alone.Drain();
    EXPECT_TRUE(ran);
}

// What follows a run of finishes sees every finish before it, and idle once nothing is left; an item
// that is done while it runs is still finished, and the drain waits for that.
TEST(FileWorkersTest, AfterFinishesFollowsEachRunAndMissesNoItemDoneMeanwhile) {
    std::mutex lock;
    std::vector<int> finished;
    std::vector<std::pair<size_t, bool>> runs; // finishes seen, idle
    Gate firstRun, secondWorkDone;
    std::atomic<int> calls{0};
    FileWorkers workers(2, 1 << 20, 100, [&](bool idle) {
        {
            std::lock_guard<std::mutex> held(lock);
            runs.emplace_back(finished.size(), idle);
        }
        if (calls++ == 0) {
            // The other item is done while this runs: its thread leaves its finish to this one.
            firstRun.Open();
            secondWorkDone.Wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    auto finish = [&](int i) {
        return [&, i] {
            std::lock_guard<std::mutex> held(lock);
            finished.push_back(i);
        };
    };
    Gate bothIn;
    workers.Submit(
        0, 10, [&] { bothIn.Wait(); }, finish(0));
    workers.Submit(
        1, 10,
        [&] {
            firstRun.Wait();
            secondWorkDone.Open();
        },
        finish(1));
    bothIn.Open();
    auto drained = std::async(std::launch::async, [&] { workers.Drain(); });
    if (drained.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the item done during the first run was never finished";
        workers.Submit(2, 0, {}, {}); // lets the drain end
    }
    drained.get();
    EXPECT_EQ(finished, (std::vector<int>{0, 1}));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], std::make_pair(size_t{1}, false));
    EXPECT_EQ(runs[1], std::make_pair(size_t{2}, true));
}

// A drain returns only once the last item's finish has run to its end, and what follows the finishes
// with it: a caller that drains before it says where it stands must not find a finish still running.
TEST(FileWorkersTest, ADrainWaitsForTheLastFinishToEnd) {
    std::atomic<bool> finishEnded{false}, afterEnded{false};
    FileWorkers workers(2, 1 << 20, 100, [&](bool idle) {
        if (idle) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            afterEnded = true;
        }
    });
    Gate finishBegun;
    workers.Submit(0, 10, {}, [&] {
        finishBegun.Open();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finishEnded = true;
    });
    finishBegun.Wait();
    workers.Drain();
    EXPECT_TRUE(finishEnded.load());
    EXPECT_TRUE(afterEnded.load());
}

// Items that come with a preparation, waiting on one thread's queue, are all prepared before the first of
// their works runs, so that what their works share is done once; an item without one is neither prepared
// ahead nor passed, and every finish still comes in the order given.
TEST(FileWorkersTest, QueuedItemsArePreparedTogetherBeforeTheirWorks) {
    std::mutex lock;
    std::vector<std::string> events;
    auto note = [&](std::string event) {
        std::lock_guard<std::mutex> held(lock);
        events.push_back(std::move(event));
    };
    Gate gate;
    {
        FileWorkers workers(1, 1 << 20, 100);
        // Holds the thread until every other item waits in its queue.
        workers.Submit(
            0, 1, [&] { gate.Wait(); }, [&] { note("F0"); });
        for (int i = 1; i <= 7; ++i) {
            const std::string n = std::to_string(i);
            FileWorkers::Step prepare;
            if (i != 4)
                prepare = [&, n] { note("P" + n); };
            workers.Submit(
                0, 1, [&, n] { note("W" + n); }, [&, n] { note("F" + n); }, prepare);
        }
        gate.Open();
        workers.Drain();
    }
    const std::vector<std::string> expected = {"F0", "P1", "P2", "P3", "W1", "F1", "W2",
                                               "F2", "W3", "F3", "W4", "F4", "P5", "P6",
                                               "P7", "W5", "F5", "W6", "F6", "W7", "F7"};
    EXPECT_EQ(events, expected);
}
