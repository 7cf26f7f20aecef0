#include "CommonCfgMgr.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "ProductCheckSupport.h"
#include "child_process.h"

using namespace net_test;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;
using ProductAdapt::CommonCfgMgr;

namespace {

const std::string kDevice = "RLC-W19";

MachineBuilder DeviceMachine() {
    return ProductMachine();
}

std::unique_ptr<CommonCfgMgr> ReadConfig(const ScopedMachine& m, const std::string& body) {
    WriteBytes(m.Map(kCommonCfg), "<?xml version=\"1.0\"?>\n<cfg>" + body + "</cfg>");
    platform::testing::ClearCaptured("debug");
    return CommonCfgMgrTestAccess::Read();
}

std::string Device(const std::string& name, const std::string& content) {
    return "<" + name + ">" + content + "</" + name + ">";
}

} // namespace

TEST(CommonCfgMgr, WithoutAFileEveryValueIsItsDefault) {
    ScopedMachine m;
    std::filesystem::remove(m.Map(kCommonCfg));
    platform::testing::ClearCaptured("debug");
    auto cfg = CommonCfgMgrTestAccess::Read();
    EXPECT_TRUE(
        HasDebugLine(L"the file is not exist: C:\\Program Files\\Quarion\\Relocra\\config\\commoncfg.xml"
                     L"(ProductAdapt::CommonCfgMgr::CommonCfgMgr)\n"));
    EXPECT_TRUE(cfg->IsEnableUpdate());
    EXPECT_TRUE(cfg->EnableForceUpdate());
    EXPECT_FALSE(cfg->IsFilterSwitchOpen());
    EXPECT_EQ(cfg->GetBatteryPercent(), 30);
    for (const std::string& url :
         {cfg->GetZocenterHostURL(), cfg->GetZocenterQotaTestURL(), cfg->GetHotSpotTestURL(),
          cfg->GetQOTACheckURL(), cfg->GetEnterpriseHostURL(), cfg->GetVBQotaCheckURL()})
        EXPECT_EQ(url, "");
    EXPECT_TRUE(cfg->IsSupportIdleUpdate("anything"));
    EXPECT_EQ(cfg->GetQueryPeriod(), 0);

    // A copy carries every value.
    CommonCfgMgr copy(*cfg);
    EXPECT_EQ(copy.GetBatteryPercent(), 30);
}

// The cases marked to run in a process of their own count on being the first of their process to
// ask: the machine type names the model of the first machine the process read.
TEST_IN_A_PROCESS_OF_ITS_OWN(CommonCfgMgr, TheShippedFileResolvesItsHostsThroughTheRouteTable) {
    ScopedMachine m(ProductMachine());
    REQUIRE_DEVICE();
    auto cfg = CommonCfgMgrTestAccess::Read();
    EXPECT_EQ(cfg->GetZocenterHostURL(), "https://update.quarion.com") << DebugLines();
    EXPECT_EQ(cfg->GetQOTACheckURL(), "https://update.quarion.com/sp/v2/CheckEx.action");
    EXPECT_EQ(cfg->GetVBQotaCheckURL(), "https://update.quarion.com/sp/v2/CheckSeries.action");
    EXPECT_EQ(cfg->GetCotaEnterpriseURL(), "https://config.quarion.com/enterprise/v1/policy");
    EXPECT_EQ(cfg->GetQueryPeriod(), 1440);
    EXPECT_EQ(cfg->GetThirdRestartInterval(), 7);
    EXPECT_TRUE(cfg->IsEnableUpdate());
}

TEST(CommonCfgMgr, HostsTheRouteTableDoesNotKnowStayAsWritten) {
    ScopedMachine m;
    auto cfg = ReadConfig(m, "<QOTAZocenterHostURL>https://plain.example</QOTAZocenterHostURL>"
                             "<QOTAReportURL>/report</QOTAReportURL>"
                             "<COTAEnterpriseURL>/enterprise</COTAEnterpriseURL>"
                             "<HotSpotValidTestURL>https://hot.example/204</HotSpotValidTestURL>"
                             "<BatteryPrecent>15%</BatteryPrecent><QueryNums>x</QueryNums>"
                             "<FilterSwitch>2</FilterSwitch><TestMode>1</TestMode>");
    EXPECT_EQ(cfg->GetZocenterHostURL(), "https://plain.example");
    EXPECT_EQ(cfg->GetQOTAReportURL(), "https://plain.example/report");
    // The enterprise host is missing: its path stays relative.
    EXPECT_EQ(cfg->GetCotaEnterpriseURL(), "/enterprise");
    EXPECT_EQ(cfg->GetHotSpotTestURL(), "https://hot.example/204");
    EXPECT_EQ(cfg->GetBatteryPercent(), 15);
    EXPECT_EQ(cfg->GetQueryNums(), 0);
    EXPECT_TRUE(cfg->IsFilterSwitchOpen());
    EXPECT_EQ(cfg->GetTestMode(), 1);
    EXPECT_TRUE(
        HasDebugLine(L"node update in commoncfg not found!(ProductAdapt::CommonCfgMgr::ReadConfigFile)\n"));
}

