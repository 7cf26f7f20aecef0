// The control messages between the two PCs over a real control channel in one process: the old PC's
// end is the channel's client, the new PC's end its server. Spies in front of the handlers record each
// frame after its handler has run, so a test waits for a frame instead of for a time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AppListExports.h"
#include "AppManager.h"
#include "CargolineClient.h"
#include "CargolineExports.h"
#include "CargolineServer.h"
#include "ControlChannelManager.h"
#include "ControlMessages.h"
#include "FileStreamFormat.h"
#include "DataBaseManager.h"
#include "PairDevicesManager.h"
#include "OriginWifi.h"
#include "StreamTestKit.h"
#include "EngineMessages.h"
#include "TlvFrame.h"
#include "TreeExports.h"
#include "machine_builder.h"
#include "oleauto.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/testing.h"
#include "scoped_air.h"
#include "synchapi.h"
#include "telemetry_reader.h"
#include "wlanapi.h"

// Ends every resend task the control channel manager runs: resends stop, and each task is woken and
// joined, so that none sends again once a later case has started resends of its own.
struct ControlChannelManagerProbe {
    static void EndRetryTasks() {
        ControlChannelManager& manager = ControlChannelManager::GetInstance();
        manager.SetStartControlChannelRetryNotify(false);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        for (;;) {
            {
                locking::MutexLock lock(manager.threadsLock_);
                for (auto it = manager.retryThreads_.begin(); it != manager.retryThreads_.end();) {
                    if (!it->done) {
                        ++it;
                        continue;
                    }
                    it->thread.join();
                    it = manager.retryThreads_.erase(it);
                }
                if (manager.retryThreads_.empty() || std::chrono::steady_clock::now() > giveUp)
                    break;
            }
            // Wakes one waiting task, which finds resends stopped and ends.
            SetEvent(manager.retryEvent_);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A wake that found no task waiting is not left for a later case's first task.
        ResetEvent(manager.retryEvent_);
    }
};

namespace {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

// ---- What the spies and the host's callbacks saw ----
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<uint16_t, std::string>> frames;
    std::vector<std::pair<uint64_t, intptr_t>> appCallbacks;
    std::vector<std::pair<std::u16string, std::u16string>> savePairs;
    std::vector<std::pair<std::wstring, std::wstring>> folderDrives;
    std::vector<std::wstring> disks;
    std::vector<std::string> oldPcExits;
    int peerExits = 0;

    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        frames.clear();
        appCallbacks.clear();
        savePairs.clear();
        folderDrives.clear();
        disks.clear();
        oldPcExits.clear();
        peerExits = 0;
    }
    size_t Count(uint16_t type) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(
            std::count_if(frames.begin(), frames.end(), [type](const auto& f) { return f.first == type; }));
    }
    std::vector<std::string> Payloads(uint16_t type) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const auto& [t, payload] : frames)
            if (t == type)
                out.push_back(payload);
        return out;
    }
    // Waits until `count` frames of the type have been handled.
    bool WaitFor(uint16_t type, size_t count, std::chrono::seconds patience = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, patience, [&] {
            return static_cast<size_t>(std::count_if(frames.begin(), frames.end(), [type](const auto& f) {
                       return f.first == type;
                   })) >= count;
        });
    }
};
Seen g_seen;

template <uint16_t Type, ProcessFunction Real> void Spy(const char* data, unsigned int len) {
    Real(data, len);
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.frames.emplace_back(Type, data ? std::string(data, len) : std::string());
    g_seen.changed.notify_all();
}

void AppCallback(uint64_t kind, void* data) {
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.appCallbacks.emplace_back(kind, reinterpret_cast<intptr_t>(data));
    if (kind == 1 && data) {
        auto* pair = static_cast<AppSavePathPair*>(data);
        g_seen.savePairs.emplace_back(pair->localSavePath, pair->newPcSavePath);
    }
}
void FolderDrive(BSTR name, BSTR drive) {
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.folderDrives.emplace_back(name, drive);
    SysFreeString(name);
    SysFreeString(drive);
}
void DiskChanged(BSTR text) {
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.disks.emplace_back(text);
    SysFreeString(text);
}
void OldPcExit(const char* data, uint32_t len) {
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    g_seen.oldPcExits.emplace_back(data, len);
}
void PeerExit() {
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    ++g_seen.peerExits;
}

size_t CountLogged(const std::wstring& text) {
    size_t n = 0;
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        n += line.find(text) != std::wstring::npos ? 1 : 0;
    return n;
}

const std::wstring kDocuments = L"C:\\Users\\User\\Documents";

} // namespace

class ControlMessagesTest : public ::testing::Test {
  protected:
    virtual MachineBuilder Machine() { return MachineBuilder().WithoutConfig(); }
    void SetUp() override {
        machine_.emplace(Machine());
        air_.emplace();
        platform::clock::SetScale(0.01);
        // A message an earlier case (of any suite) sent with its resends is not sent again into this one.
        ControlChannelManagerProbe::EndRetryTasks();
        g_seen.Clear();
        platform::testing::ClearCaptured("logger");
        ASSERT_EQ(platform::air::AddAddress(*platform::air::FromText("192.168.137.23")), 0);
        ASSERT_EQ(platform::air::AddAddress(*platform::air::FromText("192.168.137.1")), 0);
        ASSERT_TRUE(InitControlChannelServer());
        ASSERT_TRUE(stream_test::PairControlChannelClient());
        ASSERT_TRUE(cargoline::RegisterServerCallback());
        ASSERT_TRUE(cargoline::RegisterClientCallback());
        stream_test::WaitUntilServerEndAnswers();
        RegisterAppMigrationCallback(AppCallback);
        cargoline::SetUserFolderDriveCallback(FolderDrive);
        cargoline::SetOldPcExitCallback(OldPcExit);
        cargoline::SetPeerExitCallback(PeerExit);
        CargolineClient::GetInstance().SetDiskChangeCallback(DiskChanged);
        CargolineClient::GetInstance().SetChannelCheckOk(false);
        CargolineServer::GetInstance().SetCancel(false);
        AppManager::GetInstance()->PrepareReceiveSession();
    }
    void TearDown() override {
        // A message a case sent with its resends (the application results) is not sent again into a
        // later case's channel.
        ControlChannelManagerProbe::EndRetryTasks();
        UnInitControlChannelClient();
        UnInitControlChannelServer();
        RegisterAppMigrationCallback(nullptr);
        cargoline::SetUserFolderDriveCallback(nullptr);
        cargoline::SetOldPcExitCallback(nullptr);
        cargoline::SetPeerExitCallback(nullptr);
        CargolineClient::GetInstance().SetDiskChangeCallback(nullptr);
        CargolineServer::GetInstance().SetCancel(false);
        AppManager::GetInstance()->UpdateAppList({});
        UnInit();
        platform::clock::SetScale(1.0);
        air_.reset();
        machine_.reset();
    }
    // Whether the tree's walk ended within a minute of real time: the walk takes what the machine
    // gives it, however fast the product's clock runs here.
    static bool TreeBuilt() {
        HANDLE built = CargolineClient::GetInstance().TreeManager().GetDiskTreeBuildFinishEvent();
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (WaitForSingleObject(built, 100) != WAIT_OBJECT_0)
            if (std::chrono::steady_clock::now() > end)
                return false;
        return true;
    }
    // Whether the new PC's echo of the old PC's last check was handled within a minute of real time: a
    // run waits for it on the product's clock, which runs fast here, and goes on without it.
    static bool CheckEchoed() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!CargolineClient::GetInstance().IsChannelCheckOk() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return CargolineClient::GetInstance().IsChannelCheckOk();
    }
    // The tree over C:\Late\a.txt and b.txt, the task store open, and the new PC's statuses spied on as
    // the old PC takes them: the scene of a status that comes late to a run.
    void LateFilesTree(DirTreeNode*& root) {
        for (const wchar_t* name : {L"a.txt", L"b.txt"})
            platform::testing::WriteBytes(machine_->Map(std::wstring(L"C:\\Late\\") + name), "x");
        root = InitDirTree();
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(TreeBuilt());
        DataBaseManager::GetInstance()->InitInstance();
        RegisterClientProcessFunction(
            MSG_FILE_TRANS_STATUS,
            Spy<MSG_FILE_TRANS_STATUS, CargolineClient::ResponseClientFileTransStatus>);
    }
    // The old PC's handlers with spies in front (the registered table's own handlers run inside).
    void SpyOnTheOldPc() {
        RegisterClientProcessFunction(
            MSG_APP_DATA_EXIST_REPLY,
            Spy<MSG_APP_DATA_EXIST_REPLY, CargolineClient::ResponseClientMigrationDataExist>);
        RegisterClientProcessFunction(
            MSG_APP_SAVE_PATH_REPLY,
            Spy<MSG_APP_SAVE_PATH_REPLY, CargolineClient::ResponseClientMigrationFileSavePath>);
        RegisterClientProcessFunction(MSG_DISK_INFO,
                                      Spy<MSG_DISK_INFO, CargolineClient::ResponseClientDiskInfo>);
        RegisterClientProcessFunction(MSG_NEW_PC_EXIT,
                                      Spy<MSG_NEW_PC_EXIT, CargolineClient::ResponseClientNewPcExit>);
        RegisterClientProcessFunction(
            MSG_CHANNEL_CHECK_REPLY,
            Spy<MSG_CHANNEL_CHECK_REPLY, CargolineClient::ResponseClientNewPcControlChannelCheck>);
        RegisterClientProcessFunction(
            MSG_USER_FOLDER_PATH_REPLY,
            Spy<MSG_USER_FOLDER_PATH_REPLY, CargolineClient::ResponseClientUserFolderPath>);
        RegisterClientProcessFunction(
            MSG_APP_DOWNLOAD_STATUS,
            Spy<MSG_APP_DOWNLOAD_STATUS, CargolineClient::ResponseClientSingleAPPDownloadStatus>);
        RegisterClientProcessFunction(
            MSG_APP_MIGRATION_RESULT,
            Spy<MSG_APP_MIGRATION_RESULT, CargolineClient::ResponseClientMigrationAppResult>);
    }
    void SpyOnTheNewPc() {
        RegisterServerProcessFunction(MSG_OLD_PC_EXIT,
                                      Spy<MSG_OLD_PC_EXIT, CargolineServer::RequestServerOldPcExit>);
        RegisterServerProcessFunction(MSG_APP_SELECTED,
                                      Spy<MSG_APP_SELECTED, CargolineServer::RequestServerIfAppSelected>);
        RegisterServerProcessFunction(
            MSG_BASIC_INFO_REPORT, Spy<MSG_BASIC_INFO_REPORT, CargolineServer::RequestServerBasicInfoReport>);
        RegisterServerProcessFunction(
            MSG_WIFI_BOUND_SPEED,
            Spy<MSG_WIFI_BOUND_SPEED, CargolineServer::RequestServerWifiBoundSpeedReport>);
        RegisterServerProcessFunction(
            MSG_APP_DATA_MIGRATION, Spy<MSG_APP_DATA_MIGRATION, CargolineServer::RequestServerDataMigration>);
        RegisterServerProcessFunction(
            MSG_CONTINUE_APP_MIGRATION,
            Spy<MSG_CONTINUE_APP_MIGRATION, CargolineServer::RequestServerMigrationContinue>);
    }
    // Sends from the new PC to the old PC and waits until the old PC's handler has run.
    void ToOldPc(uint16_t type, const std::string& payload) {
        size_t before = g_seen.Count(type);
        ASSERT_EQ(SendTlvData2Client(type, payload.data(), static_cast<unsigned int>(payload.size())), 0);
        ASSERT_TRUE(g_seen.WaitFor(type, before + 1)) << type;
    }
    void ToNewPc(uint16_t type, const std::string& payload) {
        size_t before = g_seen.Count(type);
        ASSERT_EQ(SendTlvData2Server(type, payload.data(), static_cast<unsigned int>(payload.size())), 0);
        ASSERT_TRUE(g_seen.WaitFor(type, before + 1)) << type;
    }
    // A channel check from the old PC and the new PC's echo back: the frames before it have been handled.
    void ToNewPcAndBack(const std::string& payload) {
        size_t before = g_seen.Count(MSG_CHANNEL_CHECK_REPLY);
        ASSERT_EQ(
            SendTlvData2Server(MSG_CHANNEL_CHECK, payload.data(), static_cast<unsigned int>(payload.size())),
            0);
        ASSERT_TRUE(g_seen.WaitFor(MSG_CHANNEL_CHECK_REPLY, before + 1));
    }
    std::vector<std::pair<uint64_t, intptr_t>> AppCallbacks() {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        return g_seen.appCallbacks;
    }
    std::optional<ScopedMachine> machine_;
    std::optional<platform::testing::ScopedAir> air_;
};

