// The run's pieces that one PC shows alone: the connection exports' tries, the control-channel check,
// the re-connect exports that act only after a cancel, and the offer of an interrupted task.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "CargolineClient.h"
#include "CargolineExports.h"
#include "CargolineServer.h"
#include "ControlChannelManager.h"
#include "ControlMessages.h"
#include "DataBaseManager.h"
#include "PairDevicesManager.h"
#include "StreamTestKit.h"
#include "EngineMessages.h"
#include "TreeExports.h"
#include "child_process.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/testing.h"
#include "scoped_air.h"

namespace migration_run_test {

namespace air = platform::air;

namespace {

const char* HOSTED = "192.168.137.1";

int CountLines(const std::wstring& text) {
    int n = 0;
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        if (line.find(text) != std::wstring::npos)
            ++n;
    return n;
}

template <class Check> bool Eventually(Check check) {
    for (int i = 0; i < 3000; ++i) {
        if (check())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::atomic<int> g_gaveUp{0};
void OnSendEnd(uint64_t code, uint64_t arg) {
    if (code == 1 && arg == 0)
        ++g_gaveUp;
}

class MigrationRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        air_.emplace();
        platform::clock::SetScale(0.01);
        platform::testing::ClearCaptured("logger");
        // A case starts a run afresh, as the send thread does: a word of an earlier case's peer (the
        // new PC gone, the link lost) is not this case's.
        CargolineClient::GetInstance().ResetRun();
    }
    void TearDown() override {
        SetStartControlChannelRetryNotify(false);
        UnInitControlChannelClient();
        UnInitControlChannelServer();
        // A tree a case built would count its walks into the next case's build.
        UnInit();
        platform::clock::SetScale(1.0);
    }
    // Both ends of the control channel in this process, connected.
    void ControlChannelBothSides() {
        ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
        ASSERT_TRUE(InitControlChannelServer());
        ASSERT_TRUE(stream_test::PairControlChannelClient());
        stream_test::WaitUntilServerEndAnswers();
    }
    std::optional<platform::testing::ScopedAir> air_;
};

TEST_F(MigrationRunTest, ConnectingToNothingTriesSeventyFiveTimesThenFailsAtOnce) {
    // A stream of an earlier test leaves the client marked connected; this old PC has not connected.
    CargolineClient::GetInstance().SetConnected(false);
    // Nothing listens at the new PC's address.
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.peerIp = "192.168.137.77"; });
    RegisterSendFileCallback(&OnSendEnd);
    EXPECT_FALSE(IntSendSocket(nullptr, nullptr, nullptr));
    EXPECT_EQ(CountLines(L"connect : 192.168.137.77:48333, failed."), 75);
    EXPECT_EQ(g_gaveUp.load(), 1);
    EXPECT_FALSE(ConnectNewMachineStatus());
    // The process's tries are used up: the next call fails without trying.
    EXPECT_FALSE(IntSendSocket(nullptr, nullptr, nullptr));
    EXPECT_EQ(CountLines(L"connect : 192.168.137.77:48333, failed."), 75);
    EXPECT_EQ(g_gaveUp.load(), 2);
}

// The old PC's answer to a check, read on the control channel's thread while the test changes it: a
// late check of one case may be answered while the next case is set.
std::mutex g_echoLock;
std::string g_echo;
void SetEcho(const std::string& echo) {
    std::lock_guard<std::mutex> lock(g_echoLock);
    g_echo = echo;
}
void ScriptedEcho(const char*, unsigned int) {
    std::string echo;
    {
        std::lock_guard<std::mutex> lock(g_echoLock);
        echo = g_echo;
    }
    if (!echo.empty())
        SendTlvData2Client(MSG_CHANNEL_CHECK_REPLY, echo.data(), static_cast<unsigned int>(echo.size()));
}

TEST_F(MigrationRunTest, TheControlChannelIsLiveOnlyWhenTheCheckComesBackAsSent) {
    ControlChannelBothSides();
    // The check waits 500 ms of the product's clock for the echo: real time here.
    platform::clock::SetScale(1.0);
    cargoline::RegisterServerCallback();
    cargoline::RegisterClientCallback();
    // The new PC's own echo.
    EXPECT_TRUE(IsControlChannelLive());
    const struct {
        const char* what;
        std::string echo;
        bool live;
    } cases[] = {{"echoed", "Y", true}, {"silence", "", false}, {"another case", "y", false}};
    ASSERT_TRUE(RegisterServerProcessFunction(MSG_CHANNEL_CHECK, &ScriptedEcho));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetEcho(c.echo);
        EXPECT_EQ(IsControlChannelLive(), c.live);
    }
}

