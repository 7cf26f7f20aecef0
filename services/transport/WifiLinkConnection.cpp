#include "WifiLinkConnection.h"

#include <ws2tcpip.h>

#include "ConnectMgr.h"
#include "PhysicalConnectMgr.h"
#include "ServicesLog.h"

using services_log::Log;

namespace {

// The link's address as a number (0 when the text is no IPv4 address).
uint32_t WifiLinkAddress(const WifiLinkInfo& link) {
    in_addr address{};
    if (inet_pton(AF_INET, link.addressText.c_str(), &address) != 1)
        return 0;
    return address.s_addr;
}

// A TCP connection to the address, logged under the caller's name on failure (6 when no socket could
// be made, else the connect error).
int ConnectWifiLinkSocket(uint32_t address, uint16_t port, const wchar_t* where, SOCKET& out) {
    SOCKET created = socket(AF_INET, SOCK_STREAM, 0);
    if (created == INVALID_SOCKET) {
        Log(LOG_LEVEL_ERROR, L"create socket failed!", where);
        return 6;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    peer.sin_port = htons(port);
    if (connect(created, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) == SOCKET_ERROR) {
        int error = WSAGetLastError();
        Log(LOG_LEVEL_ERROR, L"connect failed, errCode : " + std::to_wstring(error), where);
        closesocket(created);
        out = INVALID_SOCKET;
        return error;
    }
    out = created;
    return 0;
}

} // namespace

// ---- WifiLinkConnection ----

std::wstring WifiLinkConnection::Where(const wchar_t* function) const {
    return std::wstring(name_) + L"::" + function;
}

void WifiLinkConnection::OnUnrefToZero() {
    if (!IsDisconnected()) {
        Tandem::ConnectMgr::GetInstance()->Disconnect(GetType());
        return;
    }
    Log(LOG_LEVEL_PROGRESS, L"already disconnected.", Where(L"OnUnrefToZero").c_str());
}

uint32_t WifiLinkConnection::GetParamsAddr() {
    return WifiLinkAddress(link_);
}

SOCKET WifiLinkConnection::CreateSocket(int usePort2) {
    SOCKET socket = INVALID_SOCKET;
    int code = ConnectWifiLinkSocket(GetAddr(), usePort2 != 0 ? GetPort2() : GetPort(),
                                     Where(L"InnerCreateSocket").c_str(), socket);
    if (code != 0) {
        Log(LOG_LEVEL_ERROR, L"failed, errCode : " + std::to_wstring(code), Where(L"CreateSocket").c_str());
        return INVALID_SOCKET;
    }
    return socket;
}

void WifiLinkConnection::CopyTo(WifiLinkConnection* target) {
    if (target == nullptr) {
        Log(LOG_LEVEL_ERROR, L"input is null.", Where(L"CopyTo").c_str());
        return;
    }
    target->SetLinkInfo(link_);
    target->address_ = address_;
    target->port_ = port_;
}

// ---- WifiSoftApListener ----

void WifiSoftApListener::OnSoftApConnectStatus() {
    ConnectParams params;
    params.connected = 0;
    params.type = GetType();
    PhysicalConnectMgr::GetInstance()->IsConnected(params);
}
