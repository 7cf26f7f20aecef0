#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "AppDownLoadMgr.h"
#include "AppManager.h"
#include "AppMigrationUtil.h"
#include "AppQueryMgr.h"
#include "AppsTestSupport.h"
#include "https_test_server.h"
#include "platform/clock.h"
#include "platform/launcher.h"
#include "fileapi.h"
#include "handleapi.h"
#include "winbase_files.h"
#include "winreg.h"

namespace app_down_load_mgr_test {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::ScriptedReply;
using platform::testing::TestHttpServer;
using View = platform::testing::MachineBuilder::UninstallView;

namespace {

const std::wstring kApp = L"Example App";
const std::wstring kInstaller = L"C:\\ProgramData\\Vaved\\Relocra\\Example App.exe";

std::string Sha256Hex(const std::string& data, bool upper = false) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    std::string out;
    const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 0x0F];
    }
    return out;
}

std::string AllowList(const std::string& server, bool withServer = true) {
    std::string urls = withServer ? "<url urlName=\"appServeraddr\" urlAddr=\"" + server + "\"/>" : "";
    return "<config><pc_app_allow_migration_list>"
           "<app appName=\"Example App\" installCmd=\"/S\"/><app appName=\"Second\" installCmd=\"/S\"/>"
           "<app appName=\"CON\" installCmd=\"/S\"/><app appName=\"..\\x\" installCmd=\"/S\"/>"
           "<app appName=\"a\\b\" installCmd=\"/S\"/>"
           "</pc_app_allow_migration_list><tessary_url_list>" +
           urls + "</tessary_url_list><app_post_parameter value=\"a=1;b=2\"/></config>";
}

std::vector<int> g_statuses;
std::mutex g_mutex;
void HostCallback(uint64_t, void*) {}
void CountStatus(std::wstring, int status) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_statuses.push_back(status);
}
// The statuses one StartDownload reported (every failure of the query is reported before it returns).
std::vector<int> StatusesOf(const std::wstring& name) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_statuses.clear();
    }
    AppDownLoadMgr::GetInstance().statusCallback = &CountStatus;
    AppDownLoadMgr::GetInstance().progressCallback = nullptr;
    AppDownLoadMgr::GetInstance().StartDownload(name);
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_statuses;
}

class AppDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::clock::SetScale(0.1);
        apps_test::WriteAllowList(m_, AllowList(server_.Origin() + "/query"));
        AppManager::GetInstance()->PrepareReceiveSession();
        AppManager::GetInstance()->SetAppMigrationCallback(&HostCallback);
    }
    void TearDown() override {
        AppManager::GetInstance()->SetAppMigrationCallback(nullptr);
        AppManager::GetInstance()->UpdateAppList({});
        AppDownLoadMgr::GetInstance().SetCancel(false);
        platform::clock::SetScale(1.0);
    }
    // The server's reply for the installer body, with what it claims about it.
    void Serve(const std::string& sha, long long size, const std::string& key = "downurl",
               const std::string& path = "/setup.exe") {
        server_.Script("/query", ScriptedReply::Ok("{\"list\":[{\"sha256\":\"" + sha +
                                                   "\",\"size\":" + std::to_string(size) + ",\"" + key +
                                                   "\":\"" + server_.Origin() + path + "\"}]}"));
    }
    int Run(const std::wstring& name = kApp) {
        AppMetaData app;
        app.appName = name;
        AppManager::GetInstance()->UpdateAppList({{name, app}});
        AppManager::GetInstance()->DownloadAndWait(name);
        auto snapshot = AppManager::GetInstance()->GetAppStatusList();
        return snapshot.records.empty() ? -99 : snapshot.records[0].downLoadStatus;
    }
    bool InstallerExists() { return std::filesystem::exists(m_.Map(kInstaller)); }
    ScopedMachine m_{MachineBuilder().WithoutConfig()};
    TestHttpServer server_;
};

TEST_F(AppDownloadTest, TheQueryPostsTheFormAndTheInstallerIsSavedCheckedAndStarted) {
    // The real stand-in installer: the application counts as installed only once its entry is there.
    const std::string body = apps_test::FakeInstallerBytes();
    ASSERT_GT(body.size(), 200000u);
    Serve(Sha256Hex(body, true), static_cast<long long>(body.size()), "downUrl");
    server_.Script("/setup.exe", ScriptedReply::Ok(body));
    EXPECT_EQ(Run(), 0);
    auto requests = server_.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, R"(a=1&b=2&json = [{"pkgName":"Example%20App", "versionName" : "0"}])");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1].path, "/setup.exe");
    EXPECT_EQ(platform::testing::ReadBytes(m_.Map(kInstaller)), body);
    auto launches = platform::RecordedLaunches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].application, kInstaller);
    EXPECT_EQ(launches[0].commandLine.substr(0, 2), L"/S");
    EXPECT_TRUE(launches[0].real);
    EXPECT_TRUE(AppQueryMgr::GetInstance().SearchInstallApp(kApp));
}

