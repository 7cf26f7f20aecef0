// Connect requests: what the connection manager is asked to connect, and where the outcome goes.
// The outcome arrives once per accepted request, on a thread of its own.
#pragma once

#include <functional>
#include <string>

#include "ConnectParams.h"
#include "IConnection.h"
#include "services_export.h"
#include "minwindef.h"

class SERVICES_EXPORT CreateConnBase {
  public:
    int connectType = CONNECT_TYPE_SOFTAP;
    // The Connection made for the request holds a logical reference on its physical connection.
    bool needRef = true;
    std::string deviceId;
    // 0 on success, else the physical layer's failure code.
    int errCode = 0;
};

namespace Tandem {

template <class Conn> class CreateConnRequest {
  public:
    virtual ~CreateConnRequest() = default;
    // The outcome: 0 and the connection (the receiver owns it), or a failure code and null.
    virtual void OnResult(int code, Conn* connection) = 0;
};

class SERVICES_EXPORT CreateConnectionRequest : public CreateConnBase, public CreateConnRequest<IConnection> {
  public:
    explicit CreateConnectionRequest(int type) { connectType = type; }
};

using ConnectResultCallback = std::function<void(int, IConnection*)>;

// Hands the outcome to its callback, when it has one. Made under shared ownership.
class SERVICES_EXPORT ConnectRequest : public CreateConnectionRequest {
  public:
    explicit ConnectRequest(int type = CONNECT_TYPE_SOFTAP) : CreateConnectionRequest(type) {}
    void OnResult(int code, IConnection* connection) override;

    ConnectResultCallback resultCallback;
};

// Keeps the outcome and signals an auto-reset event, for a caller that waits.
class SERVICES_EXPORT SyncConnectRequest : public CreateConnectionRequest {
  public:
    explicit SyncConnectRequest(int type = CONNECT_TYPE_SOFTAP);
    ~SyncConnectRequest() override;
    SyncConnectRequest(const SyncConnectRequest&) = delete;
    SyncConnectRequest& operator=(const SyncConnectRequest&) = delete;

    void OnResult(int code, IConnection* connection) override;
    // The stored connection goes to *connection; the result is the stored code.
    int GetResult(IConnection** connection);

    int result = 0;
    HANDLE event = nullptr;
    IConnection* connection = nullptr;
};

} // namespace Tandem
