#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "IdentityTestSupport.h"
#include "SystemEnvironment.h"

using identity_test::CountDebugLines;
using identity_test::HasDebugLine;
using identity_test::kProgramDirW;
using identity_test::MachineOfProduct;
using identity_test::ReloadIdentity;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;

namespace {

void InstallSwitches(const ScopedMachine& m, const std::string& bytes) {
    WriteBytes(m.Map(kProgramDirW + L"\\config\\DeviceFuncSwitchConf.xml"), bytes);
}

TEST(DeviceFuncSwitch, OnlyTheNumberOneSwitchesOn) {
    ScopedMachine m;
    ReloadIdentity();
    InstallSwitches(m, "<Switches><Camera>"
                       "<Shutter>1</Shutter><Blur>01</Blur><Zoom>0</Zoom><Tilt>2</Tilt><Pan>on</Pan>"
                       "<Focus>1x</Focus><Flash></Flash><Listed support=\"Alder;\">1</Listed>"
                       "<Open support=\"\">1</Open>"
                       "</Camera><Camera><Second>1</Second></Camera></Switches>");
    platform::testing::ClearCaptured("debug");
    struct Case {
        const char* device;
        const char* function;
        bool on;
    } cases[] = {
        {"Camera", "Shutter", true},  {"Camera", "Blur", true}, // 01 is the number 1
        {"Camera", "Zoom", false},    {"Camera", "Tilt", false},
        {"Camera", "Pan", false},     {"Camera", "Focus", true}, // the leading number counts
        {"Camera", "Flash", false},                              // empty
        {"Camera", "Listed", false}, // not this machine's model (none is identified)
        {"Camera", "Open", true},    // an empty list allows every machine
        {"Camera", "Missing", false}, {"Keyboard", "Shutter", false},
        {"Camera", "Second", false}, // only the first element of a name is read
        {"camera", "Shutter", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemEnvironment::IsSupportDeviceFunc(c.device, c.function), c.on)
            << c.device << " " << c.function;
    EXPECT_EQ(CountDebugLines(L"(SystemEnvironment::IsSupportDeviceFunc)"), 0);
}

TEST(DeviceFuncSwitch, AListedModelIsSwitchedOn) {
    ScopedMachine m(MachineOfProduct(L"Alder"));
    ReloadIdentity();
    REQUIRE_MODEL("Alder");
    InstallSwitches(m, "<Switches><Camera><Listed support=\"Cedar;Alder;\">1</Listed>"
                       "<Lower support=\"alder;\">1</Lower></Camera></Switches>");
    EXPECT_TRUE(SystemEnvironment::IsSupportDeviceFunc("Camera", "Listed"));
    EXPECT_FALSE(SystemEnvironment::IsSupportDeviceFunc("Camera", "Lower"));
}

TEST(DeviceFuncSwitch, AFileThatCannotBeReadSwitchesNothingOn) {
    ScopedMachine m;
    InstallSwitches(m, "<Switches><Camera>");
    platform::testing::ClearCaptured("debug");
    EXPECT_FALSE(SystemEnvironment::IsSupportDeviceFunc("Camera", "Shutter"));
    EXPECT_TRUE(HasDebugLine(L"load xml file failed(SystemEnvironment::IsSupportDeviceFunc)\n"));

    std::filesystem::remove(m.Map(kProgramDirW + L"\\config\\DeviceFuncSwitchConf.xml"));
    platform::testing::ClearCaptured("debug");
    EXPECT_FALSE(SystemEnvironment::IsSupportDeviceFunc("Keyboard", "Backlight"));
    EXPECT_EQ(CountDebugLines(L"(SystemEnvironment::IsSupportDeviceFunc)"), 0);
}

TEST(DeviceFuncSwitch, TheShippedSampleSwitchesTheBacklightOn) {
    ScopedMachine m;
    EXPECT_TRUE(SystemEnvironment::IsSupportDeviceFunc("Keyboard", "Backlight"));
    EXPECT_FALSE(SystemEnvironment::IsSupportDeviceFunc("Camera", "PrivacyShutter"));
}

} // namespace
