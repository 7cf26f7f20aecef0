#include "ConnectTestKit.h"

#include <algorithm>

#include "PhysicalConnectMgrImp.h"

using namespace connect_test;

namespace {

// An inner listener for links the other side starts; what it answers is set per test.
struct InnerScript {
    bool init = true;
    bool startListen = true;
    bool newConnection = true;
    bool giveConnection = true;
    std::atomic<int> uninits{0};
    std::atomic<int> deleted{0};
    IPhysicalConnectListener* last = nullptr;
    std::shared_ptr<ConnectionCounts> counts = std::make_shared<ConnectionCounts>();
};

InnerScript& Inner() {
    static InnerScript script;
    return script;
}

class FakeInnerListener : public IPhysicalConnectListener {
  public:
    FakeInnerListener() { Inner().last = this; }
    ~FakeInnerListener() override { Inner().deleted++; }
    int GetType() override { return 1; }
    bool Init() override { return Inner().init; }
    bool UnInit() override {
        Inner().uninits++;
        return false;
    }
    bool StartListen() override { return Inner().startListen; }
    bool IsNewConnectionComing() override { return Inner().newConnection; }
    IPhysicalConnection* CreateConnection() override {
        return Inner().giveConnection ? new FakeConnection(1, Inner().counts) : nullptr;
    }
};

class PhysicalConnectMgrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ScriptOf<1>().Reset();
        ScriptOf<4>().Reset();
        EnsureFakeConnecters();
        // Before this case listens or counts: the connection manager's cases share the process.
        DropNetworks();
        platform::testing::ClearCaptured("logger");
        Physical().RegistConnectListener(&listener_);
        listener_.Clear();
    }
    void TearDown() override {
        Physical().Disconnect(ConnectParams{0, 1, ""});
        Physical().Disconnect(ConnectParams{0, 4, ""});
        // Reports still on their way reach a listener that stays alive (a static).
        Physical().UnregistConnectListener(&listener_);
    }
    static PhysicalConnectMgrImp& Physical() { return PhysicalConnectMgrImp::Instance(); }
    // Lets every report already started reach its listeners before a count is read as final.
    static void Settle() { PhysicalConnectMgrProbe::WaitForReports(); }

    static inline RecordingListener listener_;
};

TEST_F(PhysicalConnectMgrTest, ListenersHearEveryConnectAndDisconnectOnTheirOwnThread) {
    Physical().RegistConnectListener(&listener_); // a second registration keeps one entry
    listener_.Clear();
    const ConnectParams pair{0, 4, ""};
    ASSERT_EQ(Physical().Connect(pair), 0);
    EXPECT_TRUE(Physical().IsConnected(pair));
    ASSERT_TRUE(WaitUntil([] { return listener_.Count() >= 1; }));
    ASSERT_EQ(Physical().Disconnect(pair), 0);
    EXPECT_TRUE(Logged(L"[SERVICES] Disconnect success (PhysicalConnectMgrImp::Disconnect)"));
    EXPECT_FALSE(Physical().IsConnected(pair));
    ASSERT_TRUE(WaitUntil([] { return listener_.Count() >= 2; }));
    // The list held the only share: removing it deleted the connection, once.
    std::shared_ptr<ConnectionCounts> counts = ScriptOf<4>().made.at(0);
    EXPECT_EQ(counts->deleted.load(), 1);

    // Nothing left to end: no report.
    EXPECT_EQ(Physical().Disconnect(pair), 0);
    EXPECT_TRUE(Logged(L"[SERVICES] no connection (PhysicalConnectMgrImp::Disconnect)"));
    Physical().OnPhysicalConnectStatus(pair, nullptr);
    EXPECT_TRUE(
        Logged(L"[SERVICES] no connection, type : 4 (PhysicalConnectMgrImp::OnPhysicalConnectStatus)"));
    Settle();
    auto heard = listener_.Reports();
    ASSERT_EQ(heard.size(), 2u);
    int connects = 0;
    for (const Heard& h : heard) {
        EXPECT_EQ(h.type, 4);
        EXPECT_NE(h.thread, std::this_thread::get_id());
        connects += h.connected;
    }
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(counts->deleted.load(), 1);
}

