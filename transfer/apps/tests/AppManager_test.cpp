#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppListExports.h"
#include "AppManager.h"
#include "AppQueryMgr.h"
#include "DirectoryTreeManager.h"
#include "AppsTestSupport.h"
#include "ControlChannelManager.h"
#include "DataBaseManager.h"
#include "StreamTestKit.h"
#include "EngineMessages.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "scoped_air.h"

namespace app_manager_test {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using View = platform::testing::MachineBuilder::UninstallView;

namespace {

const char* kAllowList = R"(<config><pc_app_allow_migration_list>
  <app appName="WeChat" supportDataMigration="true" installCmd="/S"/>
  <app appName="Tencent QQ" supportDataMigration="false" installCmd="/S"/>
  <app appName="DingTalk" installCmd="/S"/>
  <app appName="Not Installed" installCmd="/S"/>
</pc_app_allow_migration_list></config>)";

MachineBuilder OldPc() {
    return MachineBuilder()
        .WithoutConfig()
        .UninstallEntry(View::User, L"WeChat", L"WeChat", L"C:\\Program Files\\Tencent\\WeChat\\WeChat.exe")
        .UninstallEntry(View::Machine32, L"{QQ}", L"Tencent QQ")
        .InstallerProduct(L"QQPRODUCT", L"Tencent QQ", L"C:\\Windows\\Installer\\qq.ico")
        .UninstallEntry(View::Machine64, L"DingTalk", L"DingTalk", L"C:\\Apps\\ding.ico")
        .UninstallEntry(View::Machine64, L"Other", L"Not On The List");
}

// What reached the new PC's side of the control channel, and what the host's callback saw.
struct Seen {
    std::mutex mutex;
    std::vector<uint16_t> types;
    std::vector<std::pair<uint64_t, intptr_t>> callbacks;
    size_t Count(uint16_t type) {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (auto t : types)
            n += t == type ? 1 : 0;
        return n;
    }
};
Seen g_seen;

void AtNewPc(uint16_t type) {
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.types.push_back(type);
}
void AppSelectedArrived(const char*, unsigned int) {
    AtNewPc(MSG_APP_SELECTED);
}
void SavePathQueryArrived(const char*, unsigned int) {
    AtNewPc(MSG_QUERY_APP_SAVE_PATH);
}
void ProbeArrived(const char*, unsigned int) {
    AtNewPc(MSG_CHANNEL_CHECK);
}
std::vector<std::string> g_installLists;
void DataMigrationArrived(const char*, unsigned int) {
    AtNewPc(MSG_APP_DATA_MIGRATION);
}
void ReadyArrived(const char*, unsigned int) {
    AtNewPc(MSG_READY_RECV_FILE);
}
void InstallListArrived(const char* data, unsigned int length) {
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.types.push_back(MSG_INSTALL_APP_INFO);
    g_installLists.emplace_back(data, length);
}
void HostCallback(uint64_t kind, void* data) {
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.callbacks.emplace_back(kind, reinterpret_cast<intptr_t>(data));
}

std::vector<AppSelectData> Selection(const std::vector<std::pair<const char16_t*, int>>& items) {
    std::vector<AppSelectData> out;
    for (auto& [name, selected] : items)
        out.push_back(AppSelectData{name, selected});
    return out;
}

void Select(const std::vector<std::pair<const char16_t*, int>>& items) {
    auto data = Selection(items);
    GetAppSelectData(static_cast<int>(data.size()), data.data());
}

struct Row {
    std::u16string name;
    int32_t download;
    int32_t install;
    std::u16string icon;
};

std::vector<Row> RowsOf(int taskId) {
    DataBaseManager* db = DataBaseManager::GetInstance();
    int n = db->QueryAppNumByID(taskId);
    std::vector<AppInfoPariNode> nodes(static_cast<size_t>(std::max(n, 0)));
    if (n > 0)
        db->QueryAppInfoByID(nodes.data(), taskId, n);
    std::vector<Row> rows;
    for (const auto& node : nodes)
        rows.push_back(Row{node.appName, node.downStatusIndex, node.installStatusIndex, node.appIconPath});
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
    return rows;
}

int NewTask() {
    DataBaseManager* db = DataBaseManager::GetInstance();
    const unsigned char session[16] = {};
    db->InsertOneTask(1, session, AppManager::GetInstance()->GetAppSelectedNum());
    return db->GetMaxTaskID();
}

} // namespace

class AppListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::testing::ClearCaptured("logger");
        apps_test::WriteAllowList(m_, kAllowList);
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        g_seen.types.clear();
        g_seen.callbacks.clear();
    }
    void TearDown() override {
        RegisterAppMigrationCallback(nullptr);
        AppManager::GetInstance()->UpdateAppList({});
    }
    ScopedMachine m_{OldPc()};
};

// The old PC's end of the control channel with the new PC's end in this process.
class AppListChannelTest : public AppListTest {
  protected:
    void SetUp() override {
        AppListTest::SetUp();
        air_.emplace();
        platform::clock::SetScale(0.01);
        ASSERT_EQ(platform::air::AddAddress(*platform::air::FromText("192.168.137.23")), 0);
        ASSERT_EQ(platform::air::AddAddress(*platform::air::FromText("192.168.137.1")), 0);
        ASSERT_TRUE(InitControlChannelServer());
        ASSERT_TRUE(stream_test::PairControlChannelClient());
        ASSERT_TRUE(RegisterServerProcessFunction(MSG_APP_SELECTED, AppSelectedArrived));
        ASSERT_TRUE(RegisterServerProcessFunction(MSG_QUERY_APP_SAVE_PATH, SavePathQueryArrived));
        ASSERT_TRUE(RegisterServerProcessFunction(MSG_CHANNEL_CHECK, ProbeArrived));
        ASSERT_TRUE(RegisterServerProcessFunction(MSG_APP_DATA_MIGRATION, DataMigrationArrived));
        ASSERT_TRUE(RegisterServerProcessFunction(MSG_READY_RECV_FILE, ReadyArrived));
        ASSERT_TRUE(RegisterServerProcessFunction(MSG_INSTALL_APP_INFO, InstallListArrived));
        // The server serves the connection once its accept ran.
        stream_test::WaitUntilServerEndAnswers();
    }
    void TearDown() override {
        UnInitControlChannelClient();
        UnInitControlChannelServer();
        platform::clock::SetScale(1.0);
        air_.reset();
        AppListTest::TearDown();
    }
    // Frames arrive in order: once a probe sent after them is in, everything before it is too.
    void Drain() {
        size_t before = g_seen.Count(MSG_CHANNEL_CHECK);
        ASSERT_EQ(SendTlvData2Server(MSG_CHANNEL_CHECK, "Y", 1), 0);
        for (int i = 0; i < 3000 && g_seen.Count(MSG_CHANNEL_CHECK) == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GT(g_seen.Count(MSG_CHANNEL_CHECK), before);
    }
    std::optional<platform::testing::ScopedAir> air_;
};

TEST_F(AppListTest, TheListHoldsTheAllowedApplicationsThatAreInstalledWithTheirIcons) {
    InitAppList();
    auto list = AppManager::GetInstance()->GetAppList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.count(L"Not Installed"), 0u);
    EXPECT_EQ(list.count(L"Not On The List"), 0u);
    EXPECT_EQ(list.at(L"WeChat").appIconPath,
              L"C:\\Program Files\\Tencent\\WeChat\\WeChat.exe");                     // per-user entry
    EXPECT_EQ(list.at(L"Tencent QQ").appIconPath, L"C:\\Windows\\Installer\\qq.ico"); // from the product
    EXPECT_EQ(list.at(L"DingTalk").appIconPath, L"C:\\Apps\\ding.ico");
    EXPECT_TRUE(list.at(L"WeChat").isSupportDataMigration);
    EXPECT_TRUE(apps_test::Logged(
        L"[CARGO_LINE] InitAppListFromLocal, appList size : 3 (AppManager::InitAppListFromLocal)", 3));

    // Selecting an application that is not listed changes nothing.
    Select({{u"Not Installed", 1}});
    EXPECT_EQ(AppManager::GetInstance()->GetAppSelectedNum(), 0);
    EXPECT_TRUE(apps_test::Logged(L"UpdateAppSelected, not exist in appList.", 4));
    EXPECT_FALSE(AppManager::GetInstance()->IsSupportDataMigration(L"Not Installed"));

    // Rebuilding drops the selection; without an allow list the list is empty.
    Select({{u"DingTalk", 1}});
    EXPECT_EQ(AppManager::GetInstance()->GetAppSelectedNum(), 1);
    InitAppList();
    EXPECT_EQ(AppManager::GetInstance()->GetAppSelectedNum(), 0);
    apps_test::WriteAllowList(m_, "");
    InitAppList();
    EXPECT_TRUE(AppManager::GetInstance()->GetAppList().empty());
    EXPECT_EQ(AppManager::GetInstance()->GetAppSelectedNum(), 0);
    EXPECT_TRUE(apps_test::Logged(L"Applist is empty.", 3));
}

