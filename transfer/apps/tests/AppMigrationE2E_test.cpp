// Application migration between two PCs: two processes, each on a machine of its own, one air, the
// control and file channels between them over real TCP. This process is the new PC's host, with the
// application server (the HTTPS test kit's) that offers the stand-in installer; the old PC's host is
// this program run again. Both go through the engine's exports as the host program does: the new PC
// listens and receives (IntSocket, StartRecvFiles), the old PC connects, builds its tree with nothing
// but the applications selected and sends (IntSendSocket, InitControlChannel, Init, StartSendFiles),
// so the old PC's send thread sends the install list and waits for the new PC's results.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppDownLoadMgr.h"
#include "AppListExports.h"
#include "AppManager.h"
#include "AppQueryMgr.h"
#include "AppsTestSupport.h"
#include "CargolineClient.h"
#include "CargolineExports.h"
#include "CargolineServer.h"
#include "ControlChannelManager.h"
#include "ControlMessages.h"
#include "DataBaseManager.h"
#include "PairDevicesManager.h"
#include "EngineMessages.h"
#include "OriginWifi.h"
#include "StreamTestKit.h"
#include "TreeExports.h"
#include "child_process.h"
#include "https_test_server.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/launcher.h"
#include "platform/paths.h"
#include "scoped_air.h"
#include "telemetry_reader.h"
#include "wlanapi.h"

namespace app_migration_e2e_test {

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

// A new PC's host that ends the run (channels and session) the moment it hears of the results.
std::atomic<bool> g_endOnResults{false};

void HostCallback(uint64_t kind, void* data) {
    // The kind-5 array has one record per application of the status list.
    size_t count = kind == 5 ? AppManager::GetInstance()->GetAppStatusList().records.size() : 0;
    if (kind == 5 && g_endOnResults) {
        UnInitControlChannelServer();
        CargolineServer::GetInstance().DropSession();
    }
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

// The end of the run (the engine's (0, 0)) and the file result, as this PC's host hears them.
std::atomic<int> g_runEnds{0};
std::atomic<int> g_fileResults{0};
void OnRunEnd(uint64_t code, uint64_t) {
    if (code == 0)
        ++g_runEnds;
}
void OnFileResult(int64_t, int64_t, int64_t, MapFailPariNode*) {
    ++g_fileResults;
}
void NoSendProgress(const TransferStatus*) {}

// The new PC's Wi-Fi network from before the pairing, on the air and in its pair record as the
// pairing leaves it: the install list makes the new PC rejoin it before installing.
const char* kHome = "Home";

// An air has one host address, and the control channel's fixed one belongs to the new PC: its own
// machine puts "Home" on the air, standing in for the home router its Wi-Fi card joins as a station.
int PublishHome() {
    air::NetworkSettings settings;
    settings.ssid = kHome;
    settings.passphrase = stream_test::kOriginKey;
    return air::Publish(settings);
}

bool JoinedHome() {
    auto link = air::CurrentLink();
    return link && link->network.ssid == kHome;
}

// The task row's application status and counts, read from the database file: "status total installed",
// and " open" after them while the task is not closed (read it so only once the run has ended).
std::string TaskAppColumns(int32_t taskId) {
    auto file = platform::MapPath(L"C:\\ProgramData\\Vaved\\Relocra\\relocra.db");
    sqlite3* db = nullptr;
    std::string out;
    if (file && sqlite3_open_v2(file->string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        std::string sql = "SELECT appStatus, transferAppNums, transferSucAppNums, status = 1 FROM "
                          "TransferTask WHERE taskID = " +
                          std::to_string(taskId);
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            out = std::to_string(sqlite3_column_int(stmt, 0)) + " " +
                  std::to_string(sqlite3_column_int(stmt, 1)) + " " +
                  std::to_string(sqlite3_column_int(stmt, 2)) + (sqlite3_column_int(stmt, 3) ? "" : " open");
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    return out;
}

// The task's application rows as the old PC's host reads them: name and download status.
std::map<std::string, int> TaskAppRows(int32_t taskId) {
    auto file = platform::MapPath(L"C:\\ProgramData\\Vaved\\Relocra\\relocra.db");
    sqlite3* db = nullptr;
    std::map<std::string, int> rows;
    if (file && sqlite3_open_v2(file->string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        std::string sql =
            "SELECT appName, downStatusIndex FROM TransferAppInfo WHERE taskID = " + std::to_string(taskId);
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK)
            while (sqlite3_step(stmt) == SQLITE_ROW)
                rows[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))] =
                    sqlite3_column_int(stmt, 1);
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    return rows;
}

// An old PC whose control channel is slow with the download statuses (a busy machine): the result
// message waits behind them on its network thread.
void SlowDownloadStatus(const char* data, unsigned int len) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CargolineClient::ResponseClientSingleAPPDownloadStatus(data, len);
}

std::filesystem::path Flag(const std::string& name) {
    return air::Root() / name;
}

// The old PC's host paired with the new PC in its own process and in the new PC's room.
void JoinNewPcsRoom() {
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.peerIp = HOSTED; });
    DataBaseManager::GetInstance()->InitInstance();
    // Pairing leaves the control channel's client connected.
    ASSERT_TRUE(stream_test::PairControlChannelClient());
    RegisterAppMigrationCallback(&HostCallback);

