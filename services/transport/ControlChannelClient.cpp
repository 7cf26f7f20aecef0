#include "ControlChannelClient.h"

#include <sstream>

#include "ServicesLog.h"
#include "TcpSessionAsio.h"
#include "handleapi.h"
#include "synchapi.h"

namespace {

using services_log::Log;

} // namespace

ControlChannelClient::ControlChannelClient(const std::string& address, int port)
    : address_(address), port_(port) {
    reconnectEvent_ = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    connectedEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    thread_ = std::thread([this] { ConnectThread(); });
}

ControlChannelClient::~ControlChannelClient() {
    running_ = false;
    SetEvent(reconnectEvent_);
    {
        locking::MutexLock lock(lock_);
        if (session_) {
            session_->SetCallBack(nullptr);
            session_->Stop();
            session_->DisConnect();
        }
    }
    if (thread_.joinable()) {
        if (IsOwnThread())
            thread_.detach(); // joining itself would fail; the manager never lets it come to this
        else
            thread_.join();
    }
    session_.reset();
    CloseHandle(reconnectEvent_);
    CloseHandle(connectedEvent_);
}

bool ControlChannelClient::IsOwnThread() const {
    return thread_.get_id() == std::this_thread::get_id();
}

bool ControlChannelClient::IsChannelValid() {
    if (Session())
        return true;
    Log(LOG_LEVEL_ERROR, L"ISession obj is null!", L"ControlChannelClient::IsChannelValid");
    return false;
}

void ControlChannelClient::Run() {
    if (!IsChannelValid())
        return;
    if (auto session = Session())
        session->Run();
}

void ControlChannelClient::Stop() {
    if (!IsChannelValid())
        return;
    if (auto session = Session())
        session->Stop();
}

void ControlChannelClient::DisConnect() {
    if (!IsChannelValid())
        return;
    if (auto session = Session())
        session->DisConnectAfterArrived();
}

bool ControlChannelClient::WaitConnected() {
    return WaitForSingleObject(connectedEvent_, WAIT_CONNECTED_MS) == WAIT_OBJECT_0;
}

void ControlChannelClient::OnDisConnect(std::shared_ptr<ISession> session) {
    {
        locking::MutexLock lock(lock_);
        if (session != session_)
            Log(LOG_LEVEL_ERROR, L"session and session_ are not euqal!",
                L"ControlChannelClient::OnDisConnect");
        if (session_) {
            session_->SetCallBack(nullptr);
            session_->Stop(); // Run returns after this handler
            session_->DisConnect();
        }
    }
    SetEvent(reconnectEvent_);
}

void ControlChannelClient::ConnectThread() {
    for (;;) {
        if (!running_)
            return;
        WaitForSingleObject(reconnectEvent_, INFINITE);
        if (!running_) {
            Log(LOG_LEVEL_PROGRESS, L"control channel client stopped,exit thread!",
                L"ControlChannelClient::ConnectThread");
            return;
        }
        Log(LOG_LEVEL_PROGRESS, L"control channel client connect", L"ControlChannelClient::ConnectThread");
        {
            locking::MutexLock lock(lock_);
            session_ = std::make_shared<TcpSessionAsio>(this);
        }
        bool connected = false;
        int failures = 0;
        for (int attempt = 0; attempt < MAX_CONNECT_TIMES && running_; ++attempt) {
            Sleep(CONNECT_INTERVAL_MS);
            if (!IsChannelValid()) {
                Log(LOG_LEVEL_ERROR, L"channel is invalid", L"ControlChannelClient::ConnectThread");
                return;
            }
            std::shared_ptr<ISession> session = Session();
            bool ok = false;
            try {
                ok = session->Connect(address_, port_);
            } catch (const std::exception&) {
                ok = false; // an address that does not parse fails like an unreachable one
            }
            if (ok) {
                parser_.Reset();
                session->SetCallBack(this);
                session->StartRead();
                Log(LOG_LEVEL_PROGRESS,
                    L"control channel client connect success! try times is " + std::to_wstring(failures),
                    L"ControlChannelClient::ConnectThread");
                connected = true;
                break;
            }
            ++failures;
        }
        if (!connected) {
            Log(LOG_LEVEL_ERROR, L"control channel client connect failed!",
                L"ControlChannelClient::ConnectThread");
            return;
        }
        if (!running_) {
            Log(LOG_LEVEL_PROGRESS, L"control channel client stopped, exit thread!",
                L"ControlChannelClient::ConnectThread");
            return;
        }
        SetEvent(connectedEvent_);
        Run();
    }
}
