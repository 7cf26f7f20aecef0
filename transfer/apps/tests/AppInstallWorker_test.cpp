// The new PC's install worker over real downloads and real installer runs: the application server is
// the HTTPS test kit's, and the installer it offers is the stand-in program, which installs the
// application named after the file it was saved as.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppDownLoadMgr.h"
#include "AppManager.h"
#include "AppMigrationUtil.h"
#include "AppQueryMgr.h"
#include "AppsTestSupport.h"
#include "NewPcLedger.h"
#include "https_test_server.h"
#include "platform/clock.h"
#include "platform/launcher.h"
#include "handleapi.h"
#include "processthreadsapi.h"

namespace app_install_worker_test {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::ScriptedReply;
using platform::testing::TestHttpServer;
using View = platform::testing::MachineBuilder::UninstallView;

namespace {

const std::wstring kInstalled = L"Already There";
const std::wstring kSecond = L"Second App";
const std::wstring kThird = L"Third App";
const std::wstring kFolder = L"C:\\ProgramData\\Vaved\\Relocra";

struct Seen {
    std::mutex mutex;
    std::vector<uint64_t> kinds;
    std::vector<AppDownloadProgress> progress;
    // Each kind-5 call's results, by name.
    std::vector<std::map<std::u16string, int32_t>> results;
    size_t Count(uint64_t kind) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count(kinds.begin(), kinds.end(), kind));
    }
};
Seen g_seen;
size_t g_statusCount = 0; // the number of applications, for reading kind 5's array

void HostCallback(uint64_t kind, void* data) {
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.kinds.push_back(kind);
    if (kind == 7)
        g_seen.progress.push_back(*static_cast<AppDownloadProgress*>(data));
    if (kind == 5) {
        auto* records = static_cast<DownloadAppStatusStruct*>(data);
        std::map<std::u16string, int32_t> byName;
        for (size_t i = 0; i < g_statusCount; ++i)
            byName[records[i].appName] = records[i].downLoadStatus;
        g_seen.results.push_back(byName);
    }
}

} // namespace

class AppInstallWorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::clock::SetScale(0.1);
        {
            std::lock_guard<std::mutex> lock(g_seen.mutex);
            g_seen.kinds.clear();
            g_seen.progress.clear();
            g_seen.results.clear();
        }
        apps_test::WriteAllowList(
            m_,
            "<config><pc_app_allow_migration_list><app appName=\"Already There\" installCmd=\"/S\"/>"
            "<app appName=\"Second App\" installCmd=\"/S\"/><app appName=\"Third App\" installCmd=\"/S\"/>"
            "</pc_app_allow_migration_list><tessary_url_list><url urlName=\"appServeraddr\" urlAddr=\"" +
                server_.Origin() +
                "/query\"/></tessary_url_list>"
                "<app_post_parameter value=\"a=1\"/></config>");
        AppManager::GetInstance()->PrepareReceiveSession();
        AppManager::GetInstance()->SetAppMigrationCallback(&HostCallback);
    }
    void TearDown() override {
        AppManager::GetInstance()->SetAppMigrationCallback(nullptr);
        AppManager::GetInstance()->UpdateAppList({});
        AppDownLoadMgr::GetInstance().SetCancel(false);
        platform::clock::SetScale(1.0);
    }
    // The installer offered once, then a server that stops answering (every connection reset).
    void ScriptServerThatStopsAnswering(const std::string& installer) {
        server_.Script("/setup.exe", ScriptedReply::Ok(installer));
        ScriptedReply silent;
        silent.resetAfter = 0;
        server_.Script("/query", silent);
        server_.ScriptOnce("/query", apps_test::InstallerOffer(installer, server_.Origin()));
    }
    // The three applications handed to the worker of the run whose record is given, which starts its
    // first pass.
    std::thread StartWorkerOnThreeApps(std::shared_ptr<const AppInstallRecord> record = nullptr) {
        AppManager* manager = AppManager::GetInstance();
        std::unordered_map<std::wstring, AppMetaData> apps;
        for (const auto& name : {kInstalled, kSecond, kThird}) {
            apps[name].appName = name;
            apps[name].installCmd = L"/S";
        }
        manager->UpdateAppList(apps);
        g_statusCount = apps.size();
        manager->SignalInstallEvent();
        return std::thread([manager, record] { manager->InstallAppsThread(record); });
    }
    ScopedMachine m_{MachineBuilder().WithoutConfig().UninstallEntry(View::Machine64, L"{AT}", kInstalled)};
    TestHttpServer server_;
};

