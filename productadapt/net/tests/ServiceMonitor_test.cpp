#include "ServiceMonitor.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "code_signing.h"

using namespace net_test;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;
using ProductAdapt::AppRepairItem;
using ProductAdapt::ServiceInfo;
using ProductAdapt::ServiceMonitor;

class ServiceMonitorTestAccess {
  public:
    static std::unique_ptr<ServiceMonitor> Make() {
        return std::unique_ptr<ServiceMonitor>(new ServiceMonitor());
    }
};

namespace {

const std::wstring kMonitorFile = kProgramDir + L"\\config\\product_adapter\\ServiceMonitor.xml";
const std::string kMaker = "Quarion Technologies Co., Ltd.";
const std::wstring kDir = L"C:\\Program Files\\Quarion\\Services\\";

// Installed services, each with its program: signed by the maker, by someone else, or not at all;
// "Ghost" has no program file.
MachineBuilder ServicesMachine() {
    nlohmann::json services = nlohmann::json::array();
    for (const char* name : {"QuarionOrvaneService", "QuarionOrvaneHelper", "Unsigned", "Stranger", "Ghost"})
        services.push_back({{"name", name},
                            {"binaryPath", "\"C:\\Program Files\\Quarion\\Services\\" + std::string(name) +
                                               ".exe\" -service"}});
    return MachineBuilder().Fact("/services", services);
}

void InstallPrograms(const ScopedMachine& m) {
    for (const wchar_t* name :
         {L"QuarionOrvaneService", L"QuarionOrvaneHelper", L"Unsigned", L"Stranger", L"App", L"UnsignedApp"})
        WriteBytes(m.Map(kDir + name + L".exe"), "program bytes");
    auto maker = platform::testing::CodeSigner(kMaker, kMaker, "CN");
    platform::testing::SignFile(kDir + L"QuarionOrvaneService.exe", maker);
    platform::testing::SignFile(kDir + L"QuarionOrvaneHelper.exe", maker);
    platform::testing::SignFile(kDir + L"App.exe", maker);
    platform::testing::SignFile(kDir + L"Stranger.exe", platform::testing::CodeSigner("Someone Else Ltd."));
}

std::unique_ptr<ServiceMonitor> Load(const ScopedMachine& m, const std::string& body) {
    WriteBytes(m.Map(kMonitorFile), "<?xml version=\"1.0\"?>\n<monitor>" + body + "</monitor>");
    return ServiceMonitorTestAccess::Make();
}

std::string Item(const std::string& name, const std::string& more) {
    return "<item name=\"" + name + "\" process_signature=\"" + kMaker + "\" " + more + "/>";
}

const std::string kRepair = "repairtype=\"1\" repairinterval=\"60\" maxrepaircount=\"3\" ";

} // namespace

TEST(ServiceMonitor, OnlyPresentAndRightlySignedServicesStay) {
    ScopedMachine m(ServicesMachine());
    InstallPrograms(m);
    auto monitor = Load(
        m, "<services>"
           "<service drivertype=\"2\" stopcode=\"1\" keepalivecode=\"5\" source=\"orvane\">" +
               Item("QuarionOrvane", "param=\"like\" " + kRepair +
                                         "processname=\"p.exe\" setup_process=\"s.exe\" "
                                         "signature=\"sig\" device=\"dev\" installtime=\"1700000000\"") +
               Item("QuarionOrvane", "param=\"LIKE\" " + kRepair) + // no lookup: no such service
               Item("Unsigned", kRepair) +                          // no signature
               Item("Stranger", kRepair) +                          // another signer
               Item("Ghost", kRepair) +                             // no program file
               Item("QuarionOrvaneHelper", "repairtype=\"1\" repairinterval=\"60\"") + // no maxrepaircount
               "<item name=\"Unsigned\" " + kRepair + "/>" +      // no signer asked: accepted
               "<item process_signature=\"\" " + kRepair + "/>" + // no name
               Item("QuarionOrvaneHelper",
                    "repairtype=\"7x\" repairinterval=\"3000000000\" maxrepaircount=\"-2\" "
                    "installtime=\"3000000000\"") +
               "</service>"
               "<service drivertype=\"hiden\" stopcode=\"x\">" +
               Item("Stranger", kRepair) +
               "</service>"
               "<service>" +
               Item("QuarionOrvaneService", kRepair) +
               "</service>"
               "</services>");
    const std::vector<ServiceInfo>& services = monitor->GetAllServiceInfos();
    ASSERT_EQ(services.size(), 2u) << DebugLines();
    const ServiceInfo& first = services[0];
    EXPECT_EQ(first.drivertype, 2);
    EXPECT_EQ(first.stopcode, 1);
    EXPECT_EQ(first.keepalivecode, 5);
    EXPECT_EQ(first.source, "orvane");
    ASSERT_EQ(first.items.size(), 3u);
    // The prefix became the first installed service that WMI finds for it.
    EXPECT_EQ(first.items[0].name, "QuarionOrvaneService");
    EXPECT_EQ(first.items[0].repairtype, 1);
    EXPECT_EQ(first.items[0].repairinterval, 60);
    EXPECT_EQ(first.items[0].maxrepaircount, 3);
    EXPECT_EQ(first.items[0].processname, "p.exe");
    EXPECT_EQ(first.items[0].setup_process, "s.exe");
    EXPECT_EQ(first.items[0].signature, "sig");
    EXPECT_EQ(first.items[0].device, "dev");
    EXPECT_EQ(first.items[0].installtime, 1700000000);
    EXPECT_EQ(first.items[1].name, "Unsigned");
    EXPECT_EQ(first.items[2].name, "QuarionOrvaneHelper");
    EXPECT_EQ(first.items[2].repairtype, 7);
    EXPECT_EQ(first.items[2].repairinterval, 0);
    EXPECT_EQ(first.items[2].maxrepaircount, -2);
    EXPECT_EQ(first.items[2].installtime, 0);
    EXPECT_EQ(first.items[2].processname, "");
    // The service with no item left is gone; an empty one keeps the defaults.
    EXPECT_EQ(services[1].drivertype, -1);
    EXPECT_EQ(services[1].stopcode, 0);
    EXPECT_EQ(services[1].keepalivecode, 0);
    EXPECT_EQ(services[1].source, "");
    ASSERT_EQ(services[1].items.size(), 1u);
    EXPECT_TRUE(monitor->GetAllAppRepairInfos().empty());
}