TEST(CommonCfgMgr, TheDeviceSectionAndItsFlags) {
    ScopedMachine m(DeviceMachine());
    bool named = ProductCheckSupport::GetDeviceTypeEx() == kDevice;
    struct Case {
        const char* name;
        bool needsDevice;
        std::string update;
        bool autoUpdate;
        bool forceUpdate;
        const wchar_t* line;
    } cases[] = {
        {"device beats default", true,
         Device(kDevice, "<AutoUpdate>0</AutoUpdate>") + Device("default", "<AutoUpdate>1</AutoUpdate>"),
         false, true, nullptr},
        {"default without the device", false,
         Device("default", "<AutoUpdate>0</AutoUpdate><ForceUpdate>no</ForceUpdate>"), false, false, nullptr},
        {"neither keeps the defaults", false, Device("RLC-OTHER", "<AutoUpdate>0</AutoUpdate>"), true, true,
         L"device node of commoncfg is null(ProductAdapt::CommonCfgMgr::GetDevCfgFromFile)\n"},
        {"TRUE is not true", false,
         Device("default", "<AutoUpdate>TRUE</AutoUpdate><ForceUpdate>true</ForceUpdate>"), false, true,
         nullptr},
        {"1 is true", false, Device("default", "<AutoUpdate>1</AutoUpdate><ForceUpdate>0</ForceUpdate>"),
         true, false, nullptr},
    };
    for (const Case& c : cases) {
        if (c.needsDevice && !named)
            continue; // the machine type names no device here
        auto cfg = ReadConfig(m, "<update>" + c.update + "</update>");
        EXPECT_EQ(cfg->IsEnableUpdate(), c.autoUpdate) << c.name;
        EXPECT_EQ(cfg->EnableForceUpdate(), c.forceUpdate) << c.name;
        if (c.line) {
            EXPECT_TRUE(HasDebugLine(c.line)) << c.name;
        }
    }
}

TEST(CommonCfgMgr, PackageSupportChecksEachRuleInOrder) {
    struct Case {
        const char* name;
        std::wstring sku; // the C-version, or empty for none
        bool serial;
        std::string rules;
        std::string package;
        bool supported;
    } cases[] = {
        {"no rules", L"C233", true, "", "Suite", true},
        {"empty name", L"C233", true, "", "", false},
        {"exclusion beats inclusion", L"C233", true,
         "<PackageExclude>beta</PackageExclude><PackageInclude>suite</PackageInclude>", "SuiteBeta", false},
        {"inclusion searched without case", L"C233", true, "<PackageInclude>abc;zzz</PackageInclude>",
         "xxABCxx", true},
        {"not included", L"C233", true, "<PackageInclude>abc</PackageInclude>", "Suite", false},
        {"a bad pattern matches nothing", L"C233", true, "<PackageInclude>([</PackageInclude>", "([", false},
        {"no C-version", L"", true, "", "Suite", false},
        {"C-version listed", L"C233", true, "<C_version>^c2</C_version>", "Suite", true},
        {"C-version not listed", L"C233", true, "<C_version>C9</C_version>", "Suite", false},
        {"device listed", L"C233", true, "<DeviceName>w19$</DeviceName>", "Suite", true},
        {"device not listed", L"C233", true, "<DeviceName>W20</DeviceName>", "Suite", false},
        {"no serial", L"C233", false, "", "Suite", false},
    };
    for (const Case& c : cases) {
        MachineBuilder builder = DeviceMachine();
        builder.SmBios("sku", c.sku);
        if (!c.serial)
            builder.SmBios("serialNumber", L"");
        ScopedMachine m(builder);
        // A refusal by the rules before the device's holds on any machine; the others need the device.
        bool refusedEarly =
            !c.supported && std::string(c.name) != "device not listed" && std::string(c.name) != "no serial";
        if (!refusedEarly && ProductCheckSupport::GetDeviceTypeEx() != kDevice)
            continue;
        auto cfg = ReadConfig(m, "<update>" + Device("default", c.rules) + "</update>");
        EXPECT_EQ(cfg->IsSupport(c.package), c.supported) << c.name;
    }
}

TEST(CommonCfgMgr, IdleExclusionsAndPopUpCounts) {
    ScopedMachine m;
    auto cfg = ReadConfig(m, "<MaxPopupCount>4</MaxPopupCount><MaxPopupCountForIT>2</MaxPopupCountForIT>"
                             "<update>" +
                                 Device("default", "<IdleExclude>Suite;Driver</IdleExclude>") + "</update>");
    EXPECT_FALSE(cfg->IsSupportIdleUpdate("Driver"));
    EXPECT_TRUE(cfg->IsSupportIdleUpdate("driver"));
    struct {
        const char* kind;
        int count;
    } kinds[] = {{"0", 4}, {"1", 2}, {"2", 2}, {"3", 1}, {"", 1}, {"00", 1}};
    for (const auto& k : kinds)
        EXPECT_EQ(cfg->GetMaxPopupCount(k.kind), k.count) << k.kind;
}

TEST(CommonCfgMgr, AnUnreadableFileKeepsTheDefaults) {
    ScopedMachine m;
    WriteBytes(m.Map(kCommonCfg), "<cfg><BatteryPrecent>10");
    platform::testing::ClearCaptured("debug");
    auto cfg = CommonCfgMgrTestAccess::Read();
    EXPECT_TRUE(HasDebugLine(L"load xml file failed(ProductAdapt::CommonCfgMgr::ReadConfigFile)\n"));
    EXPECT_EQ(cfg->GetBatteryPercent(), 30);
}
