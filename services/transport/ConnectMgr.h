// The connection manager: where the rest of the system asks for a connection of a connect type,
// asks whether one is up and ends one. A request returns at once; its work runs on the operation
// queue of its connect type and its outcome reaches the request on a thread of its own.
#pragma once

#include <memory>

#include "ConnectParams.h"
#include "ConnectRequest.h"
#include "IConnection.h"
#include "services_export.h"

// Results of CreateConnectionAsync and of a request's outcome.
constexpr int CONNECT_RESULT_OK = 0;
constexpr int CONNECT_ERR_NO_CONNECTER = 1;
constexpr int CONNECT_ERR_TYPE_NOT_SUPPORTED = 13;
constexpr int CONNECT_ERR_NO_REQUEST = 14;
constexpr int CONNECT_ERR_DEVICE_NOT_AVAILABLE = 15;
// The outcome of an accepted request whose work was dropped before it ran (a full backlog of its
// type, or no queue for the type).
constexpr int CONNECT_ERR_REQUEST_DROPPED = 16;

namespace Tandem {

class SERVICES_EXPORT IConnectMgrListener {
  public:
    virtual ~IConnectMgrListener() = default;
    virtual void OnConnectionStatus(const ConnectParams& params) = 0;
};

class SERVICES_EXPORT ConnectMgr {
  public:
    // The one process-wide manager, made on first use.
    static ConnectMgr* GetInstance();

    // 0 queued, 13 type not supported, 14 no request. The queued work keeps a share of the request
    // until its outcome has been delivered.
    virtual int CreateConnectionAsync(std::shared_ptr<CreateConnectionRequest> request) = 0;
    // 0 queued, 13, 14, or 15 when the device for the type is not available. The caller keeps the
    // request alive until its outcome has been delivered.
    virtual int CreateConnectionAsync(CreateConnectionRequest* request) = 0;
    virtual void RegistListener(IConnectMgrListener* listener) = 0;
    virtual void UnregistListener(IConnectMgrListener* listener) = 0;
    // Queues the end of the type's link behind the type's earlier work; returns at once.
    virtual void Disconnect(int type) = 0;
    virtual bool IsConnected(int type) = 0;
    virtual void Init() = 0;
    virtual void UnInit() = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Blocking; the caller owns the result (null on failure, the code in the request's errCode).
    virtual IConnection* CreateConnection(CreateConnectionRequest* request) = 0;

  protected:
    ConnectMgr() = default;
    ~ConnectMgr() = default;
};

} // namespace Tandem
