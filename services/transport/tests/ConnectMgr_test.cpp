#include "ConnectTestKit.h"

#include "ConnectCreator.h"
#include "ConnectMgr.h"
#include "PhysicalConnectMgrImp.h"
#include "synchapi.h"

#include <thread>
#include <vector>

using namespace connect_test;

namespace {

class ConnectMgrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ScriptOf<1>().Reset();
        ScriptOf<4>().Reset();
        EnsureFakeConnecters();
        // Before this case listens or counts.
        DropNetworks();
        platform::testing::ClearCaptured("logger");
    }
    void TearDown() override {
        Physical().Disconnect(ConnectParams{0, 1, ""});
        Physical().Disconnect(ConnectParams{0, 4, ""});
    }
    static PhysicalConnectMgrImp& Physical() { return PhysicalConnectMgrImp::Instance(); }
    static Tandem::ConnectMgr* Manager() { return Tandem::ConnectMgr::GetInstance(); }

    // Holds the worker of type 1 inside the connecter's Connect until Release.
    void HoldType1() {
        std::lock_guard<std::mutex> guard(ScriptOf<1>().mutex);
        ScriptOf<1>().hold = release_.get_future().share();
    }
    void WaitHeld() { ScriptOf<1>().entered.get_future().wait(); }
    void Release() { release_.set_value(); }

    std::shared_ptr<Tandem::ConnectRequest> Request(int type, OutcomeBox& box) {
        auto request = std::make_shared<Tandem::ConnectRequest>(type);
        request->resultCallback = box.Callback();
        return request;
    }

  private:
    std::promise<void> release_;
};

TEST_F(ConnectMgrTest, SharedRequestsAreRefusedOrQueuedByType) {
    EXPECT_EQ(Manager()->CreateConnectionAsync(std::shared_ptr<Tandem::CreateConnectionRequest>()), 14);
    EXPECT_TRUE(Logged(L"[SERVICES] input is null. (Tandem::ConnectMgrImp::CreateConnectionAsync)"));
    struct Case {
        int type;
        int result;
    };
    for (Case c : {Case{3, 13}, Case{5, 13}, Case{-1, 13}, Case{0, 13}}) {
        SCOPED_TRACE(c.type);
        OutcomeBox box;
        EXPECT_EQ(Manager()->CreateConnectionAsync(Request(c.type, box)), c.result);
        EXPECT_TRUE(Logged(L"not support type : " + std::to_wstring(c.type)));
    }
    // Type 2 is accepted but no connecter serves it: the outcome is (1, no connection).
    OutcomeBox box;
    auto request = Request(2, box);
    EXPECT_EQ(Manager()->CreateConnectionAsync(request), 0);
    ASSERT_TRUE(box.WaitFor(1));
    EXPECT_EQ(box.Outcomes()[0].code, 1);
    EXPECT_EQ(box.Outcomes()[0].connection, nullptr);
    EXPECT_EQ(request->errCode, 1);
    EXPECT_TRUE(Logged(L"no connecter : 2"));
    EXPECT_TRUE(
        Logged(L"[SERVICES] create physical connection failed (Tandem::ConnectMgrImp::CreateConnection)"));
}

