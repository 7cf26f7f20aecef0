// Connecters, connections and listeners written for the connection layer's tests: a connecter per
// connect type whose answers a test scripts, connections that count their releases and deletions,
// and listeners that record what they hear and on which thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConnectMgr.h"
#include "ConnectMgrImp.h"
#include "IPhysicalConnection.h"
#include "PhysicalConnectMgr.h"
#include "PhysicalConnectMgrImp.h"
#include "platform/testing.h"

// Waits for every status report the physical manager has started, so that a test that counts reports
// counts only its own.
struct PhysicalConnectMgrProbe {
    static void WaitForReports() { PhysicalConnectMgrImp::Instance().JoinNotifiers(); }
};

namespace connect_test {

using namespace std::chrono_literals;

inline bool WaitUntil(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

inline int LoggedCount(const std::wstring& text) {
    int count = 0;
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        if (line.find(text) != std::wstring::npos)
            ++count;
    return count;
}

inline bool Logged(const std::wstring& text) {
    return LoggedCount(text) > 0;
}

// Counts, per connection object, the drops of its logical count to zero and its deletions.
struct ConnectionCounts {
    std::atomic<int> unrefToZero{0};
    std::atomic<int> deleted{0};
};

class FakeConnection : public IPhysicalConnection {
  public:
    FakeConnection(int type, std::shared_ptr<ConnectionCounts> counts)
        : type_(type), counts_(std::move(counts)) {}
    ~FakeConnection() override { counts_->deleted++; }

    // Like the Wi-Fi connections: the last user gone, the link of the type is ended.
    void OnUnrefToZero() override {
        counts_->unrefToZero++;
        if (!IsDisconnected())
            Tandem::ConnectMgr::GetInstance()->Disconnect(type_);
    }
    int GetType() override { return type_; }
    uint32_t GetAddr() override { return 0x0189A8C0; }
    uint16_t GetPort() override { return 10688; }
    uint32_t GetParamsAddr() override { return 0x0189A8C0; }
    uint16_t GetPort2() override { return 10689; }
    SOCKET CreateSocket(int) override { return INVALID_SOCKET; }

  private:
    int type_;
    std::shared_ptr<ConnectionCounts> counts_;
};

// What the connecter of one type answers, and what it saw.
struct ConnecterScript {
    std::mutex mutex;
    bool startListen = true;
    int connectResult = 0;
    bool giveConnection = true;
    int disconnectResult = 0;
    int reconnectResult = 17;
    // When set, Connect waits for it (the test holds the type's worker).
    std::shared_future<void> hold;
    std::promise<void> entered;
    bool enteredSet = false;

    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::atomic<int> reconnects{0};
    std::thread::id connectThread;
    std::vector<std::shared_ptr<ConnectionCounts>> made;

    void Reset() {
        std::lock_guard<std::mutex> guard(mutex);
        startListen = true;
        connectResult = 0;
        giveConnection = true;
        disconnectResult = 0;
        reconnectResult = 17;
        hold = {};
        entered = {};
        enteredSet = false;
        connects = 0;
        disconnects = 0;
        reconnects = 0;
        made.clear();
    }
};

template <int Type> ConnecterScript& ScriptOf() {
    static ConnecterScript script;
    return script;
}

template <int Type> class FakeConnecter : public IPhysicalConnecter {
  public:
    int Connect(IPhysicalConnection** connection) override {
        ConnecterScript& s = ScriptOf<Type>();
        std::shared_future<void> hold;
        {
            std::lock_guard<std::mutex> guard(s.mutex);
            s.connectThread = std::this_thread::get_id();
            hold = s.hold;
            if (hold.valid() && !s.enteredSet) {
                s.enteredSet = true;
                s.entered.set_value();
            }
        }
        if (hold.valid())
            hold.wait();
        s.connects++;
        std::lock_guard<std::mutex> guard(s.mutex);
        EXPECT_EQ(GetParams().type, Type);
        if (s.giveConnection) {
            auto counts = std::make_shared<ConnectionCounts>();
            s.made.push_back(counts);
            auto* made = new FakeConnection(Type, counts);
            made->SetConnected(true);
            *connection = made;
        }
        return s.connectResult;
    }
    int Disconnect(IPhysicalConnection* connection) override {
        ConnecterScript& s = ScriptOf<Type>();
        s.disconnects++;
        std::lock_guard<std::mutex> guard(s.mutex);
        if (s.disconnectResult == 0)
            connection->SetConnected(false);
        return s.disconnectResult;
    }
    int Reconnect(IPhysicalConnection*) override {
        ConnecterScript& s = ScriptOf<Type>();
        s.reconnects++;
        std::lock_guard<std::mutex> guard(s.mutex);
        return s.reconnectResult;
    }
    int GetType() override { return Type; }
    bool StartListen() override {
        std::lock_guard<std::mutex> guard(ScriptOf<Type>().mutex);
        return ScriptOf<Type>().startListen;
    }
    bool StopListen() override { return true; }
};

// The test connecters of types 1 and 4 stay registered for the whole test program (work a test left
// queued may still reach them); a test that takes the connection layer down calls AfterLayerDown.
inline bool& FakeConnectersRegistered() {
    static bool registered = false;
    return registered;
}

inline void EnsureFakeConnecters() {
    if (FakeConnectersRegistered())
        return;
    PhysicalConnectMgrImp::Instance().RegistConnecter<FakeConnecter<1>>();
    PhysicalConnectMgrImp::Instance().RegistConnecter<FakeConnecter<4>>();
    FakeConnectersRegistered() = true;
}

// Ends what the test connecters built, so no link outlives its case and a case's counts are its own: the
// work queued has run (or is dropped), the links built are gone, and their reports have arrived.
inline void DropNetworks() {
    Tandem::ConnectMgrImp::Instance().Stop();
    Tandem::ConnectMgrImp::Instance().Start();
    PhysicalConnectMgrImp::Instance().Disconnect(ConnectParams{0, 1, ""});
    PhysicalConnectMgrImp::Instance().Disconnect(ConnectParams{0, 4, ""});
    PhysicalConnectMgrProbe::WaitForReports();
}

// After a case took the connection layer down (UnInitService, or the managers' own stop and UnInit):
// the next case that needs the test connecters registers them again, and the queues take work again
// as a new start of the services would let them.
inline void AfterLayerDown() {
    FakeConnectersRegistered() = false;
    Tandem::ConnectMgrImp::Instance().Start();
}

// The connection layer as a process starts with it, for a case that starts the services' own
// connecters: the test connecters an earlier case of the process registered would answer for their
// types in place of them.
inline void FreshLayer() {
    PhysicalConnectMgrImp::Instance().UnInit();
    AfterLayerDown();
}

// A status report as heard, with the thread it came on.
struct Heard {
    int connected;
    int type;
    std::thread::id thread;
};

class RecordingListener : public IPhysicalConnectMgrListener, public Tandem::IConnectMgrListener {
  public:
    void NotifyConnectionStatus(const ConnectParams& params) override { Add(params); }
    void OnConnectionStatus(const ConnectParams& params) override { Add(params); }

    std::vector<Heard> Reports() {
        std::lock_guard<std::mutex> guard(mutex_);
        return heard_;
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(mutex_);
        return heard_.size();
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        heard_.clear();
    }

  private:
    void Add(const ConnectParams& params) {
        std::lock_guard<std::mutex> guard(mutex_);
        heard_.push_back(Heard{params.connected, params.type, std::this_thread::get_id()});
    }

    std::mutex mutex_;
    std::vector<Heard> heard_;
};

// The outcome of one request as delivered.
struct Outcome {
    int code = -100;
    IConnection* connection = nullptr;
    std::thread::id thread;
};

class OutcomeBox {
  public:
    Tandem::ConnectResultCallback Callback() {
        return [this](int code, IConnection* connection) {
            std::lock_guard<std::mutex> guard(mutex_);
            outcomes_.push_back(Outcome{code, connection, std::this_thread::get_id()});
        };
    }
    bool WaitFor(size_t count) {
        return WaitUntil([&] {
            std::lock_guard<std::mutex> guard(mutex_);
            return outcomes_.size() >= count;
        });
    }
    std::vector<Outcome> Outcomes() {
        std::lock_guard<std::mutex> guard(mutex_);
        return outcomes_;
    }
    // The receiver deletes the connection of the i-th outcome.
    void Delete(size_t i) {
        IConnection* connection = nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            std::swap(connection, outcomes_.at(i).connection);
        }
        delete connection;
    }
    ~OutcomeBox() {
        for (auto& o : outcomes_)
            delete o.connection;
    }

  private:
    std::mutex mutex_;
    std::vector<Outcome> outcomes_;
};

} // namespace connect_test