namespace {
std::mutex g_recvEndLock;
std::condition_variable g_recvEndChanged;
int g_recvEnds = 0;
void OnRecvEnd(uint64_t code, uint64_t) {
    if (code != 0)
        return;
    std::lock_guard<std::mutex> lock(g_recvEndLock);
    ++g_recvEnds;
    g_recvEndChanged.notify_all();
}
} // namespace

// A cancel given the moment the receive has started ends it, wherever its thread is: its preparation
// does not undo it, and no old PC ever comes.
TEST_F(MigrationRunTest, ACancelTheMomentTheReceiveStartsEndsIt) {
    ControlChannelBothSides();
    RegisterRecvFileCallback(&OnRecvEnd);
    for (int round = 0; round < 20; ++round) {
        int ends = 0;
        {
            std::lock_guard<std::mutex> lock(g_recvEndLock);
            ends = g_recvEnds;
        }
        ASSERT_TRUE(StartRecvFiles(nullptr, 0, nullptr, nullptr, nullptr));
        CargolineServer::GetInstance().CancelRun();
        std::unique_lock<std::mutex> lock(g_recvEndLock);
        ASSERT_TRUE(
            g_recvEndChanged.wait_for(lock, std::chrono::seconds(20), [&] { return g_recvEnds > ends; }))
            << "round " << round << ": the receive did not end";
    }
    RegisterRecvFileCallback(nullptr);
}

TEST_F(MigrationRunTest, ReConnectAndReAcceptActOnlyAfterACancel) {
    ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.peerIp = HOSTED; });
    auto& server = CargolineServer::GetInstance();
    auto& client = CargolineClient::GetInstance();
    // A receive an earlier case cancelled leaves the new PC cancelled, and a stream leaves the old PC
    // connected: neither is this case's.
    server.SetCancel(false);
    server.DropSession();
    client.DropSession();
    client.SetConnected(false);
    ASSERT_TRUE(server.StartListen(HOSTED, cargoline::FileChannelPort));
    ReConnectSocket();
    ReAcceptSocket();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(client.GetSession(), nullptr);
    EXPECT_EQ(server.GetSession(), nullptr);

    client.SetCancel(true);
    server.SetCancel(true);
    ReConnectSocket();
    ReAcceptSocket();
    EXPECT_TRUE(Eventually([&] { return server.GetSession() != nullptr; }));
    EXPECT_TRUE(Eventually([&] { return client.IsConnected(); }));
    client.DropSession();
    server.DropSession();
}

