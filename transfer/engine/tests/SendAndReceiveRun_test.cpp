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

#include "BasicApi.h"
#include "ControlChannelManager.h"
#include "ControlMessages.h"
#include "DirectoryTreeManager.h"
#include "EngineMessages.h"
#include "FileChannelSession.h"
#include "HostCallbacks.h"
#include "ItemCodes.h"
#include "ReceiveRun.h"
#include "SendRun.h"
#include "StreamTestKit.h"
#include "TransferBase.h"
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

void ToSendRunStatus(const char* data, unsigned int len) {
    if (SendRun* run = g_sendRun.load())
        run->TakeItemStatus(data, len);
}
// The verdicts handled to their end: the statuses before one were handled before it.
std::atomic<int> g_verdicts{0};
void ToSendRunVerdict(const char* data, unsigned int len) {
    if (SendRun* run = g_sendRun.load())
        run->TakeVerdict(data, len);
    ++g_verdicts;
}
void ToReceiveRunRecord(const char* data, unsigned int len) {
    if (ReceiveRun* run = g_receiveRun.load())
        run->TakeReTransferInfo(data, len);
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
        const int told = ++failuresSent_;
        return Within(MOVE_BOUND_MS, [&] { return g_failuresTold.load() >= told; });
    }
    bool IsLeaving() override { return false; }
    int32_t OfferedTask() override { return -1; }
    void OfferTakenUp() override {}

    DirectoryTreeManager tree_;
    cargoline::SenderCallbacks host_;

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
        air_.reset();
        machine_.reset();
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
    DirTreeNode* root = front.tree_.InitDirTree();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(Within(MOVE_BOUND_MS, [&] { return front.tree_.IsAllDiskBuildFinish(); }));
    DirTreeNode* source = front.tree_.FindNodeByPath(L"C:\\src");
    ASSERT_NE(source, nullptr);
    source->Select();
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
    ReceiveRun receiveRun{ReceiveRun::Ties{link, receiverHost}};
    receiveRun.InitCallBack();
    receiveRun.ResetForReceive();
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
    ASSERT_EQ(accepted.wait_for(platform::clock::ToRealMs(MOVE_BOUND_MS)), std::future_status::ready);
    ASSERT_TRUE(accepted.get());

    auto received = std::async(std::launch::async, [&] { receiveRun.StartReceiveFiles(); });
    auto sent = std::async(std::launch::async, [&] { sendRun.StartSendFiles(root); });
    const bool ended =
        received.wait_for(platform::clock::ToRealMs(MOVE_BOUND_MS)) == std::future_status::ready &&
        sent.wait_for(platform::clock::ToRealMs(MOVE_BOUND_MS)) == std::future_status::ready &&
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

} // namespace
} // namespace send_and_receive_run_test
