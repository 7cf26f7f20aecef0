// The power-plan model between two PCs: the four AC/DC pairs of the active scheme, a PC without a
// lid, out-of-range values and a scheme that cannot be activated.
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "PowerPlan.h"
#include "SettingFixture.h"
#include "powersetting.h"

namespace {

using namespace Model::Setting;

std::pair<DWORD, DWORD> Active(const GUID& subgroup, const GUID& setting) {
    GUID* scheme = nullptr;
    EXPECT_EQ(PowerGetActiveScheme(nullptr, &scheme), 0u);
    DWORD ac = 99, dc = 99;
    EXPECT_EQ(PowerReadACValueIndex(nullptr, scheme, &subgroup, &setting, &ac), 0u);
    EXPECT_EQ(PowerReadDCValueIndex(nullptr, scheme, &subgroup, &setting, &dc), 0u);
    LocalFree(scheme);
    return {ac, dc};
}

void Write(const GUID& subgroup, const GUID& setting, DWORD ac, DWORD dc) {
    GUID* scheme = nullptr;
    ASSERT_EQ(PowerGetActiveScheme(nullptr, &scheme), 0u);
    ASSERT_EQ(PowerWriteACValueIndex(nullptr, scheme, &subgroup, &setting, ac), 0u);
    ASSERT_EQ(PowerWriteDCValueIndex(nullptr, scheme, &subgroup, &setting, dc), 0u);
    LocalFree(scheme);
}

class Power : public settings_test::TwoPcs {
  protected:
    // The old PC is a desktop: it has no lid.
    platform::testing::MachineBuilder OldPc() override {
        return platform::testing::MachineBuilder().Fact("/power/lid", false);
    }
};

TEST_F(Power, RoundTripCarriesTheFourPairs) {
    Write(GUID_SLEEP_SUBGROUP, GUID_STANDBY_TIMEOUT, 3600, 0);
    Write(GUID_VIDEO_SUBGROUP, GUID_VIDEO_POWERDOWN_TIMEOUT, 120, 60);
    Write(GUID_SYSTEM_BUTTON_SUBGROUP, GUID_POWERBUTTON_ACTION, 3, 2);
    PowerPlan plan;
    std::string xml = Collect(plan);
    // The desktop's lid cannot be read: left out, and not a failure.
    EXPECT_EQ(plan.GetResultType(), SETTING_RESULT_NONE);
    EXPECT_EQ(AttributeOf(xml, "power_plan", "ac_cover"), std::nullopt);
    EXPECT_EQ(AttributeOf(xml, "power_plan", "dc_cover"), std::nullopt);
    EXPECT_EQ(AttributeOf(xml, "power_plan", "ac_sleep_timeout"), "3600");

    UseNew();
    Write(GUID_SYSTEM_BUTTON_SUBGROUP, GUID_LIDCLOSE_ACTION, 3, 2);
    PowerPlan newPlan;
    EXPECT_TRUE(Apply(newPlan, xml));
    EXPECT_EQ(newPlan.GetResultType(), SETTING_RESULT_SUCCESS);
    EXPECT_EQ(Active(GUID_SLEEP_SUBGROUP, GUID_STANDBY_TIMEOUT), std::make_pair(DWORD{3600}, DWORD{0}));
    EXPECT_EQ(Active(GUID_VIDEO_SUBGROUP, GUID_VIDEO_POWERDOWN_TIMEOUT),
              std::make_pair(DWORD{120}, DWORD{60}));
    EXPECT_EQ(Active(GUID_SYSTEM_BUTTON_SUBGROUP, GUID_POWERBUTTON_ACTION),
              std::make_pair(DWORD{3}, DWORD{2}));
    // The new PC's lid is kept, not set to "do nothing".
    EXPECT_EQ(Active(GUID_SYSTEM_BUTTON_SUBGROUP, GUID_LIDCLOSE_ACTION), std::make_pair(DWORD{3}, DWORD{2}));
}

TEST_F(Power, ValuesOutsideTheIntegerRangeAreAppliedAsZero) {
    UseNew();
    PowerPlan plan;
    EXPECT_TRUE(Apply(plan, "<settings><power_plan ac_sleep_timeout=\"4294967295\" dc_sleep_timeout=\"600\" "
                            "ac_cover=\"2\" dc_cover=\"1\"/></settings>"));
    EXPECT_EQ(Active(GUID_SLEEP_SUBGROUP, GUID_STANDBY_TIMEOUT), std::make_pair(DWORD{0}, DWORD{600}));
    EXPECT_EQ(Active(GUID_SYSTEM_BUTTON_SUBGROUP, GUID_LIDCLOSE_ACTION), std::make_pair(DWORD{2}, DWORD{1}));
    // A pair with one value missing is not written.
    PowerPlan half;
    EXPECT_TRUE(Apply(half, "<settings><power_plan ac_screen_off_timeout=\"5\"/></settings>"));
    EXPECT_EQ(Active(GUID_VIDEO_SUBGROUP, GUID_VIDEO_POWERDOWN_TIMEOUT),
              std::make_pair(DWORD{600}, DWORD{300}));
}

TEST_F(Power, SchemeThatCannotBeActivatedFailsThePairAfterItsWrites) {
    UseNew();
    PowerPlan plan;
    platform::testing::FailNext("PowerSetActiveScheme", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Apply(plan, "<settings><power_plan ac_sleep_timeout=\"100\" dc_sleep_timeout=\"50\" "
                             "ac_power_button=\"2\" dc_power_button=\"2\"/></settings>"));
    EXPECT_EQ(plan.GetResultType(), SETTING_RESULT_SET_FAILED);
    EXPECT_TRUE(Logged(L"PowerSetActiveScheme failed, setRet=5 (Model::Setting::PowerPlan::SetSleepTimes)"));
    // Both values were written all the same, and the later pairs were still applied.
    EXPECT_EQ(Active(GUID_SLEEP_SUBGROUP, GUID_STANDBY_TIMEOUT), std::make_pair(DWORD{100}, DWORD{50}));
    EXPECT_EQ(Active(GUID_SYSTEM_BUTTON_SUBGROUP, GUID_POWERBUTTON_ACTION),
              std::make_pair(DWORD{2}, DWORD{2}));

    // A power-button action Windows does not have is refused.
    PowerPlan refused;
    EXPECT_FALSE(
        Apply(refused, "<settings><power_plan ac_power_button=\"9\" dc_power_button=\"1\"/></settings>"));
    EXPECT_TRUE(Logged(L"PowerWriteACValueIndex failed, setRet=87"));
}

TEST_F(Power, ReadFailuresAndALateScheme) {
    {
        // The constructor got no scheme; the sleep read asks again and succeeds.
        platform::testing::FailNext("PowerGetActiveScheme", ERROR_ACCESS_DENIED);
        PowerPlan plan;
        EXPECT_TRUE(Logged(L"PowerGetActiveScheme failed, getRet="));
        auto sleep = plan.GetSleepTimes();
        EXPECT_TRUE(sleep.first);
        EXPECT_EQ(sleep.second, std::make_pair(1800u, 900u));
    }
    {
        PowerPlan plan;
        platform::testing::FailNext("PowerReadDCValueIndex", ERROR_ACCESS_DENIED);
        std::string xml = Collect(plan);
        EXPECT_EQ(plan.GetResultType(), SETTING_RESULT_GET_FAILED);
        EXPECT_EQ(AttributeOf(xml, "power_plan", "ac_sleep_timeout"), std::nullopt);
        EXPECT_EQ(AttributeOf(xml, "power_plan", "ac_screen_off_timeout"), "600");
        EXPECT_TRUE(Logged(L"PowerReadDCValueIndex failed, readRet=5"));
    }
    {
        // Copies own their scheme; destroying through the base frees it (the leak checker watches).
        std::unique_ptr<SettingBase> plan = std::make_unique<PowerPlan>();
        PowerPlan copy(*static_cast<PowerPlan*>(plan.get()));
        PowerPlan assigned;
        assigned = copy;
        plan.reset();
        EXPECT_TRUE(copy.GetSleepTimes().first);
        EXPECT_TRUE(assigned.GetSleepTimes().first);
    }
}

} // namespace
