// The clock a test moves: a program's scene set at the steady pace, then the time of a bound passed fast.
#include "platform/clock.h"

#include <functional>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "child_process.h"
#include "platform/testing.h"
#include "windows.h"

namespace clock_test {
namespace {

constexpr double kSteady = 0.5;
constexpr uint64_t kBoundMs = 60000;    // the bound a program waits for
constexpr uint64_t kMovedByMs = 120000; // how far the test moves the clock

std::string FastFile() {
    const std::string setting = std::getenv("RELOCRA_TIME_SCALE_LATER");
    return setting.substr(setting.find(':') + 1);
}

bool Exists(const std::string& file) {
    return ::access(file.c_str(), F_OK) == 0;
}

// Waits that began at the steady pace, each on one of the platform's kinds of wait, end once their
// time is up on the fast pace, while the test's move lasts; then the steady pace comes back and the
// move says that it passed.
TEST(ClockMovedByATestOtherProcess, WaitsBegunBeforeTheMoveEndWithinIt) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    ASSERT_EQ(platform::clock::Scale(), kSteady);
    const std::string fast = FastFile();
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(never, nullptr);
    const uint64_t before = platform::clock::NowMs();
    struct Wait {
        const char* kind;
        std::function<void()> run;
    };
    const std::vector<Wait> waits = {
        {"Sleep", [] { Sleep(kBoundMs); }},
        {"WaitForSingleObject",
         [never] { EXPECT_EQ(WaitForSingleObject(never, kBoundMs), static_cast<DWORD>(WAIT_TIMEOUT)); }},
    };
    std::atomic<int> begun{0};
    std::vector<int> endedWithinTheMove(waits.size(), -1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < waits.size(); ++i)
        threads.emplace_back([&, i] {
            ++begun;
            waits[i].run();
            endedWithinTheMove[i] = Exists(fast + ".passed") ? 0 : 1;
        });
    while (begun < static_cast<int>(waits.size()))
        std::this_thread::yield();
    { std::ofstream(fast + ".new") << kMovedByMs; }
    std::filesystem::rename(fast + ".new", fast);
    for (auto& t : threads)
        t.join();
    for (size_t i = 0; i < waits.size(); ++i)
        EXPECT_EQ(endedWithinTheMove[i], 1) << waits[i].kind;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (auto pause = std::chrono::milliseconds(1);
         !Exists(fast + ".passed") && std::chrono::steady_clock::now() < until;
         pause = std::min(pause * 2, std::chrono::milliseconds(64)))
        std::this_thread::sleep_for(pause);
    ASSERT_TRUE(Exists(fast + ".passed"));
    EXPECT_EQ(platform::clock::Scale(), kSteady);
    EXPECT_GE(platform::clock::NowMs() - before, kMovedByMs);
    CloseHandle(never);
}

TEST(ClockMovedByATest, WaitsBegunBeforeTheMoveEndWithinIt) {
    const std::filesystem::path dir = platform::testing::MakeTempDir("clock");
    std::string output;
    EXPECT_EQ(platform::testing::RunSelf("ClockMovedByATestOtherProcess.WaitsBegunBeforeTheMoveEndWithinIt",
                                         {{"RELOCRA_TIME_SCALE", std::to_string(kSteady)},
                                          {"RELOCRA_TIME_SCALE_LATER", "0.001:" + (dir / "fast").string()}},
                                         &output),
              0)
        << output;
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace clock_test