TEST_F(AppListChannelTest, TwoSelectedApplicationsAreAnnouncedOnceAndWrittenAsRows) {
    InitAppList();
    RegisterAppMigrationCallback(HostCallback);
    Select({{u"Tencent QQ", 1}, {u"DingTalk", 1}, {u"WeChat", 0}});
    EXPECT_EQ(AppManager::GetInstance()->GetAppSelectedNum(), 2);
    AppManager::GetInstance()->NotifyServerIfAppSelected();
    Drain();
    EXPECT_EQ(g_seen.Count(MSG_APP_SELECTED), 1u);
    EXPECT_EQ(g_seen.Count(MSG_QUERY_APP_SAVE_PATH), 0u); // neither selected one has data to move
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        EXPECT_TRUE(g_seen.callbacks.empty());
    }

    DataBaseManager::GetInstance()->InitInstance();
    int task = NewTask();
    AppManager::GetInstance()->InsertAppInfo(*DataBaseManager::GetInstance(), task);
    auto rows = RowsOf(task);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, u"DingTalk");
    EXPECT_EQ(rows[0].icon, u"C:\\Apps\\ding.ico");
    EXPECT_EQ(rows[1].name, u"Tencent QQ");
    EXPECT_EQ(rows[1].icon, u"C:\\Windows\\Installer\\qq.ico");
    for (const auto& row : rows) {
        EXPECT_EQ(row.download, -1);
        EXPECT_EQ(row.install, -1);
    }
}

TEST_F(AppListChannelTest, SelectingWeChatAsksTheNewPcForItsFolderAndTellsTheHost) {
    InitAppList();
    RegisterAppMigrationCallback(HostCallback);
    Select({{u"WeChat", 1}});
    Drain();
    EXPECT_EQ(g_seen.Count(MSG_QUERY_APP_SAVE_PATH), 1u);
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    ASSERT_EQ(g_seen.callbacks.size(), 1u);
    EXPECT_EQ(g_seen.callbacks[0].first, 0u);
    EXPECT_EQ(g_seen.callbacks[0].second, -1);
}

TEST_F(AppListChannelTest, NothingSelectedSendsNothingAndWritesNoRows) {
    InitAppList();
    Select({{u"Tencent QQ", 0}, {u"WeChat", 0}});
    AppManager::GetInstance()->NotifyServerIfAppSelected();
    Drain();
    EXPECT_EQ(g_seen.Count(MSG_APP_SELECTED), 0u);
    EXPECT_EQ(g_seen.Count(MSG_QUERY_APP_SAVE_PATH), 0u);

    DataBaseManager::GetInstance()->InitInstance();
    int task = NewTask();
    AppManager::GetInstance()->InsertAppInfo(*DataBaseManager::GetInstance(), task);
    EXPECT_TRUE(RowsOf(task).empty());

    // An empty list says so and sends nothing either.
    AppManager::GetInstance()->UpdateAppList({});
    AppManager::GetInstance()->NotifyServerIfAppSelected();
    AppManager::GetInstance()->InsertAppInfo(*DataBaseManager::GetInstance(), task);
    Drain();
    EXPECT_EQ(g_seen.Count(MSG_APP_SELECTED), 0u);
    EXPECT_TRUE(apps_test::Logged(L"NotifyServerIfAppSelected, applist is empty.", 4));
    EXPECT_TRUE(apps_test::Logged(L"InsertAppInfo, applist is empty.", 3));
}