TEST_F(ConnectMgrTest, PointerRequestsPassTheDeviceCheckOnlyForTheHostedNetwork) {
    EXPECT_EQ(Manager()->CreateConnectionAsync(static_cast<Tandem::CreateConnectionRequest*>(nullptr)), 14);
    EXPECT_TRUE(Logged(L"input is null."));
    for (int type : {2, 3, 4, 7}) {
        SCOPED_TRACE(type);
        Tandem::SyncConnectRequest request(type);
        EXPECT_EQ(Manager()->CreateConnectionAsync(&request), 15);
        EXPECT_TRUE(
            Logged(L"[SERVICES] device is not available (Tandem::ConnectMgrImp::CheckCanConnectByType)"));
    }
    EXPECT_TRUE(Logged(L"not support hot spot."));
    EXPECT_TRUE(Logged(L"do not deal with this type."));

    // Type 1 passes whatever the radio says; the caller waits on the request's event.
    Tandem::SyncConnectRequest request(1);
    IConnection* connection = reinterpret_cast<IConnection*>(&request);
    EXPECT_EQ(request.GetResult(&connection), 0); // nothing delivered yet
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(Manager()->CreateConnectionAsync(&request), 0);
    ASSERT_EQ(WaitForSingleObject(request.event, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(request.GetResult(&connection), 0);
    ASSERT_NE(connection, nullptr);
    std::unique_ptr<IConnection> owned(connection);
    EXPECT_EQ(connection->GetConnectType(), 1);
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_EQ(connection->GetPort(), 10688u);
}

TEST_F(ConnectMgrTest, ConnectByTypeQueuesOnlySupportedTypes) {
    auto creator = std::make_unique<Tandem::ConnectCreator>();
    ASSERT_FALSE(creator->PriorityList().empty());
    EXPECT_EQ(creator->PriorityList()[0], 2);

    EXPECT_EQ(creator->ConnectByType(3), 13);
    EXPECT_TRUE(Logged(L"not support type : 3"));
    EXPECT_EQ(creator->GetConnectionType(), -1);

    // A creator destroyed right after its call leaves the request to run (type 2 has no connecter).
    EXPECT_EQ(creator->ConnectByType(2), 0);
    creator.reset();
    EXPECT_TRUE(
        WaitUntil([] { return Logged(L"[SERVICES] no connecter : 2 (PhysicalConnectMgrImp::Connect)"); }));
}

TEST_F(ConnectMgrTest, ConnectByPriorityFindsNoTypeAndQueuesNothing) {
    Tandem::ConnectCreator creator;
    EXPECT_EQ(creator.ConnectByType(-1), 15);
    EXPECT_EQ(LoggedCount(L"[SERVICES] connect type does not match with cmd channel "
                          L"(Tandem::ConnectCreator::ConnectByPriority)"),
              static_cast<int>(creator.PriorityList().size()));
    EXPECT_TRUE(
        Logged(L"[SERVICES] no available physical connection (Tandem::ConnectCreator::ConnectByPriority)"));
    EXPECT_EQ(creator.ConnectByPriority(), 15);
    EXPECT_FALSE(Logged(L"create connection"));
}

// Requests of one type run one after the other on the type's worker; the second reuses the link the
// first made; each outcome comes on a thread of its own.
TEST_F(ConnectMgrTest, RequestsOfATypeRunInOrderAndReuseTheConnectedLink) {
    HoldType1();
    OutcomeBox box;
    std::thread::id caller = std::this_thread::get_id();
    EXPECT_EQ(Manager()->CreateConnectionAsync(Request(1, box)), 0);
    WaitHeld();
    EXPECT_EQ(Manager()->CreateConnectionAsync(Request(1, box)), 0);
    // The second has not started while the first is inside its connect.
    EXPECT_EQ(LoggedCount(L"create connection"), 1);
    Release();
    ASSERT_TRUE(box.WaitFor(2));
    auto outcomes = box.Outcomes();
    EXPECT_EQ(ScriptOf<1>().connects.load(), 1);
    std::thread::id worker = ScriptOf<1>().connectThread;
    for (const Outcome& o : outcomes) {
        EXPECT_EQ(o.code, 0);
        ASSERT_NE(o.connection, nullptr);
        EXPECT_TRUE(o.connection->IsConnected());
        EXPECT_NE(o.thread, caller);
        EXPECT_NE(o.thread, worker);
    }
    auto* first = dynamic_cast<Connection*>(outcomes[0].connection);
    auto* second = dynamic_cast<Connection*>(outcomes[1].connection);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Physical(), second->Physical());
    EXPECT_EQ(first->Physical()->RefCount(), 2);
}

// The last user of a link gives it up once: the drop to zero asks for the type's disconnect, which
// removes the link, tells the listeners, and deletes the object exactly once.
TEST_F(ConnectMgrTest, TheLastReleaseEndsTheLinkOnceAndDeletesItOnce) {
    static RecordingListener listener; // outlives any report still on its way
    Physical().RegistConnectListener(&listener);
    listener.Clear(); // what an earlier run of this case heard
    OutcomeBox box;
    EXPECT_EQ(Manager()->CreateConnectionAsync(Request(1, box)), 0);
    EXPECT_EQ(Manager()->CreateConnectionAsync(Request(1, box)), 0);
    ASSERT_TRUE(box.WaitFor(2));
    auto outcomes = box.Outcomes();
    std::shared_ptr<ConnectionCounts> counts = ScriptOf<1>().made.at(0);

    box.Delete(0);
    EXPECT_EQ(counts->unrefToZero.load(), 0);
    box.Delete(1);
    EXPECT_EQ(counts->unrefToZero.load(), 1);
    ASSERT_TRUE(WaitUntil([&] { return counts->deleted.load() == 1; }));
    EXPECT_EQ(ScriptOf<1>().disconnects.load(), 1);
    EXPECT_TRUE(Logged(L"Disconnect success"));
    EXPECT_FALSE(Manager()->IsConnected(1));
    ASSERT_TRUE(WaitUntil([&] { return listener.Count() == 2; }));
    auto heard = listener.Reports();
    EXPECT_EQ(heard[0].connected + heard[1].connected, 1); // one connect, one disconnect, any order
    EXPECT_EQ(heard[0].type, 1);
    EXPECT_EQ(heard[1].type, 1);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(counts->deleted.load(), 1);
    EXPECT_EQ(counts->unrefToZero.load(), 1);
    Physical().UnregistConnectListener(&listener);
}

TEST_F(ConnectMgrTest, ALinkFoundDownIsRemovedAndBuiltAgain) {
    OutcomeBox box;
    auto request = Request(1, box);
    request->needRef = false;
    EXPECT_EQ(Manager()->CreateConnectionAsync(request), 0);
    ASSERT_TRUE(box.WaitFor(1));
    auto* first = dynamic_cast<Connection*>(box.Outcomes()[0].connection);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Physical()->RefCount(), 0); // no reference asked for
    first->Physical()->SetConnected(false);

    EXPECT_EQ(Manager()->CreateConnectionAsync(Request(1, box)), 0);
    ASSERT_TRUE(box.WaitFor(2));
    EXPECT_TRUE(Logged(L"[SERVICES] remove disconnect conn (PhysicalConnectMgrImp::GetOrCreateConnection)"));
    EXPECT_EQ(ScriptOf<1>().connects.load(), 2);
    auto* second = dynamic_cast<Connection*>(box.Outcomes()[1].connection);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->Physical(), second->Physical());
    EXPECT_TRUE(first->Physical()->IsDisconnected());
    EXPECT_TRUE(second->IsConnected());
    // The old one lives as long as its logical connection holds it, and goes once.
    std::shared_ptr<ConnectionCounts> old = ScriptOf<1>().made.at(0);
    EXPECT_EQ(old->deleted.load(), 0);
    EXPECT_EQ(old->unrefToZero.load(), 0);
    Physical().Disconnect(ConnectParams{0, 1, ""});
    EXPECT_EQ(old->deleted.load(), 0);
}

