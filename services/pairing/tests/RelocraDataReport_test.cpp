// The telemetry events of the migration tool, read back from the machine's telemetry record.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PairTelemetryEvents.h"
#include "RelocraDataReport.h"
#include "machine_builder.h"
#include "platform/machine.h"
#include "telemetry_reader.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::TelemetryEvent;
using platform::testing::WaitForTelemetryEvents;

namespace {

std::filesystem::path VersionFile(const ScopedMachine& m) {
    return m.Map(platform::Machine::Current().InstallDir() + L"\\config\\AppUpdateStatus.xml");
}

void WriteVersion(const ScopedMachine& m, const std::string& version) {
    platform::testing::WriteBytes(VersionFile(m), "<?xml version=\"1.0\"?><config><install_package><package>"
                                                  "<version>" +
                                                      version +
                                                      "</version></package></install_package></config>");
}

// One member as the test expects it: an int or a string.
struct Want {
    std::string key;
    bool isInt;
    int number;
    std::string text;
};
Want I(const std::string& key, int value) {
    return {key, true, value, ""};
}
Want S(const std::string& key, const std::string& value) {
    return {key, false, 0, value};
}

void ExpectMembers(const TelemetryEvent& event, const std::vector<Want>& want) {
    ASSERT_EQ(event.members.size(), want.size()) << event.line.dump();
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& got = event.members[i];
        EXPECT_EQ(got.key, want[i].key) << event.line.dump();
        EXPECT_EQ(got.isInt, want[i].isInt) << got.key;
        if (want[i].isInt)
            EXPECT_EQ(got.intValue, want[i].number) << got.key;
        else
            EXPECT_EQ(got.text, want[i].text) << got.key;
    }
}

const TelemetryEvent* FindEvent(const std::vector<TelemetryEvent>& events, int id, int operation = -1) {
    for (const auto& e : events)
        if (e.id == id &&
            (operation < 0 || (e.Find("OPERATION") && e.Find("OPERATION")->intValue == operation)))
            return &e;
    return nullptr;
}

TEST(RelocraBasicInfo, VersionComesUpperCasedFromTheUpdateStatusFile) {
    ScopedMachine m;
    struct {
        const char* name;
        std::string file; // empty: no file
        std::string want;
    } cases[] = {
        {"lower-case letters", "1.0.2.a", "1.0.2.A"},
        {"shipped form", "11.0.2.30(c233)", "11.0.2.30(C233)"},
        {"no file", "", ""},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(VersionFile(m));
        if (!c.file.empty())
            WriteVersion(m, c.file);
        EXPECT_EQ(RelocraBasicInfo::GetInstance().GetRelocarVersion(), c.want) << c.name;
    }
    struct {
        const char* name;
        std::string bytes;
    } broken[] = {
        {"no version element",
         "<config><install_package><package><name>x</name></package></install_package></config>"},
        {"no package element", "<config><install_package/></config>"},
        {"not XML", "<config><install_package>"},
    };
    for (const auto& c : broken) {
        platform::testing::WriteBytes(VersionFile(m), c.bytes);
        EXPECT_EQ(RelocraBasicInfo::GetInstance().GetRelocarVersion(), "") << c.name;
    }
}

TEST(RelocraDataReport, EveryEventCarriesItsKeysInOrderAndTyped) {
    ScopedMachine m(MachineBuilder()
                        .SmBios("manufacturer", L"Quarion")
                        .SmBios("family", L"Quarion Book \x00C9")
                        .WifiCard("Intel", L"Intel(R) Wi-Fi 6 AX201 160MHz", L"22.150.0.3"));
    WriteVersion(m, "1.0.2.a");
    auto& report = RelocraDataReport::GetInstance();
    report.FirstInstallDataReport();
    report.ReportCancelReason(L"too slow \x00FC", L"remark");
    report.ReportBasicInfo(2);
    report.ReportConnectError(1009);
    report.ReportDiskInfo(1, "SSD;HDD");
    auto events = WaitForTelemetryEvents(5);
    ASSERT_EQ(events.size(), 5u);

    const std::string v = "1.0.2.A";
    const TelemetryEvent* install = FindEvent(events, 992612404, 1);
    ASSERT_NE(install, nullptr);
    ExpectMembers(*install,
                  {I("OPERATION", 1), S("REASION", ""), S("REMARKS", ""), I("STATUS", 0), S("VERSION", v)});
    const TelemetryEvent* cancel = FindEvent(events, 992612404, 3);
    ASSERT_NE(cancel, nullptr);
    ExpectMembers(*cancel, {I("OPERATION", 3), S("REASON", "too slow \xC3\xBC"), S("REMARKS", "remark"),
                            I("STATUS", 0), S("VERSION", v)});
    const TelemetryEvent* basic = FindEvent(events, 992612405);
    ASSERT_NE(basic, nullptr);
    ExpectMembers(*basic, {I("CURRENT_STATUS", 2), S("BRAND", "Quarion"),
                           S("MACHINE_TYPE", "Quarion Book \xC3\x89"), S("VERSION", v)});
    const TelemetryEvent* error = FindEvent(events, 992612411);
    ASSERT_NE(error, nullptr);
    ExpectMembers(*error, {S("MACHINE_TYPE", "Quarion Book \xC3\x89"),
                           S("NETWORK_CARD_NAME", "Intel(R) Wi-Fi 6 AX201 160MHz"),
                           S("DRIVER_VERSION", "22.150.0.3"), I("ERROR_CODE", 1009), S("VERSION", v)});
    const TelemetryEvent* disk = FindEvent(events, 992612413);
    ASSERT_NE(disk, nullptr);
    ExpectMembers(*disk, {I("MACHINE_STATUS", 1), S("DISK_TYPE", "SSD;HDD"), S("VERSION", v)});
}