// The installer's exit code and the application's uninstall entry both decide: 0 only when the installer
// started, ended with success and left the entry; any other outcome is a failed installation. An
// installer that hands the work to a child and ends at once (a bootstrapper) is given a while for the
// entry to appear.
TEST_F(AppDownloadTest, AnApplicationCountsAsInstalledOnlyWhenItsInstallationShows) {
    const std::string bin = platform::testing::BinDir().string();
    // The wait for the entry of an installer that installed nothing runs to its bound: kept short, but
    // long enough (9 s) for the bootstrapper's child to start and write the entry on two busy cores.
    platform::clock::SetScale(0.15);
    // Run from a script, the stand-in installs the application the script was saved as.
    const std::string install = "\"" + bin + "/FakeInstaller\"\n";
    // The bootstrapper's child writes the entry 3 s (on the platform clock) after the installer ended.
    const std::string childDelay = std::to_string(3.0 * platform::clock::Scale());
    const std::string bootstrapper =
        "#!/bin/sh\n( sleep " + childDelay + "; " + install.substr(0, install.size() - 1) + " ) &\nexit 0\n";
    struct Case {
        const char* what;
        std::string installer;
        int status;
        bool entry;
    };
    const std::vector<Case> cases = {
        {"installs and exits 0", "#!/bin/sh\n" + install, 0, true},
        {"installs, then exits 1", "#!/bin/sh\n" + install + "exit 1\n", 5, true},
        {"exits 0 and installs nothing", "#!/bin/sh\nexit 0\n", 5, false},
        {"a bootstrapper whose child installs after it ended", bootstrapper, 0, true},
        {"cannot start", "#!/nonexistent/interpreter\n", 5, false},
    };
    const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + kApp;
    for (const auto& c : cases) {
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);
        Serve(Sha256Hex(c.installer), static_cast<long long>(c.installer.size()));
        server_.Script("/setup.exe", ScriptedReply::Ok(c.installer));
        EXPECT_EQ(Run(), c.status) << c.what;
        EXPECT_EQ(AppQueryMgr::GetInstance().SearchInstallApp(kApp), c.entry) << c.what;
    }
    EXPECT_EQ(platform::RecordedLaunches().size(), 4u);
}

TEST_F(AppDownloadTest, ADownloadFollowsAtMostFiveRedirects) {
    const std::string bin = platform::testing::BinDir().string();
    const std::string installer = "#!/bin/sh\n\"" + std::string(bin) + "/FakeInstaller\"\n";
    // An address that moves to itself: the first request and five redirects, then the download fails.
    Serve(Sha256Hex(installer), static_cast<long long>(installer.size()), "downurl", "/loop");
    server_.Script("/loop", ScriptedReply::Redirect(server_.Origin() + "/loop"));
    EXPECT_EQ(Run(), 5);
    auto requests = server_.Requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](auto& r) { return r.path == "/loop"; }), 6);
    EXPECT_FALSE(InstallerExists());
    // Five moves are followed.
    Serve(Sha256Hex(installer), static_cast<long long>(installer.size()), "downurl", "/hop0");
    for (int i = 0; i < 5; ++i)
        server_.Script("/hop" + std::to_string(i),
                       ScriptedReply::Redirect(server_.Origin() + "/hop" + std::to_string(i + 1)));
    server_.Script("/hop5", ScriptedReply::Ok(installer));
    EXPECT_EQ(Run(), 0);
}

