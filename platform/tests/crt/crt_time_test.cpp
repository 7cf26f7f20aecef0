#include <gtest/gtest.h>

#include "crt_time.h"
#include "machine_builder.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

TEST(CrtTime, LocalTimeFollowsTheMachinesZone) {
    ScopedMachine m(MachineBuilder().Fact("/timeZone/bias", -480)); // UTC+8
    __time64_t t = 1709593689;                                      // 2024-03-04 23:08:09 UTC
    tm local{};
    ASSERT_EQ(_localtime64_s(&local, &t), 0);
    EXPECT_EQ(local.tm_year, 124);
    EXPECT_EQ(local.tm_mon, 2);
    EXPECT_EQ(local.tm_mday, 5);
    EXPECT_EQ(local.tm_hour, 7);
    EXPECT_EQ(local.tm_min, 8);
    EXPECT_EQ(local.tm_sec, 9);
    EXPECT_EQ(local.tm_wday, 2);

    tm back = local;
    EXPECT_EQ(_mktime64(&back), t);
}

TEST(CrtTime, MktimeNormalisesAndKeepsToTheRuntimesRange) {
    ScopedMachine m(MachineBuilder().Fact("/timeZone/bias", 60)); // UTC-1
    tm overflow{};
    overflow.tm_year = 124;
    overflow.tm_mon = 3;
    overflow.tm_mday = 31; // 31 April is 1 May
    overflow.tm_hour = 23;
    EXPECT_EQ(_mktime64(&overflow), 1714608000); // 2024-05-02 00:00 UTC
    EXPECT_EQ(overflow.tm_mon, 4);
    EXPECT_EQ(overflow.tm_mday, 1);

    tm early{};
    early.tm_year = 69;
    early.tm_mday = 31;
    early.tm_mon = 11;
    early.tm_hour = 22; // 23:00 UTC on the last day of 1969
    tm untouched = early;
    EXPECT_EQ(_mktime64(&early), -1);
    EXPECT_EQ(early.tm_hour, untouched.tm_hour);

    __time64_t bad[] = {-1, _MAX__TIME64_T + 1};
    for (__time64_t t : bad) {
        tm out{};
        EXPECT_EQ(_localtime64_s(&out, &t), EINVAL);
        EXPECT_EQ(out.tm_year, -1);
    }
    EXPECT_EQ(_localtime64_s(nullptr, &bad[0]), EINVAL);
}