namespace {

// ---- Old PC's handlers ----

TEST_F(ControlMessagesTest, TheChannelCheckEchoesEveryPayloadAndOnlyYSetsTheFlag) {
    SpyOnTheOldPc();
    struct Case {
        std::string payload;
        bool flag;
    } cases[] = {{"Y", true}, {"y", false}, {"YY", false}, {"", false}, {"N", false}};
    for (const auto& c : cases) {
        CargolineClient::GetInstance().SetChannelCheckOk(false);
        ToNewPcAndBack(c.payload);
        EXPECT_EQ(g_seen.Payloads(MSG_CHANNEL_CHECK_REPLY).back(), c.payload);
        EXPECT_EQ(CargolineClient::GetInstance().IsChannelCheckOk(), c.flag) << c.payload;
    }
    CargolineServer::RequestServerControlChannelCheck(nullptr, 0);
    CargolineClient::ResponseClientNewPcControlChannelCheck(nullptr, 0);
    EXPECT_EQ(CountLogged(L"ResponseClientNewPcControlChannelCheck buf is nullptr."), 1u);
    EXPECT_EQ(CountLogged(L"RequestServerControlChannelCheck buf is nullptr."), 1u);
}

TEST_F(ControlMessagesTest, TheDataExistAnswerReachesTheHostUnlessItIsMinusOne) {
    SpyOnTheOldPc();
    struct Case {
        std::string payload;
        std::optional<intptr_t> callback; // kind 0 with this value, or none
    } cases[] = {
        {std::string(1, '\xFF'), std::nullopt},
        {std::string(1, '\0'), 0},
        {std::string(1, '\1'), 1},
        {std::string(), std::nullopt},
    };
    for (const auto& c : cases) {
        g_seen.Clear();
        ToOldPc(MSG_APP_DATA_EXIST_REPLY, c.payload);
        auto callbacks = AppCallbacks();
        if (!c.callback) {
            EXPECT_TRUE(callbacks.empty()) << c.payload.size();
            continue;
        }
        ASSERT_EQ(callbacks.size(), 1u);
        EXPECT_EQ(callbacks[0].first, 0u);
        EXPECT_EQ(callbacks[0].second, *c.callback);
    }
    EXPECT_EQ(CountLogged(L"response client migration data exist. type = -1"), 1u);
    CargolineClient::ResponseClientMigrationDataExist(nullptr, 1);
    EXPECT_EQ(CountLogged(L"ResponseClientMigrationDataExist buf is nullptr."), 1u);
    EXPECT_TRUE(AppCallbacks().empty());
}

TEST_F(ControlMessagesTest, TheSavePathAnswerFillsThePairAndAlwaysEndsTheWait) {
    SpyOnTheOldPc();
    CargolineClient& client = CargolineClient::GetInstance();
    // A non-empty path: kind 1 with this PC's folder beside the new PC's.
    client.ResetSavePathEvent();
    ToOldPc(MSG_APP_SAVE_PATH_REPLY, "D:\\Neu \xC3\xBC\\WeChat Files");
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        ASSERT_EQ(g_seen.savePairs.size(), 1u);
        EXPECT_EQ(g_seen.savePairs[0].second, u"D:\\Neu \u00FC\\WeChat Files");
        EXPECT_EQ(g_seen.savePairs[0].first, u"") << "this machine has no WeChat folder configured";
    }
    client.StartWaitNewPCAppInfoEvent();
    EXPECT_EQ(CountLogged(L"Start Wait New PC Wait Event timeout"), 0u);

    // An empty path: no callback, and the wait still ends.
    g_seen.Clear();
    client.ResetSavePathEvent();
    ToOldPc(MSG_APP_SAVE_PATH_REPLY, "");
    EXPECT_TRUE(AppCallbacks().empty());
    client.StartWaitNewPCAppInfoEvent();
    EXPECT_EQ(CountLogged(L"Start Wait New PC Wait Event timeout"), 0u);

    // A null payload is only logged: the wait runs out.
    CargolineClient::ResponseClientMigrationFileSavePath(nullptr, 0);
    client.StartWaitNewPCAppInfoEvent();
    EXPECT_EQ(CountLogged(L"ResponseClientMigrationFileSavePath buf is nullptr."), 1u);
    EXPECT_EQ(CountLogged(L"Start Wait New PC Wait Event timeout 258"), 1u);
    EXPECT_EQ(CountLogged(L"Wait New PC Wait Event end"), 3u);
}

