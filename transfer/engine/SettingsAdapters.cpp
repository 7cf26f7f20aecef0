// The settings exchange's use of the file channel's connection on both PCs: its records go as TLV
// frames over the connection the files went through, and a broken link is had again from the side
// that connects (the old PC) or accepts (the new PC).
#include "CargolineClient.h"
#include "CargolineLog.h"
#include "CargolineServer.h"

using cargoline_log::Log;

int CargolineClient::OldSendTlv(uint16_t type, const char* data, uint32_t len) {
    return GetInstance().SendTlvData(type, data, len);
}

int CargolineClient::OldRecvTlv(uint16_t type, char** data, uint64_t& len) {
    return GetInstance().RecvTlvData(type, data, &len);
}

void CargolineClient::OldSocketTimeOut(int milliseconds) {
    if (auto session = GetInstance().GetSession())
        session->SetSocketOverTime(milliseconds);
}

void CargolineClient::OldReConnectSocketSync() {
    CargolineClient& client = GetInstance();
    // A link cut after this PC's last write leaves the new PC waiting in its stream for the rest: it
    // would take the settings sent on a new connection for the stream's resume, and place them as the
    // content of a file. Only once it said its stream ended (or after a cancel, which ends it there too)
    // is a new connection the settings'.
    if (!client.IsCancelled() && !client.streamEndHeard_) {
        Log(LOG_LEVEL_ERROR,
            L"The new PC has not said that its stream ended: no new connection for the settings.",
            L"CargolineClient::OldReConnectSocketSync");
        return;
    }
    std::string ip = PeerAddress();
    client.DropSession();
    client.Connect(ip, cargoline::FileChannelPort);
}

int CargolineServer::NewSendTlv(uint16_t type, const char* data, uint32_t len) {
    return GetInstance().SendTlvData(type, data, len);
}

int CargolineServer::NewRecvTlv(uint16_t type, char** data, uint64_t& len) {
    return GetInstance().RecvTlvData(type, data, &len);
}

void CargolineServer::NewReAcceptSocketSync() {
    CargolineServer& server = GetInstance();
    server.DropSession();
    server.explicitReAccept_ = true;
    if (server.server_)
        server.server_->SyncAccept();
    server.explicitReAccept_ = false;
}
