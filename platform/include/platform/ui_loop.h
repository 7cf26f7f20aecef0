// The headless UI thread: the process's one message queue. A window framework runs its loop with
// RunMessageLoop and hands work to the UI thread with PostToUiThread.
#pragma once

#include <functional>

#include "platform_export.h"

namespace platform::ui {

// Queues a task for the thread that runs the loop; tasks run in the order they were posted.
PLATFORM_EXPORT void PostToUiThread(std::function<void()> task);
// Runs queued tasks until PostQuitMessage; returns its code. Tasks still queued at the quit are
// dropped, and a quit posted before the loop starts ends it at once.
PLATFORM_EXPORT int RunMessageLoop();
// Whether the calling thread is running the loop.
PLATFORM_EXPORT bool OnUiThread();

} // namespace platform::ui