TEST_F(ControlMessagesTest, TheNewPcsUserFoldersReTargetTheLocalOnesAndNameTheirDrives) {
    SpyOnTheOldPc();
    const std::wstring music = L"C:\\Users\\User\\Music";
    const std::wstring pictures = L"C:\\Users\\User\\Pictures";
    platform::testing::WriteBytes(machine_->Map(music + L"\\song.mp3"), "la");
    platform::testing::WriteBytes(machine_->Map(pictures + L"\\Trip\\a.jpg"), "jp");
    ASSERT_NE(InitDirTree(), nullptr);
    auto& tree = CargolineClient::GetInstance().TreeManager();
    ASSERT_TRUE(TreeBuilt());

    // No "MUSIC": the local Music folder keeps its target and reports its own drive.
    nlohmann::json reply = {{"PICTURES", "E:\\Bilder \xC3\xA4"}, {"VIDEOS", "D:\\Videos"}, {"DESKTOP", ""}};
    ToOldPc(MSG_USER_FOLDER_PATH_REPLY, reply.dump());
    EXPECT_EQ(tree.FindNodeByPath(pictures)->targetPath, L"E:\\Bilder \u00E4");
    EXPECT_EQ(tree.FindNodeByPath(pictures + L"\\Trip\\a.jpg")->targetPath,
              L"E:\\Bilder \u00E4\\Trip\\a.jpg");
    EXPECT_EQ(tree.FindNodeByPath(music)->targetPath, music);
    EXPECT_EQ(tree.FindNodeByPath(music + L"\\song.mp3")->targetPath, music + L"\\song.mp3");
    std::map<std::wstring, std::wstring> drives;
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        for (const auto& [name, drive] : g_seen.folderDrives)
            drives[name] = drive;
        EXPECT_EQ(g_seen.folderDrives.front().first, L"VIDEOS") << "the fixed order";
    }
    EXPECT_EQ(drives[L"PICTURES"], L"E");
    EXPECT_EQ(drives[L"VIDEOS"], L"D");
    EXPECT_EQ(drives[L"MUSIC"], L"C");
    EXPECT_EQ(drives[L"DESKTOP"], L"C");

    // Empty and broken texts change nothing; a null one is logged.
    g_seen.Clear();
    ToOldPc(MSG_USER_FOLDER_PATH_REPLY, "");
    ToOldPc(MSG_USER_FOLDER_PATH_REPLY, "{\"PICTURES\":");
    CargolineClient::ResponseClientUserFolderPath(nullptr, 0);
    EXPECT_EQ(
        CountLogged(
            L"jsonString is empty or not valid json type. (CargolineClient::ResponseClientUserFolderPath)"),
        2u);
    EXPECT_EQ(CountLogged(L"ResponseClientUserFolderPath buf is nullptr."), 1u);
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    EXPECT_TRUE(g_seen.folderDrives.empty());
}

TEST_F(ControlMessagesTest, DiskTextAndExitNoticeReachTheHost) {
    SpyOnTheOldPc();
    ToOldPc(MSG_DISK_INFO, "{\"C\":\"12 GB \xE2\x82\xAC\"}");
    ToOldPc(MSG_DISK_INFO, "");
    ASSERT_EQ(SendControlCommand2Client(MSG_NEW_PC_EXIT), 0);
    ASSERT_TRUE(g_seen.WaitFor(MSG_NEW_PC_EXIT, 1));
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        ASSERT_EQ(g_seen.disks.size(), 2u);
        EXPECT_EQ(g_seen.disks[0], L"{\"C\":\"12 GB \u20AC\"}");
        EXPECT_EQ(g_seen.disks[1], L"");
        EXPECT_EQ(g_seen.peerExits, 1);
    }
    EXPECT_EQ(CountLogged(L"app exit!"), 1u);
    // Without callbacks nothing is called and nothing fails.
    cargoline::SetPeerExitCallback(nullptr);
    CargolineClient::GetInstance().SetDiskChangeCallback(nullptr);
    ToOldPc(MSG_DISK_INFO, "x");
    ASSERT_EQ(SendControlCommand2Client(MSG_NEW_PC_EXIT), 0);
    ASSERT_TRUE(g_seen.WaitFor(MSG_NEW_PC_EXIT, 2));
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    EXPECT_EQ(g_seen.disks.size(), 2u);
    EXPECT_EQ(g_seen.peerExits, 1);
}

TEST_F(ControlMessagesTest, ADownloadStatusUpdatesTheApplicationsRowOfTheTask) {
    SpyOnTheOldPc();
    DataBaseManager* db = DataBaseManager::GetInstance();
    db->InitInstance();
    const unsigned char session[16] = {};
    db->InsertOneTask(1, session, 2);
    int taskId = db->GetMaxTaskID();
    CargolineClient::GetInstance().ResetRun()->SetTaskId(taskId);
    std::vector<SendAppInfo> apps{
        SendAppInfo{L"DingTalk", APP_DOWNLOAD_PENDING, APP_INSTALL_NOT_REPORTED, L"C:\\ding.ico"},
        SendAppInfo{L"WeChat", APP_DOWNLOAD_PENDING, APP_INSTALL_NOT_REPORTED, L""}};
    db->InsertAppInfo(apps, taskId);
    EXPECT_TRUE(NeedMigrateApps());

    auto rows = [&] {
        std::vector<AppInfoPariNode> nodes(2);
        db->QueryAppInfoByID(nodes.data(), taskId, 2);
        std::map<std::u16string, std::pair<int32_t, int32_t>> out;
        for (const auto& node : nodes)
            out[node.appName] = {node.downStatusIndex, node.installStatusIndex};
        return out;
    };
    // A message without a valid status says nothing of the application: its row keeps what it had, so an
    // application never counts as installed (0) on a message that did not say so.
    struct Case {
        std::string payload;
        int32_t dingTalk; // the row's download status afterwards
    } cases[] = {
        {R"({"appName":"DingTalk"})", -1},
        {R"({"appName":"DingTalk","downLoadStatus":"0"})", -1}, // a text is no number
        {R"({"appName":"DingTalk","downLoadStatus":null})", -1},
        {R"({"appName":"DingTalk","downLoadStatus":0.5})", -1},
        {R"({"appName":"DingTalk","downLoadStatus":3})", 3},
        {R"({"appName":"DingTalk","downLoadStatus":"7"})", 3},
        {R"({"appName":"DingTalk","downLoadStatus":4294967296})", 3}, // beyond 32 bits
        {R"({"appName":"DingTalk","downLoadStatus":[0]})", 3},
        {"", 3},
        {"not json", 3},
        {R"({"appName":"DingTalk","downLoadStatus":1})", 1},
    };
    for (const auto& c : cases) {
        ToOldPc(MSG_APP_DOWNLOAD_STATUS, c.payload);
        EXPECT_EQ(rows()[u"DingTalk"].first, c.dingTalk) << c.payload;
        EXPECT_EQ(rows()[u"WeChat"].first, -1) << c.payload;
    }
    CargolineClient::ResponseClientSingleAPPDownloadStatus(nullptr, 0);
    EXPECT_EQ(CountLogged(L"Response client single APP download status buf is nullptr."), 1u);
    EXPECT_EQ(CountLogged(L"jsonString is empty or not valid json type."), 2u);
    EXPECT_EQ(CountLogged(L"download status without a valid status."), 7u);
    EXPECT_TRUE(AppCallbacks().empty()) << "no host callback";
    CargolineClient::GetInstance().Run()->SetTaskId(-1);
}

namespace {
// The new PC's host as it may end at a failed download: its control channel goes at once.
void EndTheNewPcAtAFailedDownload(uint64_t kind, void*) {
    if (kind == 6)
        UnInitControlChannelServer();
}
} // namespace

// A failed download is on its way to the old PC before the new PC's host hears of it: a host that
// ends there (a new PC at no terminal finishes without the applications) no longer takes the old PC's
// only record of why the application was not installed with it.
TEST_F(ControlMessagesTest, ADownloadFailureLeavesForTheOldPcBeforeTheNewPcsHostHearsOfIt) {
    SpyOnTheOldPc();
    RegisterAppMigrationCallback(EndTheNewPcAtAFailedDownload);
    size_t before = g_seen.Count(MSG_APP_DOWNLOAD_STATUS);

    AppManager::NotifyNetDisconnectToUI(L"DingTalk", 3);

    ASSERT_TRUE(g_seen.WaitFor(MSG_APP_DOWNLOAD_STATUS, before + 1));
    auto sent = nlohmann::json::parse(g_seen.Payloads(MSG_APP_DOWNLOAD_STATUS).back());
    EXPECT_EQ(sent["appName"], "DingTalk");
    EXPECT_EQ(sent["downLoadStatus"], 3);
}

// ---- New PC's handlers ----

class ControlMessagesWithWeChatTest : public ControlMessagesTest {
  protected:
    MachineBuilder Machine() override {
        return MachineBuilder().WithoutConfig().Fact(
            "/processes", nlohmann::json::array({{{"pid", 2400}, {"name", "wechat.EXE"}}}));
    }
};

