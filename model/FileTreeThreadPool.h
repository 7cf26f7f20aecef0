// The fixed pool of worker threads on which the directory tree is built, one walk per drive or user
// folder. Tasks run in the order they were queued, at most one per worker at a time; stopping lets
// the workers finish every queued task first. Defined here entirely, so each deliverable that builds
// trees carries its own copy.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "Model_export.h"

class MODEL_EXPORT FileTreeThreadPool {
  public:
    // Zero workers is allowed: tasks are then queued and never run.
    explicit FileTreeThreadPool(size_t threads) {
        for (size_t i = 0; i < threads; ++i)
            workers.emplace_back([this] { Work(); });
    }

    FileTreeThreadPool(const FileTreeThreadPool&) = delete;
    FileTreeThreadPool& operator=(const FileTreeThreadPool&) = delete;

    // Unfinished tasks are discarded with the queue; their futures report a broken promise.
    ~FileTreeThreadPool() { Stop(); }

    // The future of the callable's result, which also carries an exception it throws.
    template <class F> std::future<std::invoke_result_t<F>> enqueue(F&& callable) {
        using Result = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(callable));
        std::future<Result> result = task->get_future();
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            if (stopped)
                throw std::runtime_error("enqueue on stopped ThreadPool");
            tasks.emplace_back([task] { (*task)(); });
        }
        wakeup.notify_one();
        return result;
    }

    // Waits until the workers have run every queued task and ended. Not from one of the pool's own
    // workers, which cannot join itself.
    void Stop() {
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            if (stopped)
                return;
            stopped = true;
        }
        wakeup.notify_all();
        for (auto& worker : workers)
            if (worker.joinable())
                worker.join();
    }

  private:
    void Work() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(queueMutex);
                wakeup.wait(lock, [this] { return stopped || !tasks.empty(); });
                if (stopped && tasks.empty())
                    return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }

    std::vector<std::thread> workers;
    std::deque<std::function<void()>> tasks;
    std::mutex queueMutex;
    std::condition_variable wakeup;
    bool stopped = false;
};
