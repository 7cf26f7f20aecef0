// The settings service on one PC: collecting the chosen settings into the settings XML and the task
// database, the results handed to the host, applying a received XML, and the telemetry per setting.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataBaseManager.h"
#include "PrefsyncExports.h"
#include "QrXMLDocument.h"
#include "SettingKinds.h"
#include "TransferTask.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "telemetry_reader.h"
#include "windows.h"
#include "winuser_params.h"

namespace settings_service_test {

namespace {

using SettingsService::Prefsync;

// What the host's callback saw: (stage, value) and, for stage 5, the array's entries.
struct HostView {
    std::vector<std::pair<int, int64_t>> stages;
    std::vector<std::pair<std::wstring, int64_t>> results;
};
HostView g_host;

void HostCallback(int stage, int64_t value) {
    g_host.stages.emplace_back(stage, stage == SETTING_STAGE_RESULTS ? 0 : value);
    if (stage == SETTING_STAGE_RESULT_COUNT)
        g_host.results.clear();
    if (stage == SETTING_STAGE_RESULTS) {
        auto* pairs = reinterpret_cast<SettingResultPair*>(static_cast<intptr_t>(value));
        size_t count = static_cast<size_t>(g_host.stages[g_host.stages.size() - 2].second);
        for (size_t i = 0; i < count; ++i)
            g_host.results.emplace_back(pairs[i].settingName, pairs[i].resultType);
        delete[] pairs; // the host owns the array
    }
}

bool Logged(const std::wstring& text) {
    for (const auto& line : platform::testing::Captured("logger"))
        if (line.text.find(text) != std::wstring::npos)
            return true;
    return false;
}

std::vector<std::string> Elements(const std::string& xml) {
    QrXMLDocument document;
    std::vector<std::string> names;
    if (document.Parse(xml) != 0)
        return names;
    for (QrXmlElement e = document.FirstNode("settings").FirstNode(""); !e.IsElementNull();
         e = e.NextSiblingElement(""))
        names.push_back(e.Name());
    return names;
}

void Collect(std::vector<std::wstring> names) {
    std::vector<wchar_t*> pointers;
    for (auto& n : names)
        pointers.push_back(n.data());
    GetSystemSettings(pointers.data(), static_cast<int>(pointers.size()));
}

int NewTask() {
    DataBaseManager* database = DataBaseManager::GetInstance();
    unsigned char session[16] = {};
    database->InsertOneTask(1, session, 0);
    return database->GetMaxTaskID();
}

std::vector<std::pair<std::u16string, int>> Rows(int taskID) {
    std::vector<SettingInfoPariNode> nodes(8);
    int count = QuerySettingNumByID(taskID);
    QuerySettingInfoByID(nodes.data(), taskID, count);
    std::vector<std::pair<std::u16string, int>> rows;
    for (int i = 0; i < count; ++i)
        rows.emplace_back(nodes[i].settingName, nodes[i].resultType);
    return rows;
}

TaskInfoNode Task(int taskID) {
    std::vector<TaskInfoNode> nodes(16);
    int n = DataBaseManager::GetInstance()->GetAllTaskInfo(nodes.data(), 16);
    for (int i = 0; i < n; ++i)
        if (nodes[i].taskId == taskID)
            return nodes[i];
    return TaskInfoNode{};
}

class Service : public ::testing::Test {
  protected:
    void SetUp() override {
        DataBaseManager::GetInstance()->InitInstance();
        g_host = HostView();
        RegisterSettingMigrationCallback(&HostCallback);
        // No exchange: the transfer engine registered nothing.
        SettingsService::RegistOldSendTlv(nullptr);
        SettingsService::RegistOldRecvTlv(nullptr);
        SettingsService::RegistNewSendTlv(nullptr);
        SettingsService::RegistNewRecvTlv(nullptr);
        platform::testing::ClearCaptured("logger");
        platform::testing::ClearTelemetry();
    }
    void TearDown() override {
        Prefsync::GetInstance().Forget();
        RegisterSettingMigrationCallback(nullptr);
    }
};

TEST_F(Service, CollectionKeepsOneObjectPerNameAndSkipsUnknownNames) {
    auto& service = Prefsync::GetInstance();
    Collect({L"mouse", L"Mouse", L"keyboard", L"mouse", L"printer"});
    // Names are exact: "Mouse" and "printer" have no creator.
    EXPECT_TRUE(Logged(L"no such setting, name:Mouse"));
    EXPECT_TRUE(Logged(L"no such setting, name:printer"));
    EXPECT_EQ(Elements(service.settingAttribute), (std::vector<std::string>{"mouse", "keyboard", "mouse"}));
    ASSERT_EQ(service.selectedSettings.size(), 2u);
    EXPECT_TRUE(service.settingFilesMap.empty());

    int task = NewTask();
    SettingsService::InsertSettingInfo(task);
    EXPECT_EQ(Rows(task), (std::vector<std::pair<std::u16string, int>>{{u"keyboard", 0}, {u"mouse", 0}}));

    // An empty list, a null array or a count below 1 changes nothing.
    std::string xml = service.settingAttribute;
    service.GetSystemSettings({});
    EXPECT_TRUE(Logged(L"selectedSettings is empty"));
    GetSystemSettings(nullptr, 2);
    wchar_t* one[] = {const_cast<wchar_t*>(L"power_plan")};
    GetSystemSettings(one, 0);
    EXPECT_TRUE(Logged(L"selectedSettings is nullptr (SettingsService::GetSystemSettings)"));
    EXPECT_EQ(service.settingAttribute, xml);
    EXPECT_EQ(service.selectedSettings.size(), 2u);

    // A second registration of a name keeps the first creator.
    service.settingFactory.RegisterKey(L"mouse", [] { return nullptr; });
    EXPECT_TRUE(Logged(L"Already exist this key: mouse"));
    std::unique_ptr<Model::Setting::SettingBase> made(service.settingFactory.CreateInstance(L"mouse"));
    EXPECT_NE(made, nullptr);
}

TEST_F(Service, CancelBeforeTheExchangeRecordsFiveAndOnlyTheResultStages) {
    // A mouse speed that cannot be read: that setting holds 4, and a cancel still raises it to 5.
    platform::testing::FailNext("SystemParametersInfoW", ERROR_ACCESS_DENIED);
    Collect({L"mouse", L"power_plan"});
    int task = NewTask();
    SettingsService::InsertSettingInfo(task);
    EXPECT_EQ(Rows(task), (std::vector<std::pair<std::u16string, int>>{{u"mouse", 4}, {u"power_plan", 0}}));

    SendSetting(true);
    EXPECT_EQ(g_host.stages, (std::vector<std::pair<int, int64_t>>{{6, 2}, {5, 0}}));
    EXPECT_EQ(g_host.results,
              (std::vector<std::pair<std::wstring, int64_t>>{{L"mouse", 5}, {L"power_plan", 5}}));
    EXPECT_EQ(Rows(task), (std::vector<std::pair<std::u16string, int>>{{u"mouse", 5}, {u"power_plan", 5}}));
    EXPECT_EQ(Task(task).transferSettingNums, 2);
    EXPECT_EQ(Task(task).transferSucSettingNums, 0);
    // The migration is forgotten.
    EXPECT_TRUE(Prefsync::GetInstance().selectedSettings.empty());
    EXPECT_TRUE(Prefsync::GetInstance().settingAttribute.empty());
}

TEST_F(Service, NoSelectionStillClosesTheTaskAndHandsTheHostAnEmptyArray) {
    int task = NewTask();
    SettingsService::InsertSettingInfo(task);
    SendSetting(false); // no exchange functions registered: nothing is sent
    EXPECT_EQ(g_host.stages, (std::vector<std::pair<int, int64_t>>{{6, 0}, {5, 0}}));
    EXPECT_TRUE(g_host.results.empty());
    EXPECT_EQ(Task(task).transferSettingNums, 0);
    EXPECT_EQ(Task(task).transferSucSettingNums, 0);
    EXPECT_TRUE(Logged(L"sendTlv is nullptr"));
}

// A run whose task was never recorded (it stopped first) has no task to write its results to: they go
// to the host alone, never to another run's task.
TEST_F(Service, ResultsWithoutARunTaskAreWrittenToNoTask) {
    Collect({L"keyboard"});
    const int other = NewTask();
    SendSetting(true);
    EXPECT_EQ(g_host.results, (std::vector<std::pair<std::wstring, int64_t>>{{L"keyboard", 5}}));
    EXPECT_EQ(Task(other).transferSettingNums, 0);
    EXPECT_TRUE(Rows(other).empty());
}

TEST_F(Service, ResultsOnlyRise) {
    auto& service = Prefsync::GetInstance();
    platform::testing::FailNext("SystemParametersInfoW", ERROR_ACCESS_DENIED);
    Collect({L"mouse", L"keyboard", L"power_plan"});
    service.SetAllResultType(Model::Setting::SETTING_RESULT_TRANSFERRING);
    // The new PC reports 2 for the mouse (held at 4), 3 for the keyboard, nothing for the power
    // plan, and a setting the old PC never selected.
    service.UpdateSettingResults({{L"mouse", 2}, {L"keyboard", 3}, {L"wallpaper", 2}});
    EXPECT_EQ(service.GetSettingResults(),
              (std::map<std::wstring, int>{{L"keyboard", 3}, {L"mouse", 4}, {L"power_plan", 1}}));
    service.SetAllResultType(Model::Setting::SETTING_RESULT_CANCELED);
    EXPECT_EQ(service.GetSettingResults(),
              (std::map<std::wstring, int>{{L"keyboard", 5}, {L"mouse", 5}, {L"power_plan", 5}}));
}

TEST_F(Service, ApplyingAReceivedXmlReportsEachAppliedSetting) {
    auto& service = Prefsync::GetInstance();
    service.SetSettingAttribute("<?xml version=\"1.0\"?><settings><printer duplex=\"1\"/>"
                                "<mouse scroll_lines=\"7\"/></settings>");
    SetSystemSettings();
    EXPECT_TRUE(Logged(L"CreateInstance failed, tagName=printer"));
    EXPECT_TRUE(Logged(L"set result : 1"));
    int lines = 0;
    EXPECT_TRUE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0));
    EXPECT_EQ(lines, 7);
    EXPECT_EQ(service.GetSettingResults(), (std::map<std::wstring, int>{{L"mouse", 2}}));
    service.NotifySettingResults();
    service.ReportSettingResults();
    EXPECT_EQ(g_host.results, (std::vector<std::pair<std::wstring, int64_t>>{{L"mouse", 2}}));
    auto events = platform::testing::WaitForTelemetryEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, SETTING_RESULT_EVENT_ID);
    EXPECT_EQ(events[0].Keys(), (std::vector<std::string>{"SETTING_NAME", "RESULT"}));
    EXPECT_EQ(events[0].Find("SETTING_NAME")->text, "mouse");
    EXPECT_EQ(events[0].Find("RESULT")->intValue, 2);
}

