#include "MtpChannelEx.h"

#include <sstream>

#include "ServicesLog.h"

namespace {

using services_log::Log;

} // namespace

void IMtpChannelExListener::OnDisconnected(MtpChannelEx*) {
    Log(LOG_LEVEL_PROGRESS, L"should not be called", L"IMtpChannelExListener::OnDisconnected");
}

MtpChannelEx::~MtpChannelEx() {
    ReleaseConnection();
}

int MtpChannelEx::CloseSocket() {
    int result = MtpChannel::CloseSocket();
    ReleaseConnection();
    return result;
}

int MtpChannelEx::GetStatus() {
    return status_;
}

void MtpChannelEx::SetStatus(int status) {
    status_ = status;
}

void MtpChannelEx::SetConnection(const std::shared_ptr<IRefable>& connection, bool holdRef) {
    holdRef_ = holdRef;
    connection_ = connection;
    if (connection_ && holdRef_)
        connection_->Ref();
}

void MtpChannelEx::ReleaseConnection() {
    if (!connection_)
        return;
    if (holdRef_)
        connection_->Unref();
    connection_.reset();
}

void MtpChannelEx::SendDisconnectedNotify(bool flag) {
    ReleaseConnection();
    Log(LOG_LEVEL_PROGRESS, L"this->bNeed2Notify= " + std::to_wstring(bNeed2Notify ? 1 : 0),
        L"MtpChannelEx::SendDisconnectedNotify");
    if (!bNeed2Notify || notified) {
        Log(LOG_LEVEL_PROGRESS, L"do nothing,return", L"MtpChannelEx::SendDisconnectedNotify");
        return;
    }
    if (!notifier) {
        Log(LOG_LEVEL_PROGRESS, L"callback is null", L"MtpChannelEx::SendDisconnectedNotify");
        return;
    }
    if (auto* listener = dynamic_cast<IMtpChannelExListener*>(notifier)) {
        listener->OnDisconnected(this);
        return;
    }
    notifier->OnChannelNotify(0, flag);
    notified = true;
}
