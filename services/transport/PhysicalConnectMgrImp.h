// The physical connection manager's implementation. Connecters and inner listeners are registered by
// class: RegistConnecter<C>() makes a C and keeps it when it starts listening, RegistInnerListener<L>()
// makes an L and keeps it when its Init succeeds.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "PhysicalConnectMgr.h"
#include "ServicesLog.h"
#include "platform/locking.h"
#include "services_export.h"

struct PhysicalConnectMgrProbe;

class SERVICES_EXPORT PhysicalConnectMgrImp : public PhysicalConnectMgr {
  public:
    static PhysicalConnectMgrImp& Instance();

    void RegistConnectListener(IPhysicalConnectMgrListener* listener) override;
    void UnregistConnectListener(IPhysicalConnectMgrListener* listener) override;
    int Connect(const ConnectParams& params) override;
    int Disconnect(const ConnectParams& params) override;
    int Reconnect(const ConnectParams& params) override;
    bool IsConnected(const ConnectParams& params) override;
    bool IsDeviceAvailable(int type, bool check) override;
    void SetOwner(void* owner) override { owner_ = owner; }
    int GetOrCreateConnection(const ConnectParams& params,
                              std::shared_ptr<IPhysicalConnection>& connection) override;
    void OnPhysicalConnectStatus(const ConnectParams& params, IPhysicalConnectListener* listener) override;
    void Init() override;
    void UnInit() override;
    void StartConnListeners() override;
    void StopConnListeners() override;
    void SetUnVerifiedConnCallback(int type,
                                   IPhysicalUnVerifiedListener::UnVerifiedCallback callback) override;
    void NotifyConnectionsByType(const ConnectParams& params, bool verified) override;
    void SetPreConnStatus(int type, bool status) override;
    bool GetPreConnStatus(int type) override;

    template <class Connecter> void RegistConnecter();
    template <class Listener> void RegistInnerListener();

    // The deleter of every connection in the list: deletes it under the connection-list lock.
    static void OnDelete(IPhysicalConnection* connection);

  private:
    friend struct ::PhysicalConnectMgrProbe;
    PhysicalConnectMgrImp() = default;
    ~PhysicalConnectMgrImp();

    void AddConnecter(std::shared_ptr<IPhysicalConnecter> connecter);
    void AddInnerListener(std::unique_ptr<IPhysicalConnectListener> listener);
    void UnregistInnerListeners();
    std::shared_ptr<IPhysicalConnecter> GetConnecter(const ConnectParams& params);
    std::shared_ptr<IPhysicalConnection> GetConnection(const ConnectParams& params);
    void RemoveConnection(const std::shared_ptr<IPhysicalConnection>& connection);
    bool IsReconnecting(int type);
    void AppendConnection(IPhysicalConnection* connection);
    void NotifyPhysicalConnectStatus(const ConnectParams& params);
    // Waits for every notification thread, those a notification starts included.
    void JoinNotifiers();

    void* owner_ = nullptr;
    // One lock for every live physical connection: the list, each lookup and each deletion.
    static locking::Mutex connectionListLock_;
    std::vector<std::shared_ptr<IPhysicalConnection>> connections_ GUARDED_BY(connectionListLock_);
    locking::Mutex connectersLock_;
    std::vector<std::shared_ptr<IPhysicalConnecter>> connecters_ GUARDED_BY(connectersLock_);
    // Copied by every notification thread while the connection manager may register itself.
    locking::Mutex connectListenersLock_;
    std::vector<IPhysicalConnectMgrListener*> connectListeners_ GUARDED_BY(connectListenersLock_);
    // The notification threads, each with whether it has finished: the manager's stop joins them, so
    // none reaches a listener once the services have stopped.
    struct Notifier {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    locking::Mutex notifiersLock_;
    std::vector<Notifier> notifiers_ GUARDED_BY(notifiersLock_);
    // Owned: a process that never stops the services still frees them when the manager goes.
    std::vector<std::unique_ptr<IPhysicalConnectListener>> innerListeners_;
    std::vector<IPhysicalUnVerifiedListener*> unVerifiedListeners_;
    locking::Mutex reconnectLock_;
    std::map<int, bool> reconnecting_ GUARDED_BY(reconnectLock_);
    locking::Mutex statusLock_;
    std::map<int, bool> preConnStatus_ GUARDED_BY(statusLock_);
};

template <class Connecter> void PhysicalConnectMgrImp::RegistConnecter() {
    std::shared_ptr<IPhysicalConnecter> connecter(new (std::nothrow) Connecter());
    if (!connecter) {
        services_log::Log(LOG_LEVEL_ERROR, L"create connecter failed.",
                          L"PhysicalConnectMgrImp::RegistConnecter");
        return;
    }
    AddConnecter(std::move(connecter));
}

template <class Listener> void PhysicalConnectMgrImp::RegistInnerListener() {
    std::unique_ptr<IPhysicalConnectListener> listener(new (std::nothrow) Listener());
    if (!listener) {
        services_log::Log(LOG_LEVEL_ERROR, L"create listener failed",
                          L"PhysicalConnectMgrImp::RegistInnerListener");
        return;
    }
    AddInnerListener(std::move(listener));
}