TEST_F(Service, EachKindOfSettingIsAppliedOnceWhateverTheXmlRepeats) {
    auto& service = Prefsync::GetInstance();
    std::string xml = "<settings><mouse scroll_lines=\"7\"/><keyboard/>";
    for (int i = 0; i < 1000; ++i)
        xml += "<mouse scroll_lines=\"4\"/>";
    xml += "<keyboard/></settings>";
    service.SetSettingAttribute(xml);
    SetSystemSettings();
    size_t applied = 0, skipped = 0;
    for (const auto& line : platform::testing::Captured("logger")) {
        applied += line.text.find(L"set result : ") != std::wstring::npos;
        if (line.text.find(L"duplicate setting skipped, tagName=") != std::wstring::npos) {
            ++skipped;
            EXPECT_EQ(line.level, 4);
        }
    }
    EXPECT_EQ(applied, 2u); // the first mouse and the first keyboard
    EXPECT_EQ(skipped, 1001u);
    int lines = 0;
    EXPECT_TRUE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0));
    EXPECT_EQ(lines, 7);
    EXPECT_EQ(service.GetSettingResults(), (std::map<std::wstring, int>{{L"keyboard", 2}, {L"mouse", 2}}));
}

TEST_F(Service, OneTelemetryEventPerSettingEachWithItsOwnFields) {
    auto& service = Prefsync::GetInstance();
    service.SetSettingAttribute("<settings><mouse/><keyboard/></settings>");
    SetSystemSettings();
    service.ReportSettingResults();
    auto events = platform::testing::WaitForTelemetryEvents(2);
    ASSERT_EQ(events.size(), 2u);
    std::vector<std::string> names;
    for (const auto& e : events) {
        EXPECT_EQ(e.id, SETTING_RESULT_EVENT_ID);
        EXPECT_EQ(e.members.size(), 2u);
        names.push_back(e.Find("SETTING_NAME")->text);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"keyboard", "mouse"}));
}

