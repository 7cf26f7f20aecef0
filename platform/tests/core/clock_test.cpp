// The clock a test moves: a program's scene set at the steady pace, then the time of a bound passed fast.
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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
        {"clock::WaitFor on a condition",
         [] {
             std::mutex mutex;
             std::condition_variable never;
             std::unique_lock<std::mutex> lock(mutex);
             EXPECT_FALSE(platform::clock::WaitFor(never, lock, std::chrono::milliseconds(kBoundMs),
                                                   [] { return false; }));
         }},
        {"clock::WaitFor on a condition, no predicate",
         [] {
             std::mutex mutex;
             std::condition_variable never;
             std::unique_lock<std::mutex> lock(mutex);
             // A wake of its own would end it early and say so; it never ends late.
             platform::clock::WaitFor(never, lock, std::chrono::milliseconds(kBoundMs));
         }},
        {"clock::WaitFor on a future",
         [] {
             std::promise<void> never;
             EXPECT_EQ(platform::clock::WaitFor(never.get_future(), std::chrono::milliseconds(kBoundMs)),
                       std::future_status::timeout);
         }},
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
        for (size_t i = 0; i < waits.size(); ++i) {
            EXPECT_EQ(endedWithinTheMove[i], 1) << waits[i].kind;
        }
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

// A folder for the files that the steps of a clock wait for, new for each parent half.
std::filesystem::path StepsFolder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path f =
            std::filesystem::temp_directory_path() / ("relocra-clock-" + std::to_string(getpid()));
        std::filesystem::remove_all(f);
        std::filesystem::create_directories(f);
        return f;
    }();
    return folder;
}

// Waits until the clock's scale is `scale`, for ten seconds of real time at most.
bool ScaleBecomes(double scale) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (auto pause = std::chrono::milliseconds(1); std::chrono::steady_clock::now() < until;
         pause = std::min(pause * 2, std::chrono::milliseconds(64))) {
        if (platform::clock::Scale() == scale)
            return true;
        std::this_thread::sleep_for(pause);
    }
    return platform::clock::Scale() == scale;
}

void Touch(const std::filesystem::path& file) {
    platform::testing::WriteBytes(file, "now\n");
}

// The child's folder of step files, there while its case runs and gone after.
struct StepsInChild {
    std::filesystem::path folder = std::getenv("RELOCRA_CLOCK_STEPS");
    StepsInChild() { std::filesystem::create_directories(folder); }
    ~StepsInChild() { std::filesystem::remove_all(folder); }
};

// A case whose scene needs one pace to set it, another to pass a bound and the first again for what
// follows takes its paces one after another, each once its file is there; a later file written first
// waits for the earlier step.
RELOCRA_TEST_IN_A_CHILD_(ClockSteps, EachPaceIsTakenInTurnOnceItsFileIsThere,
                         (platform::testing::Environment{
                             {"RELOCRA_TIME_SCALE", "0.5"},
                             {"RELOCRA_TIME_SCALE_LATER", "0.25:" + (StepsFolder() / "fast").string() +
                                                              ";1:" + (StepsFolder() / "steady").string() +
                                                              ";0.01:" + (StepsFolder() / "faster").string()},
                             {"RELOCRA_CLOCK_STEPS", StepsFolder().string()}})) {
    const StepsInChild steps;
    const std::filesystem::path& folder = steps.folder;
    EXPECT_EQ(platform::clock::Scale(), 0.5);
    Touch(folder / "fast");
    EXPECT_TRUE(ScaleBecomes(0.25)) << platform::clock::Scale();
    // The third step's file comes before the second's: it waits for its turn.
    Touch(folder / "faster");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(platform::clock::Scale(), 0.25);
    Touch(folder / "steady");
    EXPECT_TRUE(ScaleBecomes(0.01)) << platform::clock::Scale();
}