// The installer checked is the one that runs: from its check it cannot be written, replaced, renamed or
// deleted, and a file that changed before the check, or that another holds open for writing, is refused.
TEST_F(AppDownloadTest, TheCheckedInstallerCannotBeSwappedWhileItIsHeld) {
    const std::string installer = apps_test::FakeInstallerBytes();
    ASSERT_FALSE(installer.empty());
    const std::wstring other = L"C:\\ProgramData\\Vaved\\Relocra\\Other.exe";
    const std::wstring aside = L"C:\\ProgramData\\Vaved\\Relocra\\Aside.exe";
    platform::testing::WriteBytes(m_.Map(kInstaller), installer);
    platform::testing::WriteBytes(m_.Map(other), "#!/bin/sh\nexit 0\n");
    const std::string sha = Sha256Hex(installer, true);
    const auto size = static_cast<int64_t>(installer.size());

    HANDLE held = AppDownLoadMgr::OpenCheckedInstaller(kInstaller, size, sha);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(MoveFileExW(other.c_str(), kInstaller.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(MoveFileExW(kInstaller.c_str(), aside.c_str(), 0));
    EXPECT_FALSE(DeleteFileW(kInstaller.c_str()));
    HANDLE writer =
        CreateFileW(kInstaller.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    // The held file still starts: the hold shares reading.
    EXPECT_TRUE(AppMigrationUtil::RunInstaller(kInstaller.c_str(), L"/S", true));
    EXPECT_EQ(platform::testing::ReadBytes(m_.Map(kInstaller)), installer);
    CloseHandle(held);

    // A file changed before its check, or held open for writing by another, is not taken.
    EXPECT_EQ(AppDownLoadMgr::OpenCheckedInstaller(kInstaller, size, Sha256Hex("another")),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(AppDownLoadMgr::OpenCheckedInstaller(kInstaller, size + 1, sha), INVALID_HANDLE_VALUE);
    writer =
        CreateFileW(kInstaller.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(AppDownLoadMgr::OpenCheckedInstaller(kInstaller, size, sha), INVALID_HANDLE_VALUE);
    CloseHandle(writer);
    // Released, the file can be replaced again.
    EXPECT_TRUE(MoveFileExW(other.c_str(), kInstaller.c_str(), MOVEFILE_REPLACE_EXISTING));
}

TEST_F(AppDownloadTest, AnApplicationInstalledMeanwhileIsReportedInstalledWithoutASecondStart) {
    ScopedMachine m(MachineBuilder().WithoutConfig().UninstallEntry(View::Machine64, L"{EX}", kApp));
    apps_test::WriteAllowList(m, AllowList(server_.Origin() + "/query"));
    const std::string body = "installer";
    Serve(Sha256Hex(body), static_cast<long long>(body.size()));
    server_.Script("/setup.exe", ScriptedReply::Ok(body));
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(platform::RecordedLaunches().empty());
}

TEST_F(AppDownloadTest, AnInstallerThatIsNotTheOneDescribedIsDeletedAndNeverRun) {
    const std::string body = "the real installer";
    struct Case {
        const char* what;
        std::string sha;
        long long size;
        ScriptedReply reply;
    };
    std::vector<Case> cases = {
        {"changed body", Sha256Hex("another installer"), static_cast<long long>(body.size()),
         ScriptedReply::Ok(body)},
        {"wrong size", Sha256Hex(body), static_cast<long long>(body.size()) + 1, ScriptedReply::Ok(body)},
        {"404 page", Sha256Hex(body), static_cast<long long>(body.size()),
         ScriptedReply::WithStatus(404, body)},
    };
    for (auto& c : cases) {
        Serve(c.sha, c.size);
        server_.Script("/setup.exe", c.reply);
        EXPECT_EQ(Run(), 5) << c.what;
        EXPECT_FALSE(InstallerExists()) << c.what;
    }
    EXPECT_TRUE(platform::RecordedLaunches().empty());
}

// A server that sends more than it announced: the installer file never grows past the announced size,
// whether the reply names its length or ends with the connection, and nothing of it stays or runs.
TEST_F(AppDownloadTest, ADownloadStopsAtTheAnnouncedSize) {
    const std::string announced = "#!/bin/sh\nexit 0\n";
    const std::string body = announced + std::string(8u << 20, 'x');
    for (bool contentLength : {true, false}) {
        Serve(Sha256Hex(announced), static_cast<long long>(announced.size()));
        ScriptedReply reply = ScriptedReply::Ok(body);
        reply.contentLength = contentLength;
        server_.Script("/setup.exe", reply);
        std::atomic<bool> done{false};
        std::atomic<uintmax_t> peak{0};
        std::thread watch([&] {
            const auto file = m_.Map(kInstaller);
            while (!done) {
                std::error_code ec;
                uintmax_t size = std::filesystem::file_size(file, ec);
                if (!ec && size > peak)
                    peak = size;
                std::this_thread::yield();
            }
        });
        EXPECT_EQ(Run(), 5) << contentLength;
        done = true;
        watch.join();
        EXPECT_LE(peak.load(), announced.size()) << contentLength;
        EXPECT_FALSE(InstallerExists()) << contentLength;
    }
    EXPECT_TRUE(platform::RecordedLaunches().empty());
}

TEST_F(AppDownloadTest, AServerFromAnUnknownCaIsRefused) {
    TestHttpServer unknown(platform::testing::UnknownCaIdentity());
    const std::string body = "installer";
    server_.Script("/query", ScriptedReply::Ok("{\"list\":[{\"sha256\":\"" + Sha256Hex(body) +
                                               "\",\"size\":9,"
                                               "\"downurl\":\"" +
                                               unknown.Origin() + "/setup.exe\"}]}"));
    unknown.Script("/setup.exe", ScriptedReply::Ok(body));
    EXPECT_EQ(Run(), 5);
    EXPECT_FALSE(InstallerExists());
    // The query itself against that server: no answer counts as the network failing.
    apps_test::WriteAllowList(m_, AllowList(unknown.Origin() + "/query"));
    EXPECT_EQ(Run(), 3);
    EXPECT_TRUE(platform::RecordedLaunches().empty());
}

TEST_F(AppDownloadTest, EachFailedQueryReportsOneStatus) {
    struct Case {
        const char* what;
        ScriptedReply reply;
        int status;
    };
    std::vector<Case> cases = {
        {"empty list", ScriptedReply::Ok(R"({"list":[]})"), 5},
        {"not JSON", ScriptedReply::Ok("<html>"), 5},
        {"no sha256", ScriptedReply::Ok(R"({"list":[{"size":1,"downurl":"https://x"}]})"), 5},
        {"size a string", ScriptedReply::Ok(R"({"list":[{"sha256":"a","size":"1","downurl":"https://x"}]})"),
         5},
        {"address a number", ScriptedReply::Ok(R"({"list":[{"sha256":"a","size":1,"downurl":7}]})"), 5},
        {"no address", ScriptedReply::Ok(R"({"list":[{"sha256":"a","size":1}]})"), 5},
        {"server error", ScriptedReply::WithStatus(500), 3},
        {"redirect to plain HTTP", ScriptedReply::Redirect("http://localhost:1/query", 307), 3},
    };
    for (auto& c : cases) {
        server_.Script("/query", c.reply);
        EXPECT_EQ(StatusesOf(kApp), std::vector<int>{c.status}) << c.what;
    }
    // A transfer that fails to start is reported once, from the download.
    server_.Script("/query",
                   ScriptedReply::Ok(R"({"list":[{"sha256":"a","size":1,"downurl":"https://x"}]})"));
    EXPECT_EQ(Run(), 5);
    // No server address in the allow list: 5 without a request.
    apps_test::WriteAllowList(m_, AllowList("", false));
    size_t before = server_.Requests().size();
    EXPECT_EQ(StatusesOf(kApp), std::vector<int>{5});
    EXPECT_EQ(server_.Requests().size(), before);
    EXPECT_TRUE(platform::RecordedLaunches().empty());
}

TEST_F(AppDownloadTest, CancellingDuringAStalledDownloadReportsNotFinishedAndLeavesNoFile) {
    const std::string body(100000, 'y');
    Serve(Sha256Hex(body), static_cast<long long>(body.size()));
    ScriptedReply stalled = ScriptedReply::Ok(body);
    stalled.stallAfter = 20000;
    server_.Script("/setup.exe", stalled);
    AppMetaData app;
    app.appName = kApp;
    AppManager::GetInstance()->UpdateAppList({{kApp, app}});
    std::thread worker([] { AppManager::GetInstance()->DownloadAndWait(kApp); });
    ASSERT_TRUE(server_.WaitForStalledReplies(1));
    AppManager::GetInstance()->CancelMigration();
    worker.join();
    int status = 0;
    for (int i = 0; i < 3000; ++i) {
        auto snapshot = AppManager::GetInstance()->GetAppStatusList();
        status = snapshot.records.at(0).downLoadStatus;
        if (status == -1 && !InstallerExists())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(status, -1);
    EXPECT_FALSE(InstallerExists());
    EXPECT_TRUE(platform::RecordedLaunches().empty());
}

TEST(AppDownLoadMgrParse, RepliesAreReadOnlyWhenEveryFieldHasItsType) {
    struct Case {
        std::string reply;
        bool ok;
        std::string url;
        int64_t size;
    };
    std::vector<Case> cases = {
        {R"({"list":[{"sha256":"ab","size":12.9,"downurl":"https://a","downUrl":"https://b"}]})", true,
         "https://a", 12},
        {R"({"list":[{"sha256":"ab","size":3,"downUrl":"https://b"}]})", true, "https://b", 3},
        {R"({"list":[]})", false, "None", 0},
        {R"({"list":{}})", false, "", 0},
        {R"({"list":[{"sha256":"ab","size":-1,"downurl":"https://a"}]})", false, "", 0},
        {R"({"list":[{"sha256":"ab","size":true,"downurl":"https://a"}]})", false, "", 0},
        {R"([1,2])", false, "", 0},
        {"", false, "", 0},
    };
    for (auto& c : cases) {
        std::string hash, url;
        int64_t size = 0;
        EXPECT_EQ(AppDownLoadMgr::ParseDownloadInfo(c.reply, hash, url, size), c.ok) << c.reply;
        EXPECT_EQ(url, c.url) << c.reply;
        EXPECT_EQ(size, c.size) << c.reply;
    }
}

} // namespace

} // namespace app_down_load_mgr_test
