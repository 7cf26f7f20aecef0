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
#include <utility>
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

// The file that the test writes its move of the clock to: a leap's, or a later pace's.
std::string MoveFile() {
    if (const char* leap = std::getenv("RELOCRA_TIME_LEAP"))
        return leap;
    const std::string setting = std::getenv("RELOCRA_TIME_SCALE_LATER");
    return setting.substr(setting.find(':') + 1);
}

bool Exists(const std::string& file) {
    return ::access(file.c_str(), F_OK) == 0;
}

// Waits that began at the steady pace, each on one of the platform's kinds of wait, end once the
// test's move of the clock takes them past their time: a later pace, while it lasts, after which the
// steady pace comes back; or a leap at once, as a program held still sees the time of its hold when it
// runs again. Either move says when it passed.
TEST(ClockMovedByATestOtherProcess, WaitsBegunBeforeTheMoveEndWithIt) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    ASSERT_EQ(platform::clock::Scale(), kSteady);
    const bool leaps = std::getenv("RELOCRA_TIME_LEAP") != nullptr;
    const std::string moved = MoveFile();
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
            endedWithinTheMove[i] = Exists(moved + ".passed") ? 0 : 1;
        });
    while (begun < static_cast<int>(waits.size()))
        std::this_thread::yield();
    { std::ofstream(moved + ".new") << kMovedByMs; }
    std::filesystem::rename(moved + ".new", moved);
    // Well within the half minute that the waits take at the steady pace.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (auto pause = std::chrono::milliseconds(1);
         !Exists(moved + ".passed") && std::chrono::steady_clock::now() < until;
         pause = std::min(pause * 2, std::chrono::milliseconds(64)))
        std::this_thread::sleep_for(pause);
    EXPECT_TRUE(Exists(moved + ".passed")) << "the move of the clock did not pass";
    for (auto& t : threads)
        t.join();
    if (!leaps)
        for (size_t i = 0; i < waits.size(); ++i)
            EXPECT_EQ(endedWithinTheMove[i], 1) << waits[i].kind;
    EXPECT_EQ(platform::clock::Scale(), kSteady);
    EXPECT_GE(platform::clock::NowMs() - before, kMovedByMs);
    CloseHandle(never);
}

TEST(ClockMovedByATest, WaitsBegunBeforeTheMoveEndWithIt) {
    const std::filesystem::path dir = platform::testing::MakeTempDir("clock");
    const std::string file = (dir / "moved").string();
    const std::pair<const char*, std::string> moves[] = {{"RELOCRA_TIME_SCALE_LATER", "0.001:" + file},
                                                         {"RELOCRA_TIME_LEAP", file}};
    for (const auto& [name, value] : moves) {
        std::filesystem::remove(file);
        std::filesystem::remove(file + ".passed");
        std::string output;
        EXPECT_EQ(platform::testing::RunSelf("ClockMovedByATestOtherProcess.WaitsBegunBeforeTheMoveEndWithIt",
                                             {{"RELOCRA_TIME_SCALE", std::to_string(kSteady)}, {name, value}},
                                             &output),
                  0)
            << name << "\n"
            << output;
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace clock_test