    // The host's run: the file channel, the transfer's control channel and the new PC's room.
    RegisterSendFileCallback(&OnRunEnd);
    ASSERT_TRUE(IntSendSocket(nullptr, nullptr, nullptr));
    ASSERT_TRUE(stream_test::OpenTransferControlChannel());
    char* room = RecvMsgFromNewMachine("");
    ASSERT_NE(room, nullptr);
    delete[] room;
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
        g_runEnds = 0;
        g_fileResults = 0;
        AppManager::GetInstance()->PrepareReceiveSession();
        RegisterAppMigrationCallback(&HostCallback);
        // The pairing leaves the pair record, the control channel's server and its peer.
        PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.localIp = HOSTED; });
        ControlChannelManager::GetInstance().SetServerPeerAddress(STATION);
        ASSERT_TRUE(InitControlChannelServer());
        ASSERT_TRUE(cargoline::RegisterServerCallback());
        ASSERT_EQ(PublishHome(), 0);
        ASSERT_FALSE(JoinedHome());
        origin_.emplace();
    }
    void TearDown() override {
        UnInitControlChannelServer();
        origin_.reset();
        RegisterAppMigrationCallback(nullptr);
        AppManager::GetInstance()->UpdateAppList({});
        AppDownLoadMgr::GetInstance().SetCancel(false);
        platform::clock::SetScale(1.0);
    }
    // The machine made for the case goes with it, also where the case ran in another process.
    ~AppMigrationE2E() override {
        std::error_code ec;
        std::filesystem::remove_all(oldPc_, ec);
    }
    // The new PC's host once the old PC runs: listens on the file channel until the old PC connects,
    // tells it the room left here and starts the receive thread.
    void StartReceiving() {
        RegisterRecvFileCallback(&OnRunEnd);
        static std::atomic<bool> connected;
        connected = false;
        ASSERT_TRUE(IntSocket([] { connected = true; }, nullptr, nullptr, 0));
        ASSERT_TRUE(connected);
        ASSERT_TRUE(SendMsgToOldMachine("{\"C:\":1234}"));
        ASSERT_TRUE(StartRecvFiles(nullptr, 0, nullptr, &OnFileResult, nullptr));
    }
    // The application server answers the first query only; the installer it offers is served.
    void ServerAnswersOnce(const std::string& installer) {
        server_.Script("/setup.exe", ScriptedReply::Ok(installer));
        ScriptedReply silent;
        silent.resetAfter = 0;
        server_.Script("/query", silent);
        server_.ScriptOnce("/query", apps_test::InstallerOffer(installer, server_.Origin()));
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
    std::optional<stream_test::OriginWifi> origin_;
    std::string output_;
};
// The new PC's control channel server and file channel, which its process takes once, are the fixture's.
FIXTURE_IN_A_PROCESS_OF_ITS_OWN(AppMigrationE2E);