// Ten requests wait behind a running one; an eleventh drops the oldest waiting one, which completes
// with its own code instead of never.
TEST_F(ConnectMgrTest, ARequestDroppedByAFullBacklogStillCompletes) {
    HoldType1();
    OutcomeBox running;
    EXPECT_EQ(Manager()->CreateConnectionAsync(Request(1, running)), 0);
    WaitHeld();
    std::vector<std::unique_ptr<OutcomeBox>> boxes;
    std::vector<std::shared_ptr<Tandem::ConnectRequest>> requests;
    for (int i = 0; i < 11; ++i) {
        boxes.push_back(std::make_unique<OutcomeBox>());
        requests.push_back(Request(1, *boxes.back()));
        EXPECT_EQ(Manager()->CreateConnectionAsync(requests.back()), 0);
    }
    ASSERT_TRUE(boxes[0]->WaitFor(1));
    EXPECT_EQ(boxes[0]->Outcomes()[0].code, CONNECT_ERR_REQUEST_DROPPED);
    EXPECT_EQ(boxes[0]->Outcomes()[0].connection, nullptr);
    EXPECT_EQ(requests[0]->errCode, CONNECT_ERR_REQUEST_DROPPED);
    EXPECT_TRUE(Logged(L"connect request dropped, type : 1"));
    Release();
    ASSERT_TRUE(running.WaitFor(1));
    for (int i = 1; i < 11; ++i) {
        ASSERT_TRUE(boxes[i]->WaitFor(1));
        EXPECT_EQ(boxes[i]->Outcomes()[0].code, 0);
    }
    EXPECT_EQ(boxes[0]->Outcomes().size(), 1u);
    EXPECT_EQ(ScriptOf<1>().connects.load(), 1);
}

