// The connection manager's implementation: one operation queue per connect type (made with the
// type's first work, a backlog of 10), and the relay of the physical manager's status reports to its
// own listeners.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "ConnectMgr.h"
#include "IOperationQueue.h"
#include "IPhysicalConnection.h"
#include "platform/locking.h"
#include "services_export.h"

struct ConnectMgrProbe;

namespace Tandem {

class SERVICES_EXPORT ConnectMgrImp : public ConnectMgr, public IPhysicalConnectMgrListener {
  public:
    static constexpr int QUEUE_MAX_SIZE = 10;

    static ConnectMgrImp& Instance();

    int CreateConnectionAsync(std::shared_ptr<CreateConnectionRequest> request) override;
    int CreateConnectionAsync(CreateConnectionRequest* request) override;
    void RegistListener(IConnectMgrListener* listener) override;
    void UnregistListener(IConnectMgrListener* listener) override;
    void Disconnect(int type) override;
    bool IsConnected(int type) override;
    void Init() override;
    void UnInit() override;
    // Takes work again after a Stop.
    void Start() override;
    // Ends every queue: waiting work is dropped (its requests complete as dropped), running work is
    // waited for, and so are the results still being delivered. Work asked for until the next Start
    // is dropped too, so no worker outlives the services' stop.
    void Stop() override;
    IConnection* CreateConnection(CreateConnectionRequest* request) override;

    void NotifyConnectionStatus(const ConnectParams& params) override;

  private:
    friend struct ::ConnectMgrProbe;
    ConnectMgrImp();
    ~ConnectMgrImp() override;

    bool IsSupported(int type) const;
    bool CheckCanConnectByType(int type);
    void RunCreateOperationAsync(int type, Operation operation);
    // The work both CreateConnectionAsync forms queue; share may be empty (the caller owns request).
    Operation CreationTask(CreateConnectionRequest* request, std::shared_ptr<CreateConnectionRequest> share);

    locking::Mutex operationLock_;
    std::map<int, std::shared_ptr<IOperationQueue>> queues_ GUARDED_BY(operationLock_);
    bool stopped_ GUARDED_BY(operationLock_) = false;
    std::vector<int> supportedTypes_;
    // Listeners come and go on the caller's thread while reports arrive on the physical manager's; a
    // report holds the lock while it is delivered, so that a listener taken off hears nothing after, and
    // a listener may take itself off from its own report: the lock is taken again on the reporting
    // thread, so it is a recursive one.
    locking::RecursiveMutex listenersLock_;
    std::vector<IConnectMgrListener*> listeners_ GUARDED_BY(listenersLock_);
};

} // namespace Tandem
