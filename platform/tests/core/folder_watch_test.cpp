// The folder watch: the events of a whole tree, folders made after it began, a full kernel queue, and a
// wait that ends at its bound.
#include "platform/folder_watch.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "machine_builder.h"

namespace fs = std::filesystem;
using platform::FolderEvent;
using platform::FolderWatch;

namespace {

constexpr uint32_t kNames = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

void Touch(const fs::path& file) {
    std::ofstream(file).flush();
}

// The names the watch reports until one of them is want (or a minute has gone).
std::multiset<std::string> NamesUntil(FolderWatch& watch, const std::string& want, bool* lost = nullptr) {
    std::multiset<std::string> names;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (names.count(want) == 0 && watch.Wait(until))
        watch.Drain([&](const FolderEvent& event) {
            if (lost && event.Lost())
                *lost = true;
            if (!event.name.empty())
                names.emplace(event.name);
        });
    return names;
}

} // namespace

// Outside the file's own namespace: its cases derive from it, and a unity batch includes this file.
class FolderWatchTest : public ::testing::Test {
  protected:
    const fs::path root_ = platform::testing::MakeTempDir("relocra-watch");
};

TEST_F(FolderWatchTest, ATreeReportsChangesInEveryFolderUnderItAndAFolderThatGoes) {
    fs::create_directories(root_ / "a" / "b");
    FolderWatch watch;
    ASSERT_TRUE(watch.AddTree(root_, kNames));
    Touch(root_ / "top.txt");
    Touch(root_ / "a" / "b" / "deep.txt");
    EXPECT_EQ(NamesUntil(watch, "deep.txt").count("top.txt"), 1u);

    fs::remove(root_ / "a" / "b" / "deep.txt");
    fs::remove(root_ / "a" / "b");
    bool gone = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!gone && watch.Wait(until))
        watch.Drain([&](const FolderEvent& event) { gone = gone || event.Gone(); });
    EXPECT_TRUE(gone) << "the removed folder's watch did not end";
}

TEST_F(FolderWatchTest, AFolderMadeInATreeAfterTheWatchBeganIsWatchedWithWhatIsAlreadyInIt) {
    FolderWatch watch;
    ASSERT_TRUE(watch.AddTree(root_, kNames));
    fs::create_directories(root_ / "later" / "inner");
    NamesUntil(watch, "later");
    // inner may have been made before later was watched: the watch looked into later when it saw it.
    Touch(root_ / "later" / "inner" / "file.txt");
    EXPECT_EQ(NamesUntil(watch, "file.txt").count("file.txt"), 1u);
}

TEST_F(FolderWatchTest, AFolderOutsideATreeIsNotFollowedIntoItsNewFolders) {
    FolderWatch watch;
    ASSERT_GE(watch.Add(root_, kNames), 0);
    fs::create_directory(root_ / "sub");
    Touch(root_ / "sub" / "unseen.txt");
    Touch(root_ / "seen.txt");
    EXPECT_EQ(NamesUntil(watch, "seen.txt").count("unseen.txt"), 0u);
}

// Changes the kernel could not queue are reported as a loss; a folder made meanwhile in a tree is found
// by the look that follows, so that its later changes still wake a waiter.
TEST_F(FolderWatchTest, AFullQueueIsReportedAsALossAndTheTreeIsLookedAtAgain) {
    size_t limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    if (limit == 0 || limit > 200000)
        GTEST_SKIP() << "the kernel's queue holds " << limit << " events";
    FolderWatch watch;
    ASSERT_TRUE(watch.AddTree(root_, kNames));
    fs::create_directory(root_ / "many");
    for (size_t i = 0; i <= limit; ++i) // each makes an event in root_; the queue is full before the end
        fs::rename(i % 2 ? root_ / "many2" : root_ / "many", i % 2 ? root_ / "many" : root_ / "many2");
    fs::create_directories(root_ / "missed" / "inner");
    bool lost = false;
    watch.Drain([&](const FolderEvent& event) { lost = lost || event.Lost(); });
    EXPECT_TRUE(lost);
    Touch(root_ / "missed" / "inner" / "after.txt");
    EXPECT_EQ(NamesUntil(watch, "after.txt").count("after.txt"), 1u);
}

TEST_F(FolderWatchTest, AWaitWithNothingMadeEndsAtItsBound) {
    FolderWatch watch;
    ASSERT_TRUE(watch.AddTree(root_, kNames));
    EXPECT_FALSE(watch.Wait(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
    EXPECT_EQ(watch.Drain(nullptr), 0u);
    Touch(root_ / "now.txt");
    EXPECT_TRUE(watch.Wait(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
    EXPECT_EQ(NamesUntil(watch, "now.txt").count("now.txt"), 1u);
}