TEST(RelocraDataReport, ThePairServicesEventsCarryTheirKeys) {
    ScopedMachine m;
    std::filesystem::remove(VersionFile(m)); // every event then carries an empty version
    ZoEvent operation = pair_telemetry::MakeWifiOperationEvent(EVENT_WIFI_OPERATION, "5G", 2, 1);
    ZoEvent connected = pair_telemetry::MakeWifiOperationEvent(EVENT_WIFI_CONNECTED, "2.4G", 3, 0);
    ZoEvent failure = pair_telemetry::MakeReconnectFailureEvent();
    RelocraBasicInfo::GetInstance().DataReportSync(operation);
    RelocraBasicInfo::GetInstance().DataReportSync(connected);
    RelocraBasicInfo::GetInstance().DataReportSync(failure);
    auto events = platform::testing::TelemetryEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].id, 992612402);
    ExpectMembers(events[0], {S("WIFI_TYPE", "5G"), I("SEQUENCE", 2), I("STATUS", 1), S("VERSION", "")});
    EXPECT_EQ(events[1].id, 992612403);
    ExpectMembers(events[1], {S("WIFI_TYPE", "2.4G"), I("SEQUENCE", 3), I("STATUS", 0), S("VERSION", "")});
    EXPECT_EQ(events[2].id, 992612406);
    ExpectMembers(events[2],
                  {I("OPERATION", 1), I("ERROR_CODE", 1),
                   S("REMARKS", "\xE7\xBD\x91\xE7\xBB\x9C\xE9\x87\x8D\xE8\xBF\x9E\xE5\xA4\xB1\xE8\xB4\xA5"),
                   S("VERSION", "")});
}

TEST(RelocraDataReport, CancelWithEmptyTextsStillSendsBothKeys) {
    ScopedMachine m;
    std::filesystem::remove(VersionFile(m));
    RelocraDataReport::GetInstance().ReportCancelReason(L"", L"");
    auto events = WaitForTelemetryEvents(1);
    ASSERT_EQ(events.size(), 1u);
    ExpectMembers(events[0],
                  {I("OPERATION", 3), S("REASON", ""), S("REMARKS", ""), I("STATUS", 0), S("VERSION", "")});
}

TEST(RelocraDataReport, NoConnectErrorEventWithoutAWifiCard) {
    ScopedMachine m(MachineBuilder().WithoutWifiCard());
    RelocraDataReport::GetInstance().ReportConnectError(2001);
    RelocraDataReport::GetInstance().ReportDiskInfo(0, "");
    auto events = WaitForTelemetryEvents(1);
    ASSERT_EQ(events.size(), 1u);
    // Give a stray connect-error report every chance to show up.
    events = WaitForTelemetryEvents(2, std::chrono::milliseconds(300));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 992612413);
}

TEST(RelocraDataReport, ConnectErrorWithoutSmBiosHasAnEmptyMachineType) {
    ScopedMachine m(MachineBuilder().WithoutSmBios().WifiCard("Realtek", L"RTL8852BE", L"6001.15.1"));
    RelocraDataReport::GetInstance().ReportConnectError(2008);
    auto events = WaitForTelemetryEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Find("MACHINE_TYPE")->text, "");
    EXPECT_EQ(events[0].Find("NETWORK_CARD_NAME")->text, "RTL8852BE");
    EXPECT_EQ(events[0].Find("ERROR_CODE")->intValue, 2008);
}

TEST(RelocraDataReport, BrandAndModelFollowTheRegistrysRules) {
    struct {
        const char* name;
        MachineBuilder builder;
        std::wstring brand, model;
    } cases[] = {
        {"both values", MachineBuilder().SmBios("manufacturer", L"Quarion").SmBios("family", L"Book"),
         L"Quarion", L"Book"},
        {"family value missing", MachineBuilder().SmBios("manufacturer", L"Quarion").SmBios("family", L""),
         L"Quarion", L""},
        {"no BIOS key: untouched",
         MachineBuilder()
             .SmBios("manufacturer", L"")
             .SmBios("family", L"")
             .SmBios("productName", L"")
             .SmBios("sku", L"")
             .SmBios("biosVersion", L""),
         L"caller brand", L"caller model"},
    };
    for (auto& c : cases) {
        ScopedMachine m(c.builder);
        std::wstring brand = L"caller brand", model = L"caller model";
        RelocraDataReport::GetInstance().GetBrandAndModel(brand, model);
        EXPECT_EQ(brand, c.brand) << c.name;
        EXPECT_EQ(model, c.model) << c.name;
    }
}

TEST(RelocraBasicInfo, AnEventChangedRightAfterAnAsyncReportIsReportedAsItWas) {
    ScopedMachine m;
    {
        ZoEvent event(77);
        event.PutString("A", "before");
        RelocraBasicInfo::GetInstance().DataReportAsync(event);
        event.PutString("B", "after");
        event = ZoEvent(78);
    } // and destroyed
    auto events = WaitForTelemetryEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 77);
    ExpectMembers(events[0], {S("A", "before")});
}

} // namespace
