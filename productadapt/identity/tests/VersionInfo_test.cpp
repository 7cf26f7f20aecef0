#include "VersionInfo.h"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "IdentityTestSupport.h"
#include "SystemEnvironment.h"

using identity_test::HasDebugLine;
using identity_test::kProgramDir;
using identity_test::kProgramDirW;
using identity_test::Wide;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;
using ProductAdapt::VersionInfo;

namespace {

const char* kCommon = "config\\AppUpdateStatus.xml";
const char* kAdapt = "config\\product_adapter_version.xml";
const char* kRepair = "config\\device_repair_version.xml";

class VersionGate : public ::testing::Test {
  protected:
    VersionGate() : m_(MachineBuilder()) {}

    std::filesystem::path InProgramDir(const std::string& relative) {
        return m_.Map(kProgramDirW + L"\\" + Wide(relative));
    }
    // Installs a version file as the product would ship it: the integrity list records its digest.
    // Without a text the file is removed.
    void Install(const std::string& relative, const std::optional<std::string>& version) {
        if (!version) {
            std::filesystem::remove(InProgramDir(relative));
            return;
        }
        WriteBytes(InProgramDir(relative),
                   "<?xml version=\"1.0\"?>\n<config><install_package><package><version>" + *version +
                       "</version></package></install_package></config>\n");
        ASSERT_TRUE(SystemEnvironment::RefreshFileIntergrity(kProgramDir + "\\" + relative));
    }
    const VersionInfo& Reload() {
        platform::testing::ClearCaptured("debug");
        const_cast<VersionInfo&>(VersionInfo::GetInstance()).Reset();
        return VersionInfo::GetInstance();
    }