TEST_F(ConnectMgrTest, AConnecterFailureReachesTheRequest) {
    {
        std::lock_guard<std::mutex> guard(ScriptOf<4>().mutex);
        ScriptOf<4>().connectResult = 18;
        ScriptOf<4>().giveConnection = false;
    }
    OutcomeBox box;
    auto request = Request(4, box);
    EXPECT_EQ(Manager()->CreateConnectionAsync(request), 0);
    ASSERT_TRUE(box.WaitFor(1));
    EXPECT_EQ(box.Outcomes()[0].code, 18);
    EXPECT_EQ(request->errCode, 18);
    EXPECT_TRUE(Logged(L"tempConnection is nullptr "));
    EXPECT_TRUE(
        Logged(L"[SERVICES] connect failed, errCode : 18 (PhysicalConnectMgrImp::GetOrCreateConnection)"));

    // Success without a connection: the request gets a connection object without a link.
    {
        std::lock_guard<std::mutex> guard(ScriptOf<4>().mutex);
        ScriptOf<4>().connectResult = 0;
    }
    auto empty = Request(4, box);
    EXPECT_EQ(Manager()->CreateConnectionAsync(empty), 0);
    ASSERT_TRUE(box.WaitFor(2));
    EXPECT_EQ(box.Outcomes()[1].code, 0);
    IConnection* none = box.Outcomes()[1].connection;
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(Logged(L"GetConnection failed."));
    EXPECT_EQ(none->GetAddress(), 0u);
    EXPECT_EQ(none->GetPort(), 0u);
    EXPECT_EQ(none->GetConnectType(), -1);
    EXPECT_FALSE(none->IsConnected());
    EXPECT_EQ(none->GetAddressFromText(), 0u);
}

TEST_F(ConnectMgrTest, DisconnectRunsBehindTheTypesEarlierWork) {
    OutcomeBox box;
    HoldType1();
    EXPECT_EQ(Manager()->CreateConnectionAsync(Request(1, box)), 0);
    WaitHeld();
    Manager()->Disconnect(1);
    EXPECT_EQ(ScriptOf<1>().disconnects.load(), 0);
    Release();
    ASSERT_TRUE(WaitUntil([] { return ScriptOf<1>().disconnects.load() == 1; }));
    ASSERT_TRUE(box.WaitFor(1));
    EXPECT_FALSE(Manager()->IsConnected(1));
    // A type without a link: the work finds nothing.
    platform::testing::ClearCaptured("logger");
    Manager()->Disconnect(4);
    EXPECT_TRUE(
        WaitUntil([] { return Logged(L"[SERVICES] no connection (PhysicalConnectMgrImp::Disconnect)"); }));
    EXPECT_EQ(ScriptOf<4>().disconnects.load(), 0);
}