// After a cancel the old PC's host reconnects and the new PC's host re-accepts, each export on a thread
// of its own, in either order; a re-accept may be asked twice (the settings' own and the host's). Each
// scene is held step by step: a re-accept asked has begun, the reconnect has connected, the new PC took
// it. Whatever the order, the new PC ends holding the reconnect's connection and no re-accept is left
// waiting for a connection that will not come.
TEST_F(MigrationRunTest, AReconnectAndTheReAcceptsMeetInAnyOrder) {
    enum Step { REACCEPT, RECONNECT, TAKEN };
    const struct {
        const char* what;
        std::vector<Step> steps;
    } scenes[] = {
        {"re-accept, then reconnect", {REACCEPT, RECONNECT}},
        {"reconnect queued, then re-accept", {RECONNECT, REACCEPT}},
        {"two re-accepts wait, then reconnect", {REACCEPT, REACCEPT, RECONNECT}},
        {"a re-accept asked after the reconnect was taken", {REACCEPT, RECONNECT, TAKEN, REACCEPT}},
    };
    ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.peerIp = HOSTED; });
    auto& server = CargolineServer::GetInstance();
    auto& client = CargolineClient::GetInstance();
    ASSERT_TRUE(server.StartListen(HOSTED, cargoline::FileChannelPort));
    const auto ended = [] { return CountLines(L"Re accept success!") + CountLines(L"Re accept fail!"); };
    for (const auto& scene : scenes) {
        SCOPED_TRACE(scene.what);
        client.DropSession();
        server.DropSession();
        // Each scene follows a cancel of its own.
        server.SetCancel(false);
        server.SetCancel(true);
        client.SetCancel(true);
        platform::testing::ClearCaptured("logger");
        int asked = 0;
        for (Step step : scene.steps) {
            if (step == REACCEPT) {
                ReAcceptSocket();
                ++asked;
                ASSERT_TRUE(Eventually([&] { return CountLines(L"Start re accept.") == asked; }));
            } else if (step == RECONNECT) {
                ReConnectSocket();
                ASSERT_TRUE(Eventually([] { return CountLines(L"TcpServer connect end.") == 1; }));
            } else {
                ASSERT_TRUE(Eventually([&] { return server.GetSession() != nullptr; }));
            }
        }
        const bool allEnded = Eventually([&] { return ended() == asked; });
        EXPECT_TRUE(allEnded) << "a re-accept still waits for the old PC";
        auto in = server.GetSession();
        auto out = client.GetSession();
        EXPECT_NE(in, nullptr) << "the new PC holds no connection";
        if (in && out) {
            // The two ends are one connection: a byte sent by the old PC reaches the new PC.
            char got = 0;
            EXPECT_EQ(out->SyncSend("R", 1), 1);
            EXPECT_EQ(in->SyncRecv(&got, 1), 1);
            EXPECT_EQ(got, 'R');
        }
        if (!allEnded) {
            // One more connection ends the re-accept left waiting, so that it takes nothing of later cases.
            client.DropSession();
            client.Connect(HOSTED, cargoline::FileChannelPort);
            EXPECT_TRUE(Eventually([&] { return ended() == asked; }));
        }
    }
    client.DropSession();
    server.DropSession();
    client.SetCancel(false);
    server.SetCancel(false);
}

// The send thread's test of the new PC while it waits for the application results: gone without a
// connection, with one closed here after a failed reconnect, and with one the new PC closed.
TEST_F(MigrationRunTest, TheNewPcCountsAsGoneWithoutALiveFileChannel) {
    ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
    auto& server = CargolineServer::GetInstance();
    auto& client = CargolineClient::GetInstance();
    client.DropSession();
    EXPECT_TRUE(client.IsPeerGone()) << "no connection at all";

    ASSERT_TRUE(server.StartListen(HOSTED, cargoline::FileChannelPort));
    server.SetCancel(true);
    ReAcceptSocket();
    ASSERT_TRUE(client.Connect(HOSTED, cargoline::FileChannelPort));
    ASSERT_TRUE(Eventually([&] { return server.GetSession() != nullptr; }));
    EXPECT_FALSE(client.IsPeerGone()) << "connected";
    EXPECT_FALSE(server.IsPeerGone()) << "connected";

    server.DropSession();
    EXPECT_TRUE(Eventually([&] { return client.IsPeerGone(); })) << "closed by the new PC";

    // A reconnect to a port where nothing listens leaves this side's socket closed.
    client.DropSession();
    EXPECT_FALSE(client.Connect(HOSTED, cargoline::FileChannelPort + 1));
    ASSERT_NE(client.GetSession(), nullptr);
    EXPECT_TRUE(client.IsPeerGone()) << "reconnect failed";
    EXPECT_TRUE(server.IsPeerGone()) << "no connection on the new PC";
    client.DropSession();
    server.SetCancel(false);
}

// ---- The offer of an interrupted task ----

std::atomic<int> g_asked{0};
std::atomic<int> g_started{0};
std::atomic<bool> g_answer{false}; // read on the thread that handles the new PC's question
void (*g_whileAsked)() = nullptr;  // what happens while the user thinks
bool Choice() {
    ++g_asked;
    if (g_whileAsked)
        g_whileAsked();
    return g_answer;
}
void Started() {
    ++g_started;
}

// The task database open, the host's two re-transfer callbacks registered, and the session of the task
// on offer.
void PrepareOffer(unsigned char (&session)[16]) {
    DataBaseManager::GetInstance()->InitInstance();
    cargoline::GetHostCallbacks().reTransferChoice = &Choice;
    cargoline::GetHostCallbacks().reTransferStart = &Started;
    for (int i = 0; i < 16; ++i)
        session[i] = static_cast<unsigned char>(0xA0 + i);
}