TEST_F(ControlMessagesWithWeChatTest, TheDataExistQueryIsAnsweredFromTheNewPcsFoldersAndProcess) {
    SpyOnTheOldPc();
    auto ask = [&] {
        size_t before = g_seen.Count(MSG_APP_DATA_EXIST_REPLY);
        EXPECT_EQ(SendTlvData2Server(MSG_QUERY_APP_DATA_EXIST, "{x", 2), 0);
        EXPECT_TRUE(g_seen.WaitFor(MSG_APP_DATA_EXIST_REPLY, before + 1));
        return g_seen.Payloads(MSG_APP_DATA_EXIST_REPLY).back();
    };
    EXPECT_EQ(ask(), std::string(1, '\xFF'));
    std::filesystem::create_directories(machine_->Map(kDocuments + L"\\WeChat Files"));
    EXPECT_EQ(ask(), std::string(1, '\1'));
    AppManager::GetInstance()->TerminateWeChatAllProcess();
    EXPECT_EQ(ask(), std::string(1, '\0'));
    auto callbacks = AppCallbacks();
    ASSERT_EQ(callbacks.size(), 2u) << "0 and 1 reach the host, -1 does not";
    EXPECT_EQ(callbacks[0], (std::pair<uint64_t, intptr_t>(0, 1)));
    EXPECT_EQ(callbacks[1], (std::pair<uint64_t, intptr_t>(0, 0)));
    EXPECT_EQ(CountLogged(L"request server migration data exist, type : -1"), 1u);
    EXPECT_EQ(CountLogged(L"request server migration data exist, isProcessExist : 1"), 2u);
}

TEST_F(ControlMessagesTest, SavePathAndUserFolderQueriesAreAnsweredWithTheNewPcsFolders) {
    SpyOnTheOldPc();
    size_t before = g_seen.Count(MSG_APP_SAVE_PATH_REPLY);
    ASSERT_EQ(SendTlvData2Server(MSG_QUERY_APP_SAVE_PATH, "", 0), 0);
    ASSERT_TRUE(g_seen.WaitFor(MSG_APP_SAVE_PATH_REPLY, before + 1));
    EXPECT_EQ(g_seen.Payloads(MSG_APP_SAVE_PATH_REPLY).back(), "C:\\Users\\User\\Documents\\WeChat Files");

    ASSERT_EQ(SendTlvData2Server(MSG_QUERY_USER_FOLDER_PATH, "", 0), 0);
    ASSERT_TRUE(g_seen.WaitFor(MSG_USER_FOLDER_PATH_REPLY, 1));
    nlohmann::json folders = nlohmann::json::parse(g_seen.Payloads(MSG_USER_FOLDER_PATH_REPLY).back());
    EXPECT_EQ(folders.size(), 6u);
    EXPECT_EQ(folders["DOCUMENTS"], "C:\\Users\\User\\Documents");
    EXPECT_EQ(folders["MUSIC"], "C:\\Users\\User\\Music");
}

TEST_F(ControlMessagesTest, ExitSelectionAndDataHandOverNotices) {
    SpyOnTheNewPc();
    ASSERT_EQ(SendControlCommand2Server(MSG_OLD_PC_EXIT), 0);
    ASSERT_TRUE(g_seen.WaitFor(MSG_OLD_PC_EXIT, 1));
    ToNewPc(MSG_APP_SELECTED, "");
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        ASSERT_EQ(g_seen.oldPcExits.size(), 1u);
        EXPECT_EQ(g_seen.oldPcExits[0], std::string(4, '\0')) << "the 4-byte value, length 4";
    }
    ASSERT_EQ(AppCallbacks().size(), 1u);
    EXPECT_EQ(AppCallbacks()[0], (std::pair<uint64_t, intptr_t>(8, 0)));
    EXPECT_EQ(CountLogged(L"Receive if app selected. (AppManager::RecIfAppSelected)"), 1u);

    // The hand-over moves the new PC's WeChat folder aside and releases a waiting preparation.
    const std::wstring folder = kDocuments + L"\\WeChat Files";
    platform::testing::WriteBytes(machine_->Map(folder + L"\\old.dat"), "old");
    HANDLE ready = CargolineServer::GetInstance().Mailbox().GetReadyEvent();
    ResetEvent(ready);
    std::atomic<DWORD> waited{WAIT_FAILED};
    std::thread preparation([&] { waited = WaitForSingleObject(ready, INFINITE); });
    ToNewPc(MSG_APP_DATA_MIGRATION, "");
    preparation.join();
    EXPECT_EQ(waited.load(), WAIT_OBJECT_0);
    EXPECT_TRUE(std::filesystem::exists(machine_->Map(kDocuments + L"\\WeChat Files_OLD\\old.dat")));
    EXPECT_EQ(CountLogged(L"request server data migration."), 1u);
    ToNewPc(MSG_CONTINUE_APP_MIGRATION, "");
    EXPECT_EQ(CountLogged(L"request server migration continue."), 1u);
}

TEST_F(ControlMessagesTest, TheOldPcsReportsBecomeTelemetryEvents) {
    SpyOnTheNewPc();
    platform::testing::ClearTelemetry();
    struct Case {
        uint16_t type;
        std::string payload;
        bool reported;
    } cases[] = {
        {MSG_BASIC_INFO_REPORT, "", false},
        {MSG_BASIC_INFO_REPORT, "[1,2", false},
        {MSG_WIFI_BOUND_SPEED, "", false},
        {MSG_WIFI_BOUND_SPEED, "\"text\"", false},
        {MSG_BASIC_INFO_REPORT,
         R"({"BRAND":"Quarion","CURRENT_STATUS":0,"MACHINE_TYPE":"Book \u00c9","VERSION":"1.2.3"})", true},
        {MSG_WIFI_BOUND_SPEED, R"({"IN_BOUND_MAX":866,"OUT_BOUND_MAX":433,"VERSION":"1.2.3"})", true},
    };
    for (const auto& c : cases)
        ToNewPc(c.type, c.payload);
    CargolineServer::RequestServerBasicInfoReport(nullptr, 0);
    CargolineServer::RequestServerWifiBoundSpeedReport(nullptr, 0);
    auto events = platform::testing::WaitForTelemetryEvents(2);
    ASSERT_EQ(events.size(), 2u);
    std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    EXPECT_EQ(events[0].id, 992612405);
    EXPECT_EQ(events[0].Keys(),
              (std::vector<std::string>{"CURRENT_STATUS", "BRAND", "MACHINE_TYPE", "VERSION"}));
    EXPECT_EQ(events[0].Find("CURRENT_STATUS")->intValue, 0);
    EXPECT_TRUE(events[0].Find("CURRENT_STATUS")->isInt);
    EXPECT_EQ(events[0].Find("MACHINE_TYPE")->text, "Book \xC3\x89");
    EXPECT_EQ(events[0].Find("BRAND")->text, "Quarion");
    EXPECT_EQ(events[1].id, 992612414);
    EXPECT_EQ(events[1].Keys(), (std::vector<std::string>{"IN_BOUND_MAX", "OUT_BOUND_MAX", "VERSION"}));
    EXPECT_EQ(events[1].Find("IN_BOUND_MAX")->intValue, 866);
    EXPECT_EQ(events[1].Find("OUT_BOUND_MAX")->intValue, 433);
    EXPECT_EQ(events[1].Find("VERSION")->text, "1.2.3");
    EXPECT_EQ(CountLogged(L"basic info jsonString is empty or not valid json type."), 2u);
    EXPECT_EQ(CountLogged(L"wifi speed jsonString is empty or not valid json type."), 2u);
    EXPECT_EQ(CountLogged(L"RequestServerBasicInfoReport buf is nullptr."), 1u);
    EXPECT_EQ(CountLogged(L"RequestServerWifiBoundSpeedReport buf is nullptr."), 1u);
}

} // namespace

