#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"

#include "DELock.h"
#include "machine_builder.h"
#include "platform/clock.h"
#include "platform/testing.h"

namespace {

const wchar_t kName[] = L"Global\\RelocraLockTest";

// Counts how often Lock and UnLock were called.
class CountingLock : public DE::BaseLock {
  public:
    void Lock() override { ++locks; }
    void UnLock() override { ++unlocks; }
    int locks = 0;
    int unlocks = 0;
};

TEST(LockTest, BaseLockDoesNothing) {
    DE::BaseLock base;
    base.Lock();
    base.UnLock();
    EXPECT_EQ(base.TryLock(), 0);
}

TEST(LockTest, AutoLockPairs) {
    struct Case {
        bool useFlag;
        bool alreadyLocked;
        int locks;
    } cases[] = {{false, false, 1}, {true, false, 1}, {true, true, 0}};
    for (const auto& c : cases) {
        CountingLock lock;
        {
            auto guard = c.useFlag ? DE::AutoLock(&lock, c.alreadyLocked) : DE::AutoLock(&lock);
            EXPECT_EQ(lock.locks, c.locks);
            EXPECT_EQ(lock.unlocks, 0);
        }
        EXPECT_EQ(lock.unlocks, 1);
    }
    DE::AutoLock none(nullptr);
    DE::AutoLock noneFlagged(nullptr, true);
}

TEST(LockTest, CommonLockIsRecursiveAndExcludesOtherThreads) {
    DE::CommonLock lock;
    lock.Lock();
    EXPECT_NE(lock.TryLock(), 0); // the owner enters again
    int other = -1;
    std::thread([&] { other = lock.TryLock(); }).join();
    EXPECT_EQ(other, 0);
    lock.UnLock();
    lock.UnLock();
    std::thread([&] {
        other = lock.TryLock();
        if (other)
            lock.UnLock();
    }).join();
    EXPECT_NE(other, 0);
}

TEST(LockTest, NamedMutexWithinOneProcess) {
    platform::clock::SetScale(0.01);
    DE::NamedMutexLock a(kName);
    DE::NamedMutexLock b(kName);
    ASSERT_EQ(a.TryLock(), 1);
    EXPECT_EQ(a.TryLock(), 1); // recursive for the owning thread
    int fromOther = -1;
    std::thread([&] { fromOther = b.TryLock(500); }).join();
    EXPECT_EQ(fromOther, 0);
    a.UnLock();
    a.UnLock();
    std::thread([&] {
        fromOther = b.TryLock();
        b.UnLock();
    }).join();
    EXPECT_EQ(fromOther, 1);
    platform::clock::SetScale(1);
}

TEST(LockTest, NamedMutexCreationFailureIsReported) {
    platform::testing::ClearCaptured("debug");
    platform::testing::FailNext("CreateMutexW", ERROR_ACCESS_DENIED);
    DE::NamedMutexLock lock(L"Unreachable");
    EXPECT_EQ(lock.TryLock(), 0);
    lock.Lock();
    EXPECT_EQ(platform::testing::CapturedTexts("debug"),
              (std::vector<std::wstring>{L"NamedMutexLock Init Failed!(DE::NamedMutexLock::NamedMutexLock)\n",
                                         L"NamedMutexLock Lock Failed!(DE::NamedMutexLock::Lock)\n"}));
}

// The second process: takes the mutex, says so with a file, then either waits for the word to let go
// or ends while holding it.
TEST(LockOtherProcess, HoldsTheMutex) {
    const char* dir = std::getenv("RELOCRA_LOCK_DIR");
    if (!platform::testing::RunsAsChild() || !dir)
        GTEST_SKIP() << "runs as the second process of another test";
    std::filesystem::path d(dir);
    DE::NamedMutexLock lock(kName);
    lock.Lock();
    std::ofstream(d / "held") << "1";
    if (std::getenv("RELOCRA_LOCK_DIE"))
        _exit(0);
    while (!std::filesystem::exists(d / "release"))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    lock.UnLock();
}

class NamedMutexAcrossProcesses : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = platform::testing::MakeTempDir("relocra-lock"); }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        platform::clock::SetScale(1);
    }
    pid_t Start(bool die) {
        platform::testing::Environment env = {{"RELOCRA_LOCK_DIR", dir_.string()}};
        if (die)
            env.push_back({"RELOCRA_LOCK_DIE", "1"});
        return platform::testing::StartSelf("LockOtherProcess.HoldsTheMutex", env);
    }
    bool WaitForHeld() {
        for (int i = 0; i < 30000 && !std::filesystem::exists(dir_ / "held"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::filesystem::exists(dir_ / "held");
    }
    static int ExitCode(pid_t pid) { return platform::testing::WaitChild(pid); }
    std::filesystem::path dir_;
};

TEST_F(NamedMutexAcrossProcesses, TimesOutWhileHeldAndGetsItAfterRelease) {
    pid_t child = Start(false);
    ASSERT_TRUE(WaitForHeld());
    platform::clock::SetScale(0.01);
    DE::NamedMutexLock lock(kName);
    EXPECT_EQ(lock.TryLock(), 0);
    EXPECT_EQ(lock.TryLock(500), 0);
    platform::clock::SetScale(1);
    std::ofstream(dir_ / "release") << "1";
    platform::testing::ClearCaptured("debug");
    lock.Lock();
    EXPECT_TRUE(platform::testing::CapturedTexts("debug").empty());
    EXPECT_EQ(ExitCode(child), 0);
    lock.UnLock();
}

TEST_F(NamedMutexAcrossProcesses, AnOwnerThatDiesAbandonsIt) {
    DE::NamedMutexLock lock(kName); // keeps the mutex in existence across the child's end
    pid_t child = Start(true);
    ASSERT_TRUE(WaitForHeld());
    ASSERT_EQ(ExitCode(child), 0);
    platform::testing::ClearCaptured("debug");
    lock.Lock(); // abandoned: reported, and owned all the same
    EXPECT_EQ(platform::testing::CapturedTexts("debug"),
              std::vector<std::wstring>{L"NamedMutexLock Lock Failed!(DE::NamedMutexLock::Lock)\n"});
    int fromOther = -1;
    std::thread([&] { fromOther = lock.TryLock(); }).join();
    EXPECT_EQ(fromOther, 0);
    lock.UnLock();
    EXPECT_EQ(lock.TryLock(), 1); // released normally now
    lock.UnLock();
}

TEST_F(NamedMutexAcrossProcesses, DestroyingTheHolderReleasesIt) {
    platform::clock::SetScale(0.01);
    {
        DE::NamedMutexLock holder(kName);
        holder.Lock();
        DE::NamedMutexLock other(kName);
        int got = -1;
        std::thread([&] { got = other.TryLock(); }).join();
        EXPECT_EQ(got, 0);
    }
    DE::NamedMutexLock again(kName);
    int got = -1;
    std::thread([&] {
        got = again.TryLock();
        again.UnLock();
    }).join();
    EXPECT_EQ(got, 1);
}

} // namespace