TEST_F(Service, MalformedOrMissingXmlAppliesNothing) {
    auto& service = Prefsync::GetInstance();
    int before = 0;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &before, 0));
    for (const char* xml : {"", "<settings><mouse", "<other><mouse scroll_lines=\"9\"/></other>"}) {
        SCOPED_TRACE(xml);
        service.SetSettingAttribute(xml);
        SetSystemSettings();
        EXPECT_TRUE(service.selectedSettings.empty());
    }
    service.NotifySettingResults();
    service.ReportSettingResults();
    EXPECT_EQ(g_host.stages, (std::vector<std::pair<int, int64_t>>{{6, 0}, {5, 0}}));
    EXPECT_TRUE(platform::testing::TelemetryEvents().empty());
    int lines = 0;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    EXPECT_EQ(lines, before);
}

// The run's task is the one the engine names, never the newest row: another run may have recorded a
// task since (an older task resumed while a newer one exists, or a second run of this PC).
TEST_F(Service, TheRunsOwnTaskIsRestoredAndGetsTheResultsWhateverTaskIsNewer) {
    Collect({L"keyboard", L"power_plan"});
    const int resumed = NewTask();
    SettingsService::InsertSettingInfo(resumed);
    Prefsync::GetInstance().Forget();
    Collect({L"mouse"});
    const int newer = NewTask();
    SettingsService::InsertSettingInfo(newer);
    Prefsync::GetInstance().Forget();
    ASSERT_GT(newer, resumed);

    SettingsService::RecoverySettingSelected(resumed);
    EXPECT_EQ(Prefsync::GetInstance().GetSettingResults(),
              (std::map<std::wstring, int>{{L"keyboard", 0}, {L"power_plan", 0}}));
    EXPECT_EQ(Elements(Prefsync::GetInstance().settingAttribute),
              (std::vector<std::string>{"keyboard", "power_plan"}));

    // A third task recorded while the exchange runs changes nothing either.
    const int third = NewTask();
    SendSetting(true);
    EXPECT_EQ(Rows(resumed),
              (std::vector<std::pair<std::u16string, int>>{{u"keyboard", 5}, {u"power_plan", 5}}));
    EXPECT_EQ(Task(resumed).transferSettingNums, 2);
    EXPECT_EQ(Rows(newer), (std::vector<std::pair<std::u16string, int>>{{u"mouse", 0}}));
    EXPECT_EQ(Task(newer).transferSettingNums, 0);
    EXPECT_EQ(Task(third).transferSettingNums, 0);
}

