// Application migration between two PCs: two processes, each on a machine of its own, one air, the
// control channel between them over real TCP. This process is the new PC, with the application server
// (the HTTPS test kit's) that offers the stand-in installer; the old PC is this program run again.
// The control channel's application messages reach AppManager through handlers registered here in the
// way the transfer engine registers its own.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppDownLoadMgr.h"
#include "AppListExports.h"
#include "AppManager.h"
#include "AppQueryMgr.h"
#include "AppsTestSupport.h"
#include "ControlChannelManager.h"
#include "DataBaseManager.h"
#include "TlvFrame.h"
#include "child_process.h"
#include "https_test_server.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/launcher.h"
#include "platform/paths.h"
#include "scoped_air.h"
#include "telemetry_reader.h"

namespace air = platform::air;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::ScriptedReply;
using platform::testing::TestHttpServer;
using View = platform::testing::MachineBuilder::UninstallView;

namespace {

const char* HOSTED = "192.168.137.1";
const char* STATION = "192.168.137.30";
const std::wstring kFolder = L"C:\\ProgramData\\Vaved\\Relocra";
const char16_t* kNames[] = {u"Already There", u"Second App", u"Third App"};

std::string AllowList(const std::string& server) {
    std::string urls = server.empty() ? std::string()
                                      : "<tessary_url_list><url urlName=\"appServeraddr\" urlAddr=\"" +
                                            server + "\"/></tessary_url_list>";
    return "<config><pc_app_allow_migration_list><app appName=\"Already There\" installCmd=\"/S\"/>"
           "<app appName=\"Second App\" installCmd=\"/S\"/><app appName=\"Third App\" installCmd=\"/S\"/>"
           "</pc_app_allow_migration_list>" +
           urls + "<app_post_parameter value=\"a=1\"/></config>";
}

// What the host's callback saw on this PC.
struct Seen {
    std::mutex mutex;
    std::vector<uint64_t> kinds;
    std::vector<AppDownloadProgress> progress;
    std::vector<std::map<std::u16string, int32_t>> results;
    size_t Count(uint64_t kind) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count(kinds.begin(), kinds.end(), kind));
    }
};
Seen g_seen;

void HostCallback(uint64_t kind, void* data) {
    // The kind-5 array has one record per application of the status list.
    size_t count = kind == 5 ? AppManager::GetInstance()->GetAppStatusList().records.size() : 0;
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.kinds.push_back(kind);
    if (kind == 7)
        g_seen.progress.push_back(*static_cast<AppDownloadProgress*>(data));
    if (kind == 5) {
        auto* records = static_cast<DownloadAppStatusStruct*>(data);
        std::map<std::u16string, int32_t> byName;
        for (size_t i = 0; i < count; ++i)
            byName[records[i].appName] = records[i].downLoadStatus;
        g_seen.results.push_back(byName);
    }
}

// ---- The transfer engine's part, as it registers it ----

// New PC: the install list starts the install worker on a thread of its own.
void OnInstallAppInfo(const char* data, unsigned int length) {
    std::string json(data ? data : "", data ? length : 0);
    std::unordered_map<std::wstring, AppMetaData> apps;
    if (!AppManager::ParseInstallAppInfo(json, apps))
        return;
    AppManager::GetInstance()->UpdateAppList(apps);
    AppManager::GetInstance()->SignalInstallEvent();
    std::thread([] { AppManager::GetInstance()->InstallAppsThread(); }).detach();
}

// Old PC: progress and results from the new PC.
void OnDownloadProgressMessage(const char* data, unsigned int length) {
    AppManager::GetInstance()->NotifyClientMigrationStartDownloadApp(std::string(data ? data : "", length));
}
void OnMigrationResult(const char* data, unsigned int length) {
    AppManager::GetInstance()->NotifyClientMigrationAppResult(std::string(data ? data : "", length));
}