// One step alone is the pace a case switches to once, as before; text that names no file leaves the
// clock alone.
RELOCRA_TEST_IN_A_CHILD_(ClockSteps, OneStepAndTextWithoutAFile,
                         (platform::testing::Environment{
                             {"RELOCRA_TIME_SCALE_LATER",
                              "0.1:" + (StepsFolder() / "once").string() + ";0.2"},
                             {"RELOCRA_CLOCK_STEPS", StepsFolder().string()}})) {
    const StepsInChild steps;
    const std::filesystem::path& folder = steps.folder;
    EXPECT_EQ(platform::clock::Scale(), 1.0);
    Touch(folder / "once");
    EXPECT_TRUE(ScaleBecomes(0.1)) << platform::clock::Scale();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(platform::clock::Scale(), 0.1);
}

// Waits until file is there, for ten seconds of real time at most.
bool Appears(const std::filesystem::path& file) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (auto pause = std::chrono::milliseconds(1);
         !Exists(file.string()) && std::chrono::steady_clock::now() < until;
         pause = std::min(pause * 2, std::chrono::milliseconds(64)))
        std::this_thread::sleep_for(pause);
    return Exists(file.string());
}

// A span written under another name and moved in place, so that it is whole when seen.
void WriteWhole(const std::filesystem::path& file, uint64_t spanMs) {
    platform::testing::WriteBytes(file.string() + ".new", std::to_string(spanMs));
    std::filesystem::rename(file.string() + ".new", file);
}

// A case that lets several pauses pass gives its program a leap for each, taken in turn as each file
// comes: a leap whose file is not there yet has not moved the clock, and each one passed says so.
RELOCRA_TEST_IN_A_CHILD_(ClockLeaps, EachLeapIsTakenInTurnOnceItsFileIsThere,
                         (platform::testing::Environment{
                             {"RELOCRA_TIME_LEAP",
                              (StepsFolder() / "first").string() + ";" + (StepsFolder() / "second").string()},
                             {"RELOCRA_CLOCK_STEPS", StepsFolder().string()}})) {
    constexpr uint64_t kFirstMs = 1000000000, kSecondMs = 2000000000;
    const StepsInChild steps;
    const std::filesystem::path& folder = steps.folder;
    const uint64_t before = platform::clock::NowMs();
    WriteWhole(folder / "first", kFirstMs);
    ASSERT_TRUE(Appears(folder / "first.passed"));
    const uint64_t afterFirst = platform::clock::NowMs() - before;
    EXPECT_GE(afterFirst, kFirstMs);
    EXPECT_LT(afterFirst, kFirstMs + kSecondMs);
    WriteWhole(folder / "second", kSecondMs);
    ASSERT_TRUE(Appears(folder / "second.passed"));
    EXPECT_GE(platform::clock::NowMs() - before, kFirstMs + kSecondMs);
}

// A program let go after a hold reads the clock before the thread that watches for the leap has run:
// the read takes the leap, so that nothing it does then acts on the time before it.
RELOCRA_TEST_IN_A_CHILD_(ClockLeaps, TheFirstReadAfterTheFileIsThereTakesTheLeap,
                         (platform::testing::Environment{
                             {"RELOCRA_TIME_LEAP",
                              (StepsFolder() / "held").string() + ";" + (StepsFolder() / "later").string()},
                             {"RELOCRA_CLOCK_STEPS", StepsFolder().string()}})) {
    constexpr uint64_t kHeldMs = 1000000000, kLaterMs = 2000000000;
    const StepsInChild steps;
    const std::filesystem::path& folder = steps.folder;
    const uint64_t before = platform::clock::NowMs();
    WriteWhole(folder / "held", kHeldMs);
    EXPECT_GE(platform::clock::NowMs() - before, kHeldMs);
    EXPECT_TRUE(std::filesystem::exists(folder / "held.passed"));
    WriteWhole(folder / "later", kLaterMs);
    EXPECT_GE(platform::clock::NowMs() - before, kHeldMs + kLaterMs);
}

} // namespace
} // namespace clock_test