// A process whose tree was never built: the tree of this program's earlier tests would stay.
// A verdict that comes before this PC's run has walked (the new PC's receive ended without a stream) is
// the result of no run: once the next run is built, its handler gives the control channel's thread back
// instead of waiting for a walk that never comes.
TEST_F(MigrationRunTest, AVerdictBeforeAnyWalkGivesTheControlChannelBack) {
    auto handled = std::make_shared<std::promise<void>>();
    auto done = handled->get_future();
    std::thread([handled] {
        const std::string verdict = R"({"successSize":0,"successNum":0})";
        CargolineClient::ResponseClientAllFileTransFinish(verdict.data(),
                                                          static_cast<unsigned int>(verdict.size()));
        handled->set_value();
    }).detach();
    ASSERT_TRUE(Eventually([] { return CountLines(L"successSize: 0, successNum: 0") > 0; }));
    CargolineClient::GetInstance().ResetRun();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(CountLines(L"it is no run's result"), 1);
}

TEST(MigrationRunTestOtherProcess, NothingIsOfferedWithoutATree) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP() << "runs as the second process of another test";
    ASSERT_EQ(CargolineClient::GetInstance().TreeManager().FindNodeByPath(L"/"), nullptr);
    unsigned char session[16];
    PrepareOffer(session);
    DataBaseManager::GetInstance()->InsertOneTask(3, session, 0);
    g_asked = 0;
    CargolineClient::ClientReTransfer(reinterpret_cast<const char*>(session), 16);
    EXPECT_EQ(g_asked.load(), 0);
}

