#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "DERegistry.h"
#include "IdentityTestSupport.h"
#include "SystemEnvironment.h"
#include "windows.h"

using identity_test::HasDebugLine;
using identity_test::ReloadIdentity;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

const wchar_t* kMonitors = L"HKCU\\Control Panel\\Desktop\\PerMonitorSettings";
const wchar_t* kLatest = L"HKCU\\Software\\Orvane\\LastestSetting";
const wchar_t* kLatestPath = L"Software\\Orvane\\LastestSetting";

// A machine at release 2009 whose first monitor has the scaling step given, beside a second monitor.
MachineBuilder Machine(int systemDpi, int step) {
    MachineBuilder builder;
    builder.SystemDpi(systemDpi)
        .Display(0x1D2C, 0, 0, 0x1100)
        .RegDword(std::wstring(kMonitors) + L"\\AAA0001_00_07E4_3F^0123", L"DpiValue",
                  static_cast<DWORD>(step))
        .RegDword(std::wstring(kMonitors) + L"\\ZZZ0002_00_07E4_3F^0456", L"DpiValue", 5);
    return builder;
}

MachineBuilder& Remember(MachineBuilder& builder, const wchar_t* release, int dpi, int step) {
    builder.RegString(kLatest, L"LastestOSVersion", release)
        .RegDword(kLatest, L"LastestDPIValue", static_cast<DWORD>(dpi))
        .RegDword(kLatest, L"LastestDPIIndex", static_cast<DWORD>(step));
    return builder;
}

struct Remembered {
    int dpi = -100;
    int step = -100;
    std::wstring release;
};

Remembered ReadRemembered() {
    Remembered r;
    DE::Registry::GetValue(HKEY_CURRENT_USER, kLatestPath, L"LastestDPIValue", r.dpi, KEY_ALL_ACCESS);
    DE::Registry::GetValue(HKEY_CURRENT_USER, kLatestPath, L"LastestDPIIndex", r.step, KEY_ALL_ACCESS);
    DE::Registry::GetValue(HKEY_CURRENT_USER, kLatestPath, L"LastestOSVersion", r.release, KEY_ALL_ACCESS);
    return r;
}

class DisplayScaling : public ::testing::Test {
  protected:
    void Use(const MachineBuilder& builder) {
        m_.emplace(builder);
        ReloadIdentity();
        platform::testing::ClearDisplayConfigRequests();
    }
    std::optional<ScopedMachine> m_;
};

TEST_F(DisplayScaling, TheFirstRunRemembersWhatItSees) {
    Use(Machine(120, 1));
    EXPECT_TRUE(SystemEnvironment::RestoreSystemDpi());
    EXPECT_TRUE(HasDebugLine(
        L"RestoreSystemDpi Warning: first save dpi value.(SystemEnvironment::RestoreSystemDpi4Common)\n"));
    Remembered r = ReadRemembered();
    EXPECT_EQ(r.dpi, 120);
    EXPECT_EQ(r.step, 1); // the first monitor in enumeration order
    EXPECT_EQ(r.release, L"2009");
    EXPECT_TRUE(platform::testing::DisplayConfigRequests().empty());
}

TEST_F(DisplayScaling, AnUnchangedReleaseAndScalingWritesNothing) {
    MachineBuilder builder = Machine(120, 1);
    Use(Remember(builder, L"2009", 120, 1));
    EXPECT_FALSE(SystemEnvironment::RestoreSystemDpi());
    EXPECT_TRUE(platform::testing::DisplayConfigRequests().empty());
}

TEST_F(DisplayScaling, AChangedReleaseWithTheSameDpiOnlyRemembersTheStep) {
    MachineBuilder builder = Machine(144, 2);
    Use(Remember(builder, L"1909", 144, 0));
    EXPECT_TRUE(SystemEnvironment::RestoreSystemDpi());
    EXPECT_TRUE(HasDebugLine(
        L"RestoreSystemDpi ok: sysversion changed to 2009(SystemEnvironment::RestoreSystemDpi4Common)\n"));
    Remembered r = ReadRemembered();
    EXPECT_EQ(r.step, 2);
    EXPECT_EQ(r.release, L"2009");
    EXPECT_TRUE(platform::testing::DisplayConfigRequests().empty());
}