// Three selected applications: one already on the new PC, one its installer installs, one whose server
// stops answering. The worker waits after the lost server; the host continues once it is back.
TEST_F_IN_A_FRESH_PROCESS(AppMigrationE2E,
                          SelectedApplicationsAreInstalledOnTheNewPcAndTheOldPcGetsTheResultOnce) {
    const std::string installer = apps_test::FakeInstallerBytes();
    ASSERT_FALSE(installer.empty());
    ServerAnswersOnce(installer);
    // An installer left from before on the new PC goes with the others.
    platform::testing::WriteBytes(newPc_.Map(kFolder + L"\\Left Over.exe"), "MZ");

    auto oldPc = StartOldPc("three");
    ASSERT_NO_FATAL_FAILURE(StartReceiving());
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
    ::ContinueInstallFailedApp();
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
    ::FinishMigrationApp();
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

    // The receive thread ended the run once, after the file result.
    EXPECT_TRUE(apps_test::Eventually([] { return g_runEnds == 1; }));
    EXPECT_EQ(g_fileResults, 1);

    // The new PC rejoined its own Wi-Fi network before installing.
    EXPECT_TRUE(apps_test::Logged(L"WlanSetProfile success (CommonAPI::ConnectOriginWifi)"));
    EXPECT_TRUE(apps_test::Eventually(JoinedHome));

    // The run reports events of its own as well (the link speed); the application's are counted here.
    auto isAppEvent = [](const platform::testing::TelemetryEvent& e) {
        return (e.id == 992612401 && e.Find("SUCCESS_NUM")) || (e.id == 992612408 && e.Find("APP_NAME"));
    };
    std::vector<platform::testing::TelemetryEvent> events;
    EXPECT_TRUE(apps_test::Eventually([&] {
        events = platform::testing::TelemetryEvents();
        return std::count_if(events.begin(), events.end(), isAppEvent) >= 5;
    }));
    std::multiset<std::string> names;
    int starts = 0;
    int outcomes = 0;
    for (const auto& event : events) {
        if (event.id == 992612401 && event.Find("SUCCESS_NUM") && event.Find("SUCCESS_NUM")->intValue == -1) {
            ++starts;
            ASSERT_NE(event.Find("APP_SIZE"), nullptr);
            EXPECT_EQ(event.Find("APP_SIZE")->intValue, 3);
        } else if (event.id == 992612401 && event.Find("SUCCESS_NUM")) {
            ++outcomes;
            EXPECT_EQ(event.Find("SUCCESS_NUM")->intValue, 3);
            ASSERT_NE(event.Find("APP_SIZE"), nullptr);
            EXPECT_EQ(event.Find("APP_SIZE")->intValue, 3);
        } else if (event.id == 992612408 && event.Find("APP_NAME")) {
            names.insert(event.Find("APP_NAME")->text);
        }
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(outcomes, 1);
    EXPECT_EQ(names, (std::multiset<std::string>{"Already There", "Second App", "Third App"}));
}

// Nothing selected: the old PC sends "null" and does not wait; the new PC starts nothing.
TEST_F_IN_A_FRESH_PROCESS(AppMigrationE2E, NothingSelectedSendsNullAndNobodyWaits) {
    auto oldPc = StartOldPc("none");
    ASSERT_NO_FATAL_FAILURE(StartReceiving());
    ASSERT_EQ(oldPc.get(), 0) << output_;
    EXPECT_NE(output_.find("[  PASSED  ] 1 test"), std::string::npos) << output_;
    EXPECT_TRUE(apps_test::Eventually([] { return g_runEnds == 1; }));
    EXPECT_EQ(g_fileResults, 1);
    EXPECT_TRUE(apps_test::Eventually(
        [] { return apps_test::Logged(L"jsonString can not find install_app_info_key."); }));
    EXPECT_TRUE(AppManager::GetInstance()->GetAppStatusList().records.empty());
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(platform::RecordedLaunches().empty());
    EXPECT_EQ(g_seen.Count(5), 0u);
    // Nothing to install: the new PC stays off its own network.
    EXPECT_FALSE(JoinedHome());
}

// The new PC's host ends (channels and network) as soon as it has its results, as a host that closes
// at once would: the old PC, slow to read the statuses, still takes every result.
TEST_F_IN_A_FRESH_PROCESS(AppMigrationE2E, TheOldPcHasEveryResultWhenTheNewPcEndsRightAfterIt) {
    const std::string installer = apps_test::FakeInstallerBytes();
    ASSERT_FALSE(installer.empty());
    server_.Script("/setup.exe", ScriptedReply::Ok(installer));
    server_.Script("/query", apps_test::InstallerOffer(installer, server_.Origin()));
    auto oldPc = StartOldPc("slow");
    ASSERT_NO_FATAL_FAILURE(StartReceiving());
    ASSERT_TRUE(apps_test::Eventually([] { return g_seen.Count(5) == 1; }));
    UnInitControlChannelServer();
    CargolineServer::GetInstance().DropSession();
    ASSERT_EQ(oldPc.get(), 0) << output_;
    EXPECT_NE(output_.find("[  PASSED  ] 1 test"), std::string::npos) << output_;
    const std::map<std::u16string, int32_t> allInstalled = {
        {u"Already There", 0}, {u"Second App", 0}, {u"Third App", 0}};
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    ASSERT_EQ(g_seen.results.size(), 1u);
    EXPECT_EQ(g_seen.results[0], allInstalled);
}

// The server stops answering after the first application; the host, at no terminal, finishes without
// it and ends the run as soon as it hears of the results: the old PC has every result by then.
TEST_F_IN_A_FRESH_PROCESS(AppMigrationE2E, TheOldPcHasEveryResultWhenTheNewPcsHostEndsOnFinishing) {
    const std::string installer = apps_test::FakeInstallerBytes();
    ASSERT_FALSE(installer.empty());
    ServerAnswersOnce(installer);
    auto oldPc = StartOldPc("finish");
    ASSERT_NO_FATAL_FAILURE(StartReceiving());
    ASSERT_TRUE(apps_test::Eventually([] { return g_seen.Count(6) == 1; }));
    g_endOnResults = true;
    std::thread finishing([] { ::FinishMigrationApp(); });
    finishing.join();
    g_endOnResults = false;
    ASSERT_EQ(oldPc.get(), 0) << output_;
    EXPECT_NE(output_.find("[  PASSED  ] 1 test"), std::string::npos) << output_;
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    ASSERT_EQ(g_seen.results.size(), 1u);
    EXPECT_EQ(g_seen.results[0].size(), 3u);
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

    ASSERT_NO_FATAL_FAILURE(JoinNewPcsRoom());

    // The tree is built with nothing of it selected; the applications are all the run carries.
    DirTreeNode* root = Init();
    ASSERT_NE(root, nullptr);
    for (int i = 0; i < 6000 && !IsBuildTreeFinish(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(IsBuildTreeFinish());
    AppManager* manager = AppManager::GetInstance();
    ASSERT_EQ(manager->GetAppList().size(), 3u);
    std::vector<AppSelectData> selection;
    for (const char16_t* name : kNames)
        selection.push_back(AppSelectData{name, scenario == "none" ? 0 : 1});
    GetAppSelectData(static_cast<int>(selection.size()), selection.data());
    if (scenario == "slow") {
        ASSERT_TRUE(RegisterClientProcessFunction(MSG_APP_DOWNLOAD_STATUS, &SlowDownloadStatus));
    }

    // The send thread prepares the task, sends the (empty) stream and the settings, then the install
    // list, and waits for the new PC's results before it ends the run.
    ASSERT_TRUE(StartSendFiles(&NoSendProgress, 0, nullptr, &OnFileResult, nullptr));
    bool ended = false;
    for (int i = 0; i < 3000 && !ended; ++i) {
        ended = g_runEnds == 1;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ended) {
        manager->EndAppTransferWait();
        FAIL() << "the results never came";
    }
    EXPECT_EQ(g_fileResults, 1);
    EXPECT_TRUE(apps_test::Logged(L"AppTransfer finish"));
    DataBaseManager* db = DataBaseManager::GetInstance();
    const int32_t taskId = CargolineClient::GetInstance().Run()->GetTaskId();
    EXPECT_EQ(taskId, db->GetMaxTaskID());

    if (scenario == "none") {
        EXPECT_TRUE(apps_test::Logged(L"Client Start send apps, total app count: 0"));
        EXPECT_EQ(g_seen.Count(5), 0u);
        // The send thread's task has no applications and no application result.
        EXPECT_EQ(TaskAppColumns(taskId).substr(0, 5), "0 0 0");
        UnInitControlChannelClient();
        return;
    }

    if (scenario == "finish") {
        // One application was lost with the server: every result came, none of them "did not arrive".
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        ASSERT_EQ(g_seen.results.size(), 1u);
        ASSERT_EQ(g_seen.results[0].size(), 3u);
        EXPECT_EQ(g_seen.results[0].at(u"Already There"), 0);
        EXPECT_EQ(std::count_if(g_seen.results[0].begin(), g_seen.results[0].end(),
                                [](const auto& e) { return e.second == 3; }),
                  1);
        const std::string columns = TaskAppColumns(taskId);
        EXPECT_EQ(columns.substr(columns.find(' ')), " 3 2") << columns;
        auto rows = TaskAppRows(taskId);
        ASSERT_EQ(rows.size(), 3u);
        for (const auto& [name, status] : rows)
            EXPECT_NE(status, -1) << name;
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
    EXPECT_EQ(TaskAppColumns(taskId).substr(0, 5), "1 3 3");
    EXPECT_EQ(TaskAppRows(taskId),
              (std::map<std::string, int>{{"Already There", 0}, {"Second App", 0}, {"Third App", 0}}));
    EXPECT_FALSE(std::filesystem::exists(*planted));
    if (scenario == "slow") {
        UnInitControlChannelClient();
        return;
    }

    // The new PC's host ends the migration as well: its second result is not taken.
    ASSERT_TRUE(apps_test::Eventually([] { return std::filesystem::exists(Flag("second-result-sent")); }));
    EXPECT_TRUE(
        apps_test::Eventually([] { return apps_test::Logged(L"Has notify client finish download"); }));
    EXPECT_EQ(g_seen.Count(5), 1u);
    UnInitControlChannelClient();
}

namespace {

// The old PC's host paired and connected to the new PC in its own process, with its tree built.
void ConnectOldPcHost() {
    ASSERT_NO_FATAL_FAILURE(JoinNewPcsRoom());
    DirTreeNode* root = Init();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(apps_test::Eventually([] { return IsBuildTreeFinish(); }));
}

} // namespace

// ---- The new PC killed while the old PC waits for the application results ----

// The old PC's host selects the three applications and sends; once its send thread waits for the results,
// the new PC's process is killed. The wait ends without results and the run ends.
TEST_IN_A_FRESH_PROCESS(AppMigrationKilledE2E, TheOldPcStopsWaitingForResultsWhenTheNewPcIsKilled) {
    platform::testing::ScopedAir scopedAir;
    ScopedMachine oldPc(MachineBuilder()
                            .ComputerName(L"OLD-PC")
                            .WithoutConfig()
                            .UninstallEntry(View::Machine64, L"{AT}", L"Already There")
                            .UninstallEntry(View::Machine32, L"{SA}", L"Second App")
                            .UninstallEntry(View::User, L"ThirdApp", L"Third App"));
    const std::filesystem::path newPc = MachineBuilder().ComputerName(L"NEW-PC").WithoutConfig().Build();
    ASSERT_EQ(air::AddAddress(*air::FromText(STATION)), 0);
    platform::clock::SetScale(0.1);
    platform::testing::ClearCaptured("logger");
    g_runEnds = 0;
    apps_test::WriteAllowList(oldPc, AllowList(""));
    const pid_t newPcProcess = platform::testing::StartSelf("AppMigrationKilledE2EPeer.NewPc",
                                                            {{"RELOCRA_APPS_KILLED", "1"},
                                                             {"RELOCRA_MACHINE", newPc.string()},
                                                             {"RELOCRA_AIR", air::Root().string()}});
    ASSERT_GT(newPcProcess, 0);

    ASSERT_NO_FATAL_FAILURE(ConnectOldPcHost());
    std::vector<AppSelectData> selection;
    for (const char16_t* name : kNames)
        selection.push_back(AppSelectData{name, 1});
    GetAppSelectData(static_cast<int>(selection.size()), selection.data());
    ASSERT_TRUE(StartSendFiles(&NoSendProgress, 0, nullptr, &OnFileResult, nullptr));

    // The install list is out: the send thread waits for the results. The new PC dies.
    ASSERT_TRUE(apps_test::Eventually(
        [] { return apps_test::Logged(L"Client Start send apps, total app count: 3"); }));
    ::kill(newPcProcess, SIGKILL);
    EXPECT_EQ(platform::testing::WaitChild(newPcProcess), -1);

    bool ended = false;
    for (int i = 0; i < 300 && !ended; ++i) {
        ended = g_runEnds == 1;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ended)
        AppManager::GetInstance()->EndAppTransferWait(); // lets the send thread end before the process does
    EXPECT_TRUE(ended) << "the old PC still waits for the results of a new PC that is gone";
    EXPECT_TRUE(apps_test::Logged(L"The new PC is gone or the run was cancelled"));
    // No result came, so none was reported.
    EXPECT_EQ(g_seen.Count(5), 0u);
    RegisterAppMigrationCallback(nullptr);
    UnInitControlChannelClient();
    platform::clock::SetScale(1.0);
    std::error_code ec;
    std::filesystem::remove_all(newPc, ec);
}

// ---- The new PC gone while the old PC sends files, or silent while it waits for the results ----

namespace {

std::atomic<bool> g_bytesSent{false};
void NoteSendProgress(const TransferStatus* status) {
    if (status && status->sentSize > 0)
        g_bytesSent = true;
}

} // namespace

// The old PC's host (this process) against a new PC in another process that receives the run and takes
// the install list; its application server answers nobody.
class AppMigrationGoneE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(air::AddAddress(*air::FromText(STATION)), 0);
        platform::clock::SetScale(0.1);
        platform::testing::ClearCaptured("logger");
        g_runEnds = 0;
        g_bytesSent = false;
        {
            std::lock_guard<std::mutex> lock(g_seen.mutex);
            g_seen.kinds.clear();
            g_seen.results.clear();
        }
        apps_test::WriteAllowList(oldPc_, AllowList(""));
        newPcProcess_ = platform::testing::StartSelf("AppMigrationKilledE2EPeer.NewPc",
                                                     {{"RELOCRA_APPS_KILLED", "1"},
                                                      {"RELOCRA_MACHINE", newPc_.string()},
                                                      {"RELOCRA_AIR", air::Root().string()}});
        ASSERT_GT(newPcProcess_, 0);
    }
    void TearDown() override {
        if (newPcProcess_ > 0) {
            ::kill(newPcProcess_, SIGKILL);
            platform::testing::WaitChild(newPcProcess_);
        }
        RegisterAppMigrationCallback(nullptr);
        UnInitControlChannelClient();
        platform::clock::SetScale(1.0);
    }
    // The machine made for the case goes with it, also where the case ran in another process.
    ~AppMigrationGoneE2E() override {
        std::error_code ec;
        std::filesystem::remove_all(newPc_, ec);
    }
    // Connects, selects the three applications (and the folder, when given) and starts the send.
    void StartSending(const std::wstring& folder) {
        ASSERT_NO_FATAL_FAILURE(ConnectOldPcHost());
        if (!folder.empty()) {
            DirTreeNode* node = CargolineClient::GetInstance().TreeManager().FindNodeByPath(folder);
            ASSERT_NE(node, nullptr);
            node->Select();
        }
        std::vector<AppSelectData> selection;
        for (const char16_t* name : kNames)
            selection.push_back(AppSelectData{name, 1});
        GetAppSelectData(static_cast<int>(selection.size()), selection.data());
        ASSERT_TRUE(StartSendFiles(&NoteSendProgress, 0, nullptr, &OnFileResult, nullptr));
    }
    void LoseTheNewPcDuringTheFiles(int signal, double scale);
    // Whether the run ended within the test's bound (it cannot hang the test: the wait is let go).
    bool RunEnded() {
        bool ended = apps_test::Eventually([] { return g_runEnds == 1; });
        if (!ended)
            AppManager::GetInstance()->EndAppTransferWait();
        return ended;
    }

    platform::testing::ScopedAir air_;
    ScopedMachine oldPc_{MachineBuilder()
                             .ComputerName(L"OLD-PC")
                             .WithoutConfig()
                             .UninstallEntry(View::Machine64, L"{AT}", L"Already There")
                             .UninstallEntry(View::Machine32, L"{SA}", L"Second App")
                             .UninstallEntry(View::User, L"ThirdApp", L"Third App")};
    std::filesystem::path newPc_ = MachineBuilder().ComputerName(L"NEW-PC").WithoutConfig().Build();
    pid_t newPcProcess_ = -1;
};
// The old PC's host, whose file channel's connect tries its process takes once, is the fixture's.
FIXTURE_IN_A_PROCESS_OF_ITS_OWN(AppMigrationGoneE2E);

// The new PC dies, or falls silent without closing anything, while the files go: once every reconnect
// of the broken write has failed the link is lost, the applications are not sent, and the old PC
// records no result for them: the task stays open, for a resume to install them.
void AppMigrationGoneE2E::LoseTheNewPcDuringTheFiles(int signal, double scale) {
    platform::testing::WriteBytes(oldPc_.Map(L"C:\\Big\\data.bin"), std::string(48u << 20, 'd'));
    ASSERT_NO_FATAL_FAILURE(StartSending(L"C:\\Big"));
    ASSERT_TRUE(apps_test::Eventually([] { return g_bytesSent.load(); }));
    ::kill(newPcProcess_, signal);
    // The reconnects of the broken write are counted, not timed: a faster clock lets them pass sooner.
    platform::clock::SetScale(scale);

    EXPECT_TRUE(RunEnded()) << "the old PC still waits after the link to the new PC is lost";
    EXPECT_TRUE(apps_test::Logged(L"The link to the new PC is lost"));
    EXPECT_FALSE(apps_test::Logged(L"Client Start send apps"));
    const std::map<std::u16string, int32_t> notInstalled = {
        {u"Already There", -1}, {u"Second App", -1}, {u"Third App", -1}};
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        ASSERT_EQ(g_seen.results.size(), 1u);
        EXPECT_EQ(g_seen.results[0], notInstalled);
    }
    const int32_t taskId = CargolineClient::GetInstance().Run()->GetTaskId();
    EXPECT_EQ(TaskAppRows(taskId),
              (std::map<std::string, int>{{"Already There", -1}, {"Second App", -1}, {"Third App", -1}}));
    EXPECT_EQ(TaskAppColumns(taskId), "1 3 0 open");
}

TEST_F_IN_A_FRESH_PROCESS(AppMigrationGoneE2E,
                          AfterTheNewPcDiesDuringTheFilesTheApplicationsKeepTheTaskOpen) {
    LoseTheNewPcDuringTheFiles(SIGKILL, 0.02);
}

// Stopped, the new PC still takes connections (its system does) but never answers one: each reconnect
// waits out its receive time-out, on a clock fast enough for the test.
TEST_F_IN_A_FRESH_PROCESS(AppMigrationGoneE2E,
                          AfterTheNewPcFallsSilentDuringTheFilesTheApplicationsKeepTheTaskOpen) {
    LoseTheNewPcDuringTheFiles(SIGSTOP, 0.001);
}

// The new PC falls silent without closing anything (stopped, as a PC gone out of range looks until its
// connections time out): the wait for the results ends at its bound on this PC's clock, without results.
TEST_F_IN_A_FRESH_PROCESS(AppMigrationGoneE2E, TheWaitForResultsEndsAtItsBoundWhenTheNewPcFallsSilent) {
    ASSERT_NO_FATAL_FAILURE(StartSending(L""));
    ASSERT_TRUE(apps_test::Eventually(
        [] { return apps_test::Logged(L"Client Start send apps, total app count: 3"); }));
    ::kill(newPcProcess_, SIGSTOP);
    // The bound is 40 minutes of the product's clock: about two seconds here.
    platform::clock::SetScale(0.001);

    EXPECT_TRUE(RunEnded()) << "the old PC still waits for a new PC that fell silent";
    EXPECT_TRUE(apps_test::Logged(L"No word from the new PC for 40 minutes"));
    EXPECT_EQ(g_seen.Count(5), 0u);
    const int32_t taskId = CargolineClient::GetInstance().Run()->GetTaskId();
    for (const auto& [name, status] : TaskAppRows(taskId))
        EXPECT_NE(status, 0) << name;
}

// The new PC of the test above, run only as its other process: it receives the run and takes the install
// list (its application server answers nobody, so its worker waits for its host) until it is killed.
TEST(AppMigrationKilledE2EPeer, NewPc) {
    if (!platform::testing::RunsAsChild() || !std::getenv("RELOCRA_APPS_KILLED"))
        GTEST_SKIP() << "runs as the new PC of AppMigrationKilledE2E";
    ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
    platform::clock::SetScale(0.1);
    auto allowList = platform::MapPath(platform::Machine::Current().InstallDir() +
                                       L"\\config\\qr_pc_app_migration_config.xml");
    ASSERT_TRUE(allowList);
    platform::testing::WriteBytes(*allowList, AllowList("https://127.0.0.1:1/query"));
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.localIp = HOSTED; });
    ControlChannelManager::GetInstance().SetServerPeerAddress(STATION);
    ASSERT_TRUE(InitControlChannelServer());
    ASSERT_TRUE(cargoline::RegisterServerCallback());
    RegisterRecvFileCallback(&OnRunEnd);
    ASSERT_TRUE(IntSocket([] {}, nullptr, nullptr, 0));
    ASSERT_TRUE(SendMsgToOldMachine("{\"C:\":1234}"));
    ASSERT_TRUE(StartRecvFiles(nullptr, 0, nullptr, &OnFileResult, nullptr));
    // Works on until the test kills it; ends on its own only when the test failed to.
    for (int i = 0; i < 600; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

} // namespace app_migration_e2e_test