namespace {

bool WaitForLog(const std::wstring& text) {
    for (int i = 0; i < 3000; ++i) {
        if (CountLogged(text) > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST_F(ControlMessagesTest, AnInstallListStartsOneWorkerAfterTheOriginWifiAndTheWait) {
    SpyOnTheOldPc();
    stream_test::OriginWifi origin;
    platform::testing::ClearTelemetry();
    nlohmann::json list = {{"install_app_info_key",
                            {{{"appName", "DingTalk"}, {"installCmd", "/S"}},
                             {{"appName", "Tencent QQ"}, {"installCmd", "/S"}}}}};
    std::string text = list.dump();
    ASSERT_EQ(SendTlvData2Server(MSG_INSTALL_APP_INFO, text.data(), static_cast<unsigned int>(text.size())),
              0);
    // The old PC cancels while the new PC waits for its Wi-Fi.
    ASSERT_EQ(SendControlCommand2Server(MSG_CANCEL_TRANSFER), 0);
    ASSERT_TRUE(g_seen.WaitFor(MSG_APP_MIGRATION_RESULT, 1));
    ToNewPcAndBack("Y");
    EXPECT_EQ(g_seen.Count(MSG_APP_MIGRATION_RESULT), 1u) << "one install worker";
    nlohmann::json result = nlohmann::json::parse(g_seen.Payloads(MSG_APP_MIGRATION_RESULT).back());
    EXPECT_EQ(result["app_migration_result_key"].size(), 2u);

    auto events = platform::testing::WaitForTelemetryEvents(1);
    const platform::testing::TelemetryEvent* start = nullptr;
    for (const auto& event : events)
        if (event.id == 992612401 && !start)
            start = &event;
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->Keys(), (std::vector<std::string>{"APP_SIZE", "SUCCESS_NUM", "VERSION"}));
    ASSERT_TRUE(start->Find("APP_SIZE") && start->Find("SUCCESS_NUM"));
    EXPECT_EQ(start->Find("APP_SIZE")->intValue, 2);
    EXPECT_EQ(start->Find("SUCCESS_NUM")->intValue, -1);
    EXPECT_EQ(CountLogged(L"Start app transport, app num :2,version : "), 1u);
    EXPECT_EQ(CountLogged(L"Server Start receive apps, total app count: 2"), 1u);
    EXPECT_EQ(CountLogged(L"WlanSetProfile success (CommonAPI::ConnectOriginWifi)"), 1u);
    EXPECT_EQ(CountLogged(L"Wait before installing ended by cancel."), 1u);
    EXPECT_TRUE(CargolineServer::GetInstance().IsCancelled());
    // The worker's last word, the results to the host, comes after the old PC has them: the case ends
    // when the worker has, not with its word landing in the next case.
    auto heard = [this] {
        auto callbacks = AppCallbacks();
        return std::any_of(callbacks.begin(), callbacks.end(), [](const auto& c) { return c.first == 5; });
    };
    for (int i = 0; i < 3000 && !heard(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(heard()) << "the host hears of the results";
}

TEST_F(ControlMessagesTest, AnInstallListStartsTheWorkerAsSoonAsTheWifiIsBack) {
    SpyOnTheOldPc();
    stream_test::OriginWifi origin;
    // The home network is in range (this machine stands in for its router); its lease is withheld, so
    // the machine's addresses stay as the control channel knows them.
    platform::air::SetLeaseDelay(std::nullopt);
    platform::air::NetworkSettings home;
    home.ssid = "Home";
    home.passphrase = "homepass1";
    ASSERT_EQ(platform::air::Publish(home), 0);
    nlohmann::json list = {{"install_app_info_key", {{{"appName", "DingTalk"}, {"installCmd", "/S"}}}}};
    std::string text = list.dump();
    // On this clock a wait that ran its whole bound (50 s, 500 s of the wall clock) would outlast the
    // test's patience (three minutes): the worker starts within it only when the wait ends on the
    // network. The join itself is asynchronous, so the wait takes a few steps of 1 s (10 s each) before
    // it sees it, more on a loaded machine; the patience leaves room for many.
    platform::clock::SetScale(10.0);
    ASSERT_EQ(SendTlvData2Server(MSG_INSTALL_APP_INFO, text.data(), static_cast<unsigned int>(text.size())),
              0);
    bool started = g_seen.WaitFor(MSG_APP_MIGRATION_RESULT, 1, std::chrono::minutes(3));
    platform::clock::SetScale(0.01);
    if (!started)
        SendControlCommand2Server(MSG_CANCEL_TRANSFER);
    ASSERT_TRUE(started) << "the install worker started while the wait for the Wi-Fi still ran";
    EXPECT_TRUE(platform::air::CurrentLink().has_value());
    EXPECT_EQ(CountLogged(L"Wait before installing ended by cancel."), 0u);
    EXPECT_FALSE(CargolineServer::GetInstance().IsCancelled());
    platform::air::Withdraw("Home");
}

TEST_F(ControlMessagesTest, InstallListsWithoutApplicationsStartNothing) {
    SpyOnTheOldPc();
    platform::testing::ClearTelemetry();
    struct Case {
        std::string payload;
        const wchar_t* line;
    } cases[] = {
        {R"({"install_app_info_key":[]})", L"jsonString can not find install_app_info_key."},
        {"null", L"jsonString can not find install_app_info_key."},
        {"", L"jsonString is empty or not valid json type."},
        {"{\"install_app_info_key\":[", L"jsonString is empty or not valid json type."},
    };
    for (const auto& c : cases) {
        platform::testing::ClearCaptured("logger");
        ASSERT_EQ(SendTlvData2Server(MSG_INSTALL_APP_INFO, c.payload.data(),
                                     static_cast<unsigned int>(c.payload.size())),
                  0);
        EXPECT_TRUE(WaitForLog(c.line)) << c.payload;
    }
    CargolineServer::RequestServerMigrationInstallAppInfo(nullptr, 0);
    EXPECT_EQ(CountLogged(L"NewMachineTransport RequestServerMigrationInstallAppInfo buf is nullptr."), 1u);
    ToNewPcAndBack("Y");
    EXPECT_EQ(CountLogged(L"Server Start receive apps"), 0u);
    EXPECT_EQ(g_seen.Count(MSG_APP_MIGRATION_RESULT), 0u);
}

TEST_F(ControlMessagesTest, TheApplicationExportsAskTheNewPcAndWaitForItsAnswer) {
    // The answer must come within the export's wait: on the scaled clock that wait is a few real
    // milliseconds, which a loaded machine's round trip can outlast.
    platform::clock::SetScale(1.0);
    SpyOnTheOldPc();
    SpyOnTheNewPc();
    RequestNewPcAppPathInfo();
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        ASSERT_EQ(g_seen.savePairs.size(), 1u) << "the answer came within the wait";
        EXPECT_EQ(g_seen.savePairs[0].second, u"C:\\Users\\User\\Documents\\WeChat Files");
    }
    EXPECT_EQ(CountLogged(L"Start Wait New PC Wait Event timeout"), 0u);
    EXPECT_EQ(CountLogged(L"RequestNewPcAppPathInfo end"), 1u);

    EXPECT_EQ(ContinueMigrationAppData(), 0);
    ASSERT_TRUE(g_seen.WaitFor(MSG_CONTINUE_APP_MIGRATION, 1));
    EXPECT_EQ(CountLogged(L"request server migration continue."), 1u);
    EXPECT_EQ(CountLogged(L"Continue migration app data."), 1u);
}

TEST_F(ControlMessagesTest, TheRegisteredTablesAnswerEachOther) {
    // No spies: the frames go through the tables' own handlers on both ends.
    CargolineClient& client = CargolineClient::GetInstance();
    ASSERT_EQ(SendTlvData2Server(MSG_CHANNEL_CHECK, "Y", 1), 0);
    for (int i = 0; i < 3000 && !client.IsChannelCheckOk(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(client.IsChannelCheckOk());
    ASSERT_EQ(SendTlvData2Server(MSG_APP_SELECTED, "", 0), 0);
    std::filesystem::create_directories(machine_->Map(kDocuments + L"\\WeChat Files"));
    ASSERT_EQ(SendTlvData2Server(MSG_QUERY_APP_DATA_EXIST, "", 0), 0);
    // The host hears the selection (8) and then that the data exists (0, type 0). A word of an earlier
    // case's background work (an application list or worker ending late) may land among them: only
    // these two are this case's.
    const std::pair<uint64_t, intptr_t> selected(8, 0), exists(0, 0);
    std::vector<std::pair<uint64_t, intptr_t>> ours;
    for (int i = 0; i < 3000 && ours.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ours.clear();
        for (const auto& callback : AppCallbacks())
            if (callback == selected || callback == exists)
                ours.push_back(callback);
    }
    std::string heard;
    for (const auto& [kind, data] : AppCallbacks())
        heard += " (" + std::to_string(kind) + ", " + std::to_string(data) + ")";
    EXPECT_EQ(ours, (std::vector<std::pair<uint64_t, intptr_t>>{selected, exists})) << "heard:" << heard;
}

void NoHandler(const char*, unsigned int) {}

// The engine's types as both PCs frame them: the 4-byte field of these is a value, of the rest a length.
TEST(MessageKinds, TheThirtyFourTypesAreRegisteredWithTheirKindsWhenTheLibraryLoads) {
    const auto table = TlvTypeTable();
    EXPECT_EQ(table.size(), 34u);
    const std::vector<uint16_t> values = {0x5, 0x7, 0x8, 0x9, 0x1000, 0x1001, 0x1002};
    for (const auto& [type, kind] : table) {
        bool isValue = std::find(values.begin(), values.end(), type) != values.end();
        EXPECT_EQ(kind, isValue ? TLV_KIND_VALUE : TLV_KIND_DATA) << type;
    }
    for (uint16_t absent : {0x0, 0x2, 0x100D, 0x101D, 0x1080, 0xFFFF})
        EXPECT_EQ(TlvTypeKind(absent), TLV_KIND_UNKNOWN) << absent;
    EXPECT_TRUE(cargoline::RegisterMessageKinds()) << "registering the same kinds again holds";
}

std::vector<unsigned int> g_registered;
std::optional<unsigned int> g_refused;
bool RegisterOrRefuse(unsigned int type, void (*)(const char*, unsigned int)) {
    g_registered.push_back(type);
    return g_refused != type;
}

// A refused registration leaves a PC deaf to that message: whichever entry it is, the table's
// registration fails, and every entry is still tried.
TEST(HandlerRegistration, AnyRefusedEntryFailsTheTable) {
    const cargoline::HandlerEntry table[] = {{0x1002, NoHandler}, {0x100E, NoHandler}, {0x1010, NoHandler}};
    const std::vector<std::pair<std::optional<unsigned int>, bool>> cases = {
        {std::nullopt, true}, {0x1002, false}, {0x100E, false}, {0x1010, false}};
    for (const auto& [refused, holds] : cases) {
        g_registered.clear();
        g_refused = refused;
        EXPECT_EQ(cargoline::RegisterHandlers(table, std::size(table), RegisterOrRefuse), holds)
            << (refused ? *refused : 0u);
        EXPECT_EQ(g_registered, (std::vector<unsigned int>{0x1002, 0x100E, 0x1010}));
    }
}

// A new PC whose handlers are refused (here: its control-channel server does not run) would listen for
// an old PC whose statuses and exit it could never hear. Its start ends there, with the reason, and no
// file channel is opened for the old PC to connect to.
TEST(HandlerRegistration, ARefusedTableEndsTheNewPcsStart) {
    ScopedMachine machine(MachineBuilder().WithoutConfig());
    platform::testing::ScopedAir air;
    const std::string hosted = "192.168.137.1";
    const std::string station = "192.168.137.23";
    ASSERT_EQ(platform::air::AddAddress(*platform::air::FromText(hosted)), 0);
    ASSERT_EQ(platform::air::AddAddress(*platform::air::FromText(station)), 0);
    DeviceSummary before;
    PairDevicesManager::GetInstance().GetPairDevice(before);
    PairDevicesManager::GetInstance().UpdatePairDevice([&](DeviceSummary& d) { d.localIp = hosted; });
    UnInitControlChannelServer();
    platform::testing::ClearCaptured("logger");

    std::promise<bool> result;
    std::future<bool> started = result.get_future();
    std::thread([&result] { result.set_value(IntSocket(nullptr, nullptr, nullptr, 0)); }).detach();
    // Real time: the start either ends at once or waits for an old PC for as long as it takes.
    if (started.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // It listens instead: an old PC that connects lets it return, so that the case ends.
        auto& client = CargolineClient::GetInstance();
        for (int i = 0; i < 100 && !client.Connect(hosted, cargoline::FileChannelPort); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        started.wait();
        client.DropSession();
        ADD_FAILURE() << "the new PC listened with its handlers refused";
    } else {
        EXPECT_FALSE(started.get());
    }
    EXPECT_EQ(
        CountLogged(L"The control messages could not all be registered; the file channel is not opened."),
        1u);
    PairDevicesManager::GetInstance().UpdatePairDevice([&](DeviceSummary& d) { d.localIp = before.localIp; });
}

// What holds the new PC's network thread below, as a loaded machine does.
std::atomic<bool> g_held{false};
std::atomic<bool> g_release{false};
void HoldTheNetworkThread(const char*, unsigned int) {
    g_held = true;
    for (int i = 0; i < 3000 && !g_release; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The old PC replaces its control connection right after its file channel connects, and the new PC names
// its last task at once. On a loaded new PC the old connection's close and the new connection both wait
// behind its network thread, and the name goes into the closed connection: it goes again on the old PC's
// next connection while the new PC still waits for the old PC's answer, or no resume is ever offered.
TEST_F(ControlMessagesTest, TheLastTaskGoesAgainOnTheOldPcsNextConnection) {
    g_held = false;
    g_release = false;
    ASSERT_TRUE(RegisterServerProcessFunction(MSG_RESERVED_1000, HoldTheNetworkThread));
    ASSERT_EQ(SendTlvData2Server(MSG_RESERVED_1000, "", 0), 0);
    // Whatever ends the case, the thread is let go.
    struct Release {
        ~Release() { g_release = true; }
    } release;
    for (int i = 0; i < 3000 && !g_held; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(g_held);

    UnInitControlChannelClient();
    ASSERT_TRUE(stream_test::PairControlChannelClient());
    ASSERT_TRUE(RegisterClientProcessFunction(MSG_LAST_TASK_SESSION, Spy<MSG_LAST_TASK_SESSION, NoHandler>));
    CargolineServer& server = CargolineServer::GetInstance();
    // Armed as a receive arms its run, after the end of any run before: a cancel or a task session an
    // earlier case left would end the preparation at once or take the name as heard.
    server.Mailbox().EndTask();
    server.NewRun()->ArmRun();
    std::thread prepare([&] { server.Run()->ServerDataPrepare(); });
    for (int i = 0; i < 3000 && CountLogged(L"Start server data prepare.") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the name goes out meanwhile
    g_release = true;

    EXPECT_TRUE(g_seen.WaitFor(MSG_LAST_TASK_SESSION, 1)) << "the old PC never heard of the last task";
    server.SetCancel(true);
    prepare.join();
    server.SetCancel(false);
    EXPECT_EQ(g_seen.Count(MSG_LAST_TASK_SESSION), 1u);
}

// The new PC's word that it gave up waiting for this PC is about the run it came in: the next run in the
// same program starts without it.
TEST_F(ControlMessagesTest, TheNewPcsGiveUpIsForgottenByTheNextRun) {
    CargolineClient& client = CargolineClient::GetInstance();
    client.ResetRun();
    const char gaveUp[4] = {static_cast<char>(cargoline::NEW_PC_GAVE_UP), 0, 0, 0};
    CargolineClient::ResponseClientNewPcExit(gaveUp, sizeof(gaveUp));
    EXPECT_TRUE(client.NewPcGaveUp());
    client.ResetRun();
    EXPECT_FALSE(client.NewPcGaveUp());
}

TEST_F(ControlMessagesTest, AnItemStatusIsRecordedAsAFailureUnlessItSucceededOrWasCutShort) {
    for (const wchar_t* name : {L"a.txt", L"b.txt", L"c.txt"})
        platform::testing::WriteBytes(machine_->Map(std::wstring(L"C:\\Items\\") + name), "x");
    ASSERT_NE(InitDirTree(), nullptr);
    CargolineClient& client = CargolineClient::GetInstance();
    ASSERT_TRUE(TreeBuilt());
    client.ResetRun();
    RegisterClientProcessFunction(MSG_FILE_TRANS_STATUS,
                                  Spy<MSG_FILE_TRANS_STATUS, CargolineClient::ResponseClientFileTransStatus>);
    struct Case {
        int errCode, status;
        const char* path;
        bool recorded;
    } cases[] = {
        {6, 0, "C:\\\\Items\\\\a.txt", false},
        {3, 0, "C:\\\\Items\\\\b.txt", true},
        {0, 1, "C:\\\\Items\\\\c.txt", false},
    };
    for (const auto& c : cases)
        ToOldPc(MSG_FILE_TRANS_STATUS,
                "{\"completeEmptyFolder\":0,\"curFileIndex\":1,\"errCode\":" + std::to_string(c.errCode) +
                    ",\"sendPath\":\"" + c.path + "\",\"status\":" + std::to_string(c.status) +
                    ",\"totalRecvSize\":2}");
    auto failed = client.Run()->GetSendFailedFiles();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].sendFilePath, L"C:\\Items\\b.txt");
    EXPECT_EQ(failed[0].errCode, 3);
    client.ResetRun();
}

// A status the new PC sent about the run before comes late, after the next run was built: it is the run
// before's, which the new PC still holds the session of, until the next run names its own. Taken by the
// next run, it would count an item of that run as settled before a byte of it went.
TEST_F(ControlMessagesTest, ALateStatusReachesTheRunWhoseSessionTheNewPcHolds) {
    DirTreeNode* root = nullptr;
    ASSERT_NO_FATAL_FAILURE(LateFilesTree(root));
    auto failedStatus = [](const char* path) {
        return std::string("{\"completeEmptyFolder\":0,\"curFileIndex\":0,\"errCode\":3,\"sendPath\":\"") +
               path + "\",\"status\":0,\"totalRecvSize\":0}";
    };
    auto paths = [](const std::vector<SendFailedFileInfo>& failed) {
        std::vector<std::wstring> out;
        for (const auto& info : failed)
            out.push_back(info.sendFilePath);
        return out;
    };
    CargolineClient& client = CargolineClient::GetInstance();
    const auto first = client.ResetRun();
    first->ClientDataPrepare(root);
    // The new PC holds the first run's session once it answered the check that followed it.
    ASSERT_TRUE(CheckEchoed());
    const auto second = client.ResetRun();

    ToOldPc(MSG_FILE_TRANS_STATUS, failedStatus("C:\\\\Late\\\\a.txt"));
    EXPECT_EQ(paths(first->GetSendFailedFiles()), std::vector<std::wstring>{L"C:\\Late\\a.txt"});
    EXPECT_TRUE(second->GetSendFailedFiles().empty()) << "the next run took the run before's status";

    // Once the new PC holds the next run's session, its statuses are about that run. Its answer to a check
    // tells that it took every message before, the session among them.
    second->ClientDataPrepare(root);
    RegisterClientProcessFunction(
        MSG_CHANNEL_CHECK_REPLY,
        Spy<MSG_CHANNEL_CHECK_REPLY, CargolineClient::ResponseClientNewPcControlChannelCheck>);
    ToNewPcAndBack("Y");
    ToOldPc(MSG_FILE_TRANS_STATUS, failedStatus("C:\\\\Late\\\\b.txt"));
    EXPECT_EQ(paths(second->GetSendFailedFiles()), std::vector<std::wstring>{L"C:\\Late\\b.txt"});
    EXPECT_EQ(first->GetSendFailedFiles().size(), 1u);
    client.ResetRun();
}

std::string g_statusBeforeSession;
// The new PC, as it is told a task's session, first sends a status of the run before.
void StatusThenSession(const char* data, unsigned int len) {
    if (!g_statusBeforeSession.empty())
        SendTlvData2Client(MSG_FILE_TRANS_STATUS, g_statusBeforeSession.data(),
                           static_cast<unsigned int>(g_statusBeforeSession.size()));
    CargolineServer::RequestServerCurTaskSession(data, len);
}

// The new PC sent a status of the run before just before it took the next run's session: the status
// comes after this PC told that session, and it is still the run before's. Taken by the next run, it
// would count an item of that run as settled before a byte of it went.
TEST_F(ControlMessagesTest, AStatusSentJustBeforeTheNextSessionIsTheRunBeforesStill) {
    DirTreeNode* root = nullptr;
    ASSERT_NO_FATAL_FAILURE(LateFilesTree(root));
    RegisterServerProcessFunction(MSG_TASK_SESSION, StatusThenSession);
    CargolineClient& client = CargolineClient::GetInstance();
    const auto first = client.ResetRun();
    first->ClientDataPrepare(root);
    // The new PC holds the first run's session once it answered the check that followed it.
    ASSERT_TRUE(CheckEchoed());
    const auto second = client.ResetRun();
    g_statusBeforeSession = "{\"completeEmptyFolder\":0,\"curFileIndex\":0,\"errCode\":3,"
                            "\"sendPath\":\"C:\\\\Late\\\\a.txt\",\"status\":0,\"totalRecvSize\":0}";
    const size_t before = g_seen.Count(MSG_FILE_TRANS_STATUS);
    second->ClientDataPrepare(root);
    // The new PC may take the session after the run's own wait for its echo ended: the status goes
    // out with it, whenever that is.
    ASSERT_TRUE(g_seen.WaitFor(MSG_FILE_TRANS_STATUS, before + 1));
    RegisterServerProcessFunction(MSG_TASK_SESSION, CargolineServer::RequestServerCurTaskSession);
    g_statusBeforeSession.clear();

    ASSERT_EQ(first->GetSendFailedFiles().size(), 1u);
    EXPECT_EQ(first->GetSendFailedFiles()[0].sendFilePath, L"C:\\Late\\a.txt");
    EXPECT_TRUE(second->GetSendFailedFiles().empty()) << "the next run took the run before's status";
    client.ResetRun();
}

// Two runs in one process: the new PC's first run is still in its stream when the old PC names its next
// run's session and checks that the new PC holds it. What the first run says to the end of its stream
// is the first run's, so the new PC answers that check only once the first run's stream has returned:
// the old PC takes the first run's last status as that run's whatever the threads' order.
TEST_F(ControlMessagesTest, TheNextSessionsCheckIsAnsweredOnlyOnceTheEarlierRunsStreamReturned) {
    DirTreeNode* root = nullptr;
    ASSERT_NO_FATAL_FAILURE(LateFilesTree(root));
    // No walk runs on the old PC here: its handler of the stream's end would wait for one.
    RegisterClientProcessFunction(MSG_ALL_FILE_RECV_FINISH, NoHandler);
    RegisterClientProcessFunction(
        MSG_CHANNEL_CHECK_REPLY,
        Spy<MSG_CHANNEL_CHECK_REPLY, CargolineClient::ResponseClientNewPcControlChannelCheck>);
    RegisterServerProcessFunction(MSG_CHANNEL_CHECK,
                                  Spy<MSG_CHANNEL_CHECK, CargolineServer::RequestServerControlChannelCheck>);
    CargolineClient& client = CargolineClient::GetInstance();
    const auto first = client.ResetRun();
    first->ClientDataPrepare(root);
    ASSERT_TRUE(CheckEchoed());

    // The new PC's first run: one item of the old PC's C:\Late\a.txt, which this PC refuses to place. The
    // stream is held before its first byte.
    std::vector<char> stream = cargoline::EncodeTotalFileInfo(1, 1);
    auto item = cargoline::EncodeFileItemHeader('1', 0x80, "C:\\Late\\a.txt", "C:\\Windows\\refused.dll", 1);
    stream.insert(stream.end(), item.begin(), item.end());
    stream.push_back('x');
    std::promise<void> reading;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    CargolineServer& server = CargolineServer::GetInstance();
    const auto firstReceive = server.NewRun();
    firstReceive->ArmRun();
    firstReceive->ReTransfer() = ReTransferInfo{};
    size_t at = 0;
    bool held = false;
    firstReceive->SetStreamSource([&](char* out, int len) {
        if (!held) {
            held = true;
            reading.set_value();
            if (released.wait_for(std::chrono::minutes(1)) != std::future_status::ready)
                return 0;
        }
        size_t take = std::min(static_cast<size_t>(len), stream.size() - at);
        std::memcpy(out, stream.data() + at, take);
        at += take;
        return static_cast<int>(take);
    });
    auto receiving = std::async(std::launch::async, [&] { firstReceive->StartReceiveFiles(); });
    // Let go before the wait for the run's thread, however the test ends.
    struct Release {
        std::promise<void>& release;
        bool done = false;
        void operator()() {
            if (!std::exchange(done, true))
                release.set_value();
        }
        ~Release() { (*this)(); }
    } letGo{release};
    ASSERT_EQ(reading.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);

    // The old PC's next run names its session and checks; the new PC has handled the check before the
    // first run's stream goes on.
    const auto second = client.ResetRun();
    const auto sessionChecks = g_seen.Payloads(MSG_CHANNEL_CHECK);
    const size_t checks = static_cast<size_t>(std::count(sessionChecks.begin(), sessionChecks.end(), "Y"));
    const size_t statuses = g_seen.Count(MSG_FILE_TRANS_STATUS);
    second->ClientDataPrepare(root);
    {
        // The check that follows the session, not one the old PC asks only to hear the new PC.
        std::unique_lock<std::mutex> lock(g_seen.mutex);
        ASSERT_TRUE(g_seen.changed.wait_for(lock, std::chrono::minutes(1), [&] {
            return static_cast<size_t>(
                       std::count(g_seen.frames.begin(), g_seen.frames.end(),
                                  std::make_pair(uint16_t{MSG_CHANNEL_CHECK}, std::string("Y")))) > checks;
        }));
    }
    letGo();
    ASSERT_EQ(receiving.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    firstReceive->SetStreamSource(nullptr);
    ASSERT_TRUE(g_seen.WaitFor(MSG_FILE_TRANS_STATUS, statuses + 1));
    auto paths = [](const std::vector<SendFailedFileInfo>& failed) {
        std::vector<std::wstring> out;
        for (const auto& info : failed)
            out.push_back(info.sendFilePath);
        return out;
    };
    EXPECT_EQ(paths(first->GetSendFailedFiles()), std::vector<std::wstring>{L"C:\\Late\\a.txt"});
    EXPECT_TRUE(second->GetSendFailedFiles().empty()) << "the next run took the earlier run's late status";

    // The held answer went out once the stream returned: the new PC's word is about the next run now.
    EXPECT_TRUE(CheckEchoed());
    ToOldPc(
        MSG_FILE_TRANS_STATUS,
        "{\"completeEmptyFolder\":0,\"curFileIndex\":0,\"errCode\":3,\"sendPath\":\"C:\\\\Late\\\\b.txt\","
        "\"status\":0,\"totalRecvSize\":0}");
    EXPECT_EQ(paths(second->GetSendFailedFiles()), std::vector<std::wstring>{L"C:\\Late\\b.txt"});
    client.ResetRun();
}

namespace {

// The new PC's server receiving a whole stream of a fresh run, read from memory instead of a socket.
CargolineServer& ReceiveStream(const std::vector<char>& stream) {
    CargolineServer& server = CargolineServer::GetInstance();
    server.NewRun()->ArmRun();
    server.Run()->ReTransfer() = ReTransferInfo{};
    size_t at = 0;
    server.Run()->SetStreamSource([&](char* out, int len) {
        size_t take = std::min(static_cast<size_t>(len), stream.size() - at);
        std::memcpy(out, stream.data() + at, take);
        at += take;
        return static_cast<int>(take);
    });
    server.Run()->StartReceiveFiles();
    server.Run()->SetStreamSource(nullptr);
    return server;
}
} // namespace

// Items are placed by several workers, in whatever order they finish; their statuses still reach the
// old PC in the stream's order, each with the bytes and the folders up to its own item.
TEST_F(ControlMessagesTest, ItemStatusesGoOutInTheStreamsOrder) {
    RegisterClientProcessFunction(MSG_FILE_TRANS_STATUS, Spy<MSG_FILE_TRANS_STATUS, NoHandler>);
    // No walk runs on the old PC here: its handler of the stream's end would wait for one.
    RegisterClientProcessFunction(MSG_ALL_FILE_RECV_FINISH, NoHandler);
    struct Item {
        char type;
        std::string target;
        uint64_t size;
        int errCode;
    };
    std::vector<Item> items;
    for (int i = 0; i < 300; ++i) {
        if (i % 50 == 7)
            items.push_back({'0', "C:\\Order\\empty" + std::to_string(i), 0, 0});
        else if (i == 100)
            items.push_back({'2', "C:\\Order\\unreadable.bin", 0, 2});
        else if (i == 150)
            items.push_back({'1', "C:\\Windows\\refused.dll", 10, 4});
        else if (i == 200)
            items.push_back({'1', "C:\\Order\\large.bin", 200000, 0});
        else
            items.push_back({'1', "C:\\Order\\d" + std::to_string(i % 5) + "\\f" + std::to_string(i) + ".bin",
                             1 + static_cast<uint64_t>(i) * 7919 % 65536, 0});
    }
    std::vector<char> stream = cargoline::EncodeTotalFileInfo(static_cast<uint32_t>(items.size()), 0);
    for (size_t i = 0; i < items.size(); ++i) {
        auto header = cargoline::EncodeFileItemHeader(items[i].type, 0x80, "C:\\Old\\" + std::to_string(i),
                                                      items[i].target, items[i].size);
        stream.insert(stream.end(), header.begin(), header.end());
        stream.insert(stream.end(), items[i].size, static_cast<char>('a' + i % 26));
    }
    CargolineServer& server = ReceiveStream(stream);

    ASSERT_TRUE(g_seen.WaitFor(MSG_FILE_TRANS_STATUS, items.size()));
    auto statuses = g_seen.Payloads(MSG_FILE_TRANS_STATUS);
    ASSERT_EQ(statuses.size(), items.size());
    int64_t bytes = 0;
    int folders = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        auto status = nlohmann::json::parse(statuses[i]);
        // The bytes are those of the files placed so far: a refused file's are not among them.
        if (items[i].errCode == 0)
            bytes += static_cast<int64_t>(items[i].size);
        folders += items[i].type == '0';
        EXPECT_EQ(status["curFileIndex"], static_cast<int>(i));
        EXPECT_EQ(status["sendPath"], "C:\\Old\\" + std::to_string(i));
        EXPECT_EQ(status["errCode"], items[i].errCode);
        EXPECT_EQ(status["status"], items[i].errCode == 0 ? 1 : 0);
        EXPECT_EQ(status["totalRecvSize"], bytes);
        EXPECT_EQ(status["completeEmptyFolder"], folders);
    }
    EXPECT_EQ(server.Run()->GetSuccessSize(), bytes);
}

std::atomic<int> g_receivesEnded{0};
void ReceiveEnded(uint64_t, uint64_t) {
    ++g_receivesEnded;
}

// Each receive is a run of its own: one cancelled while it waits for the old PC tells the host nothing
// of the receive before it (the bytes it had to move and moved).
TEST_F(ControlMessagesTest, AReceiveCancelledBeforeItsStreamTellsNothingOfTheOneBefore) {
    RegisterClientProcessFunction(MSG_FILE_TRANS_STATUS, Spy<MSG_FILE_TRANS_STATUS, NoHandler>);
    RegisterClientProcessFunction(MSG_ALL_FILE_RECV_FINISH, NoHandler);
    std::vector<char> stream = cargoline::EncodeTotalFileInfo(1, 5);
    auto file = cargoline::EncodeFileItemHeader('1', 0x80, "C:\\Old\\a.txt", "C:\\Before\\a.txt", 5);
    stream.insert(stream.end(), file.begin(), file.end());
    stream.insert(stream.end(), 5, 'a');
    CargolineServer::GetInstance().InitCallBack();
    ReceiveStream(stream);
    uint64_t total = 0, received = 0;
    GetRecvFileSize(&total, &received, nullptr);
    ASSERT_EQ(total, 5u);
    ASSERT_EQ(received, 5u);

    g_receivesEnded = 0;
    RegisterRecvFileCallback(&ReceiveEnded);
    ASSERT_TRUE(StartRecvFiles(nullptr, 0, nullptr, nullptr, nullptr));
    ASSERT_TRUE(CancelRecv());
    for (int i = 0; i < 3000 && g_receivesEnded == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    RegisterRecvFileCallback(nullptr);
    ASSERT_EQ(g_receivesEnded.load(), 1) << "the cancelled receive did not end";
    GetRecvFileSize(&total, &received, nullptr);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(GetRecvNotMovedNum(), 0);
    CargolineServer::GetInstance().SetCancel(false);
}

// A created folder counts in the status of its own item, as a placed file counts in its bytes: the old
// PC keeps the last status's count as the task's, so a stream that ends with a folder still records
// that folder (a status sent before the count rose would leave it out, and a task sent again would then
// take the folder for a file that failed).
TEST_F(ControlMessagesTest, AFolderItemsStatusCountsTheFolderItself) {
    RegisterClientProcessFunction(MSG_FILE_TRANS_STATUS,
                                  Spy<MSG_FILE_TRANS_STATUS, CargolineClient::ResponseClientFileTransStatus>);
    RegisterClientProcessFunction(MSG_ALL_FILE_RECV_FINISH, NoHandler);
    DataBaseManager* db = DataBaseManager::GetInstance();
    db->InitInstance();
    const unsigned char session[16] = {};
    db->InsertOneTask(1, session, 0);
    CargolineClient& client = CargolineClient::GetInstance();
    client.ResetRun()->SetTaskId(db->GetMaxTaskID());

    std::vector<char> stream = cargoline::EncodeTotalFileInfo(2, 10);
    auto file = cargoline::EncodeFileItemHeader('1', 0x80, "C:\\Old\\a.txt", "C:\\Last\\a.txt", 10);
    stream.insert(stream.end(), file.begin(), file.end());
    stream.insert(stream.end(), 10, 'a');
    auto folder = cargoline::EncodeFileItemHeader('0', 0x10, "C:\\Old\\empty", "C:\\Last\\empty", 0);
    stream.insert(stream.end(), folder.begin(), folder.end());
    ReceiveStream(stream);

    ASSERT_TRUE(g_seen.WaitFor(MSG_FILE_TRANS_STATUS, 2));
    auto statuses = g_seen.Payloads(MSG_FILE_TRANS_STATUS);
    EXPECT_EQ(nlohmann::json::parse(statuses[0])["completeEmptyFolder"], 0);
    EXPECT_EQ(nlohmann::json::parse(statuses[1])["completeEmptyFolder"], 1);
    int64_t bytes = 10;
    client.Run()->UpdateFileTaskInfo(1, &bytes);
    int32_t done = 0, emptyFolders = 0;
    int64_t size = 0;
    db->QueryTaskCompleteInfoByID(client.Run()->GetTaskId(), done, size, emptyFolders);
    EXPECT_EQ(emptyFolders, 1);
    client.Run()->SetTaskId(-1);
}

// An old PC that tells the new PC it leaves (its user's Ctrl-C) hears the cancel the new PC answers
// with as that leave's: its run is not cancelled, and the task stays open to resume. Without the leave
// the same message is the user's cancel from the new PC. Each in a child: the mark lasts for its
// process.
TEST(LeavingOldPc, TheNewPcsCancelAfterTheLeaveCancelsNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            NotifyNewPcExit();
            CargolineClient::CancelTransferFileHandler(nullptr, 0);
            std::_Exit(CargolineClient::GetInstance().IsCancelled() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            CargolineClient::CancelTransferFileHandler(nullptr, 0);
            std::_Exit(CargolineClient::GetInstance().IsCancelled() ? 1 : 0);
        },
        ::testing::ExitedWithCode(1), "");
}