TEST_F(AppListTest, TheNewPcsListStartsEveryApplicationAtMinusOne) {
    std::unordered_map<std::wstring, AppMetaData> toInstall;
    for (const wchar_t* name : {L"WeChat", L"Tencent QQ", L"\u5fae\u4fe1"}) {
        AppMetaData app;
        app.appName = name;
        app.installCmd = L"/S";
        toInstall[name] = app;
    }
    AppManager::GetInstance()->UpdateAppList(toInstall);
    EXPECT_EQ(AppManager::GetInstance()->GetAppList().size(), 3u);
    auto snapshot = AppManager::GetInstance()->GetAppStatusList();
    ASSERT_EQ(snapshot.records.size(), 3u);
    std::vector<std::u16string> names;
    for (const auto& record : snapshot.records) {
        names.push_back(record.appName);
        EXPECT_EQ(record.downLoadStatus, -1);
        EXPECT_EQ(record.installStatus, -1);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Tencent QQ", u"WeChat", u"\u5fae\u4fe1"}));

    // Replacing the list leaves the names of a snapshot taken before it intact.
    AppManager::GetInstance()->UpdateAppList({});
    EXPECT_TRUE(AppManager::GetInstance()->GetAppList().empty());
    EXPECT_TRUE(AppManager::GetInstance()->GetAppStatusList().records.empty());
    for (const auto& record : snapshot.records)
        EXPECT_FALSE(std::u16string(record.appName).empty());
}

TEST_F(AppListTest, ListsReplacedWhileOtherThreadsReadThem) {
    std::unordered_map<std::wstring, AppMetaData> a, b;
    for (int i = 0; i < 20; ++i) {
        AppMetaData app;
        app.appName = L"app" + std::to_wstring(i);
        app.isSupportDataMigration = i % 2 == 0;
        (i < 10 ? a : b)[app.appName] = app;
    }
    std::atomic<bool> stop{false};
    std::atomic<int> inconsistent{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i)
            AppManager::GetInstance()->UpdateAppList(i % 2 ? a : b);
        stop = true;
    });
    for (int r = 0; r < 3; ++r)
        threads.emplace_back([&] {
            while (!stop) {
                auto list = AppManager::GetInstance()->GetAppList();
                if (!list.empty() && list.size() != 10u)
                    ++inconsistent;
                auto snapshot = AppManager::GetInstance()->GetAppStatusList();
                for (const auto& record : snapshot.records)
                    if (std::u16string(record.appName).rfind(u"app", 0) != 0 || record.downLoadStatus != -1)
                        ++inconsistent;
                AppManager::GetInstance()->UpdateAppSelected(L"app3", true);
                AppManager::GetInstance()->IsSupportDataMigration(L"app12");
                AppManager::GetInstance()->GetAppSelectedNum();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(inconsistent.load(), 0);
}

TEST_F(AppListChannelTest, TheInstallListCarriesTheSelectionAndNothingSelectedSendsNullWithoutAWait) {
    InitAppList();
    AppManager* manager = AppManager::GetInstance();
    manager->PrepareAppTransferWait();
    manager->SendInstallAppInfo();
    manager->WaitAppTransferFinish(); // nothing selected: returns at once
    Select({{u"DingTalk", 1}});
    manager->PrepareAppTransferWait();
    manager->SendInstallAppInfo();
    Drain();
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    ASSERT_EQ(g_installLists.size(), 2u);
    EXPECT_EQ(g_installLists[0], "null");
    EXPECT_EQ(g_installLists[1], R"({"install_app_info_key":[{"appName":"DingTalk","installCmd":"/S"}]})");
    g_installLists.clear();
}

TEST_F(AppListChannelTest, WeChatsHandOverIsAnnouncedUnlessItsFolderIsFilteredAndFilesFollowEitherWay) {
    InitAppList();
    Select({{u"WeChat", 1}});
    AppManager* manager = AppManager::GetInstance();
    manager->HandleWeChatAppSelected();
    Drain();
    EXPECT_EQ(g_seen.Count(MSG_APP_DATA_MIGRATION), 1u);
    EXPECT_GE(g_seen.Count(MSG_READY_RECV_FILE), 1u);
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        g_seen.types.clear();
    }
    // WeChat's folder under a filtered path: no hand-over, but the files still follow.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Tencent\\Wechat", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              0);
    const wchar_t saved[] = L"C:\\Windows\\Data";
    RegSetValueExW(key, L"FileSavePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(saved), sizeof(saved));
    RegCloseKey(key);
    DirectoryTreeManager tree;
    tree.InitDirTree();
    tree.StopBuildTree();
    std::wstring folder = AppQueryMgr::GetInstance().GetFileSavePath();
    ASSERT_TRUE(tree.IsFilterPath(folder)) << platform::WideToUtf8(folder);
    manager->SetDirectoryTree(&tree);
    manager->HandleWeChatAppSelected();
    manager->SetDirectoryTree(nullptr);
    Drain();
    EXPECT_EQ(g_seen.Count(MSG_APP_DATA_MIGRATION), 0u);
    EXPECT_GE(g_seen.Count(MSG_READY_RECV_FILE), 1u);
}

} // namespace app_manager_test