// The old PC hears from the new PC which of the task's settings an earlier run applied there: those are
// recorded applied at once, leave the XML for settled elements, and keep their result whatever the run's
// end; a name the task did not select changes nothing.
TEST_F(Service, SettingsTheNewPcAppliedBeforeAreRecordedAppliedAndSentAsSettled) {
    Collect({L"mouse", L"keyboard", L"power_plan"});
    const int task = NewTask();
    SettingsService::InsertSettingInfo(task);
    auto& service = Prefsync::GetInstance();
    service.TakeAppliedOnNewPc({L"mouse", L"power_plan", L"wallpaper"});
    EXPECT_EQ(service.GetSettingResults(), (std::map<std::wstring, int>{{L"keyboard", 0}}));
    EXPECT_EQ(Elements(service.settingAttribute),
              (std::vector<std::string>{"keyboard", "settled", "settled"}));
    auto rows = [&] {
        std::map<std::u16string, int> byName;
        for (const auto& [name, result] : Rows(task))
            byName[name] = result;
        return byName;
    };
    EXPECT_EQ(rows(), (std::map<std::u16string, int>{{u"keyboard", 0}, {u"mouse", 2}, {u"power_plan", 2}}));
    SendSetting(true);
    EXPECT_EQ(rows(), (std::map<std::u16string, int>{{u"keyboard", 5}, {u"mouse", 2}, {u"power_plan", 2}}));
    EXPECT_EQ(Task(task).transferSettingNums, 3);
    EXPECT_EQ(Task(task).transferSucSettingNums, 2);
}

