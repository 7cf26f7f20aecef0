// The old PC's link to the new PC on the file channel: the connection, a write that breaks and the
// reconnects after it, with the resume position the new PC names on each new connection.
#include <sstream>
#include <string>

#include "CargolineClient.h"
#include "CargolineLog.h"
#include "FileStreamFormat.h"
#include "PairDevicesManager.h"
#include "platform/clock.h"
#include "winsock2.h"

using cargoline::FILE_CHUNK_SIZE;
using cargoline_log::Log;

namespace {

uint64_t ChunksOf(int64_t size) {
    return size <= 0 ? 0 : (static_cast<uint64_t>(size) + FILE_CHUNK_SIZE - 1) / FILE_CHUNK_SIZE;
}

} // namespace

bool CargolineClient::IsValidResume(int32_t fileIndex, int32_t textIndex) {
    if (fileIndex < -1 || fileIndex >= itemCount_)
        return false;
    if (fileIndex == -1)
        return textIndex == -1;
    // In a re-transfer the receiver counts the items the sender passes over at the start too.
    size_t at = static_cast<size_t>(fileIndex);
    if (at >= items_.size())
        return false;
    int64_t chunks = static_cast<int64_t>(ChunksOf(items_[at]->size));
    return textIndex >= -1 && textIndex <= chunks;
}

int CargolineClient::Send(const void* data, uint32_t len) {
    auto session = GetSession();
    int r = session ? session->SyncSend(static_cast<const char*>(data), static_cast<int>(len)) : -1;
    if (r == static_cast<int>(len))
        return r;
    if (linkLost_)
        return r;
    int failure = WSAGetLastError();
    int resumed = Resume(failure);
    if (resumed == -10 || resumed == -20)
        return resumed;
    WSASetLastError(failure);
    return r;
}

int CargolineClient::Resume(int failure) {
    const wchar_t* function = L"CargolineClient::Send";
    for (int attempts = RECONNECT_TRIES; attempts > 0 && !IsCancelled() && !linkLost_;) {
        platform::clock::SleepMs(RECONNECT_PAUSE_MS);
        std::string ip = PeerAddress();
        DropSession();
        Log(LOG_LEVEL_PROGRESS, L"Start re connect, remain retry time: " + std::to_wstring(attempts),
            function);
        if (!Connect(ip, cargoline::FileChannelPort)) {
            --attempts;
            continue;
        }
        Log(LOG_LEVEL_PROGRESS, L"Re connect success!", function);
        char position[8] = {};
        auto fresh = GetSession();
        int got = fresh ? fresh->SyncRecv(position, sizeof(position)) : 0;
        // Every attempt counts, also one whose peer gives no usable position within the receive
        // time-out: a peer that accepts and stays silent cannot hold the walk forever.
        --attempts;
        if (got != static_cast<int>(sizeof(position)))
            continue;
        cargoline::ResumePosition resume = cargoline::DecodeResumePosition(position);
        if (!IsValidResume(resume.fileIndex, resume.textIndex)) {
            std::wstringstream line;
            line << L"Refused resume position: " << resume.fileIndex << L", " << resume.textIndex;
            Log(LOG_LEVEL_ERROR, line.str(), function);
            DropSession();
            continue;
        }
        curFileIndex_ = resume.fileIndex;
        curServerTextIndex_ = resume.textIndex;
        if (resume.textIndex >= cargoline::RESUME_MIN_TEXT_INDEX) {
            Log(LOG_LEVEL_PROGRESS,
                L"Need restart send from new text index: " + std::to_wstring(resume.textIndex), function);
            return -20;
        }
        Log(LOG_LEVEL_PROGRESS,
            L"Need restart send from new file index: " + std::to_wstring(resume.fileIndex), function);
        return -10;
    }
    if (!IsCancelled() && !linkLost_) {
        // The link is gone for good: the walk stops, and what is left is not moved (a resumed run
        // sends it).
        linkLost_ = true;
        lostCode_ = failure + SOCKET_ERROR_BASE;
    }
    WSASetLastError(failure);
    Log(LOG_LEVEL_ERROR, L"Re connect time out.", function);
    return -1;
}

std::string CargolineClient::PeerAddress() {
    DeviceSummary summary;
    PairDevicesManager::GetInstance().GetPairDevice(summary);
    return summary.peerIp;
}

bool CargolineClient::Connect(std::string ip, int port) {
    const wchar_t* function = L"CargolineClient::Connect";
    Log(LOG_LEVEL_PROGRESS, L"TcpServer connect begin.", function);
    auto session = GetSession();
    if (!session) {
        session =
            std::make_shared<cargoline::TcpSessionAsio>(static_cast<cargoline::ISessionCallBack*>(this));
        SetSession(session);
    }
    if (!session->Connect(ip, port)) {
        std::wstringstream line;
        line << L"connect : " << ip.c_str() << L":" << port << L", failed.";
        Log(LOG_LEVEL_ERROR, line.str(), function);
        return false;
    }
    isConnected_ = true;
    Log(LOG_LEVEL_PROGRESS, L"TcpServer connect end.", function);
    return true;
}

bool CargolineClient::ReConnect() {
    const wchar_t* function = L"CargolineClient::ReConnect";
    Log(LOG_LEVEL_PROGRESS, L"Start re connect", function);
    bool connected = false;
    for (int i = 0; i < RAW_RECONNECT_TRIES && !connected; ++i) {
        std::string ip = PeerAddress();
        DropSession();
        connected = Connect(ip, cargoline::FileChannelPort);
        if (connected)
            Log(LOG_LEVEL_PROGRESS, L"Client connect success.", function);
        else
            platform::clock::SleepMs(RECONNECT_PAUSE_MS);
    }
    Log(LOG_LEVEL_PROGRESS, L"End re connect, connectRes : " + std::to_wstring(connected), function);
    return connected;
}

void CargolineClient::OnNewConnection(std::shared_ptr<cargoline::ISession> session) {
    const wchar_t* function = L"CargolineClient::OnNewConnection";
    Log(LOG_LEVEL_PROGRESS, L"OnNewConnection begin.", function);
    if (GetSession()) {
        Log(LOG_LEVEL_ERROR, L"only one connection allow to connected!", function);
        return;
    }
    if (auto* tcp = dynamic_cast<cargoline::TcpSessionAsio*>(session.get()))
        tcp->SetCallBack(this);
    SetSession(session);
    isConnected_ = true;
    Log(LOG_LEVEL_PROGRESS, L"OnNewConnection end.", function);
}

void CargolineClient::OnDisConnect(std::shared_ptr<cargoline::ISession> session) {
    std::lock_guard<std::mutex> lock(sessionLock_);
    if (session_ == session)
        session_.reset();
}

bool CargolineClient::IsPeerGone() {
    // Every reconnect failed, or the last one left no connection: the new PC is not coming back.
    if (linkLost_)
        return true;
    auto session = GetSession();
    if (!session)
        return true;
    auto* tcp = dynamic_cast<cargoline::TcpSessionAsio*>(session.get());
    return tcp && (!tcp->IsOpen() || tcp->PeerClosed());
}
