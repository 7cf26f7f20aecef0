#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "windows.h"

TEST(SrwLock, ReadersShareAndAWriterIsAlone) {
    SRWLOCK lock = SRWLOCK_INIT;
    AcquireSRWLockShared(&lock);
    EXPECT_TRUE(TryAcquireSRWLockShared(&lock));
    EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));
    ReleaseSRWLockShared(&lock);
    ReleaseSRWLockShared(&lock);
    ASSERT_TRUE(TryAcquireSRWLockExclusive(&lock));
    EXPECT_FALSE(TryAcquireSRWLockShared(&lock));
    EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));
    ReleaseSRWLockExclusive(&lock);
}

TEST(SrwLock, WritersAndReadersNeverOverlap) {
    SRWLOCK lock;
    InitializeSRWLock(&lock);
    int value = 0; // written only under the exclusive lock
    std::atomic<int> insideWriters{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                AcquireSRWLockExclusive(&lock);
                if (insideWriters.fetch_add(1) != 0)
                    overlap = true;
                ++value;
                insideWriters.fetch_sub(1);
                ReleaseSRWLockExclusive(&lock);
                AcquireSRWLockShared(&lock);
                if (insideWriters.load() != 0)
                    overlap = true;
                ReleaseSRWLockShared(&lock);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(value, 8000);
}