TEST_F(ConnectMgrTest, ListenersOfTheManagerHearThePhysicalReports) {
    static RecordingListener listener; // outlives any report still on its way
    Manager()->RegistListener(&listener);
    listener.Clear();
    Manager()->RegistListener(&listener);
    EXPECT_TRUE(Logged(L"[SERVICES] has listener (Tandem::ConnectMgrImp::RegistListener)"));
    Manager()->RegistListener(nullptr);
    EXPECT_TRUE(Logged(L"[SERVICES] listener is null (Tandem::ConnectMgrImp::RegistListener)"));
    Manager()->Init();
    Manager()->Init(); // registered once
    EXPECT_TRUE(Logged(L"[SERVICES] init (Tandem::ConnectMgrImp::Init)"));

    OutcomeBox box;
    EXPECT_EQ(Manager()->CreateConnectionAsync(Request(4, box)), 0);
    ASSERT_TRUE(box.WaitFor(1));
    ASSERT_TRUE(WaitUntil([&] { return listener.Count() == 1; }));
    EXPECT_EQ(listener.Reports()[0].connected, 1);
    EXPECT_EQ(listener.Reports()[0].type, 4);
    EXPECT_NE(listener.Reports()[0].thread, std::this_thread::get_id());

    Manager()->UnInit();
    Manager()->UnregistListener(&listener);
    Manager()->UnregistListener(&listener);
    EXPECT_TRUE(Logged(L"[SERVICES] no listener (Tandem::ConnectMgrImp::UnregistListener)"));
}

// Reports reach the manager on the physical manager's threads while listeners come and go on others.
TEST_F(ConnectMgrTest, ListenersComeAndGoWhileReportsArrive) {
    Tandem::ConnectMgrImp& manager = Tandem::ConnectMgrImp::Instance();
    static RecordingListener steady; // outlives any report still on its way
    steady.Clear();
    manager.RegistListener(&steady);
    std::atomic<bool> done{false};
    std::thread reports([&] {
        for (int i = 0; i < 2000; ++i)
            manager.NotifyConnectionStatus(ConnectParams{1, 4, ""});
        done = true;
    });
    std::vector<std::unique_ptr<RecordingListener>> passing;
    while (!done) {
        // Enough of them that the list grows past its room while a report walks it.
        for (int i = 0; i < 8; ++i) {
            passing.push_back(std::make_unique<RecordingListener>());
            manager.RegistListener(passing.back().get());
        }
        for (auto& listener : passing)
            manager.UnregistListener(listener.get());
        passing.clear(); // a listener taken off is never heard from again
    }
    reports.join();
    manager.UnregistListener(&steady);
    EXPECT_EQ(steady.Count(), 2000u);
}

// A listener may take itself off from its own report; the others still hear it.
TEST_F(ConnectMgrTest, AListenerTakingItselfOffLeavesTheOthersTheReport) {
    struct Leaving : Tandem::IConnectMgrListener {
        int heard = 0;
        void OnConnectionStatus(const ConnectParams&) override {
            ++heard;
            Tandem::ConnectMgrImp::Instance().UnregistListener(this);
        }
    };
    Tandem::ConnectMgrImp& manager = Tandem::ConnectMgrImp::Instance();
    Leaving first, second;
    RecordingListener third;
    manager.RegistListener(&first);
    manager.RegistListener(&second);
    manager.RegistListener(&third);
    manager.NotifyConnectionStatus(ConnectParams{1, 4, ""});
    manager.NotifyConnectionStatus(ConnectParams{0, 4, ""});
    manager.UnregistListener(&third);
    EXPECT_EQ(first.heard, 1);
    EXPECT_EQ(second.heard, 1);
    EXPECT_EQ(third.Count(), 2u);
}

TEST_F(ConnectMgrTest, CreateConnectionWithoutARequestTouchesNothing) {
    EXPECT_EQ(Manager()->CreateConnection(nullptr), nullptr);
    EXPECT_TRUE(Logged(L"[SERVICES] create connection (Tandem::ConnectMgrImp::CreateConnection)"));
    EXPECT_FALSE(Logged(L"connection list is null."));
}

TEST(ConnectionTest, WithoutAPhysicalConnectionItAnswersNeutrally) {
    Connection connection(nullptr, true);
    EXPECT_EQ(connection.GetAddress(), 0u);
    EXPECT_EQ(connection.GetPort(), 0u);
    EXPECT_EQ(connection.GetConnectType(), -1);
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_EQ(connection.GetAddressFromText(), 0u);
}

} // namespace
