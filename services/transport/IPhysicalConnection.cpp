#include "IPhysicalConnection.h"

#include "ServicesLog.h"

using services_log::Log;

namespace {
constexpr int RECONNECT_NOT_SUPPORTED = 17;
}

int IPhysicalConnecter::Reconnect(IPhysicalConnection*) {
    return RECONNECT_NOT_SUPPORTED;
}

void IPhysicalConnecter::SetParams(const ConnectParams& params) {
    locking::MutexLock guard(paramsLock_);
    params_ = params;
}

ConnectParams IPhysicalConnecter::GetParams() {
    locking::MutexLock guard(paramsLock_);
    return params_;
}

void IPhysicalConnectListener::NotifyVerifiedConnectStatus(const ConnectParams& params) {
    if (!statusCallback_) {
        Log(LOG_LEVEL_ERROR, L"callback is null", L"IPhysicalConnectListener::NotifyVerifiedConnectStatus");
        return;
    }
    statusCallback_(params, this);
}

void IPhysicalUnVerifiedListener::SetIsVerified(bool verified) {
    if (verified_.exchange(verified) == verified)
        return;
    ConnectParams params{static_cast<uint8_t>(verified ? 1 : 0), GetType(), std::string()};
    if (!verified)
        Log(LOG_LEVEL_PROGRESS, L"verify failed.", L"IPhysicalUnVerifiedListener::SetIsVerified");
    NotifyVerifiedConnectStatus(params);
}

void IPhysicalUnVerifiedListener::NotifyUnVerifiedConnectStatus(const ConnectParams& params,
                                                                IPhysicalConnection* connection) {
    if (!unVerifiedCallback_) {
        Log(LOG_LEVEL_ERROR, L"unVerfied callback is null",
            L"IPhysicalUnVerifiedListener::NotifyUnVerifiedConnectStatus");
        return;
    }
    unVerifiedCallback_(params, connection);
}