TEST_F(AppInstallWorkerTest, AfterTheServerStopsAnsweringTheWorkerWaitsAndContinuingInstallsTheRest) {
    const std::string installer = apps_test::FakeInstallerBytes();
    ASSERT_FALSE(installer.empty());
    ScriptServerThatStopsAnswering(installer);
    const size_t failedAttemptsBefore = apps_test::CountLogged(L"RequestHttpsPost return code");
    AppManager* manager = AppManager::GetInstance();
    std::thread worker = StartWorkerOnThreeApps();

    // The pass stops at the application whose query found no server; the worker waits for the host.
    ASSERT_TRUE(apps_test::Eventually([] { return g_seen.Count(6) == 1; }));
    ASSERT_TRUE(apps_test::Eventually([&] {
        auto s = apps_test::StatusesByName();
        return std::count_if(s.begin(), s.end(), [](auto& e) { return e.second == 3; }) == 1;
    }));
    auto afterFirstPass = apps_test::StatusesByName();
    const std::u16string lost = std::find_if(afterFirstPass.begin(), afterFirstPass.end(), [](auto& e) {
                                    return e.second == 3;
                                })->first;
    const std::u16string done = lost == u"Second App" ? u"Third App" : u"Second App";
    EXPECT_EQ(afterFirstPass[done], 0);
    EXPECT_NE(afterFirstPass[u"Already There"], 3);
    // The installer that ran was the real program: its application is installed.
    ASSERT_TRUE(apps_test::Eventually(
        [&] { return AppQueryMgr::GetInstance().SearchInstallApp(std::wstring(done.begin(), done.end())); }));
    EXPECT_FALSE(AppQueryMgr::GetInstance().SearchInstallApp(std::wstring(lost.begin(), lost.end())));
    // That installer ends before the next pass, as a user's installer ends while the host waits: the
    // file of one still running cannot be deleted with the others, here as on Windows.
    for (const auto& launch : platform::RecordedLaunches())
        if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, launch.pid)) {
            EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
            CloseHandle(process);
        }
    EXPECT_FALSE(manager->IsInstallFinished());
    EXPECT_EQ(g_seen.Count(5), 0u);

    // The server is back; the host continues: a second pass installs what is left.
    server_.Script("/query", apps_test::InstallerOffer(installer, server_.Origin()));
    manager->ContinueInstallFailedApp();
    worker.join();
    EXPECT_TRUE(manager->IsInstallFinished());
    std::map<std::u16string, int32_t> allInstalled = {
        {u"Already There", 0}, {u"Second App", 0}, {u"Third App", 0}};
    EXPECT_EQ(apps_test::StatusesByName(), allInstalled);
    // An installer that was not the last one runs on while the worker goes on.
    for (const auto& name : {kInstalled, kSecond, kThird})
        EXPECT_TRUE(apps_test::Eventually([&] { return AppQueryMgr::GetInstance().SearchInstallApp(name); }));
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        ASSERT_EQ(g_seen.results.size(), 1u);
        EXPECT_EQ(g_seen.results[0], allInstalled);
        EXPECT_EQ(std::count(g_seen.kinds.begin(), g_seen.kinds.end(), 6u), 1);
        // An application found installed is announced once per pass with index -1.
        EXPECT_TRUE(
            std::any_of(g_seen.progress.begin(), g_seen.progress.end(), [](const AppDownloadProgress& p) {
                return p.downLoadIndex == -1 && p.downLoadTotalCount == 3 && p.downLoadProcess == 0;
            }));
    }

    // One query answered, three unanswered attempts, one answered again; the installed application was
    // never asked for, and each of the two others was downloaded and installed once. An attempt whose
    // time ran out in its TLS handshake on a busy machine never reached the server, and one may run out
    // on an answer, so the server saw the two answered queries and at most the attempts that failed.
    size_t queries = 0, downloads = 0;
    for (const auto& request : server_.Requests()) {
        queries += request.path == "/query" ? 1 : 0;
        downloads += request.path == "/setup.exe" ? 1 : 0;
        EXPECT_EQ(request.body.find("Already"), std::string::npos);
    }
    const size_t failedAttempts =
        apps_test::CountLogged(L"RequestHttpsPost return code") - failedAttemptsBefore;
    EXPECT_GE(failedAttempts, 3u);
    EXPECT_GE(queries, 2u);
    EXPECT_LE(queries, 2 + failedAttempts);
    EXPECT_EQ(downloads, 2u);
    auto launches = platform::RecordedLaunches();
    ASSERT_EQ(launches.size(), 2u);
    std::set<std::wstring> started;
    for (const auto& launch : launches) {
        EXPECT_TRUE(launch.real);
        started.insert(launch.application);
    }
    EXPECT_EQ(started, (std::set<std::wstring>{kFolder + L"\\Second App.exe", kFolder + L"\\Third App.exe"}));
    // The installers are gone once the results are final.
    EXPECT_FALSE(std::filesystem::exists(m_.Map(kFolder + L"\\Second App.exe")));
    EXPECT_FALSE(std::filesystem::exists(m_.Map(kFolder + L"\\Third App.exe")));
}

