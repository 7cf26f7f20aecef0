// The settings exchange's use of the file channel's connection on both PCs: its records go as TLV
// frames over the connection the files went through, and a broken link is had again from the side
// that connects (the old PC) or accepts (the new PC).
#include "CargolineClient.h"
#include "CargolineLog.h"
#include "CargolineServer.h"
#include "PrefsyncExports.h"
#include "SettingTransfer.h"

#include <cstring>
#include <string_view>

using cargoline_log::Log;

int CargolineClient::OldSendTlv(uint16_t type, const char* data, uint32_t len) {
    // A new PC held still (asleep, hung) keeps its link but reads nothing: the settings wait for it,
    // as it waits for them.
    CargolineClient& client = GetInstance();
    return client.SendTlvDataWhileLinked(type, data, len, HELD_PEER_BOUND_MS,
                                         [&client] { return client.IsPeerGone(); });
}

int CargolineClient::OldRecvTlv(unsigned short type, char** data, unsigned long long& len) {
    CargolineClient& client = GetInstance();
    uint64_t got = 0;
    // The new PC answers once it has applied the settings: one held still meanwhile (asleep, hung)
    // answers when it runs again, and a result given up on would leave the two PCs disagreeing.
    int result = type == SETTING_TRANSFER_RESULT
                     ? client.RecvTlvDataWhileLinked(type, data, &got, HELD_PEER_BOUND_MS,
                                                     [&client] { return client.IsPeerGone(); })
                     : client.RecvTlvData(type, data, &got);
    len = got;
    return result;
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
    const auto run = client.Run();
    if (!client.IsCancelled() && !(run && run->StreamEndHeard())) {
        Log(LOG_LEVEL_ERROR,
            L"The new PC has not said that its stream ended: no new connection for the settings.",
            L"CargolineClient::OldReConnectSocketSync");
        return;
    }
    client.ConnectAgain();
}

int CargolineServer::NewSendTlv(uint16_t type, const char* data, uint32_t len) {
    CargolineServer& server = GetInstance();
    const int result = server.SendTlvDataWhileLinked(type, data, len, HELD_PEER_BOUND_MS,
                                                     [&server] { return server.IsPeerGone(); });
    // The old PC has the settings' results: nothing of them is left to resume.
    if (type == SETTING_TRANSFER_RESULT && result == 0)
        server.Mailbox().NoteCurrentClosed(cargoline::ReceiveMailbox::OPEN_SETTINGS);
    return result;
}

int CargolineServer::NewRecvTlv(unsigned short type, char** data, unsigned long long& len) {
    CargolineServer& server = GetInstance();
    uint64_t got = 0;
    // After a stream that was not cancelled the old PC sends the settings' frames, its word whether any
    // come first: an old PC held still meanwhile sends them when it runs again, and settings given up
    // on here would be lost to both PCs. One that ends instead closes the link, which ends the wait.
    int result = type == SETTING_NEED_TRANSFER || type == SETTING_FILE_MAP || type == SETTING_FILE ||
                         type == SETTING_ATTRIBUTE
                     ? server.RecvTlvDataWhileLinked(type, data, &got, HELD_PEER_BOUND_MS,
                                                     [&server] { return server.IsPeerGone(); })
                     : server.RecvTlvData(type, data, &got);
    len = got;
    // The old PC's word that no settings come ends them; that they come keeps them open until their
    // results went back.
    if (type == SETTING_NEED_TRANSFER && result == 0) {
        const std::string_view word(*data ? *data : "", *data ? strnlen(*data, got) : 0);
        if (word != "1")
            server.Mailbox().NoteCurrentClosed(cargoline::ReceiveMailbox::OPEN_SETTINGS);
    }
    return result;
}

void CargolineServer::NewReAcceptSocketSync() {
    const wchar_t* function = L"CargolineServer::NewReAcceptSocketSync";
    CargolineServer& server = GetInstance();
    Log(LOG_LEVEL_PROGRESS, L"Start re accept.", function);
    // The old PC reconnects on a thread of its own after a cancel, and another re-accept (the settings'
    // or the host's, asked twice) may wait meanwhile: the connection it made since the cancel is what
    // this re-accept is for, whichever accept took it and whenever. Only the cancelled run's link goes.
    server.DropSessionOfCancelledRun();
    bool accepted = server.HoldsLinkSinceCancel();
    if (!accepted) {
        // Waits through the cancel for the old PC, until this accept or another takes its connection.
        auto* tcp = dynamic_cast<cargoline::TcpServerAsio*>(server.server_);
        accepted = tcp && tcp->SyncAccept([&server] { return server.HoldsLinkSinceCancel(); });
        accepted = accepted || server.HoldsLinkSinceCancel();
    }
    Log(LOG_LEVEL_PROGRESS, accepted ? L"Re accept success!" : L"Re accept fail!", function);
}

void CargolineServer::ReAcceptForSettings() {
    // A cancelled run takes no new connection for its settings: the old PC was told of the cancel, or
    // this PC gave up on it, and an accept would wait for an old PC that may never connect again. Unlike
    // the host's re-accept after a cancel, this one ends when a cancel comes while it waits.
    CargolineServer& server = GetInstance();
    if (server.IsCancelled()) {
        Log(LOG_LEVEL_PROGRESS, L"The run is cancelled: no new connection for the settings.",
            L"CargolineServer::ReAcceptForSettings");
        return;
    }
    server.DropSession();
    if (server.server_)
        server.server_->SyncAccept();
}

void CargolineClient::LendLinkToSettings() {
    SettingsService::RegistOldSendTlv(&OldSendTlv);
    SettingsService::RegistOldRecvTlv(&OldRecvTlv);
    SettingsService::RegistReConnectSocketSync(&OldReConnectSocketSync);
    SettingsService::RegistSocketTimeOut(&OldSocketTimeOut);
}

void CargolineServer::LendLinkToSettings() {
    SettingsService::RegistNewSendTlv(&NewSendTlv);
    SettingsService::RegistNewRecvTlv(&NewRecvTlv);
    SettingsService::RegistReAcceptSocketSync(&ReAcceptForSettings);
}