TEST_F(PhysicalConnectMgrTest, ConnectAndDisconnectReportTheConnectersAnswers) {
    EXPECT_EQ(Physical().Connect(ConnectParams{0, 2, ""}), 1);
    EXPECT_TRUE(Logged(L"[SERVICES] no connecter : 2 (PhysicalConnectMgrImp::Connect)"));

    // A connecter that does not start listening is not kept.
    ScriptOf<3>().Reset();
    ScriptOf<3>().startListen = false;
    Physical().RegistConnecter<FakeConnecter<3>>();
    EXPECT_TRUE(Logged(L"[SERVICES] failed, type : 3 (PhysicalConnectMgrImp::RegistConnecter)"));
    EXPECT_EQ(Physical().Connect(ConnectParams{0, 3, ""}), 1);

    ScriptOf<4>().connectResult = 9;
    EXPECT_EQ(Physical().Connect(ConnectParams{0, 4, ""}), 9);
    EXPECT_TRUE(Logged(L"[SERVICES] connect failed, errCode : 9 (PhysicalConnectMgrImp::Connect)"));
    EXPECT_FALSE(Physical().IsConnected(ConnectParams{0, 4, ""}));
    // The connection handed over with the failure is not kept, and not left behind.
    EXPECT_EQ(ScriptOf<4>().made.at(0)->deleted.load(), 1);

    // A refused disconnect leaves the link in the list.
    ScriptOf<4>().Reset();
    ASSERT_EQ(Physical().Connect(ConnectParams{0, 4, ""}), 0);
    ScriptOf<4>().disconnectResult = 7;
    EXPECT_EQ(Physical().Disconnect(ConnectParams{0, 4, ""}), 7);
    EXPECT_TRUE(Physical().IsConnected(ConnectParams{0, 4, ""}));
    ScriptOf<4>().disconnectResult = 0;

    // Another device of the type is another link.
    EXPECT_FALSE(Physical().IsConnected(ConnectParams{0, 4, "peer"}));
    EXPECT_EQ(Physical().Disconnect(ConnectParams{0, 4, "peer"}), 0);
}

TEST_F(PhysicalConnectMgrTest, ReconnectAnswersByTheConnecter) {
    const ConnectParams pair{0, 4, ""};
    EXPECT_EQ(Physical().Reconnect(pair), 2);
    ASSERT_EQ(Physical().Connect(pair), 0);

    EXPECT_EQ(Physical().Reconnect(pair), 17);
    EXPECT_TRUE(Logged(L"[SERVICES] not support reconnect. (PhysicalConnectMgrImp::Reconnect)"));

    std::shared_ptr<IPhysicalConnection> link;
    ASSERT_EQ(Physical().GetOrCreateConnection(pair, link), 0);
    link->SetConnected(false);
    ScriptOf<4>().reconnectResult = 0;
    EXPECT_EQ(Physical().Reconnect(pair), 0);
    EXPECT_TRUE(link->IsConnected());

    ASSERT_TRUE(WaitUntil([] { return listener_.Count() >= 1; }));
    listener_.Clear();
    ScriptOf<4>().reconnectResult = 5;
    EXPECT_EQ(Physical().Reconnect(pair), 5);
    EXPECT_TRUE(Logged(L"[SERVICES] failed to reconnect, errCode : 5 (PhysicalConnectMgrImp::Reconnect)"));
    ASSERT_TRUE(WaitUntil([] { return listener_.Count() >= 1; }));
    EXPECT_EQ(listener_.Reports()[0].connected, 0);
    EXPECT_EQ(listener_.Reports()[0].type, 4);
    EXPECT_EQ(ScriptOf<4>().reconnects.load(), 3);
}

TEST_F(PhysicalConnectMgrTest, GetOrCreateReusesALiveLinkAndReplacesADeadOne) {
    const ConnectParams hosted{0, 1, ""};
    std::shared_ptr<IPhysicalConnection> first;
    ASSERT_EQ(Physical().GetOrCreateConnection(hosted, first), 0);
    std::shared_ptr<IPhysicalConnection> again;
    ASSERT_EQ(Physical().GetOrCreateConnection(hosted, again), 0);
    EXPECT_EQ(first, again);
    EXPECT_EQ(ScriptOf<1>().connects.load(), 1);

    first->SetConnected(false);
    std::shared_ptr<IPhysicalConnection> fresh;
    ASSERT_EQ(Physical().GetOrCreateConnection(hosted, fresh), 0);
    EXPECT_TRUE(Logged(L"remove disconnect conn"));
    EXPECT_NE(fresh, first);
    EXPECT_TRUE(first->IsDisconnected());
    EXPECT_EQ(ScriptOf<1>().connects.load(), 2);

    // The replaced one lives while someone holds it, then goes once.
    std::shared_ptr<ConnectionCounts> old = ScriptOf<1>().made.at(0);
    again.reset();
    EXPECT_EQ(old->deleted.load(), 0);
    first.reset();
    EXPECT_EQ(old->deleted.load(), 1);
}

