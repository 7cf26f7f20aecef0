#include <gtest/gtest.h>

#include "machine_builder.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

ULONGLONG Ticks(const FILETIME& ft) {
    return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME FromTicks(ULONGLONG t) {
    return FILETIME{DWORD(t), DWORD(t >> 32)};
}

TEST(DosTime, ConvertsBothWays) {
    struct Case {
        WORD date, time;
        ULONGLONG ticks;
    } cases[] = {
        {0x0021, 0x0000, 119600064000000000ull}, // 1980-01-01 00:00:00
        {(44 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29,
         133537247980000000ull}, // 2024-02-29 23:59:58
        {(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29,
         159992927980000000ull}, // 2107-12-31 23:59:58
    };
    for (const auto& c : cases) {
        FILETIME ft{};
        ASSERT_TRUE(DosDateTimeToFileTime(c.date, c.time, &ft)) << c.date;
        EXPECT_EQ(Ticks(ft), c.ticks) << c.date;
        WORD date = 0, time = 0;
        FILETIME odd = FromTicks(c.ticks + 19'999'999); // within the 2-second step
        ASSERT_TRUE(FileTimeToDosDateTime(&odd, &date, &time));
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(time, c.time);
    }
}

TEST(DosTime, RefusesWhatTheFormCannotHold) {
    FILETIME ft{};
    EXPECT_FALSE(DosDateTimeToFileTime((44 << 9) | (13 << 5) | 1, 0, &ft)); // month 13
    EXPECT_FALSE(DosDateTimeToFileTime((43 << 9) | (2 << 5) | 29, 0, &ft)); // 2023-02-29
    EXPECT_FALSE(DosDateTimeToFileTime(0x0021, 24 << 11, &ft));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    WORD date, time;
    FILETIME before1980 = FromTicks(119600064000000000ull - 1);
    EXPECT_FALSE(FileTimeToDosDateTime(&before1980, &date, &time));
}

TEST(LocalTime, FollowsTheMachinesBias) {
    // UTC+8: bias -480 minutes.
    ScopedMachine m(MachineBuilder().Fact("/timeZone/bias", -480));
    FILETIME utc = FromTicks(133000000000000000ull), local{}, back{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    EXPECT_EQ(Ticks(local), Ticks(utc) + 480ull * 60 * 10'000'000);
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(Ticks(back), Ticks(utc));
    FILETIME zero{};
    EXPECT_FALSE(LocalFileTimeToFileTime(&zero, &back)); // would fall before 1601
}

} // namespace
