// The new PC's side of the control channel: accepts on the hosted network's address and keeps one
// current session; a newer connection replaces it. It can be told the one peer address it serves;
// connections from any other address are then closed at once.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "ControlChannel.h"
#include "IServer.h"

class SERVICES_EXPORT ControlChannelServer : public IServerCallBack, public ControlChannel {
  public:
    using Notification = void (*)();

    // Binds address:port; the server's errors ("bind", ...) reach the caller as exceptions.
    ControlChannelServer(const std::string& address, int port);
    ~ControlChannelServer() override;

    bool IsServerValid();
    bool IsChannelValid() override;
    // Stores the notification (called on the network thread each time a peer's connection has become
    // the current one) and starts accepting.
    bool Start(Notification notification);
    void Run() override;
    void Stop() override;
    void OnNewConnection(std::shared_ptr<ISession> session) override;
    void OnDisConnect(std::shared_ptr<ISession> session) override;
    // The only peer address served from now on; empty serves any peer.
    void SetPeerAddress(const std::string& address);

  private:
    // Makes the session the current one; false when it is refused or null.
    bool Take(const std::shared_ptr<ISession>& session) REQUIRES(lock_);

    std::unique_ptr<IServer> server_;
    Notification notification_ GUARDED_BY(lock_) = nullptr;
    // Sessions replaced by a newer connection, kept until their read has failed.
    std::set<std::shared_ptr<ISession>> retiredSessions_ GUARDED_BY(lock_);
    std::string peerAddress_ GUARDED_BY(lock_);
};
