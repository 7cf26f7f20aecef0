// A send run and a receive run built by the test itself, in one process: the old PC's walk goes over a
// file channel of its own on loopback into the new PC's run, and the control channel of this process
// carries each side's messages to the other run instead of to the process's own ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AppManager.h"
#include "BasicApi.h"
#include "CargolineServer.h"
#include "ControlChannelManager.h"
#include "ControlMessages.h"
#include "DirectoryTreeManager.h"
#include "EngineMessages.h"
#include "FileChannelSession.h"
#include "HostCallbacks.h"
#include "ItemCodes.h"
#include "ReceiveRun.h"
#include "RelocraDataReport.h"
#include "DataBaseManager.h"
#include "SendRun.h"
#include "SendRunRoster.h"
#include "SettingsService.h"
#include "StreamTestKit.h"
#include "TransferBase.h"
#include "TreeInfoCount.h"
#include "fileapi.h"
#include "machine_builder.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/testing.h"
#include "scoped_air.h"
#include "shlwapi.h"

namespace send_and_receive_run_test {

using cargoline::ReceiveRun;
using cargoline::SendRun;
namespace air = platform::air;

namespace {

const char* HOSTED = "192.168.137.1";
// How long the whole move may take on the platform clock: far above what it needs on a loaded machine.
constexpr uint64_t MOVE_BOUND_MS = 120000;

template <class Check> bool Within(uint64_t boundMs, Check check) {
    const uint64_t until = platform::clock::NowMs() + boundMs;
    while (!check()) {
        if (platform::clock::NowMs() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The runs the control channel's handlers hand their messages to.
std::atomic<SendRun*> g_sendRun{nullptr};
std::atomic<ReceiveRun*> g_receiveRun{nullptr};
// The old PC's word that an item fails on its side, as the new PC's handler took it.
std::atomic<int> g_failuresTold{0};

// When set, the old PC's runs as its front keeps them: the new PC's answers go to the run it names.
std::atomic<cargoline::SendRunRoster*> g_roster{nullptr};

void ToSendRunStatus(const char* data, unsigned int len) {
    if (cargoline::SendRunRoster* roster = g_roster.load()) {
        if (const auto run = roster->Answered())
            run->TakeItemStatus(data, len);
    } else if (SendRun* run = g_sendRun.load()) {
        run->TakeItemStatus(data, len);
    }
}
// The verdicts handled to their end: the statuses before one were handled before it.
std::atomic<int> g_verdicts{0};
void ToSendRunVerdict(const char* data, unsigned int len) {
    if (cargoline::SendRunRoster* roster = g_roster.load()) {
        if (const auto run = roster->Answered())
            run->TakeVerdict(data, len);
    } else if (SendRun* run = g_sendRun.load()) {
        run->TakeVerdict(data, len);
    }
    ++g_verdicts;
}
void ToReceiveRunRecord(const char* data, unsigned int len) {
    if (ReceiveRun* run = g_receiveRun.load())
        run->Mailbox().TakeReTransferInfo(data, len);
    ++g_failuresTold;
}

// What a host was told at a run's end.
struct Result {
    int64_t placed = -1;
    int64_t failed = -1;
    int64_t bytes = -1;
    std::vector<std::pair<std::wstring, int>> failures;
};
std::mutex g_resultLock;
Result g_results[2];
template <int N> void KeepResult(int64_t placed, int64_t failed, int64_t bytes, MapFailPariNode* nodes) {
    std::lock_guard<std::mutex> lock(g_resultLock);
    g_results[N] = {placed, failed, bytes, {}};
    for (int64_t i = 0; nodes && i < failed; ++i)
        g_results[N].failures.emplace_back(
            std::wstring(nodes[i].sendFilePath,
                         nodes[i].sendFilePath + std::char_traits<char16_t>::length(nodes[i].sendFilePath)),
            nodes[i].errCode);
}
Result ResultOf(int n) {
    std::lock_guard<std::mutex> lock(g_resultLock);
    return g_results[n];
}

struct NoCallback : cargoline::ISessionCallBack {
    void OnDisConnect(std::shared_ptr<cargoline::ISession>) override {}
    void HandleRead(const char*) override {}
};

// The new PC's end of the file channel: it accepts one connection, which becomes the run's session.
class ReceiveLink : public cargoline::TransferBase, public cargoline::IServerCallBack {
  public:
    ReceiveLink() { server_ = new cargoline::TcpServerAsio(this); }
    ~ReceiveLink() {
        SetCancel(true);
        server_->Stop();
        DropSession();
        delete server_;
    }
    bool Listen(int port) { return server_->Listen(HOSTED, port); }
    bool Accept() { return server_->SyncAccept() && GetSession(); }
    void OnNewConnection(std::shared_ptr<cargoline::ISession> session) override { SetSession(session); }
};

// The old PC as a send run sees it: its own connection to the new PC's run, its own tree and host; a
// broken link is not had again, and the control channel's check waits until the new PC's run has
// taken every failure told so far.
class SendFront : public cargoline::SendRunFront, public cargoline::TransferBase {
  public:
    ~SendFront() {
        SetCancel(true);
        if (auto session = GetSession())
            session->DisConnect();
        DropSession();
    }
    bool Connect(int port) {
        auto session = std::make_shared<cargoline::TcpSessionAsio>(&none_);
        SetSession(session);
        return session->Connect(HOSTED, port);
    }
    cargoline::TransferBase& Link() override { return *this; }
    bool ConnectAgain() override { return false; }
    void LendLink() override {}
    DirectoryTreeManager& Tree() override { return tree_; }
    const cargoline::SenderCallbacks& Host() override { return host_; }
    bool Reporting() override { return true; }
    bool CheckChannel() override {
        if (answersAtOnce_)
            return true;
        const int told = ++failuresSent_;
        return Within(MOVE_BOUND_MS, [&] { return g_failuresTold.load() >= told; });
    }
    bool IsLeaving() override { return false; }
    int32_t OfferedTask() override { return -1; }
    void OfferTakenUp() override {}
    void NameSession(const cargoline::TaskSession& session) override {
        if (roster_)
            roster_->Named(session);
    }
    void StreamBegins() override {
        if (roster_)
            roster_->Held();
    }
    cargoline::ControlSender& Control() override { return cargoline::ControlToNewPc(); }
    DataBaseManager& Store() override { return *store_; }
    AppManager& Apps() override { return *AppManager::GetInstance(); }
    SettingsService::Prefsync& Settings() override { return SettingsService::Prefsync::GetInstance(); }
    RelocraBasicInfo& Telemetry() override { return RelocraBasicInfo::GetInstance(); }
    TreeInfoCount& SelectedCounts() override { return TreeInfoCount::Instance(); }

    DirectoryTreeManager tree_;
    cargoline::SenderCallbacks host_;
    // The store the next run records its task in; the runs the new PC's answers find (none: the test's
    // own run); a check of the channel that needs no answer.
    DataBaseManager* store_ = DataBaseManager::GetInstance();
    cargoline::SendRunRoster* roster_ = nullptr;
    bool answersAtOnce_ = false;

  private:
    NoCallback none_;
    std::atomic<int> failuresSent_{0};
};

class SendAndReceiveRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_.emplace();
        air_.emplace();
        ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
        g_failuresTold = 0;
        g_verdicts = 0;
        g_results[0] = g_results[1] = Result{};
        // Both ends of this process's control channel, connected, each end's handlers registered and
        // the messages between the two runs handed to the runs the test built.
        ASSERT_TRUE(InitControlChannelServer());
        ASSERT_TRUE(stream_test::PairControlChannelClient());
        stream_test::WaitUntilServerEndAnswers();
        ASSERT_TRUE(cargoline::RegisterServerCallback());
        ASSERT_TRUE(cargoline::RegisterClientCallback());
        ASSERT_TRUE(RegisterClientProcessFunction(MSG_FILE_TRANS_STATUS, &ToSendRunStatus));
        ASSERT_TRUE(RegisterClientProcessFunction(MSG_ALL_FILE_RECV_FINISH, &ToSendRunVerdict));
        ASSERT_TRUE(RegisterServerProcessFunction(MSG_USER_RETRANSFER_INFO, &ToReceiveRunRecord));
    }
    void TearDown() override {
        UnInitControlChannelClient();
        UnInitControlChannelServer();
        g_sendRun = nullptr;
        g_receiveRun = nullptr;
        g_roster = nullptr;
        air_.reset();
        machine_.reset();
    }

    // The old PC's tree, walked to its end, with C:\src selected: what a send run sends.
    static void SelectSource(SendFront& front, DirTreeNode*& root, DirTreeNode*& source) {
        root = front.tree_.InitDirTree();
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(Within(MOVE_BOUND_MS, [&] { return front.tree_.IsAllDiskBuildFinish(); }));
        source = front.tree_.FindNodeByPath(L"C:\\src");
        ASSERT_NE(source, nullptr);
        source->Select();
    }
    std::optional<platform::testing::ScopedMachine> machine_;
    std::optional<platform::testing::ScopedAir> air_;
};

// The old PC's run walks a folder of two files, an empty folder and a file deleted after the tree was
// built; the new PC's run places what came into another folder. Each file arrives once and whole, the
// empty folder is made, the deleted file fails as gone on both PCs, and the send run's ledger confirms
// every item the receive run placed: nothing is left not moved, and both hosts hear the same totals.
TEST_F(SendAndReceiveRunTest, ASendRunMovesATreeIntoAReceiveRunOfTheSameProcess) {
    BasicApi::RecursiveDirectory(L"C:\\src\\docs");
    BasicApi::RecursiveDirectory(L"C:\\src\\empty");
    BasicApi::FileWrite(L"C:\\src\\docs\\a.txt", const_cast<char*>("alpha"), 5);
    BasicApi::FileWrite(L"C:\\src\\docs\\b.bin", const_cast<char*>("bravo-two"), 9);
    BasicApi::FileWrite(L"C:\\src\\gone.txt", const_cast<char*>("gone"), 4);

    SendFront front;
    DirTreeNode* root = nullptr;
    DirTreeNode* source = nullptr;
    ASSERT_NO_FATAL_FAILURE(SelectSource(front, root, source));
    // The new PC's folder for what was under the old PC's C:\src.
    std::vector<DirTreeNode*> nodes{source};
    while (!nodes.empty()) {
        DirTreeNode* node = nodes.back();
        nodes.pop_back();
        node->targetPath = L"C:\\new" + node->path.substr(std::wstring(L"C:\\src").size());
        for (auto& [name, child] : node->children)
            nodes.push_back(child);
    }
    ASSERT_NE(front.tree_.FindNodeByPath(L"C:\\src\\gone.txt"), nullptr);
    DeleteFileW(L"C:\\src\\gone.txt");
    front.host_.result.store(&KeepResult<0>);

    ReceiveLink link;
    cargoline::ReceiverCallbacks receiverHost;
    receiverHost.result.store(&KeepResult<1>);
    ReceiveRun receiveRun{ReceiveRun::Ties{link, receiverHost, cargoline::ControlToOldPc(),
                                           *AppManager::GetInstance(), RelocraBasicInfo::GetInstance(),
                                           CargolineServer::RecordFolder()}};
    receiveRun.InitCallBack();
    receiveRun.ArmRun();
    SendRun sendRun(front, ReTransferInfo{}, -1);
    g_receiveRun = &receiveRun;
    g_sendRun = &sendRun;
    // A late message of the control channel finds no run once the runs are gone.
    struct Unhand {
        ~Unhand() {
            g_sendRun = nullptr;
            g_receiveRun = nullptr;
        }
    } unhand;

    ASSERT_TRUE(link.Listen(cargoline::FileChannelPort));
    auto accepted = std::async(std::launch::async, [&] { return link.Accept(); });
    ASSERT_TRUE(front.Connect(cargoline::FileChannelPort));
    ASSERT_EQ(platform::clock::WaitFor(accepted, std::chrono::milliseconds(MOVE_BOUND_MS)),
              std::future_status::ready);
    ASSERT_TRUE(accepted.get());

    auto received = std::async(std::launch::async, [&] { receiveRun.StartReceiveFiles(); });
    auto sent = std::async(std::launch::async, [&] { sendRun.StartSendFiles(root); });
    const bool ended = platform::clock::WaitFor(received, std::chrono::milliseconds(MOVE_BOUND_MS)) ==
                           std::future_status::ready &&
                       platform::clock::WaitFor(sent, std::chrono::milliseconds(MOVE_BOUND_MS)) ==
                           std::future_status::ready &&
                       Within(MOVE_BOUND_MS, [&] { return g_verdicts.load() > 0; });
    if (!ended) {
        // A cancel ends both runs' reads and writes at once.
        link.SetCancel(true);
        link.DropSession();
        front.SetCancel(true);
        front.DropSession();
        sendRun.Retire();
    }
    received.wait();
    sent.wait();
    sendRun.EndDbThread();
    ASSERT_TRUE(ended) << "the move did not end within its bound";

    // The new PC: each file placed once, whole; the empty folder made; the gone file nowhere.
    EXPECT_EQ(stream_test::ContentOf(L"C:\\new\\docs\\a.txt"), "alpha");
    EXPECT_EQ(stream_test::ContentOf(L"C:\\new\\docs\\b.bin"), "bravo-two");
    EXPECT_EQ(stream_test::List(L"C:\\new\\docs").size(), 2u);
    EXPECT_TRUE(PathIsDirectoryW(L"C:\\new\\empty"));
    EXPECT_TRUE(stream_test::List(L"C:\\new\\empty").empty());
    EXPECT_FALSE(stream_test::Exists(L"C:\\new\\gone.txt"));
    const auto received_failed = receiveRun.GetFailedFiles();
    ASSERT_EQ(received_failed.size(), 1u);
    EXPECT_EQ(received_failed[0], std::make_pair(std::wstring(L"C:\\src\\gone.txt"), int{item_codes::GONE}));
    EXPECT_EQ(receiveRun.GetSuccessSize(), 5 + 9);
    EXPECT_EQ(receiveRun.GetNotMovedNum(), 0);
    const Result newPc = ResultOf(1);
    EXPECT_EQ(newPc.placed, 2);
    EXPECT_EQ(newPc.failed, 1);
    EXPECT_EQ(newPc.bytes, 5 + 9);

    // The old PC: its ledger confirmed every item the new PC placed or made, and the gone file failed
    // for the same reason.
    EXPECT_EQ(sendRun.GetNotMovedNum(), 0);
    EXPECT_FALSE(sendRun.IsResultUnconfirmed());
    EXPECT_TRUE(sendRun.StreamEndHeard());
    EXPECT_TRUE(sendRun.GetKeptBeside().empty());
    const Result oldPc = ResultOf(0);
    EXPECT_EQ(oldPc.placed, 2);
    EXPECT_EQ(oldPc.bytes, 5 + 9);
    ASSERT_EQ(oldPc.failures.size(), 1u);
    EXPECT_EQ(oldPc.failures[0], std::make_pair(std::wstring(L"C:\\src\\gone.txt"), int{item_codes::GONE}));
}

// Two migrations of one old PC to one new PC in one process, each run with a task store of its own: a
// status about the first run that comes once the second run was built reaches the first run, whose
// session the new PC still holds, not the second, which has not named its own yet. Each store holds its
// own run's task and nothing of the other's.
TEST_F(SendAndReceiveRunTest, ALateStatusOfTheFirstRunDoesNotReachTheSecond) {
    BasicApi::RecursiveDirectory(L"C:\\src");
    BasicApi::FileWrite(L"C:\\src\\a.txt", const_cast<char*>("alpha"), 5);
    BasicApi::FileWrite(L"C:\\src\\b.txt", const_cast<char*>("bravo"), 5);
    // Not selected: the new PC's late word about it is no run's placing to keep.
    BasicApi::RecursiveDirectory(L"C:\\other");
    BasicApi::FileWrite(L"C:\\other\\c.txt", const_cast<char*>("charlie"), 7);
    TaskInfoNode nodes[8] = {};
    const int32_t processTasks = DataBaseManager::GetInstance()->GetAllTaskInfo(nodes, 8);
    DataBaseManager firstStore(std::string("C:\\StoreOne"));
    DataBaseManager secondStore(std::string("C:\\StoreTwo"));
    ASSERT_TRUE(firstStore.IsInit());
    ASSERT_TRUE(secondStore.IsInit());

    SendFront front;
    front.answersAtOnce_ = true;
    cargoline::SendRunRoster runs;
    front.roster_ = &runs;
    g_roster = &runs;
    struct Unhand {
        ~Unhand() { g_roster = nullptr; }
    } unhand;
    DirTreeNode* root = nullptr;
    DirTreeNode* source = nullptr;
    ASSERT_NO_FATAL_FAILURE(SelectSource(front, root, source));
    auto targetUnder = [&](const std::wstring& folder) {
        std::vector<DirTreeNode*> pending{source};
        while (!pending.empty()) {
            DirTreeNode* node = pending.back();
            pending.pop_back();
            node->targetPath = folder + node->path.substr(std::wstring(L"C:\\src").size());
            for (auto& [name, child] : node->children)
                pending.push_back(child);
        }
    };
    cargoline::ReceiverCallbacks receiverHost;
    // One migration: the run names its session, then the stream goes into the receive run on its own
    // file channel; false when a side did not end within the bound.
    auto move = [&](const std::shared_ptr<SendRun>& sendRun, ReceiveRun& receiveRun, ReceiveLink& link,
                    int port) {
        const int verdicts = g_verdicts.load();
        sendRun->ClientDataPrepare(root);
        if (!link.Listen(port))
            return false;
        auto accepted = std::async(std::launch::async, [&] { return link.Accept(); });
        if (!front.Connect(port) ||
            platform::clock::WaitFor(accepted, std::chrono::milliseconds(MOVE_BOUND_MS)) !=
                std::future_status::ready ||
            !accepted.get())
            return false;
        g_receiveRun = &receiveRun;
        auto received = std::async(std::launch::async, [&] { receiveRun.StartReceiveFiles(); });
        auto sent = std::async(std::launch::async, [&] { sendRun->StartSendFiles(root); });
        const bool ended = platform::clock::WaitFor(received, std::chrono::milliseconds(MOVE_BOUND_MS)) ==
                               std::future_status::ready &&
                           platform::clock::WaitFor(sent, std::chrono::milliseconds(MOVE_BOUND_MS)) ==
                               std::future_status::ready &&
                           Within(MOVE_BOUND_MS, [&] { return g_verdicts.load() > verdicts; });
        if (!ended) {
            link.SetCancel(true);
            link.DropSession();
            front.SetCancel(true);
            front.DropSession();
            sendRun->Retire();
        }
        received.wait();
        sent.wait();
        sendRun->EndDbThread();
        return ended;
    };
    auto failedPaths = [](const std::shared_ptr<SendRun>& run) {
        std::vector<std::wstring> paths;
        for (const auto& info : run->GetSendFailedFiles())
            paths.push_back(info.sendFilePath);
        return paths;
    };

    front.store_ = &firstStore;
    const auto first = std::make_shared<SendRun>(front, ReTransferInfo{});
    runs.Enter(first);
    ReceiveLink firstLink;
    ReceiveRun firstReceive{ReceiveRun::Ties{firstLink, receiverHost, cargoline::ControlToOldPc(),
                                             *AppManager::GetInstance(), RelocraBasicInfo::GetInstance(),
                                             CargolineServer::RecordFolder()}};
    firstReceive.ArmRun();
    targetUnder(L"C:\\one");
    ASSERT_TRUE(move(first, firstReceive, firstLink, cargoline::FileChannelPort)) << "the first move";
    EXPECT_EQ(stream_test::ContentOf(L"C:\\one\\b.txt"), "bravo");

    // The second migration's run is built; the new PC's word about the first comes late.
    front.store_ = &secondStore;
    const auto second = std::make_shared<SendRun>(front, ReTransferInfo{});
    if (const auto before = runs.Enter(second))
        before->Retire();
    const std::string late = R"({"completeEmptyFolder":0,"curFileIndex":1,"errCode":3,)"
                             R"("sendPath":"C:\\other\\c.txt","status":0,"totalRecvSize":5})";
    ToSendRunStatus(late.data(), static_cast<unsigned int>(late.size()));
    EXPECT_EQ(failedPaths(first), std::vector<std::wstring>{L"C:\\other\\c.txt"});
    EXPECT_TRUE(failedPaths(second).empty()) << "the second run took the first run's late status";

    ReceiveLink secondLink;
    ReceiveRun secondReceive{ReceiveRun::Ties{secondLink, receiverHost, cargoline::ControlToOldPc(),
                                              *AppManager::GetInstance(), RelocraBasicInfo::GetInstance(),
                                              CargolineServer::RecordFolder()}};
    secondReceive.ArmRun();
    targetUnder(L"C:\\two");
    ASSERT_TRUE(move(second, secondReceive, secondLink, cargoline::FileChannelPort + 1)) << "the second move";
    EXPECT_EQ(stream_test::ContentOf(L"C:\\two\\a.txt"), "alpha");
    EXPECT_EQ(stream_test::ContentOf(L"C:\\two\\b.txt"), "bravo");
    EXPECT_TRUE(failedPaths(second).empty());
    EXPECT_EQ(second->GetNotMovedNum(), 0);
    g_receiveRun = nullptr;

    // Each store holds the task of its own run, and the process's store neither.
    EXPECT_EQ(firstStore.GetAllTaskInfo(nodes, 8), 1);
    EXPECT_EQ(secondStore.GetAllTaskInfo(nodes, 8), 1);
    EXPECT_EQ(first->GetTaskId(), 1);
    EXPECT_EQ(second->GetTaskId(), 1);
    EXPECT_EQ(DataBaseManager::GetInstance()->GetAllTaskInfo(nodes, 8), processTasks);
}

// A run handed a task store of its own: the rows of its applications and settings, and the results the
// new PC gives for them, are written to that store, where the run reads them at its end. The process's
// store gets none of them.
TEST_F(SendAndReceiveRunTest, ARunsApplicationAndSettingRowsAreInTheStoreItIsHanded) {
    BasicApi::RecursiveDirectory(L"C:\\src");
    BasicApi::FileWrite(L"C:\\src\\a.txt", const_cast<char*>("alpha"), 5);
    DataBaseManager ownStore(std::string("C:\\OwnStore"));
    ASSERT_TRUE(ownStore.IsInit());
    DataBaseManager& processStore = *DataBaseManager::GetInstance();
    TaskInfoNode nodes[8] = {};
    const int32_t processTasks = processStore.GetAllTaskInfo(nodes, 8);
    AppManager& apps = *AppManager::GetInstance();
    SettingsService::Prefsync& settings = SettingsService::Prefsync::GetInstance();
    struct Forget {
        ~Forget() {
            AppManager::GetInstance()->UpdateAppList({});
            SettingsService::Prefsync::GetInstance().Forget();
        }
    } forget;
    AppMetaData editor;
    editor.appName = L"Editor";
    editor.isSelected = true;
    apps.UpdateAppList({{editor.appName, editor}});
    settings.GetSystemSettings({L"mouse"});
    ASSERT_EQ(settings.selectedSettings.size(), 1u);

    SendFront front;
    front.answersAtOnce_ = true;
    front.store_ = &ownStore;
    DirTreeNode* root = nullptr;
    DirTreeNode* source = nullptr;
    ASSERT_NO_FATAL_FAILURE(SelectSource(front, root, source));
    // The run's task is the first of its store: the process's rows of that task are counted before.
    const int32_t taskId = 1;
    const int32_t processApps = processStore.QueryAppNumByID(taskId);
    const int32_t processSettings = processStore.QuerySettingNumByID(taskId);
    SendRun run(front, ReTransferInfo{}, -1);
    run.ClientDataPrepare(root);
    ASSERT_EQ(run.GetTaskId(), taskId);
    EXPECT_EQ(ownStore.QueryAppNumByID(taskId), 1);
    EXPECT_EQ(ownStore.QuerySettingNumByID(taskId), 1);
    EXPECT_EQ(AppManager::ResultsMissing(ownStore, taskId), std::vector<std::wstring>{L"Editor"});

    // The new PC's results for the application and the setting, taken as the run's phases take them.
    apps.PrepareAppTransferWait();
    apps.NotifyClientMigrationAppResult(R"({"app_migration_result_key":[)"
                                        R"({"appName":"Editor","downLoadStatus":"0","installStatus":"-1"}]})",
                                        run.AppsTask());
    settings.SetAllResultType(SETTING_RESULT_SUCCESS);
    settings.UpdateSettingInfoToDB(settings.runTask);
    run.EndDbThread();

    EXPECT_FALSE(AppManager::AnyResultMissing(ownStore, taskId));
    SettingInfoPariNode setting{};
    ownStore.QuerySettingInfoByID(&setting, taskId, 1);
    EXPECT_EQ(setting.resultType, SETTING_RESULT_SUCCESS);
    ASSERT_EQ(ownStore.GetAllTaskInfo(nodes, 8), 1);
    EXPECT_EQ(nodes[0].transferSucAppNums, 1);
    EXPECT_EQ(nodes[0].transferSucSettingNums, 1);
    // Nothing of the run in the process's store.
    EXPECT_EQ(processStore.GetAllTaskInfo(nodes, 8), processTasks);
    EXPECT_EQ(processStore.QueryAppNumByID(taskId), processApps);
    EXPECT_EQ(processStore.QuerySettingNumByID(taskId), processSettings);
}

// Two send runs of one process, each handed a store of its own, the second made after the first: the
// new PC's results for the first run's applications go to the first run's task and to no other, and
// the second run's results to its own.
TEST_F(SendAndReceiveRunTest, TwoRunsOfOneProcessKeepTheirApplicationResultsApart) {
    BasicApi::RecursiveDirectory(L"C:\\src");
    BasicApi::FileWrite(L"C:\\src\\a.txt", const_cast<char*>("alpha"), 5);
    DataBaseManager firstStore(std::string("C:\\FirstStore"));
    DataBaseManager secondStore(std::string("C:\\SecondStore"));
    ASSERT_TRUE(firstStore.IsInit());
    ASSERT_TRUE(secondStore.IsInit());
    AppManager& apps = *AppManager::GetInstance();
    struct Forget {
        ~Forget() { AppManager::GetInstance()->UpdateAppList({}); }
    } forget;
    AppMetaData editor;
    editor.appName = L"Editor";
    editor.isSelected = true;
    apps.UpdateAppList({{editor.appName, editor}});

    SendFront front;
    front.answersAtOnce_ = true;
    DirTreeNode* root = nullptr;
    DirTreeNode* source = nullptr;
    ASSERT_NO_FATAL_FAILURE(SelectSource(front, root, source));
    front.store_ = &firstStore;
    SendRun first(front, ReTransferInfo{}, -1);
    first.ClientDataPrepare(root);
    front.store_ = &secondStore;
    SendRun second(front, ReTransferInfo{}, -1);
    second.ClientDataPrepare(root);
    const int32_t taskId = 1;
    ASSERT_EQ(first.GetTaskId(), taskId);
    ASSERT_EQ(second.GetTaskId(), taskId);
    const std::vector<std::wstring> editorOnly{L"Editor"};
    ASSERT_EQ(AppManager::ResultsMissing(firstStore, taskId), editorOnly);
    ASSERT_EQ(AppManager::ResultsMissing(secondStore, taskId), editorOnly);

    auto statusOf = [&](DataBaseManager& store) {
        if (store.QueryAppNumByID(taskId) != 1)
            return -100;
        AppInfoPariNode row{};
        store.QueryAppInfoByID(&row, taskId, 1);
        return static_cast<int>(row.downStatusIndex);
    };
    // The first run's results: installed.
    apps.PrepareAppTransferWait();
    apps.NotifyClientMigrationAppResult(R"({"app_migration_result_key":[)"
                                        R"({"appName":"Editor","downLoadStatus":"0","installStatus":"-1"}]})",
                                        first.AppsTask());
    EXPECT_EQ(statusOf(firstStore), APP_DOWNLOAD_INSTALLED);
    EXPECT_EQ(AppManager::ResultsMissing(secondStore, taskId), editorOnly);
    // The second run's: no usable download.
    apps.PrepareAppTransferWait();
    apps.NotifyClientMigrationAppResult(R"({"app_migration_result_key":[)"
                                        R"({"appName":"Editor","downLoadStatus":"5","installStatus":"-1"}]})",
                                        second.AppsTask());
    EXPECT_EQ(statusOf(secondStore), APP_DOWNLOAD_FAILED);
    EXPECT_EQ(statusOf(firstStore), APP_DOWNLOAD_INSTALLED);
    first.EndDbThread();
    second.EndDbThread();
}

} // namespace
} // namespace send_and_receive_run_test