// The task row's application status and counts, read from the database file: "status total installed".
std::string TaskAppColumns(int32_t taskId) {
    auto file = platform::MapPath(L"C:\\ProgramData\\Vaved\\Relocra\\relocra.db");
    sqlite3* db = nullptr;
    std::string out;
    if (file && sqlite3_open_v2(file->string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        std::string sql =
            "SELECT appStatus, transferAppNums, transferSucAppNums FROM TransferTask WHERE taskID = " +
            std::to_string(taskId);
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            out = std::to_string(sqlite3_column_int(stmt, 0)) + " " +
                  std::to_string(sqlite3_column_int(stmt, 1)) + " " +
                  std::to_string(sqlite3_column_int(stmt, 2));
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    return out;
}

std::filesystem::path Flag(const std::string& name) {
    return air::Root() / name;
}

} // namespace

class AppMigrationE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
        platform::clock::SetScale(0.1);
        apps_test::WriteAllowList(newPc_, AllowList(server_.Origin() + "/query"));
        {
            std::lock_guard<std::mutex> lock(g_seen.mutex);
            g_seen.kinds.clear();
            g_seen.progress.clear();
            g_seen.results.clear();
        }
        platform::testing::ClearTelemetry();
        platform::testing::ClearCaptured("logger");
        AppManager::GetInstance()->PrepareReceiveSession();
        RegisterAppMigrationCallback(&HostCallback);
        ASSERT_TRUE(InitControlChannelServer());
        ASSERT_TRUE(RegisterServerProcessFunction(MSG_INSTALL_APP_INFO, &OnInstallAppInfo));
    }
    void TearDown() override {
        UnInitControlChannelServer();
        RegisterAppMigrationCallback(nullptr);
        AppManager::GetInstance()->UpdateAppList({});
        AppDownLoadMgr::GetInstance().SetCancel(false);
        platform::clock::SetScale(1.0);
        std::error_code ec;
        std::filesystem::remove_all(oldPc_, ec);
    }
    std::future<int> StartOldPc(const std::string& scenario) {
        return std::async(std::launch::async, [this, scenario] {
            return platform::testing::RunSelf("AppMigrationE2EPeer.OldPc",
                                              {{"RELOCRA_APPS_PEER", scenario},
                                               {"RELOCRA_MACHINE", oldPc_.string()},
                                               {"RELOCRA_AIR", air::Root().string()}},
                                              &output_);
        });
    }

    platform::testing::ScopedAir air_;
    ScopedMachine newPc_{MachineBuilder().ComputerName(L"NEW-PC").WithoutConfig().UninstallEntry(
        View::Machine64, L"{AT}", L"Already There")};
    std::filesystem::path oldPc_ = MachineBuilder()
                                       .ComputerName(L"OLD-PC")
                                       .WithoutConfig()
                                       .UninstallEntry(View::Machine64, L"{AT}", L"Already There")
                                       .UninstallEntry(View::Machine32, L"{SA}", L"Second App")
                                       .UninstallEntry(View::User, L"ThirdApp", L"Third App")
                                       .Build();
    TestHttpServer server_;
    std::string output_;
};