TEST(ServiceMonitor, ApplicationRepairItems) {
    ScopedMachine m(ServicesMachine());
    InstallPrograms(m);
    std::string app = "C:\\Program Files\\Quarion\\Services\\App.exe";
    std::string unsignedApp = "C:\\Program Files\\Quarion\\Services\\UnsignedApp.exe";
    auto item = [&](const std::string& path, const std::string& more) {
        return "<item path=\"" + path + "\" process_signature=\"" + kMaker + "\" " + more + "/>";
    };
    auto monitor =
        Load(m, "<applications><applicationrepair>" + item(app, "param=\"/bg\" account=\"user\"") +
                    item(app, "hiden=\"0\"") + item(app, "hiden=\"2\"") + item(app, "hiden=\"1\"") +
                    item(app, "hiden=\"x\"") + item(unsignedApp, "") + item("C:\\Missing.exe", "") +
                    "<item process_signature=\"\"/>" + "<item path=\"" + unsignedApp + "\"/>" +
                    "</applicationrepair><applicationrepair>" + item(app, "param=\"second\"") +
                    "</applicationrepair></applications>");
    const std::vector<AppRepairItem>& apps = monitor->GetAllAppRepairInfos();
    struct Want {
        std::string path;
        std::string param;
        std::string account;
        bool hidden;
    } want[] = {
        {app, "/bg", "user", true}, {app, "", "", false}, {app, "", "", false},
        {app, "", "", true},        {app, "", "", true},  {unsignedApp, "", "", true},
        {app, "second", "", true},
    };
    ASSERT_EQ(apps.size(), std::size(want)) << DebugLines();
    for (size_t i = 0; i < apps.size(); ++i) {
        EXPECT_EQ(apps[i].path, want[i].path) << i;
        EXPECT_EQ(apps[i].param, want[i].param) << i;
        EXPECT_EQ(apps[i].account, want[i].account) << i;
        EXPECT_EQ(apps[i].hidden, want[i].hidden) << i;
    }
    EXPECT_TRUE(monitor->GetAllServiceInfos().empty());
}

TEST(ServiceMonitor, FilesThatGiveEmptyLists) {
    struct Case {
        const char* name;
        const char* bytes; // null: no file
    } cases[] = {
        {"missing file", nullptr},
        {"not XML", "<monitor><services>"},
        {"no sections", "<monitor><other/></monitor>"},
        {"empty sections", "<monitor><services/><applications/></monitor>"},
    };
    for (const Case& c : cases) {
        ScopedMachine m(ServicesMachine());
        InstallPrograms(m);
        if (c.bytes)
            WriteBytes(m.Map(kMonitorFile), c.bytes);
        else
            std::filesystem::remove(m.Map(kMonitorFile));
        auto monitor = ServiceMonitorTestAccess::Make();
        EXPECT_TRUE(monitor->GetAllServiceInfos().empty()) << c.name;
        EXPECT_TRUE(monitor->GetAllAppRepairInfos().empty()) << c.name;
    }
}

TEST(ServiceMonitor, ResetSeesWhatWasInstalledSince) {
    ScopedMachine m(ServicesMachine());
    auto monitor =
        Load(m, "<services><service>" + Item("QuarionOrvaneService", kRepair) + "</service></services>");
    EXPECT_TRUE(monitor->GetAllServiceInfos().empty());
    InstallPrograms(m);
    monitor->Reset();
    EXPECT_EQ(monitor->GetAllServiceInfos().size(), 1u);
}
