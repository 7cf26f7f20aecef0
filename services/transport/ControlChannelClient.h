// The old PC's side of the control channel: connects to the new PC on a thread of its own, keeps
// trying for a long time, and connects again whenever its session fails. That thread also runs the
// session's reads, so every handler of the client runs on it.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "ControlChannel.h"
#include "minwindef.h"

class SERVICES_EXPORT ControlChannelClient : public ControlChannel {
  public:
    static constexpr int MAX_CONNECT_TIMES = 10000;
    static constexpr DWORD CONNECT_INTERVAL_MS = 100;
    static constexpr DWORD WAIT_CONNECTED_MS = 3000;

    // Starts the connect thread; the first attempt follows after one interval.
    ControlChannelClient(const std::string& address, int port);
    // Stops and joins the connect thread; must not run on that thread.
    ~ControlChannelClient() override;

    bool IsChannelValid() override;
    void Run() override;
    void Stop() override;
    void OnDisConnect(std::shared_ptr<ISession> session) override;
    // Closes the current connection, once what the peer sent before is handed over; the connect thread
    // then connects again.
    void DisConnect();
    // True when a connection came within 3000 ms (each connection signals once).
    bool WaitConnected();
    // Whether the caller runs on the client's own thread (where handlers run).
    bool IsOwnThread() const;

  private:
    void ConnectThread();

    std::string address_;
    int port_;
    HANDLE reconnectEvent_ = nullptr;
    HANDLE connectedEvent_ = nullptr;
    std::atomic<bool> running_{true};
    std::thread thread_;
};