// Three selected applications: one already on the new PC, one its installer installs, one whose server
// stops answering. The worker waits after the lost server; the host continues once it is back.
TEST_F(AppMigrationE2E, SelectedApplicationsAreInstalledOnTheNewPcAndTheOldPcGetsTheResultOnce) {
    const std::string installer = apps_test::FakeInstallerBytes();
    ASSERT_FALSE(installer.empty());
    server_.Script("/setup.exe", ScriptedReply::Ok(installer));
    ScriptedReply silent;
    silent.resetAfter = 0;
    server_.Script("/query", silent);
    server_.ScriptOnce("/query", apps_test::InstallerOffer(installer, server_.Origin()));
    // An installer left from before on the new PC goes with the others.
    platform::testing::WriteBytes(newPc_.Map(kFolder + L"\\Left Over.exe"), "MZ");

    auto oldPc = StartOldPc("three");
    ASSERT_TRUE(apps_test::Eventually([] { return g_seen.Count(6) == 1; }));
    // The pass has stopped at the application without an answer; the worker waits for the host.
    ASSERT_TRUE(apps_test::Eventually([&] {
        auto s = apps_test::StatusesByName();
        return std::count_if(s.begin(), s.end(), [](auto& e) { return e.second == 3; }) == 1;
    }));
    auto firstPass = apps_test::StatusesByName();
    ASSERT_EQ(firstPass.size(), 3u);
    const std::u16string lost =
        std::find_if(firstPass.begin(), firstPass.end(), [](auto& e) { return e.second == 3; })->first;
    const std::u16string done = lost == u"Second App" ? u"Third App" : u"Second App";
    EXPECT_EQ(firstPass[done], 0);
    ASSERT_TRUE(apps_test::Eventually(
        [&] { return AppQueryMgr::GetInstance().SearchInstallApp(std::wstring(done.begin(), done.end())); }));
    EXPECT_FALSE(AppManager::GetInstance()->IsInstallFinished());
    EXPECT_EQ(g_seen.Count(5), 0u);

    // The server is back and the host continues.
    server_.Script("/query", apps_test::InstallerOffer(installer, server_.Origin()));
    AppManager::GetInstance()->ContinueInstallFailedApp();
    ASSERT_TRUE(apps_test::Eventually(
        [] { return AppManager::GetInstance()->IsInstallFinished() && g_seen.Count(5) == 1; }));
    const std::map<std::u16string, int32_t> allInstalled = {
        {u"Already There", 0}, {u"Second App", 0}, {u"Third App", 0}};
    EXPECT_EQ(apps_test::StatusesByName(), allInstalled);
    for (const char16_t* name : kNames)
        EXPECT_TRUE(apps_test::Eventually([&] {
            std::u16string text(name);
            return AppQueryMgr::GetInstance().SearchInstallApp(std::wstring(text.begin(), text.end()));
        }));
    // The host ends the migration although the worker already has: the old PC takes no second result.
    AppManager::GetInstance()->FinishMigrationApp();
    platform::testing::WriteBytes(Flag("second-result-sent"), "");

    ASSERT_EQ(oldPc.get(), 0) << output_;
    EXPECT_NE(output_.find("[  PASSED  ] 1 test"), std::string::npos) << output_;

    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        EXPECT_EQ(std::count(g_seen.kinds.begin(), g_seen.kinds.end(), 6u), 1);
        ASSERT_GE(g_seen.results.size(), 1u);
        EXPECT_EQ(g_seen.results[0], allInstalled);
        EXPECT_TRUE(std::any_of(g_seen.progress.begin(), g_seen.progress.end(),
                                [](const AppDownloadProgress& p) { return p.downLoadTotalCount == 3; }));
    }
    // Two installers were fetched and really run; none is left, nor the older one.
    auto launches = platform::RecordedLaunches();
    ASSERT_EQ(launches.size(), 2u);
    for (const auto& launch : launches)
        EXPECT_TRUE(launch.real);
    for (const wchar_t* file : {L"\\Second App.exe", L"\\Third App.exe", L"\\Left Over.exe"})
        EXPECT_FALSE(std::filesystem::exists(newPc_.Map(kFolder + file)));

    auto events = platform::testing::WaitForTelemetryEvents(4);
    std::multiset<std::string> names;
    int outcomes = 0;
    for (const auto& event : events) {
        if (event.id == 992612401 && event.Find("SUCCESS_NUM")) {
            ++outcomes;
            EXPECT_EQ(event.Find("SUCCESS_NUM")->intValue, 3);
            ASSERT_NE(event.Find("APP_SIZE"), nullptr);
            EXPECT_EQ(event.Find("APP_SIZE")->intValue, 3);
        } else if (event.id == 992612408 && event.Find("APP_NAME")) {
            names.insert(event.Find("APP_NAME")->text);
        }
    }
    EXPECT_EQ(outcomes, 1);
    EXPECT_EQ(names, (std::multiset<std::string>{"Already There", "Second App", "Third App"}));
}

// Nothing selected: the old PC sends "null" and does not wait; the new PC starts nothing.
TEST_F(AppMigrationE2E, NothingSelectedSendsNullAndNobodyWaits) {
    auto oldPc = StartOldPc("none");
    ASSERT_EQ(oldPc.get(), 0) << output_;
    EXPECT_NE(output_.find("[  PASSED  ] 1 test"), std::string::npos) << output_;
    EXPECT_TRUE(apps_test::Eventually(
        [] { return apps_test::Logged(L"jsonString can not find install_app_info_key."); }));
    EXPECT_TRUE(AppManager::GetInstance()->GetAppStatusList().records.empty());
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(platform::RecordedLaunches().empty());
    EXPECT_EQ(g_seen.Count(5), 0u);
}

