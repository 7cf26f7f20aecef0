// Folders made from several threads at once: each thread that finds a level made by another meanwhile
// goes on as if it had made it.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BasicApi.h"
#include "UtilTestSupport.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

TEST(RecursiveDirectory, FourThreadsMakeTheSameFoldersAtOnce) {
    ScopedMachine machine{MachineBuilder()};
    constexpr int kThreads = 4;
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds; ++round) {
        std::wstring path = L"C:\\race" + std::to_wstring(round) + L"\\a\\b\\c\\d\\e\\f";
        std::atomic<int> ready{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                ++ready;
                while (ready.load() < kThreads) {
                }
                if (!BasicApi::RecursiveDirectory(path))
                    ++failed;
            });
        for (auto& thread : threads)
            thread.join();
        ASSERT_EQ(failed.load(), 0) << "round " << round;
        EXPECT_TRUE(std::filesystem::is_directory(machine.Map(path)));
    }
}
