// The lower half of the connection layer: one connecter per connect type, the inner listeners for
// links that the other side starts, and the list of live physical connections. It builds, finds,
// reuses and removes connections for the connection manager and tells its connect listeners of
// every connect and disconnect on a thread of its own.
#pragma once

#include <atomic>
#include <memory>

#include "ConnectParams.h"
#include "IPhysicalConnection.h"
#include "services_export.h"
#include "minwindef.h"

class SERVICES_EXPORT PhysicalConnectMgr {
  public:
    // The one process-wide manager, made on first use.
    static PhysicalConnectMgr* GetInstance();

    virtual void RegistConnectListener(IPhysicalConnectMgrListener* listener) = 0;
    virtual void UnregistConnectListener(IPhysicalConnectMgrListener* listener) = 0;
    virtual int Connect(const ConnectParams& params) = 0;
    virtual int Disconnect(const ConnectParams& params) = 0;
    virtual int Reconnect(const ConnectParams& params) = 0;
    virtual bool IsConnected(const ConnectParams& params) = 0;
    // The boolean is not read.
    virtual bool IsDeviceAvailable(int type, bool check) = 0;
    virtual void SetOwner(void* owner) = 0;
    virtual int GetOrCreateConnection(const ConnectParams& params,
                                      std::shared_ptr<IPhysicalConnection>& connection) = 0;
    // A status change from an inner listener (or, with no listener, from elsewhere).
    virtual void OnPhysicalConnectStatus(const ConnectParams& params, IPhysicalConnectListener* listener) = 0;
    virtual void Init() = 0;
    virtual void UnInit() = 0;
    virtual void StartConnListeners() = 0;
    virtual void StopConnListeners() = 0;
    virtual void SetUnVerifiedConnCallback(int type,
                                           IPhysicalUnVerifiedListener::UnVerifiedCallback callback) = 0;
    virtual void NotifyConnectionsByType(const ConnectParams& params, bool verified) = 0;
    virtual void SetPreConnStatus(int type, bool status) = 0;
    virtual bool GetPreConnStatus(int type) = 0;

    // Set by the old PC's Wi-Fi pair service while its Wi-Fi is connected, read and cleared by the
    // pair connecter.
    std::atomic<bool> bWifiConnected{false};
    // The join event the pair connecter waits on and the Wi-Fi pair service signals.
    std::atomic<HANDLE> hWifiConnectEvent{nullptr};

  protected:
    PhysicalConnectMgr() = default;
    ~PhysicalConnectMgr() = default;
};
