// The headless message loop behind PostQuitMessage. State: the process's queue of UI tasks, the quit
// request and its code, and the thread that runs the loop.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/ui_loop.h"
#include "winuser_loop.h"
#include "platform/locking.h"

namespace {

locking::Mutex g_messageLoopMutex;
std::condition_variable g_wake;
std::deque<std::function<void()>> g_tasks GUARDED_BY(g_messageLoopMutex);
std::optional<int> g_quit GUARDED_BY(g_messageLoopMutex);
thread_local bool t_onUiThread = false;

} // namespace

namespace platform::ui {

void PostToUiThread(std::function<void()> task) {
    {
        locking::MutexLock lock(g_messageLoopMutex);
        g_tasks.push_back(std::move(task));
    }
    g_wake.notify_all();
}

int RunMessageLoop() {
    t_onUiThread = true;
    int code = 0;
    while (true) {
        std::function<void()> task;
        {
            locking::MutexLock lock(g_messageLoopMutex);
            lock.Wait(g_wake,
                      []() REQUIRES(g_messageLoopMutex) { return g_quit.has_value() || !g_tasks.empty(); });
            if (g_quit) {
                code = *g_quit;
                g_quit.reset();
                g_tasks.clear();
                break;
            }
            task = std::move(g_tasks.front());
            g_tasks.pop_front();
        }
        task();
    }
    t_onUiThread = false;
    return code;
}

bool OnUiThread() {
    return t_onUiThread;
}

} // namespace platform::ui

extern "C" void PostQuitMessage(int nExitCode) {
    {
        locking::MutexLock lock(g_messageLoopMutex);
        g_quit = nExitCode;
    }
    g_wake.notify_all();
}
