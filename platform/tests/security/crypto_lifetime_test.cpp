// The crypto stand-ins on threads that are still running while their process exits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "child_process.h"
#include "bcrypt.h"
#include "combaseapi.h"

namespace {

constexpr int kThreads = 4;

// Draws random numbers without end on detached threads, then ends the process under them.
TEST(CryptoAtExitOtherProcess, DrawsOnDetachedThreadsWhileItEnds) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    static std::atomic<int> drawing{0};
    for (int i = 0; i < kThreads; ++i)
        std::thread([] {
            bool counted = false;
            for (;;) {
                GUID guid{};
                UCHAR bytes[32];
                bool drew =
                    CoCreateGuid(&guid) == S_OK &&
                    BCryptGenRandom(nullptr, bytes, sizeof(bytes), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
                if (drew && !counted) {
                    counted = true;
                    ++drawing;
                }
            }
        }).detach();
    while (drawing.load() < kThreads)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(CryptoAtExit, ThreadsStillDrawingRandomNumbersLetTheProcessEndCleanly) {
    std::string output;
    int status =
        platform::testing::RunSelf("CryptoAtExitOtherProcess.DrawsOnDetachedThreadsWhileItEnds", {}, &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
}

} // namespace