// The new PC records each setting it applies in its ledger, by migration: a run that resumes the
// migration applies none of those again and answers them applied; a new migration of the same old PC
// applies them.
TEST_F(Service, TheNewPcAppliesASettingOncePerMigration) {
    auto& service = Prefsync::GetInstance();
    const std::wstring ledger = L"C:\\ServiceLedger.db";
    // A ledger an earlier run of this case left in the process's machine would hold its migrations.
    for (const wchar_t* suffix : {L"", L"-wal", L"-shm", L"-journal"})
        DeleteFileW((ledger + suffix).c_str());
    const std::string oldPc(16, 'P'), first(16, '1'), resumed(16, '2'), fresh(16, '3');
    auto apply = [&](int lines) {
        service.SetSettingAttribute("<settings><mouse scroll_lines=\"" + std::to_string(lines) +
                                    "\"/></settings>");
        SetSystemSettings();
        int now = 0;
        EXPECT_TRUE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &now, 0));
        const auto results = service.GetSettingResults();
        service.Forget();
        EXPECT_EQ(results, (std::map<std::wstring, int>{{L"mouse", 2}}));
        return now;
    };
    EXPECT_TRUE(service.BeginMigration(ledger, oldPc, first, {}).empty());
    EXPECT_EQ(apply(7), 7);
    EXPECT_EQ(service.BeginMigration(ledger, oldPc, resumed, {first}), (std::vector<std::wstring>{L"mouse"}));
    EXPECT_EQ(apply(9), 7);
    EXPECT_TRUE(service.BeginMigration(ledger, oldPc, fresh, {}).empty());
    EXPECT_EQ(apply(9), 9);
}

// The one table of the kinds: the service makes a model for each of its names and for nothing else,
// and names are exact.
TEST(SettingKinds, TheServiceMakesEveryKindOfTheTableAndNoOther) {
    const std::vector<std::wstring>& kinds = SettingsService::SettingKinds();
    EXPECT_EQ(kinds, (std::vector<std::wstring>{L"wallpaper", L"mouse", L"keyboard", L"power_plan",
                                                L"wlan_settings"}));
    auto& factory = Prefsync::GetInstance().settingFactory;
    EXPECT_EQ(factory.creators.size(), kinds.size());
    for (const auto& name : kinds) {
        SCOPED_TRACE(platform::WideToUtf8(name));
        EXPECT_TRUE(SettingsService::IsSettingKind(name));
        std::unique_ptr<Model::Setting::SettingBase> made(factory.CreateInstance(name));
        EXPECT_NE(made, nullptr);
    }
    for (const wchar_t* other : {L"", L"Mouse", L"printer", L"wallpaper "})
        EXPECT_FALSE(SettingsService::IsSettingKind(other)) << platform::WideToUtf8(other);
}

TEST(FormatLocalTime, FourteenDigitsOrNothing) {
    EXPECT_EQ(FormatLocalTime(-1), "");
    std::string text = FormatLocalTime(1700000000);
    EXPECT_EQ(text.size(), 14u);
    EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos);
}

TEST(Callbacks, NothingIsCalledThatWasNeverRegistered) {
    // The host registered nothing, the engine nothing: the exports run without calling through null.
    RegisterSettingMigrationCallback(nullptr);
    SettingsService::RegistOldSendTlv(nullptr);
    SettingsService::RegistOldRecvTlv(nullptr);
    SettingsService::RegistReConnectSocketSync(nullptr);
    SettingsService::RegistSocketTimeOut(nullptr);
    SettingsService::RegistNewSendTlv(nullptr);
    SettingsService::RegistNewRecvTlv(nullptr);
    SettingsService::RegistReAcceptSocketSync(nullptr);
    Collect({L"keyboard"});
    SendSetting(false);
    SettingsService::RecvSetting();
    EXPECT_TRUE(Prefsync::GetInstance().selectedSettings.empty());
}

} // namespace

} // namespace settings_service_test