    ScopedMachine m_;
};

TEST_F(VersionGate, TheShippedPackagesAgree) {
    const VersionInfo& info = Reload();
    EXPECT_EQ(info.GetOrVaneCommVersion(), "11.0.2.30(C233)");
    EXPECT_EQ(info.GetProductAdaptVersion(), "11.0.2.30(C233P01)");
    EXPECT_EQ(info.GetDeviceRepairVersion(), "11.0.2.30(C233D02)");
    EXPECT_TRUE(info.IsProductAdaptCfgValid());
    EXPECT_EQ(info.GetOrVaneVersion(), "11.0.2.30(C233P01D02)");
    EXPECT_EQ(info.GetKeelhouseVersion(), "11.0.2.30(C233P01D02)");
    EXPECT_EQ(info.GetOrVaneName(), "VellumManager");
}

TEST_F(VersionGate, AgreementAndTheComposedVersion) {
    using V = std::optional<std::string>;
    const wchar_t* gate = L"(ProductAdapt::VersionInfo::IsProductAdaptCfgValid)\n";
    const wchar_t* compose = L"(ProductAdapt::VersionInfo::GetOrVaneVersion)\n";
    struct Case {
        const char* name;
        V common, adapt, repair;
        bool valid;
        std::string suite;
        std::wstring line; // a line the gate or the composition writes
    } cases[] = {
        {"all missing", std::nullopt, std::nullopt, std::nullopt, true, "",
         std::wstring(L"orvane common pkg's version is empty.") + compose},
        {"common missing", std::nullopt, "11.0.2.30(C233P01)", std::nullopt, false, "",
         std::wstring(L"product adapt pkg's version don't match orvane common pkg's version.  common pkg "
                      L"version:, product adapter version:11.0.2.30(C233P01)") +
             gate},
        {"all three agree", "11.0.2.30(C233)", "11.0.2.30(C233P01)", "11.0.2.30(C233D02)", true,
         "11.0.2.30(C233P01D02)", L""},
        {"device repair of another build", "11.0.2.30(C233)", "11.0.2.30(C233P01)", "11.0.2.31(C233D02)",
         true, "11.0.2.30(C233P01)",
         std::wstring(L"device repair pkg's version don't match orvane common pkg's version.  common pkg "
                      L"version:11.0.2.30(C233), device repair version:11.0.2.31(C233D02)") +
             compose},
        {"regions differ", "11.0.2.30(C233)", "11.0.2.30(C001P01)", std::nullopt, false, "11.0.2.30(C233)",
         std::wstring(L"product adapt pkg's version don't match orvane common pkg's version.  common pkg "
                      L"version:11.0.2.30(C233), product adapter version:11.0.2.30(C001P01)") +
             compose},
        {"lower case is stored upper-cased", "11.0.2.30(C233)", "11.0.2.30(c233p01)", std::nullopt, true,
         "11.0.2.30(C233P01)", L""},
        {"region takes the digits after it", "11.0.2.30(C2331)", "11.0.2.30(C2331P01)", std::nullopt, true,
         "11.0.2.30(C2331P01)", L""},
        {"five numbers", "11.0.2.30.1(C233)", "11.0.2.30(C233P01)", std::nullopt, false, "",
         std::wstring(L"invalid  orvane common pkg's version. version:11.0.2.30.1(C233)") + gate},
        {"five numbers in the product adaptation", "11.0.2.30(C233)", "11.0.2.30.1(C233P01)", std::nullopt,
         false, "11.0.2.30(C233)",
         std::wstring(L"invalid product adapt pkg's version. version:11.0.2.30.1(C233P01)") + gate},
        {"trailing blank", "11.0.2.30(C233) ", "11.0.2.30(C233P01)", std::nullopt, false, "",
         L"invalid version. version=11.0.2.30(C233) , size=0(ProductAdapt::VersionInfo::SplitVersion)\n"},
        {"another letter in the parentheses", "11.0.2.30(C233)", "11.0.2.30(C233X01)", std::nullopt, false,
         "11.0.2.30(C233)", L""},
        {"no parentheses", "11.0.2.30", "11.0.2.30(C233P01)", std::nullopt, false, "", L""},
        {"empty parentheses", "11.0.2.30()", "11.0.2.30(P01)", "11.0.2.30(D{2})", true, "11.0.2.30(P01D{2})",
         L""},
    };
    for (const auto& c : cases) {
        Install(kCommon, c.common);
        Install(kAdapt, c.adapt);
        Install(kRepair, c.repair);
        const VersionInfo& info = Reload();
        EXPECT_EQ(info.IsProductAdaptCfgValid(), c.valid) << c.name;
        EXPECT_EQ(info.GetOrVaneVersion(), c.suite) << c.name;
        if (!c.line.empty()) {
            EXPECT_TRUE(HasDebugLine(c.line)) << c.name;
        }
    }
}

TEST_F(VersionGate, AFileTheListDoesNotVouchForIsMissing) {
    Install(kAdapt, "11.0.2.30(C001P01)");
    // Changed after the list recorded it: treated as missing, so the gate sees matching empties.
    WriteBytes(InProgramDir(kAdapt), "<c><install_package><package><version>11.0.2.30(C233P09)</version>"
                                     "</package></install_package></c>");
    Install(kCommon, std::nullopt);
    const VersionInfo& info = Reload();
    EXPECT_EQ(info.GetProductAdaptVersion(), "");
    EXPECT_TRUE(info.IsProductAdaptCfgValid());

    std::filesystem::remove(InProgramDir("config\\CheckFileIntergrity.xml"));
    EXPECT_EQ(Reload().GetDeviceRepairVersion(), "");
}

TEST_F(VersionGate, OnlyTheFirstElementOfEachNameIsRead) {
    WriteBytes(InProgramDir(kCommon), "<any><other/><install_package><package><name>x</name>"
                                      "<version>11.0.2.30(c233)</version><version>9.9.9.9(C001)</version>"
                                      "</package><package><version>1.1.1.1()</version></package>"
                                      "</install_package></any>");
    ASSERT_TRUE(SystemEnvironment::RefreshFileIntergrity(kProgramDir + "\\" + kCommon));
    WriteBytes(InProgramDir(kRepair), "<any><install_package><version>11.0.2.30(C233D02)</version>"
                                      "</install_package></any>");
    ASSERT_TRUE(SystemEnvironment::RefreshFileIntergrity(kProgramDir + "\\" + kRepair));
    const VersionInfo& info = Reload();
    EXPECT_EQ(info.GetOrVaneCommVersion(), "11.0.2.30(C233)");
    EXPECT_EQ(info.GetDeviceRepairVersion(), ""); // no package element
}

TEST_F(VersionGate, SuitePresenceFromItsUninstallEntry) {
    const wchar_t* key = L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvane Suite";
    struct Case {
        const char* name;
        std::optional<std::wstring> uninstall, keelhouse;
        bool exists, keelhouseInstalled;
    } cases[] = {
        {"not installed", std::nullopt, L"1", false, false},
        {"empty uninstall string", L"", L"1", false, false},
        {"installed", L"C:\\Orvane\\uninst.exe", std::nullopt, true, false},
        {"installed with the service", L"C:\\Orvane\\uninst.exe", L"1", true, true},
        {"empty service flag", L"C:\\Orvane\\uninst.exe", L"", true, false},
    };
    for (const auto& c : cases) {
        MachineBuilder builder;
        builder.RegKey(key);
        if (c.uninstall)
            builder.RegString(key, L"UninstallString", *c.uninstall);
        if (c.keelhouse)
            builder.RegString(key, L"KeelhouseFlag", *c.keelhouse);
        ScopedMachine m(builder);
        EXPECT_EQ(VersionInfo::GetInstance().IsOrvaneExist(), c.exists) << c.name;
        EXPECT_EQ(VersionInfo::GetInstance().IsOrvaneHasKeelhouse(), c.keelhouseInstalled) << c.name;
    }
}

} // namespace
