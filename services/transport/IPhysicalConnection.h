// A physical connection (a network link of one connect type), the connecter that builds links of
// its type, and the listeners through which links that the other side starts arrive. The physical
// connection manager owns the connections through shared pointers; the logical count of IRefable
// only tells who still uses a link.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <winsock2.h>

#include "platform/locking.h"
#include "ConnectParams.h"
#include "IRefable.h"
#include "services_export.h"

class SERVICES_EXPORT IPhysicalConnection : public IRefable {
  public:
    ~IPhysicalConnection() override = default;

    virtual int GetType() = 0;
    // The peer's IPv4 address, network byte order.
    virtual uint32_t GetAddr() = 0;
    virtual uint16_t GetPort() = 0;
    // The IPv4 address parsed from the address text of the connection's own parameters; 0 when it
    // does not parse.
    virtual uint32_t GetParamsAddr() = 0;
    virtual uint16_t GetPort2() = 0;
    // A connected socket to the peer, on GetPort2 when the flag is set, else on GetPort.
    virtual SOCKET CreateSocket(int usePort2) = 0;
    virtual void Reserved() {}
    virtual bool IsConnected() { return connected_.load(); }
    virtual void SetConnected(bool connected) { connected_.store(connected); }

    bool IsDisconnected() const { return disconnected_.load() != 0; }
    void SetDisconnected() { disconnected_.store(1); }

    // Compared with ConnectParams::deviceId when connections are looked up.
    std::string deviceId;

  private:
    std::atomic<bool> connected_{false};
    std::atomic<uint8_t> disconnected_{0};
};

class SERVICES_EXPORT IPhysicalConnecter {
  public:
    virtual ~IPhysicalConnecter() = default;

    // Builds a link for the request in the parameters; on 0 the out pointer holds a new connection
    // that the caller takes over. Blocks for as long as building the link takes.
    virtual int Connect(IPhysicalConnection** connection) = 0;
    virtual int Disconnect(IPhysicalConnection* connection) = 0;
    // 17: this connecter cannot reconnect.
    virtual int Reconnect(IPhysicalConnection* connection);
    virtual int GetType() = 0;
    virtual bool StartListen() = 0;
    virtual bool StopListen() = 0;

    // The parameters of the request being served; the manager sets them before each Connect. Two
    // threads may ask one connecter to connect at once, so they are read and written under a lock.
    void SetParams(const ConnectParams& params);
    ConnectParams GetParams();

  private:
    locking::Mutex paramsLock_;
    ConnectParams params_ GUARDED_BY(paramsLock_);
};

class SERVICES_EXPORT IPhysicalConnectListener {
  public:
    // Told of a status change of a link that arrived through this listener.
    using StatusCallback = std::function<void(const ConnectParams&, IPhysicalConnectListener*)>;

    virtual ~IPhysicalConnectListener() = default;

    virtual int GetType() = 0;
    virtual bool Init() = 0;
    virtual bool UnInit() = 0;
    virtual bool StartListen() { return true; }
    virtual bool StopListen() { return true; }
    virtual bool IsNewConnectionComing() { return false; }
    // A new connection for a link the other side started, taken over by the caller.
    virtual IPhysicalConnection* CreateConnection() { return nullptr; }
    // Calls the status callback with the parameters and this listener.
    virtual void NotifyVerifiedConnectStatus(const ConnectParams& params);

    void SetStatusCallback(StatusCallback callback) { statusCallback_ = std::move(callback); }

  protected:
    StatusCallback statusCallback_;
};

// A listener whose links must be verified before they count as connected.
class SERVICES_EXPORT IPhysicalUnVerifiedListener : public IPhysicalConnectListener {
  public:
    using UnVerifiedCallback = std::function<void(const ConnectParams&, IPhysicalConnection*)>;

    // A change reports the new state as a verified status (connected = the value).
    virtual void SetIsVerified(bool verified);

    void NotifyUnVerifiedConnectStatus(const ConnectParams& params, IPhysicalConnection* connection);
    bool IsVerified() const { return verified_.load(); }
    void SetUnVerifiedCallback(UnVerifiedCallback callback) { unVerifiedCallback_ = std::move(callback); }

  protected:
    UnVerifiedCallback unVerifiedCallback_;
    std::atomic<bool> verified_{false};
};

// Those who want to hear about every connect and disconnect of a physical connection.
class SERVICES_EXPORT IPhysicalConnectMgrListener {
  public:
    virtual ~IPhysicalConnectMgrListener() = default;
    virtual void NotifyConnectionStatus(const ConnectParams& params) = 0;
};