TEST_F(PhysicalConnectMgrTest, LinksTheOtherSideStartsArriveThroughInnerListeners) {
    Inner().init = false;
    Physical().RegistInnerListener<FakeInnerListener>();
    EXPECT_TRUE(Logged(
        L"[SERVICES] init listener failed, listener type : 1 (PhysicalConnectMgrImp::RegistInnerListener)"));
    EXPECT_EQ(Inner().deleted.load(), 1);

    Inner().init = true;
    Physical().RegistInnerListener<FakeInnerListener>();
    IPhysicalConnectListener* inner = Inner().last;
    listener_.Clear();

    const ConnectParams came{1, 1, ""};
    Inner().giveConnection = false;
    inner->NotifyVerifiedConnectStatus(came);
    EXPECT_TRUE(
        Logged(L"[SERVICES] create connecion failed (PhysicalConnectMgrImp::OnPhysicalConnectStatus)"));
    EXPECT_FALSE(Physical().IsConnected(ConnectParams{0, 1, ""}));

    Inner().giveConnection = true;
    inner->NotifyVerifiedConnectStatus(came);
    EXPECT_TRUE(
        Logged(L"[SERVICES] recv new connection, type : 1 (PhysicalConnectMgrImp::OnPhysicalConnectStatus)"));
    EXPECT_TRUE(Physical().IsConnected(ConnectParams{0, 1, ""}));
    // The same link reported again adds nothing.
    inner->NotifyVerifiedConnectStatus(came);
    EXPECT_EQ(LoggedCount(L"recv new connection"), 1);

    inner->NotifyVerifiedConnectStatus(ConnectParams{0, 1, ""});
    EXPECT_FALSE(Physical().IsConnected(ConnectParams{0, 1, ""}));
    EXPECT_EQ(Inner().counts->deleted.load(), 1);
    ASSERT_TRUE(WaitUntil([] { return listener_.Count() >= 3; }));
    Settle();
    EXPECT_EQ(listener_.Count(), 3u); // the failed creation was not reported

    Inner().startListen = false;
    Physical().StartConnListeners();
    EXPECT_TRUE(Logged(
        L"[SERVICES] start conn listener failed, type : 1 (PhysicalConnectMgrImp::StartConnListeners)"));
    Physical().StopConnListeners();
    EXPECT_FALSE(Logged(L"stop conn listener failed"));

    // UnInit ends every inner listener and connecter; a later Init starts from nothing.
    Physical().UnInit();
    FakeConnectersRegistered() = false;
    EXPECT_EQ(Inner().uninits.load(), 1);
    EXPECT_TRUE(Logged(
        L"[SERVICES] unint inner listener failed, type : 1 (PhysicalConnectMgrImp::UnregistInnerListeners)"));
    EXPECT_EQ(Inner().deleted.load(), 2);
    EXPECT_EQ(Physical().Connect(ConnectParams{0, 4, ""}), 1);
}

