#include "ControlChannelServer.h"

#include <sstream>

#include "ServicesLog.h"
#include "TcpServerAsio.h"
#include "platform/text.h"

namespace {

using services_log::Log;

} // namespace

ControlChannelServer::ControlChannelServer(const std::string& address, int port)
    : server_(std::make_unique<TcpServerAsio>(address, port, this)) {}

ControlChannelServer::~ControlChannelServer() {
    if (server_) {
        locking::MutexLock lock(lock_);
        if (session_) {
            session_->SetCallBack(nullptr);
            session_.reset();
        }
        for (const auto& retired : retiredSessions_)
            retired->SetCallBack(nullptr);
    }
    server_.reset();
    retiredSessions_.clear();
}

bool ControlChannelServer::IsServerValid() {
    if (server_)
        return true;
    Log(LOG_LEVEL_ERROR, L"IServer obj is null!", L"ControlChannelServer::IsServerValid");
    return false;
}

bool ControlChannelServer::IsChannelValid() {
    if (server_ && Session())
        return true;
    Log(LOG_LEVEL_ERROR, L"IServer or session obj is null!", L"ControlChannelServer::IsChannelValid");
    return false;
}

bool ControlChannelServer::Start(Notification notification) {
    {
        locking::MutexLock lock(lock_);
        notification_ = notification;
    }
    if (!IsServerValid())
        return false;
    return server_->Listen();
}

void ControlChannelServer::Run() {
    if (IsServerValid())
        server_->Run();
}

void ControlChannelServer::Stop() {
    if (!IsServerValid())
        return;
    server_->Stop();
    // Its connections end with it, so a send blocked on one (the peer reads nothing) returns.
    std::set<std::shared_ptr<ISession>> sessions;
    {
        locking::MutexLock lock(lock_);
        sessions = retiredSessions_;
        if (session_)
            sessions.insert(session_);
    }
    for (const auto& session : sessions)
        session->DisConnect();
}

void ControlChannelServer::SetPeerAddress(const std::string& address) {
    locking::MutexLock lock(lock_);
    peerAddress_ = address;
}

void ControlChannelServer::OnNewConnection(std::shared_ptr<ISession> session) {
    Notification notification = nullptr;
    {
        locking::MutexLock lock(lock_);
        if (!Take(session))
            return;
        notification = notification_;
    }
    // Told once the connection is the one sends go to, and outside the lock, so that it may send.
    if (notification)
        notification();
}

bool ControlChannelServer::Take(const std::shared_ptr<ISession>& session) {
    if (session && !peerAddress_.empty()) {
        std::string from = session->GetPeerAddress();
        if (from != peerAddress_) {
            Log(LOG_LEVEL_ERROR, L"connection from unpaired address closed: " + platform::Utf8ToWide(from),
                L"ControlChannelServer::Take");
            session->DisConnect();
            return false;
        }
    }
    if (session_) {
        std::wstringstream message;
        message << L"already connected, reset session! use count:" << session_.use_count();
        Log(LOG_LEVEL_ERROR, message.str(), L"ControlChannelServer::Take");
        // The newest connection always wins; the old one stays until its read has failed.
        retiredSessions_.insert(session_);
        session_->DisConnect();
        session_.reset();
    }
    if (session) {
        session_ = session;
        parser_.Reset();
        session->SetCallBack(this);
        session->StartRead();
    }
    return session != nullptr;
}

void ControlChannelServer::OnDisConnect(std::shared_ptr<ISession> session) {
    locking::MutexLock lock(lock_);
    if (session == session_)
        session_.reset();
    else
        retiredSessions_.erase(session);
}
