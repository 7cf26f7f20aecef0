#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/clock.h"
#include "platform/testing.h"

namespace clock_test {
namespace {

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
    const std::filesystem::path folder = std::getenv("RELOCRA_CLOCK_STEPS");
    std::filesystem::create_directories(folder);
    struct Gone {
        std::filesystem::path folder;
        ~Gone() { std::filesystem::remove_all(folder); }
    } gone{folder};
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
    const std::filesystem::path folder = std::getenv("RELOCRA_CLOCK_STEPS");
    std::filesystem::create_directories(folder);
    struct Gone {
        std::filesystem::path folder;
        ~Gone() { std::filesystem::remove_all(folder); }
    } gone{folder};
    EXPECT_EQ(platform::clock::Scale(), 1.0);
    Touch(folder / "once");
    EXPECT_TRUE(ScaleBecomes(0.1)) << platform::clock::Scale();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(platform::clock::Scale(), 0.1);
}

} // namespace
} // namespace clock_test
