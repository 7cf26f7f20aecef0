#include <cerrno>
#include <cstdio>
#include <ctime>

#include <gtest/gtest.h>

#include "crt_stdio.h"
#include "crt_time.h"
#include "machine_builder.h"
#include "platform/testing.h"

using platform::testing::ScopedMachine;

TEST(CrtNarrowFiles, FopenSMapsWindowsPaths) {
    ScopedMachine machine;
    platform::testing::WriteBytes(machine.Map(L"C:\\ProgramData\\Vaved\\a.txt"), "hello");
    FILE* f = nullptr;
    ASSERT_EQ(fopen_s(&f, "c:\\programdata\\vaved\\A.TXT", "rb"), 0);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof(buf), f), 5u);
    std::fclose(f);
    EXPECT_STREQ(buf, "hello");

    // Writing creates the file at its mapped place; 't' and ccs flags are Windows-only.
    ASSERT_EQ(fopen_s(&f, "C:\\ProgramData\\Vaved\\b.txt", "wt"), 0);
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_EQ(platform::testing::ReadBytes(machine.Map(L"C:\\ProgramData\\Vaved\\b.txt")), "x");

    EXPECT_EQ(fopen_s(&f, "C:\\ProgramData\\Vaved\\missing.txt", "rb"), ENOENT);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(fopen_s(&f, "C:\\ProgramData\\Vaved", "rb"), EACCES);
    EXPECT_EQ(fopen_s(nullptr, "C:\\x", "rb"), EINVAL);
    EXPECT_EQ(fopen_s(&f, nullptr, "rb"), EINVAL);
}

TEST(CrtTimeNow, PinnedTimeIsAnsweredUntilUnpinned) {
    platform::testing::PinUnixTime(1700000000);
    __time64_t out = 0;
    EXPECT_EQ(_time64(&out), 1700000000);
    EXPECT_EQ(out, 1700000000);
    platform::testing::UnpinUnixTime();
    // Unpinned, it is the wall clock again.
    long long now = static_cast<long long>(std::time(nullptr));
    EXPECT_LE(std::llabs(_time64(nullptr) - now), 5);
}
