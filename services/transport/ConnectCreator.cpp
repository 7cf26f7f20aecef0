#include "ConnectCreator.h"

#include <concepts>
#include <memory>

#include "ConnectMgr.h"
#include "MachineType.h"
#include "ServicesLog.h"

using services_log::Log;

namespace Tandem {
namespace {

constexpr int NO_AVAILABLE_CONNECTION = 15;

} // namespace

ConnectCreator::ConnectCreator() {
    priorityList.push_back(CONNECT_TYPE_WIFI_P2P);
    if (!ProductAdapt::MachineType::GetInstance().IsNotSupportProduct())
        priorityList.push_back(CONNECT_TYPE_SOFTAP);
    // The logical connection a request yields holds one counted reference on its link; the creator
    // keeps the newest one, so the object is released once a later request replaces it instead of
    // being lost. The link it replaces belongs to an earlier request, already dropped or about to be.
    connectCallback = [this](int, IConnection* made) {
        if (!made)
            return;
        locking::MutexLock guard(mutex);
        delete connection;
        connection = made;
    };
}

// The held connection is not released here: releasing it would end its link, which outlives a
// creator made for one request, and at the process's end the connection layer may already be gone.
ConnectCreator::~ConnectCreator() = default;

int ConnectCreator::ConnectByType(int type) {
    if (type == CONNECT_TYPE_NONE)
        return ConnectByPriority();
    auto request = std::make_shared<ConnectRequest>();
    request->connectType = type;
    request->needRef = true;
    request->resultCallback = connectCallback;
    return ConnectMgr::GetInstance()->CreateConnectionAsync(std::move(request));
}

bool ConnectCreator::IsMatchCmdChannel(int) const {
    return false;
}

int ConnectCreator::ConnectByPriority() {
    for (int type : priorityList) {
        if (!IsMatchCmdChannel(type)) {
            Log(LOG_LEVEL_PROGRESS, L"connect type does not match with cmd channel",
                L"Tandem::ConnectCreator::ConnectByPriority");
            continue;
        }
    }
    Log(LOG_LEVEL_PROGRESS, L"no available physical connection",
        L"Tandem::ConnectCreator::ConnectByPriority");
    return NO_AVAILABLE_CONNECTION;
}

void ConnectCreator::ReleaseConnection() {
    locking::MutexLock guard(mutex);
    delete connection;
    connection = nullptr;
}

int ConnectCreator::GetConnectionType() {
    locking::MutexLock guard(mutex);
    return connection != nullptr ? connection->GetConnectType() : CONNECT_TYPE_NONE;
}

} // namespace Tandem