// The old PC's side, run only as the other process of the tests above.
TEST(AppMigrationE2EPeer, OldPc) {
    const char* scenarioText = std::getenv("RELOCRA_APPS_PEER");
    if (!platform::testing::RunsAsChild() || !scenarioText)
        GTEST_SKIP() << "runs as the old PC of AppMigrationE2E";
    const std::string scenario = scenarioText;
    ASSERT_EQ(air::AddAddress(*air::FromText(STATION)), 0);
    platform::clock::SetScale(0.1);
    auto allowList = platform::MapPath(platform::Machine::Current().InstallDir() +
                                       L"\\config\\qr_pc_app_migration_config.xml");
    ASSERT_TRUE(allowList);
    platform::testing::WriteBytes(*allowList, AllowList(""));
    auto planted = platform::MapPath(kFolder + L"\\Old Setup.exe");
    platform::testing::WriteBytes(*planted, "MZ");

    bool connected = false;
    for (int i = 0; i < 100 && !connected; ++i) {
        connected = InitControlChannelClient();
        if (!connected)
            UnInitControlChannelClient();
    }
    ASSERT_TRUE(connected);
    ASSERT_TRUE(RegisterClientProcessFunction(MSG_APP_DOWNLOAD_PROGRESS, &OnDownloadProgressMessage));
    ASSERT_TRUE(RegisterClientProcessFunction(MSG_APP_MIGRATION_RESULT, &OnMigrationResult));
    RegisterAppMigrationCallback(&HostCallback);

    InitAppList();
    ASSERT_EQ(AppManager::GetInstance()->GetAppList().size(), 3u);
    std::vector<AppSelectData> selection;
    for (const char16_t* name : kNames)
        selection.push_back(AppSelectData{name, scenario == "three" ? 1 : 0});
    GetAppSelectData(static_cast<int>(selection.size()), selection.data());

    DataBaseManager* db = DataBaseManager::GetInstance();
    const unsigned char session[16] = {1};
    db->InsertOneTask(0, session, AppManager::GetInstance()->GetAppSelectedNum());
    int32_t taskId = db->GetMaxTaskID();
    AppManager::GetInstance()->InsertAppInfo(taskId);

    // The send thread's end: the list goes out and the thread waits for the new PC's results.
    AppManager* manager = AppManager::GetInstance();
    manager->PrepareAppTransferWait();
    auto waited = std::async(std::launch::async, [manager] {
        manager->SendInstallAppInfo();
        manager->WaitAppTransferFinish();
    });
    if (waited.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
        manager->EndAppTransferWait();
        FAIL() << "the results never came";
    }
    waited.get();

    if (scenario == "none") {
        EXPECT_TRUE(apps_test::Logged(L"Client Start send apps, total app count: 0"));
        EXPECT_EQ(g_seen.Count(5), 0u);
        UnInitControlChannelClient();
        return;
    }

    const std::map<std::u16string, int32_t> allInstalled = {
        {u"Already There", 0}, {u"Second App", 0}, {u"Third App", 0}};
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        ASSERT_EQ(g_seen.results.size(), 1u);
        EXPECT_EQ(g_seen.results[0], allInstalled);
        EXPECT_TRUE(std::any_of(g_seen.progress.begin(), g_seen.progress.end(),
                                [](const AppDownloadProgress& p) { return p.downLoadTotalCount == 3; }));
    }
    EXPECT_EQ(TaskAppColumns(taskId), "1 3 3");
    EXPECT_FALSE(std::filesystem::exists(*planted));

    // The new PC's host ends the migration as well: its second result is not taken.
    ASSERT_TRUE(apps_test::Eventually([] { return std::filesystem::exists(Flag("second-result-sent")); }));
    EXPECT_TRUE(
        apps_test::Eventually([] { return apps_test::Logged(L"Has notify client finish download"); }));
    EXPECT_EQ(g_seen.Count(5), 1u);
    UnInitControlChannelClient();
}
