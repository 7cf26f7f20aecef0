#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppManager.h"
#include "AppsTestSupport.h"
#include "DirectoryTreeManager.h"
#include "platform/clock.h"
#include "platform/launcher.h"
#include "platform/text.h"
#include "winerror.h"

namespace app_migration_test {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

struct Seen {
    std::mutex mutex;
    std::vector<uint64_t> kinds;
    std::vector<AppDownloadProgress> progress;
    std::vector<std::u16string> progressNames;
    std::vector<std::pair<std::u16string, std::u16string>> pairs;
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        kinds.clear();
        progress.clear();
        progressNames.clear();
        pairs.clear();
    }
};
Seen g_seen;

void HostCallback(uint64_t kind, void* data) {
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.kinds.push_back(kind);
    if (kind == 7) {
        auto* p = static_cast<AppDownloadProgress*>(data);
        g_seen.progress.push_back(*p);
        g_seen.progressNames.emplace_back(p->appName);
    }
    if (kind == 1) {
        auto* p = static_cast<AppSavePathPair*>(data);
        g_seen.pairs.emplace_back(p->localSavePath, p->newPcSavePath);
    }
}

std::unordered_map<std::wstring, AppMetaData> Apps(const std::vector<std::wstring>& names) {
    std::unordered_map<std::wstring, AppMetaData> apps;
    for (const auto& name : names) {
        AppMetaData app;
        app.appName = name;
        apps[name] = app;
    }
    return apps;
}

} // namespace

class AppMigrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_seen.Clear();
        platform::testing::ClearCaptured("logger");
        AppManager::GetInstance()->PrepareReceiveSession();
        AppManager::GetInstance()->SetAppMigrationCallback(&HostCallback);
    }
    void TearDown() override {
        AppManager::GetInstance()->SetAppMigrationCallback(nullptr);
        AppManager::GetInstance()->UpdateAppList({});
        AppManager::GetInstance()->SetDirectoryTree(nullptr);
        platform::clock::SetScale(1.0);
    }
    ScopedMachine m_{MachineBuilder().WithoutConfig()};
};

TEST_F(AppMigrationTest, ProgressCountsTheFinishedApplicationsAndTheCurrentOnesShare) {
    AppManager* manager = AppManager::GetInstance();
    // Names are kept in the status list's order; the first finished, the second at 50 %.
    manager->UpdateAppList(Apps({L"A", L"B", L"C"}));
    auto snapshot = manager->GetAppStatusList();
    std::wstring first(snapshot.names[0]->begin(), snapshot.names[0]->end());
    std::wstring second(snapshot.names[1]->begin(), snapshot.names[1]->end());
    AppManager::NotifyNetDisconnectToUI(first, 0);
    AppManager::OnDownloadProgress(second, 50, 1234);
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    ASSERT_EQ(g_seen.progress.size(), 1u);
    EXPECT_EQ(g_seen.progress[0].downLoadIndex, 2);
    EXPECT_EQ(g_seen.progress[0].downLoadTotalCount, 3);
    EXPECT_EQ(g_seen.progress[0].downLoadProcess, 50);
    EXPECT_EQ(g_seen.progress[0].downLoadSpeed, 1234u);
    EXPECT_EQ(g_seen.progressNames[0], std::u16string(second.begin(), second.end()));
}

TEST_F(AppMigrationTest, ContinueResetsEveryStatusButInstalledAndAStatus3TellsTheHostOnce) {
    AppManager* manager = AppManager::GetInstance();
    manager->UpdateAppList(Apps({L"A", L"B", L"C", L"D"}));
    AppManager::NotifyNetDisconnectToUI(L"A", 0);
    AppManager::NotifyNetDisconnectToUI(L"B", 3);
    AppManager::NotifyNetDisconnectToUI(L"C", 5);
    AppManager::NotifyNetDisconnectToUI(L"Unknown", 4); // changes nothing
    EXPECT_EQ(std::count(g_seen.kinds.begin(), g_seen.kinds.end(), 6u), 1);
    manager->ContinueInstallFailedApp();
    auto snapshot = manager->GetAppStatusList();
    ASSERT_EQ(snapshot.records.size(), 4u);
    for (size_t i = 0; i < snapshot.records.size(); ++i) {
        bool isA = *snapshot.names[i] == u"A";
        EXPECT_EQ(snapshot.records[i].downLoadStatus, isA ? 0 : -1);
    }
    EXPECT_TRUE(apps_test::Logged(L"Continue install failed app", 3));
}

