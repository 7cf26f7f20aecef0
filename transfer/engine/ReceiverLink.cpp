// The new PC's end of the file channel's connection: where it listens, the accept of the old PC's
// connection, the accept again after a broken link, and whether the old PC is gone.
#include <thread>

#include "CargolineLog.h"
#include "CargolineServer.h"
#include "PairDevicesManager.h"

using cargoline_log::Log;

void CargolineServer::GetFileChannelListenAddress(std::string& ip, int& port) {
    port = cargoline::FileChannelPort;
    DeviceSummary summary;
    PairDevicesManager::GetInstance().GetPairDevice(summary);
    ip = summary.localIp;
}

bool CargolineServer::StartListen(std::string ip, int port) {
    if (!server_) {
        Log(LOG_LEVEL_ERROR, L"StartListen server_ is nullptr.", L"CargolineServer::StartListen");
        return false;
    }
    return server_->Listen(ip, port);
}

bool CargolineServer::StartAccept() {
    if (!server_) {
        Log(LOG_LEVEL_ERROR, L"IServer obj is nullptr!", L"CargolineServer::StartAccept");
        return false;
    }
    // The server is never destroyed, so nothing would join the accept thread: it goes its own way.
    if (!acceptStarted_.exchange(true))
        std::thread([this] {
            Log(LOG_LEVEL_PROGRESS, L"StartAccept begin...", L"CargolineServer::StartAccept");
            server_->SyncAccept();
            Log(LOG_LEVEL_PROGRESS, L"StartAccept end...", L"CargolineServer::StartAccept");
        }).detach();
    return true;
}

void CargolineServer::OnNewConnection(std::shared_ptr<cargoline::ISession> session) {
    const wchar_t* function = L"CargolineServer::OnNewConnection";
    Log(LOG_LEVEL_PROGRESS, L"OnNewConnection begin.", function);
    if (GetSession()) {
        Log(LOG_LEVEL_ERROR, L"only one connection allow to connected!", function);
        return;
    }
    if (session) {
        Log(LOG_LEVEL_PROGRESS, L"On New Connection is call.", function);
        if (auto* tcp = dynamic_cast<cargoline::TcpSessionAsio*>(session.get()))
            tcp->SetCallBack(this);
        SetSession(session);
    }
    isConnected_ = true;
    Log(LOG_LEVEL_PROGRESS, L"OnNewConnection end.", function);
}

void CargolineServer::OnDisConnect(std::shared_ptr<cargoline::ISession> session) {
    std::lock_guard<std::mutex> lock(sessionLock_);
    if (session_ == session)
        session_.reset();
}

void CargolineServer::ReAccept() {
    Log(LOG_LEVEL_PROGRESS, L"Start re accept.", L"CargolineServer::ReAccept");
    DropSession();
    bool accepted = server_ && server_->SyncAccept();
    Log(LOG_LEVEL_PROGRESS, accepted ? L"Re accept success!" : L"Re accept fail!",
        L"CargolineServer::ReAccept");
}

bool CargolineServer::IsPeerGone() {
    auto session = GetSession();
    if (!session)
        return true;
    auto* tcp = dynamic_cast<cargoline::TcpSessionAsio*>(session.get());
    return tcp && (!tcp->IsOpen() || tcp->PeerClosed());
}