// A resumed migration whose ledger holds an application installed by an earlier run: the worker answers
// it installed without asking the server for it or running an installer, even though its uninstall entry
// is gone (its user removed it since), and the one it installs is held installed once it is.
TEST_F(AppInstallWorkerTest, AnApplicationTheLedgerHoldsInstalledForTheMigrationIsNotInstalledAgain) {
    const std::string installer = apps_test::FakeInstallerBytes();
    ASSERT_FALSE(installer.empty());
    server_.Script("/setup.exe", ScriptedReply::Ok(installer));
    server_.Script("/query", apps_test::InstallerOffer(installer, server_.Origin()));
    auto ledger = std::make_shared<NewPcLedger>(L"C:\\Ledger.db");
    const int64_t oldPc = ledger->MeetOldPc(std::string(NewPcLedger::IDENTITY_SIZE, 'A'));
    const std::string migration =
        ledger->JoinMigration(oldPc, std::string(NewPcLedger::IDENTITY_SIZE, '1'), {});
    ASSERT_FALSE(migration.empty());
    ASSERT_TRUE(ledger->NoteApplication(oldPc, migration, kSecond, true));
    ASSERT_TRUE(ledger->NoteApplication(oldPc, migration, kThird, false));
    AppManager* manager = AppManager::GetInstance();
    const auto record = AppManager::BeginMigration(ledger, oldPc, migration);
    EXPECT_EQ(record->installedBefore, std::vector<std::wstring>{kSecond});
    const size_t launchedBefore = platform::RecordedLaunches().size();
    std::thread worker = StartWorkerOnThreeApps(record);
    worker.join();
    EXPECT_TRUE(manager->IsInstallFinished());
    EXPECT_EQ(
        apps_test::StatusesByName(),
        (std::map<std::u16string, int32_t>{{u"Already There", 0}, {u"Second App", 0}, {u"Third App", 0}}));
    EXPECT_FALSE(AppQueryMgr::GetInstance().SearchInstallApp(kSecond));
    for (const auto& request : server_.Requests())
        EXPECT_EQ(request.body.find("Second"), std::string::npos) << request.body;
    auto launches = platform::RecordedLaunches();
    ASSERT_EQ(launches.size(), launchedBefore + 1);
    EXPECT_EQ(launches.back().application, kFolder + L"\\Third App.exe");
    EXPECT_EQ(ledger->InstalledApplications(oldPc, migration),
              (std::vector<std::wstring>{kInstalled, kSecond, kThird}));
}