TEST_F(MigrationRunTest, AnInterruptedTaskOfThisPairIsOfferedAndTheAnswerKept) {
    auto* db = DataBaseManager::GetInstance();
    auto& client = CargolineClient::GetInstance();
    unsigned char session[16];
    PrepareOffer(session);
    auto payload = [&] { return std::string(reinterpret_cast<const char*>(session), 16); };

    // No tree yet: nothing is offered and the network thread is not held.
    std::string output;
    EXPECT_EQ(
        platform::testing::RunSelf("MigrationRunTestOtherProcess.NothingIsOfferedWithoutATree", {}, &output),
        0)
        << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    db->InsertOneTask(3, session, 0);
    std::string same = payload();

    // As the host builds it: a tree an earlier case left is replaced, not added to.
    DirTreeNode* root = InitDirTree();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(Eventually([&] { return client.TreeManager().IsAllDiskBuildFinish(); }));

    std::string other = same;
    other[5] ^= 1;
    const std::string zeros(16, '\0');
    unsigned char zeroSession[16] = {};
    // The session the new PC held before a resumed run sent it this one.
    unsigned char earlier[16];
    std::memcpy(earlier, other.data(), 16);
    const struct {
        const char* what;
        std::string data;
        const unsigned char* stored; // the newest task's session
        int status;                  // of the newest task before the offer
        bool answer;                 // the user's
        int asked, started, isUserReTransfer, statusAfter;
        // The session the newest task's last run sent, not yet known to be held by the new PC.
        const unsigned char* pending = nullptr;
    } cases[] = {
        {"same session, unfinished, no", same, session, 0, false, 1, 0, 0, 1},
        {"same session, unfinished, yes", same, session, 0, true, 1, 1, 1, 0},
        {"same session, finished", same, session, 1, true, 0, 0, 0, 1},
        {"another session", other, session, 0, true, 0, 0, 0, 0},
        {"no stored session", zeros, session, 0, true, 0, 0, 0, 0},
        // What an old PC without a task row reads: zeros are no session on either side.
        {"zeros on both sides", zeros, zeroSession, 0, true, 0, 0, 0, 0},
        {"short payload", same.substr(0, 15), session, 0, true, 0, 0, 0, 0},
        // A resumed run cut before the new PC was known to hold its session: the task is offered
        // under either, whichever the new PC holds.
        {"the run's session, held by the new PC", same, earlier, 0, true, 1, 1, 1, 0, session},
        {"the session before, the run's never taken", other, earlier, 0, true, 1, 1, 1, 0, session},
        {"another session beside a pending one", zeros, earlier, 0, true, 0, 0, 0, 0, session},
        // A first run cut before the new PC held its session: the new PC holds none, and the task none
        // but the one it sent.
        {"a first run's session never taken", zeros, zeroSession, 0, true, 1, 1, 1, 0, session},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        db->InsertOneTask(3, c.stored, 0);
        int32_t id = db->GetMaxTaskID();
        db->UpdateTaskStatusById(id, c.status);
        if (c.pending) {
            ASSERT_TRUE(db->UpdateTaskPendingSessionById(id, c.pending));
        }
        client.SetUserReTransfer(false);
        g_asked = 0;
        g_started = 0;
        g_answer = c.answer;
        CargolineClient::ClientReTransfer(c.data.data(), static_cast<unsigned int>(c.data.size()));
        EXPECT_EQ(g_asked.load(), c.asked);
        EXPECT_EQ(g_started.load(), c.started);
        EXPECT_EQ(client.UserReTransfer() ? 1 : 0, c.isUserReTransfer);
        TransferTask task;
        db->GetLastUnCompleteTask(task);
        EXPECT_EQ(task.taskID, id);
        EXPECT_EQ(task.status, c.statusAfter);
    }
    // The new PC names its last task again when this PC's control connection was replaced, and the
    // name may come after the user answered: the answer stands, and the user is not asked again (a
    // host asked twice answers no, which would close the task chosen for resuming).
    {
        SCOPED_TRACE("the task named again after its answer");
        db->InsertOneTask(3, session, 0);
        const int32_t offered = db->GetMaxTaskID();
        client.SetUserReTransfer(false);
        g_asked = 0;
        g_started = 0;
        g_answer = true;
        CargolineClient::ClientReTransfer(same.data(), static_cast<unsigned int>(same.size()));
        g_answer = false;
        CargolineClient::ClientReTransfer(same.data(), static_cast<unsigned int>(same.size()));
        EXPECT_EQ(g_asked.load(), 1);
        EXPECT_EQ(g_started.load(), 1);
        EXPECT_TRUE(client.UserReTransfer());
        TransferTask task;
        db->GetLastUnCompleteTask(task);
        EXPECT_EQ(task.taskID, offered);
        EXPECT_EQ(task.status, 0) << "the task chosen for resuming stays open";
    }
    // The question waits for the user, and a new selection may be sent meanwhile: its task row is then
    // the newest, and a no closes the task that was offered, never the one just begun.
    {
        SCOPED_TRACE("a new run's task begun during the question");
        db->InsertOneTask(3, session, 0);
        const int32_t offered = db->GetMaxTaskID();
        client.SetUserReTransfer(false);
        g_asked = 0;
        g_answer = false;
        g_whileAsked = [] {
            unsigned char fresh[16] = {0x5E};
            DataBaseManager::GetInstance()->InsertOneTask(3, fresh, 0);
        };
        CargolineClient::ClientReTransfer(same.data(), static_cast<unsigned int>(same.size()));
        g_whileAsked = nullptr;
        EXPECT_EQ(g_asked.load(), 1);
        const int32_t begun = db->GetMaxTaskID();
        ASSERT_EQ(begun, offered + 1);
        TaskInfoNode nodes[64] = {};
        const int32_t count = db->GetAllTaskInfo(nodes, 64);
        std::map<int32_t, int32_t> status;
        for (int32_t i = 0; i < count && i < 64; ++i)
            status[nodes[i].taskId] = nodes[i].status;
        EXPECT_EQ(status[offered], 1) << "the offered task, refused";
        EXPECT_EQ(status[begun], 0) << "the run begun while the user was asked";
    }
    // The new PC reads its last task as its receive begins, which may be after this PC's run began and
    // gave it the run's own session: that names the task being sent now, which stays open, and the
    // user is asked nothing.
    {
        SCOPED_TRACE("the session of the run under way");
        client.SetUserReTransfer(false);
        client.ResetRun()->ClientDataPrepare(root);
        TransferTask running;
        db->GetLastUnCompleteTask(running);
        ASSERT_EQ(running.status, 0);
        client.SetUserReTransfer(false);
        g_asked = 0;
        g_answer = false;
        CargolineClient::ClientReTransfer(reinterpret_cast<const char*>(running.session), 16);
        EXPECT_EQ(g_asked.load(), 0);
        TransferTask task;
        db->GetLastUnCompleteTask(task);
        EXPECT_EQ(task.taskID, running.taskID);
        EXPECT_EQ(task.status, 0);
    }
    client.SetUserReTransfer(false);
    CargolineClient::ClientReTransfer(nullptr, 0);
    EXPECT_EQ(CountLines(L"ResponseClientLastTaskSession buf is nullptr."), 1);
}