TEST_F(DisplayScaling, AChangedReleaseWithAnotherDpiPutsTheStepBackOnTheFirstDisplay) {
    MachineBuilder builder = Machine(96, 0);
    builder.Display(0x1D2C, 0, 1, 0x1101); // a second display is left alone
    Use(Remember(builder, L"1909", 144, 2));
    EXPECT_TRUE(SystemEnvironment::RestoreSystemDpi());
    auto requests = platform::testing::DisplayConfigRequests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].size(), 24u);
    struct {
        INT32 type;
        UINT32 size;
        DWORD adapterLow;
        LONG adapterHigh;
        UINT32 sourceId;
        INT32 step;
    } request;
    std::memcpy(&request, requests[0].data(), 24);
    EXPECT_EQ(request.type, -4);
    EXPECT_EQ(request.size, 24u);
    EXPECT_EQ(request.adapterLow, 0x1D2Cu);
    EXPECT_EQ(request.adapterHigh, 0);
    EXPECT_EQ(request.sourceId, 0u);
    EXPECT_EQ(request.step, 1); // remembered 2, offset -1
    // What is remembered stays; only the release moves on.
    Remembered r = ReadRemembered();
    EXPECT_EQ(r.dpi, 144);
    EXPECT_EQ(r.step, 2);
    EXPECT_EQ(r.release, L"2009");
}

TEST_F(DisplayScaling, AFailedRestoreSaysWhyAndKeepsTheMemory) {
    MachineBuilder builder = Machine(96, 0);
    Use(Remember(builder, L"1909", 144, 2));
    platform::testing::FailNext("DisplayConfigSetDeviceInfo", ERROR_GEN_FAILURE);
    EXPECT_FALSE(SystemEnvironment::RestoreSystemDpi());
    EXPECT_EQ(identity_test::CountDebugLines(L"DisplayConfigSetDeviceInfo fail:"), 1);
    EXPECT_EQ(identity_test::CountDebugLines(L"RestoreSystemDpi error: ApplyDpiSetting fail:"), 1);
    EXPECT_EQ(ReadRemembered().dpi, 144);

    Use(Remember(builder, L"1909", 144, 2));
    platform::testing::FailNext("QueryDisplayConfig", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SystemEnvironment::RestoreSystemDpi());
    EXPECT_EQ(identity_test::CountDebugLines(L"QueryDisplayConfig fail:"), 1);
    EXPECT_TRUE(platform::testing::DisplayConfigRequests().empty());

    MachineBuilder dark = Machine(96, 0);
    dark.WithoutDisplays();
    Use(Remember(dark, L"1909", 144, 2));
    EXPECT_FALSE(SystemEnvironment::RestoreSystemDpi());
}

TEST_F(DisplayScaling, WithoutPerMonitorSettingsTheStepIsZero) {
    MachineBuilder builder;
    builder.SystemDpi(168);
    Use(builder);
    int dpi = 0;
    int step = 42;
    EXPECT_FALSE(SystemEnvironment::GetLastestSystemDpi(dpi, step));
    EXPECT_EQ(dpi, 168);
    EXPECT_TRUE(
        HasDebugLine(L"GetLastestSystemDpi error: no-sub-keys(SystemEnvironment::GetLastestSystemDpi)\n"));
    EXPECT_TRUE(SystemEnvironment::RestoreSystemDpi());
    EXPECT_EQ(ReadRemembered().step, 0);
    EXPECT_EQ(ReadRemembered().dpi, 168);
}

TEST_F(DisplayScaling, SavingWritesBothWhenEitherDiffersOrCannotBeRead) {
    MachineBuilder builder;
    builder.RegDword(kLatest, L"LastestDPIIndex", 1); // the value is missing
    Use(builder);
    EXPECT_TRUE(SystemEnvironment::SaveLastestSystemDpi(120, 1));
    EXPECT_EQ(ReadRemembered().dpi, 120);
    EXPECT_FALSE(SystemEnvironment::SaveLastestSystemDpi(120, 1));
    EXPECT_TRUE(SystemEnvironment::SaveLastestSystemDpi(120, -1));
    EXPECT_EQ(ReadRemembered().step, -1);
}

TEST_F(DisplayScaling, ADogwoodMachineStepsTwoBelowTheRememberedStep) {
    MachineBuilder builder = identity_test::MachineOfProduct(L"Dogwood");
    builder.SystemDpi(96)
        .Display(0x1D2C, 0, 0, 0x1100)
        .RegDword(std::wstring(kMonitors) + L"\\AAA0001", L"DpiValue", 0);
    Use(Remember(builder, L"1909", 144, 1));
    REQUIRE_MODEL("Dogwood");
    EXPECT_TRUE(SystemEnvironment::RestoreSystemDpi());
    auto requests = platform::testing::DisplayConfigRequests();
    ASSERT_EQ(requests.size(), 1u);
    INT32 step = 0;
    std::memcpy(&step, requests[0].data() + 20, 4);
    EXPECT_EQ(step, -1);
}

} // namespace
