// The power schemes: the active scheme from LocalAlloc, AC and DC values that persist, the ranges of
// the button actions, a machine without a lid and the active scheme's switch.
#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "powersetting.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

TEST(Power, ValuesOfTheActiveSchemePersistAndAreChecked) {
    ScopedMachine m;
    GUID* scheme = nullptr;
    ASSERT_EQ(PowerGetActiveScheme(nullptr, &scheme), 0u);
    EXPECT_TRUE(*scheme == GUID_TYPICAL_POWER_SAVINGS);
    DWORD ac = 0, dc = 0;
    EXPECT_EQ(PowerReadACValueIndex(nullptr, scheme, &GUID_SLEEP_SUBGROUP, &GUID_STANDBY_TIMEOUT, &ac), 0u);
    EXPECT_EQ(ac, 1800u);
    EXPECT_EQ(PowerWriteDCValueIndex(nullptr, scheme, &GUID_SLEEP_SUBGROUP, &GUID_STANDBY_TIMEOUT, 42), 0u);
    EXPECT_EQ(PowerReadDCValueIndex(nullptr, scheme, &GUID_SLEEP_SUBGROUP, &GUID_STANDBY_TIMEOUT, &dc), 0u);
    EXPECT_EQ(dc, 42u);
    EXPECT_EQ(PowerWriteACValueIndex(nullptr, scheme, &GUID_SYSTEM_BUTTON_SUBGROUP, &GUID_LIDCLOSE_ACTION, 4),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(
        PowerWriteACValueIndex(nullptr, scheme, &GUID_SYSTEM_BUTTON_SUBGROUP, &GUID_POWERBUTTON_ACTION, 4),
        0u);
    // Another scheme keeps its own values; switching makes it the active one.
    EXPECT_EQ(PowerReadDCValueIndex(nullptr, &GUID_MAX_POWER_SAVINGS, &GUID_SLEEP_SUBGROUP,
                                    &GUID_STANDBY_TIMEOUT, &dc),
              0u);
    EXPECT_EQ(dc, 600u);
    EXPECT_EQ(PowerSetActiveScheme(nullptr, &GUID_MAX_POWER_SAVINGS), 0u);
    LocalFree(scheme);
    ASSERT_EQ(PowerGetActiveScheme(nullptr, &scheme), 0u);
    EXPECT_TRUE(*scheme == GUID_MAX_POWER_SAVINGS);
    LocalFree(scheme);
    GUID unknown = GUID_SLEEP_SUBGROUP;
    EXPECT_EQ(PowerSetActiveScheme(nullptr, &unknown), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    platform::testing::FailNext("PowerGetActiveScheme", ERROR_ACCESS_DENIED);
    EXPECT_EQ(PowerGetActiveScheme(nullptr, &scheme), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(Power, AMachineWithoutALidHasNoLidSetting) {
    ScopedMachine m(MachineBuilder().Fact("/power/lid", false));
    DWORD ac = 7;
    EXPECT_EQ(PowerReadACValueIndex(nullptr, &GUID_TYPICAL_POWER_SAVINGS, &GUID_SYSTEM_BUTTON_SUBGROUP,
                                    &GUID_LIDCLOSE_ACTION, &ac),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(ac, 7u);
    EXPECT_EQ(PowerReadACValueIndex(nullptr, &GUID_TYPICAL_POWER_SAVINGS, &GUID_SYSTEM_BUTTON_SUBGROUP,
                                    &GUID_POWERBUTTON_ACTION, &ac),
              0u);
}