// The send builds its run as it starts, and the user may answer the offer of an interrupted task after
// that and before the run's preparation reads its record: that run resumes the task. The answer is
// taken up once: the run after it, with no answer of its own, records a task of its own.
TEST_F(MigrationRunTest, AnAnswerGivenAfterTheRunWasBuiltIsThatRunsAndNoOtherRuns) {
    auto* db = DataBaseManager::GetInstance();
    auto& client = CargolineClient::GetInstance();
    unsigned char session[16];
    PrepareOffer(session);
    DirTreeNode* root = InitDirTree();
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(Eventually([&] { return client.TreeManager().IsAllDiskBuildFinish(); }));
    db->InsertOneTask(3, session, 0);
    const int32_t offered = db->GetMaxTaskID();
    client.SetUserReTransfer(false);

    const auto run = client.ResetRun();
    g_asked = 0;
    g_answer = true;
    CargolineClient::ClientReTransfer(reinterpret_cast<const char*>(session), 16);
    ASSERT_EQ(g_asked.load(), 1);
    run->ClientDataPrepare(root);
    EXPECT_EQ(run->GetTaskId(), offered);
    EXPECT_EQ(db->GetMaxTaskID(), offered) << "the run recorded a task of its own";

    const auto next = client.ResetRun();
    next->ClientDataPrepare(root);
    EXPECT_GT(next->GetTaskId(), offered) << "the answer was taken up twice";
    EXPECT_EQ(db->GetMaxTaskID(), next->GetTaskId());
    client.SetUserReTransfer(false);
}

// What the thread below uses outlives the test, should the thread not end in time.
unsigned char g_rebuildSession[16];
std::atomic<bool> g_rebuilding{false};
std::atomic<int> g_handled{0};
std::atomic<bool> g_questionsEnded{false};

// The new PC's question about its last task arrives on the control channel's thread, again and again,
// while the host discards the tree and builds it again: the handler waits for a built tree and then
// offers, or finds no tree and offers nothing; it never reads a tree that is being freed.
TEST_F(MigrationRunTest, AReTransferAskedWhileTheTreeIsRebuiltWaitsForItOrFindsNone) {
    auto* db = DataBaseManager::GetInstance();
    auto& client = CargolineClient::GetInstance();
    PrepareOffer(g_rebuildSession);
    db->InsertOneTask(3, g_rebuildSession, 0);
    client.SetUserReTransfer(false);
    g_asked = 0;
    g_started = 0;
    g_answer = true; // the task stays unfinished: the first question that finds the tree offers it
    g_handled = 0;
    g_questionsEnded = false;
    g_rebuilding = true;
    std::thread control([] {
        const std::string payload(reinterpret_cast<const char*>(g_rebuildSession), 16);
        while (g_rebuilding) {
            CargolineClient::ClientReTransfer(payload.data(), 16);
            ++g_handled;
        }
        g_questionsEnded = true;
    });
    for (int build = 0; build < 20; ++build) {
        EXPECT_NE(InitDirTree(), nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The last tree is kept and finishes: a question still waiting is answered then.
    g_rebuilding = false;
    if (!Eventually([] { return g_questionsEnded.load(); })) {
        ADD_FAILURE() << "a question was never answered";
        control.detach();
        return;
    }
    control.join();
    EXPECT_GT(g_handled.load(), 0);
    // Once answered, the same task named again keeps its answer.
    EXPECT_EQ(g_asked.load() + CountLines(L"No directory tree to offer a re transfer on.") +
                  CountLines(L"The last task was answered already: the answer stands."),
              g_handled.load());
    EXPECT_LE(g_asked.load(), 1);
    EXPECT_EQ(g_started.load(), g_asked.load());
    client.SetUserReTransfer(false);
    UnInit();
}

} // namespace

} // namespace migration_run_test