// Two receive runs of one process, each of a migration of its own ledger, the second begun after the
// first: the first run's worker answers installed only what its own migration installed before and
// records its installs in its own ledger; the second's ledger is left as it was.
TEST_F(AppInstallWorkerTest, TwoRunsOfOneProcessKeepTheirLedgersApart) {
    const std::string installer = apps_test::FakeInstallerBytes();
    ASSERT_FALSE(installer.empty());
    server_.Script("/setup.exe", ScriptedReply::Ok(installer));
    server_.Script("/query", apps_test::InstallerOffer(installer, server_.Origin()));
    struct Migration {
        std::shared_ptr<NewPcLedger> ledger;
        int64_t oldPc = 0;
        std::string key;
    };
    auto begin = [](const std::wstring& path, char pc) {
        Migration migration;
        migration.ledger = std::make_shared<NewPcLedger>(path);
        migration.oldPc = migration.ledger->MeetOldPc(std::string(NewPcLedger::IDENTITY_SIZE, pc));
        migration.key = migration.ledger->JoinMigration(migration.oldPc,
                                                        std::string(NewPcLedger::IDENTITY_SIZE, '1'), {});
        return migration;
    };
    const Migration first = begin(L"C:\\First.db", 'A');
    const Migration second = begin(L"C:\\Second.db", 'B');
    ASSERT_FALSE(first.key.empty());
    ASSERT_FALSE(second.key.empty());
    ASSERT_TRUE(second.ledger->NoteApplication(second.oldPc, second.key, kSecond, true));
    AppManager* manager = AppManager::GetInstance();
    const auto firstRun = AppManager::BeginMigration(first.ledger, first.oldPc, first.key);
    const auto secondRun = AppManager::BeginMigration(second.ledger, second.oldPc, second.key);
    EXPECT_TRUE(firstRun->installedBefore.empty());
    EXPECT_EQ(secondRun->installedBefore, std::vector<std::wstring>{kSecond});
    // The old PC's ask adds to each run only what its own migration installed before.
    std::unordered_map<std::wstring, AppMetaData> asked;
    AppManager::AddInstalledBefore(asked, firstRun.get());
    EXPECT_TRUE(asked.empty());
    AppManager::AddInstalledBefore(asked, secondRun.get());
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.count(kSecond), 1u);

    const size_t launchedBefore = platform::RecordedLaunches().size();
    std::thread worker = StartWorkerOnThreeApps(firstRun);
    worker.join();
    EXPECT_TRUE(manager->IsInstallFinished());
    EXPECT_EQ(
        apps_test::StatusesByName(),
        (std::map<std::u16string, int32_t>{{u"Already There", 0}, {u"Second App", 0}, {u"Third App", 0}}));
    // The first migration never installed the second application: its run does.
    auto launches = platform::RecordedLaunches();
    ASSERT_EQ(launches.size(), launchedBefore + 2);
    EXPECT_EQ(first.ledger->InstalledApplications(first.oldPc, first.key),
              (std::vector<std::wstring>{kInstalled, kSecond, kThird}));
    EXPECT_EQ(second.ledger->InstalledApplications(second.oldPc, second.key),
              std::vector<std::wstring>{kSecond});
}

namespace {
TestHttpServer* g_server = nullptr;
std::string g_installer;
bool g_firstInstallUnregistered = false;
// A host that continues at once, from its own callback of the lost server, with the server back. Asked
// to, it first takes away the uninstall entry of the application the first pass installed, as if that
// installer (not the pass's last, so not waited for) were still running.
void ContinueAtOnce(uint64_t kind, void* data) {
    HostCallback(kind, data);
    if (kind != 6)
        return;
    if (g_firstInstallUnregistered)
        for (const auto& [name, status] : apps_test::StatusesByName())
            if (status == 0 && name != u"Already There") {
                std::wstring app(name.begin(), name.end());
                EXPECT_TRUE(
                    apps_test::Eventually([&] { return AppQueryMgr::GetInstance().SearchInstallApp(app); }));
                std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + app;
                EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0),
                          ERROR_SUCCESS);
            }
    g_server->Script("/query", apps_test::InstallerOffer(g_installer, g_server->Origin()));
    AppManager::GetInstance()->ContinueInstallFailedApp();
}
} // namespace