TEST_F(AppMigrationTest, ThePeersInstallListIsReadAndOnlyAllowedPlainNamesAreTaken) {
    std::unordered_map<std::wstring, AppMetaData> apps;
    EXPECT_FALSE(AppManager::ParseInstallAppInfo("null", apps));
    EXPECT_TRUE(apps_test::Logged(L"jsonString can not find install_app_info_key.", 4));
    EXPECT_FALSE(AppManager::ParseInstallAppInfo("{", apps));
    EXPECT_TRUE(apps_test::Logged(L"jsonString is empty or not valid json type.", 4));
    ASSERT_TRUE(AppManager::ParseInstallAppInfo(
        R"({"install_app_info_key":[{"appName":"Example App","installCmd":"/S"},{"appName":7},"x",{"appName":"\u5fae\u4fe1"}]})",
        apps));
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps.at(L"Example App").installCmd, L"/S");
    EXPECT_EQ(apps.count(L"\x5FAE\x4FE1"), 1u);

    auto allowed = Apps({L"Example App", L"..\\x", L"a\\b", L"CON", L"com1.exe", L"a:b", L"x\ty"});
    EXPECT_TRUE(AppManager::IsInstallableName(L"Example App", allowed));
    for (const wchar_t* name : {L"..\\x", L"a\\b", L"CON", L"com1.exe", L"a:b", L"x\ty", L"Missing"})
        EXPECT_FALSE(AppManager::IsInstallableName(name, allowed)) << platform::WideToUtf8(name);
}

TEST_F(AppMigrationTest, RefusedNamesGetStatus5WithoutAQuery) {
    apps_test::WriteAllowList(m_, R"(<config><pc_app_allow_migration_list>
        <app appName="CON" installCmd="/S"/><app appName="..\x" installCmd="/S"/><app appName="a\b" installCmd="/S"/>
        </pc_app_allow_migration_list><tessary_url_list><url urlName="appServeraddr" urlAddr="https://localhost:1/q"/>
        </tessary_url_list></config>)");
    AppManager* manager = AppManager::GetInstance();
    manager->PrepareReceiveSession();
    manager->UpdateAppList(Apps({L"CON", L"..\\x", L"a\\b", L"Not Allowed"}));
    manager->InstallAppsOnce();
    auto snapshot = manager->GetAppStatusList();
    for (const auto& record : snapshot.records)
        EXPECT_EQ(record.downLoadStatus, 5);
    EXPECT_EQ(apps_test::CountLogged(L"RequestHttpsPost return code"), 0u);
    EXPECT_TRUE(platform::RecordedLaunches().empty());
}

TEST_F(AppMigrationTest, ResultsFromThePeerAreTakenOnceAndBadStatusTextsReadAsNotFinished) {
    AppManager* manager = AppManager::GetInstance();
    manager->PrepareAppTransferWait();
    manager->NotifyClientMigrationAppResult("{}");
    EXPECT_TRUE(apps_test::Logged(L"jsonString can not find app_migration_result_key.", 4));
    manager->NotifyClientMigrationAppResult(
        R"({"app_migration_result_key":[{"appName":"A","downLoadStatus":"0","installStatus":"-1"},)"
        R"({"appName":"B","downLoadStatus":"x","installStatus":"-1"},{"appName":"A","downLoadStatus":"5","installStatus":"-1"}]})");
    manager->WaitAppTransferFinish(); // signalled by the result
    auto snapshot = manager->GetAppStatusList();
    ASSERT_EQ(snapshot.records.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(snapshot.records[i].downLoadStatus, *snapshot.names[i] == u"A" ? 0 : -1);
    manager->NotifyClientMigrationAppResult(
        R"({"app_migration_result_key":[{"appName":"C","downLoadStatus":"0","installStatus":"-1"}]})");
    EXPECT_TRUE(apps_test::Logged(L"Has notify client finish download", 3));
    EXPECT_EQ(manager->GetAppStatusList().records.size(), 2u);
    EXPECT_EQ(std::count(g_seen.kinds.begin(), g_seen.kinds.end(), 5u), 1);

    // Progress from the peer: missing numbers read as 0.
    manager->NotifyClientMigrationStartDownloadApp(R"({"appName":"A","downLoadIndex":2})");
    manager->NotifyClientMigrationStartDownloadApp("not json");
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    ASSERT_EQ(g_seen.progress.size(), 1u);
    EXPECT_EQ(g_seen.progress[0].downLoadIndex, 2);
    EXPECT_EQ(g_seen.progress[0].downLoadTotalCount, 0);
    EXPECT_EQ(g_seen.progress[0].downLoadSpeed, 0u);
}

// ---- WeChat ----

TEST(AppWeChat, ARestartingWeChatIsTriedTenTimesThenTheFlowGoesOn) {
    ScopedMachine m(MachineBuilder().WithoutConfig().Fact(
        "/processes",
        nlohmann::json::array({{{"pid", 2400}, {"name", "WeChat.exe"}, {"restartOnTerminate", true}}})));
    platform::clock::SetScale(0.01);
    platform::testing::ClearCaptured("logger");
    AppManager::GetInstance()->TerminateWeChatAllProcess();
    platform::clock::SetScale(1.0);
    EXPECT_TRUE(apps_test::Logged(L"isProcessExist : 1 terminateTimes : 10"));
    EXPECT_FALSE(apps_test::Logged(L"terminateTimes : 11"));
    EXPECT_TRUE(apps_test::Logged(L"TerminateWeChatAllProcess end."));
    EXPECT_TRUE(AppManager::GetInstance()->IsWeChatProcessExist());
}

TEST(AppWeChat, TheNewPcsFolderIsMovedAsideUnderAFreeName) {
    ScopedMachine m(MachineBuilder().WithoutConfig().RegString(L"HKCU\\SOFTWARE\\Tencent\\Wechat",
                                                               L"FileSavePath", L"D:\\Data"));
    const std::wstring folder = L"D:\\Data\\WeChat Files";
    std::filesystem::create_directories(m.Map(folder + L"\\wxid"));
    std::filesystem::create_directories(m.Map(folder + L"_OLD"));
    EXPECT_EQ(AppManager::GetInstance()->GetAppDataExistReply(), 0);
    AppManager::GetInstance()->MoveWeChatFile();
    EXPECT_FALSE(std::filesystem::exists(m.Map(folder)));
    std::vector<std::string> moved;
    for (auto& entry : std::filesystem::directory_iterator(m.Map(L"D:\\Data")))
        moved.push_back(entry.path().filename().string());
    std::sort(moved.begin(), moved.end());
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0], "WeChat Files_OLD");
    ASSERT_EQ(moved[1].size(), std::string("WeChat Files_OLD_0000").size());
    EXPECT_EQ(moved[1].substr(0, 17), "WeChat Files_OLD_");
    EXPECT_TRUE(
        std::all_of(moved[1].begin() + 17, moved[1].end(), [](char c) { return c >= '0' && c <= '9'; }));
    EXPECT_TRUE(std::filesystem::exists(m.Map(L"D:\\Data\\" + platform::Utf8ToWide(moved[1]) + L"\\wxid")));
}