// A connect listener that holds each notification until the test lets them all go, and writes down
// in one list when each ended and when the stop returned.
class HoldingListener : public IPhysicalConnectMgrListener {
  public:
    void NotifyConnectionStatus(const ConnectParams&) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        events_.push_back("notified");
    }
    bool WaitHeld(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return held_ >= count; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    void Write(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
        changed_.notify_all();
    }
    // Gives an early end the chance to show before the notifications are let go.
    void WaitAWhileFor(const std::string& event) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, 200ms,
                          [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool released_ = false;
    std::vector<std::string> events_;
};

// The services stop while a connect and a disconnect are still being told: the stop returns only once
// both notifications have ended, so none reaches a listener after it.
TEST_F(PhysicalConnectMgrTest, TheStopWaitsForTheNotificationsUnderWay) {
    HoldingListener holding;
    Physical().RegistConnectListener(&holding);
    const ConnectParams pair{0, 4, ""};
    ASSERT_EQ(Physical().Connect(pair), 0);
    ASSERT_EQ(Physical().Disconnect(pair), 0);
    ASSERT_TRUE(holding.WaitHeld(2));

    std::thread stop([&] {
        Physical().UnInit();
        holding.Write("stopped");
    });
    holding.WaitAWhileFor("stopped");
    holding.Release();
    stop.join();
    FakeConnectersRegistered() = false;
    Physical().UnregistConnectListener(&holding);
    EXPECT_EQ(holding.Events(), (std::vector<std::string>{"notified", "notified", "stopped"}));
}

TEST_F(PhysicalConnectMgrTest, QuestionsWithoutState) {
    for (int type : {-1, 2, 3, 4}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(Physical().IsDeviceAvailable(type, true));
    }
    EXPECT_TRUE(Logged(L"[SERVICES] not support hot spot. (PhysicalConnectMgrImp::IsDeviceAvailable)"));
    EXPECT_EQ(LoggedCount(L"do not deal with this type."), 2);

    EXPECT_FALSE(Physical().GetPreConnStatus(9));
    EXPECT_TRUE(Logged(L"[SERVICES] no status of this type : 9 (PhysicalConnectMgrImp::GetPreConnStatus)"));
    Physical().SetPreConnStatus(9, true);
    EXPECT_TRUE(Physical().GetPreConnStatus(9));

    RecordingListener stranger;
    Physical().UnregistConnectListener(&stranger);
    EXPECT_TRUE(Logged(L"[SERVICES] no listener (PhysicalConnectMgrImp::UnregistConnectListener)"));

    PhysicalConnectMgrImp::OnDelete(nullptr);
    EXPECT_TRUE(Logged(L"[SERVICES] ptr is null. (PhysicalConnectMgrImp::OnDelete)"));
    EXPECT_EQ(PhysicalConnectMgr::GetInstance(), &Physical());
}

class FakeUnVerifiedListener : public IPhysicalUnVerifiedListener {
  public:
    int GetType() override { return 4; }
    bool Init() override { return true; }
    bool UnInit() override { return true; }
};

TEST(PhysicalListenerTest, VerificationChangesAreReportedOnce) {
    platform::testing::ClearCaptured("logger");
    FakeUnVerifiedListener listener;
    listener.NotifyVerifiedConnectStatus(ConnectParams{1, 4, ""});
    EXPECT_TRUE(
        Logged(L"[SERVICES] callback is null (IPhysicalConnectListener::NotifyVerifiedConnectStatus)"));
    listener.NotifyUnVerifiedConnectStatus(ConnectParams{1, 4, ""}, nullptr);
    EXPECT_TRUE(Logged(L"[SERVICES] unVerfied callback is null"));

    std::vector<std::pair<int, int>> reports;
    listener.SetStatusCallback([&](const ConnectParams& params, IPhysicalConnectListener* from) {
        EXPECT_EQ(from, &listener);
        reports.emplace_back(params.connected, params.type);
    });
    listener.SetIsVerified(false); // unchanged: nothing
    listener.SetIsVerified(true);
    listener.SetIsVerified(true);
    EXPECT_TRUE(listener.IsVerified());
    listener.SetIsVerified(false);
    EXPECT_TRUE(Logged(L"[SERVICES] verify failed. (IPhysicalUnVerifiedListener::SetIsVerified)"));
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{1, 4}, {0, 4}}));

    int unverified = 0;
    listener.SetUnVerifiedCallback([&](const ConnectParams&, IPhysicalConnection*) { ++unverified; });
    listener.NotifyUnVerifiedConnectStatus(ConnectParams{1, 4, ""}, nullptr);
    EXPECT_EQ(unverified, 1);
}

TEST(IRefableTest, ZeroIsAnnouncedOncePerDrop) {
    auto counts = std::make_shared<ConnectionCounts>();
    {
        FakeConnection connection(4, counts);
        connection.SetDisconnected(); // no disconnect asked of the manager
        EXPECT_EQ(connection.Ref(), 1);
        EXPECT_EQ(connection.Ref(), 2);
        EXPECT_EQ(connection.Unref(), 1);
        EXPECT_EQ(counts->unrefToZero.load(), 0);
        EXPECT_EQ(connection.Unref(), 0);
        EXPECT_EQ(counts->unrefToZero.load(), 1);
        EXPECT_EQ(connection.Ref(), 1);
        EXPECT_EQ(connection.Unref(), 0);
        EXPECT_EQ(counts->unrefToZero.load(), 2);
    }
    EXPECT_EQ(counts->deleted.load(), 1);
}

} // namespace