// The continue may come before the worker has read the lost application's status 3: the worker still
// ends that pass and installs the rest in the next one instead of waiting for a status that never comes.
// The next pass leaves alone the application the first one installed, registered yet or not: its file is
// not downloaded again (while its installer runs, the download could not even write it).
TEST_F(AppInstallWorkerTest, AContinueGivenWithTheLostServerNoticeStillInstallsTheRest) {
    g_installer = apps_test::FakeInstallerBytes();
    ASSERT_FALSE(g_installer.empty());
    for (bool unregistered : {false, true}) {
        SCOPED_TRACE(unregistered ? "first install not registered yet" : "first install registered");
        g_firstInstallUnregistered = unregistered;
        ScriptServerThatStopsAnswering(g_installer);
        g_server = &server_;
        size_t requestsBefore = server_.Requests().size();
        for (const auto& name : {kSecond, kThird})
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE,
                            (L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name).c_str(),
                            KEY_WOW64_64KEY, 0);
        {
            std::lock_guard<std::mutex> lock(g_seen.mutex);
            g_seen.kinds.clear();
            g_seen.results.clear();
        }

        AppManager* manager = AppManager::GetInstance();
        manager->PrepareReceiveSession();
        manager->SetAppMigrationCallback(&ContinueAtOnce);
        std::thread worker = StartWorkerOnThreeApps();
        bool finished = apps_test::Eventually([manager] { return manager->IsInstallFinished(); });
        if (!finished) {
            // Frees a worker left waiting, in a pass or for the host's word, so the test ends.
            manager->CancelMigration();
            manager->SignalInstallEvent();
        }
        worker.join();
        g_server = nullptr;

        EXPECT_TRUE(finished);
        const std::map<std::u16string, int32_t> allInstalled = {
            {u"Already There", 0}, {u"Second App", 0}, {u"Third App", 0}};
        EXPECT_EQ(apps_test::StatusesByName(), allInstalled);
        size_t downloads = 0;
        auto requests = server_.Requests();
        for (size_t i = requestsBefore; i < requests.size(); ++i)
            downloads += requests[i].path == "/setup.exe" ? 1 : 0;
        EXPECT_EQ(downloads, 2u);
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        EXPECT_EQ(std::count(g_seen.kinds.begin(), g_seen.kinds.end(), 6u), 1);
        ASSERT_EQ(g_seen.results.size(), 1u);
        EXPECT_EQ(g_seen.results[0], allInstalled);
    }
}