// Taken by "_OLD" and no random suffix to be had: the move fails with its error and nothing is renamed
// (not to a fixed "_OLD_0000", nor anything else).
TEST(AppWeChat, WithoutRandomNumbersTheMoveFailsAndNothingIsRenamed) {
    ScopedMachine m(MachineBuilder().WithoutConfig().RegString(L"HKCU\\SOFTWARE\\Tencent\\Wechat",
                                                               L"FileSavePath", L"D:\\Data"));
    const std::wstring folder = L"D:\\Data\\WeChat Files";
    std::filesystem::create_directories(m.Map(folder + L"\\wxid"));
    std::filesystem::create_directories(m.Map(folder + L"_OLD"));
    platform::testing::ClearCaptured("logger");
    platform::testing::FailNext("CryptGenRandom", static_cast<DWORD>(NTE_FAIL));
    AppManager::GetInstance()->MoveWeChatFile();
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(m.Map(L"D:\\Data")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"WeChat Files", "WeChat Files_OLD"}));
    EXPECT_TRUE(std::filesystem::exists(m.Map(folder + L"\\wxid")));
    EXPECT_TRUE(apps_test::Logged(L"MoveWeChatFile failed, no random name for the old folder.", 4));
}

TEST(AppWeChat, WithoutAFolderTheReplyIsMinusOneAndNothingMoves) {
    ScopedMachine m(MachineBuilder().WithoutConfig());
    platform::testing::ClearCaptured("logger");
    EXPECT_EQ(AppManager::GetInstance()->GetAppDataExistReply(), -1);
    AppManager::GetInstance()->MoveWeChatFile();
    EXPECT_TRUE(apps_test::Logged(L"MoveWeChatFile failed, file save path not exist.", 4));
}

TEST_F(AppMigrationTest, TheNewPcsFolderArrivesAsThePairWithKind1) {
    ScopedMachine m(MachineBuilder().WithoutConfig().RegString(L"HKCU\\SOFTWARE\\Tencent\\Wechat",
                                                               L"FileSavePath", L"D:\\Old"));
    AppManager::GetInstance()->OnNewPcSavePath("E:\\New \xE5\xBE\xAE\\WeChat Files");
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    ASSERT_EQ(g_seen.pairs.size(), 1u);
    EXPECT_EQ(g_seen.pairs[0].first, u"D:\\Old\\WeChat Files");
    EXPECT_EQ(g_seen.pairs[0].second, u"E:\\New \u5FAE\\WeChat Files");
}

} // namespace app_migration_test
