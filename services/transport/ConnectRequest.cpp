#include "ConnectRequest.h"

#include "handleapi.h"
#include "synchapi.h"

namespace Tandem {

void ConnectRequest::OnResult(int code, IConnection* connection) {
    if (resultCallback)
        resultCallback(code, connection);
}

SyncConnectRequest::SyncConnectRequest(int type)
    : CreateConnectionRequest(type), event(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

SyncConnectRequest::~SyncConnectRequest() {
    if (event != nullptr)
        CloseHandle(event);
}

void SyncConnectRequest::OnResult(int code, IConnection* conn) {
    result = code;
    connection = conn;
    if (event != nullptr)
        SetEvent(event);
}

int SyncConnectRequest::GetResult(IConnection** conn) {
    if (conn != nullptr)
        *conn = connection;
    return result;
}

} // namespace Tandem