// An installer that never ends (it ignored the silent switch and waits for an answer, or hangs) is waited
// for at most the installer bound: its application fails, its file is let go, the next application is
// installed and the results go out. The bound is 30 minutes of the product's clock.
TEST_F(AppInstallWorkerTest, AnInstallerThatNeverEndsFailsItsApplicationAndTheNextOneIsInstalled) {
    const std::string installer = apps_test::FakeInstallerBytes();
    ASSERT_FALSE(installer.empty());
    // It outlives the bound; the case ends it.
    const std::string hanging = "#!/bin/sh\nexec sleep 900 </dev/null >/dev/null 2>&1\n";
    // The first application asked for gets the installer that hangs, the other the real one. Every
    // query is offered the one that hangs until it was downloaded: an attempt that ran out of time after
    // the server answered it is asked again, and must not be offered the other. The next query comes
    // only after the bound.
    server_.Script("/setup.exe", ScriptedReply::Ok(installer));
    server_.Script("/hang.exe", ScriptedReply::Ok(hanging));
    server_.Script("/query", ScriptedReply::Ok("{\"list\":[{\"sha256\":\"" + apps_test::Sha256Hex(hanging) +
                                               "\",\"size\":" + std::to_string(hanging.size()) +
                                               ",\"downurl\":\"" + server_.Origin() + "/hang.exe\"}]}"));
    // Each attempt of a query to the server has 0.6 s for its connection, TLS handshake and answer at
    // this pace: a fifth of a second is less than a busy two-core machine may take, and a query whose
    // attempts all time out leaves the worker waiting for the host's word after a lost server.
    platform::clock::SetScale(0.05);
    AppManager* manager = AppManager::GetInstance();
    const size_t launchedBefore = platform::RecordedLaunches().size();
    std::thread worker = StartWorkerOnThreeApps();
    // Waited for on the product's clock: the bound, and as long again for the rest.
    const uint64_t begun = platform::clock::NowMs();
    auto waiting = [&] {
        return platform::clock::NowMs() - begun <
               2 * static_cast<uint64_t>(AppMigrationUtil::INSTALLER_WAIT_MS);
    };
    auto hangFetched = [&] {
        for (const auto& request : server_.Requests())
            if (request.path == "/hang.exe")
                return true;
        return false;
    };
    while (!hangFetched() && !manager->IsInstallFinished() && waiting())
        platform::clock::SleepMs(1000);
    server_.Script("/query", apps_test::InstallerOffer(installer, server_.Origin()));
    // Once the installer that hangs runs, nothing but its wait goes on: the clock passes the bound at a
    // five-hundredth (30 minutes in 3.6 s) until three minutes before it, which then pass at the pace
    // above (9 s), so that the queries after the bound are asked at that pace however late this thread
    // looks at the clock on a loaded machine.
    while (platform::RecordedLaunches().size() == launchedBefore && !manager->IsInstallFinished() &&
           waiting())
        platform::clock::SleepMs(100);
    if (platform::RecordedLaunches().size() > launchedBefore) {
        const uint64_t launched = platform::clock::NowMs();
        constexpr uint64_t kSteadyBeforeTheBoundMs = 3 * 60 * 1000;
        platform::clock::SetScale(0.002);
        while (platform::clock::NowMs() - launched <
               AppMigrationUtil::INSTALLER_WAIT_MS - kSteadyBeforeTheBoundMs)
            platform::clock::SleepMs(10000);
        platform::clock::SetScale(0.05);
    }
    bool finished = false;
    while (!(finished = manager->IsInstallFinished()) && waiting())
        platform::clock::SleepMs(1000);
    if (!finished) {
        // Frees a worker still waiting, in a pass or for the host's word, so the test ends.
        manager->CancelMigration();
        manager->SignalInstallEvent();
    }
    worker.join();
    for (const auto& launch : platform::RecordedLaunches())
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, launch.pid)) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }

    auto statuses = apps_test::StatusesByName();
    ASSERT_TRUE(finished) << "the worker still waits for an installer that never ends; statuses "
                          << testing::PrintToString(statuses) << ", lost-server notices " << g_seen.Count(6)
                          << ", failed queries " << apps_test::CountLogged(L"RequestHttpsPost return code")
                          << ", installers that did not end "
                          << apps_test::CountLogged(L"did not end in time");
    EXPECT_EQ(statuses[u"Already There"], 0);
    // The one that hung is named below: without it the case stops here.
    ASSERT_EQ(std::count_if(statuses.begin(), statuses.end(), [](auto& e) { return e.second == 5; }), 1);
    const std::u16string hung =
        std::find_if(statuses.begin(), statuses.end(), [](auto& e) { return e.second == 5; })->first;
    const std::u16string next = hung == u"Second App" ? u"Third App" : u"Second App";
    EXPECT_EQ(statuses[next], 0);
    EXPECT_TRUE(AppQueryMgr::GetInstance().SearchInstallApp(std::wstring(next.begin(), next.end())));
    EXPECT_TRUE(
        apps_test::Logged(L"installer did not end in time: " + std::wstring(hung.begin(), hung.end())));
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    ASSERT_EQ(g_seen.results.size(), 1u);
    EXPECT_EQ(g_seen.results[0], statuses);
}

} // namespace app_install_worker_test
