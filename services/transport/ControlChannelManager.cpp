#include "ControlChannelManager.h"

#include <future>
#include <sstream>

#include "CommonAPI.h"
#include "ControlChannelClient.h"
#include "ControlChannelServer.h"
#include "DEStringHelpers.h"
#include "ServicesLog.h"
#include "handleapi.h"
#include "synchapi.h"

namespace {

using services_log::Log;

// The hosted network's fixed address, where the server binds and the client connects.
std::string LegacyApAddress() {
    return CommonAPI::GetLegacyAPIP();
}

uint16_t LowType(unsigned int type) {
    return static_cast<uint16_t>(type & 0xFFFF);
}

} // namespace

ControlChannelManager& ControlChannelManager::GetInstance() {
    static ControlChannelManager instance;
    return instance;
}

ControlChannelManager::ControlChannelManager() {
    retryEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    closingEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

ControlChannelManager::~ControlChannelManager() {
    // Retry tasks still waiting end now, and one blocked in a send (the peer reads nothing) ends when
    // the connections close; all are joined before anything they use goes.
    closing_ = true;
    SetEvent(closingEvent_);
    DisconnectClient();
    UnInitServer();
    UnInitClient();
    std::list<RetryThread> retries;
    std::vector<std::thread> left;
    {
        locking::MutexLock lock(threadsLock_);
        retries.swap(retryThreads_);
        left.swap(leftThreads_);
    }
    for (auto& r : retries)
        left.push_back(std::move(r.thread));
    for (auto& t : left) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach(); // the process ends from one of these threads: it cannot wait for itself
        else if (t.joinable())
            t.join();
    }
    CloseHandle(retryEvent_);
    CloseHandle(closingEvent_);
}

void ControlChannelManager::KeepToJoin(std::thread thread) {
    locking::MutexLock lock(threadsLock_);
    leftThreads_.push_back(std::move(thread));
}

bool ControlChannelManager::InitClient() {
    locking::MutexLock lock(clientLock_);
    if (clientInitialised_) {
        Log(LOG_LEVEL_ERROR, L"Control channel client is already Init", L"ControlChannelManager::InitClient");
        return false;
    }
    try {
        auto client = std::make_shared<ControlChannelClient>(LegacyApAddress(), CONTROL_CHANNEL_PORT);
        std::shared_ptr<ControlChannelClient> previous;
        {
            locking::MutexLock handles(handleLock_);
            previous = std::move(client_);
            client_ = client;
        }
        previous.reset(); // its thread is stopped and joined
        if (client->WaitConnected()) {
            clientInitialised_ = true;
            return true;
        }
        return false;
    } catch (...) {
        Log(LOG_LEVEL_ERROR, L"Init Control channel client failed!", L"ControlChannelManager::InitClient");
        return false;
    }
}

bool ControlChannelManager::InitServer() {
    locking::MutexLock lock(serverLock_);
    if (serverInitialised_) {
        Log(LOG_LEVEL_ERROR, L"Control channel server is already Init", L"ControlChannelManager::InitServer");
        return false;
    }
    try {
        auto server = std::make_shared<ControlChannelServer>(LegacyApAddress(), CONTROL_CHANNEL_PORT);
        std::shared_ptr<ControlChannelServer> previous;
        {
            locking::MutexLock handles(handleLock_);
            server->SetPeerAddress(serverPeerAddress_);
            previous = std::move(server_);
            server_ = server;
        }
        if (previous)
            ReleaseServer(std::move(previous), std::move(serverThread_));
        std::promise<void> started;
        std::future<void> running = started.get_future();
        serverThread_ = std::thread([server, &started] {
            started.set_value();
            server->Start(&ControlChannelManager::ClientArrived);
            server->Run();
        });
        running.wait();
        serverInitialised_ = true;
        return true;
    } catch (const std::exception& e) {
        Log(LOG_LEVEL_ERROR, L"Init Server Failed! error = " + DE::AnsiToWString(e.what()),
            L"ControlChannelManager::InitServer");
        return false;
    }
}

void ControlChannelManager::ReleaseServer(std::shared_ptr<ControlChannelServer> server, std::thread thread) {
    server->Stop();
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id()) {
        // Released by one of its own handlers: the thread cannot join itself, so it is joined later
        // and the server goes with its last handle.
        KeepToJoin(std::move(thread));
        return;
    }
    thread.join();
}

void ControlChannelManager::UnInitClient() {
    locking::MutexLock lock(clientLock_);
    std::shared_ptr<ControlChannelClient> client;
    {
        locking::MutexLock handles(handleLock_);
        client = std::move(client_);
    }
    clientInitialised_ = false;
    if (client && client->IsOwnThread()) {
        // A handler released the client it runs on: the client's thread cannot join itself, so
        // another thread does it once the handler has returned.
        KeepToJoin(std::thread([client = std::move(client)]() mutable { client.reset(); }));
    }
}

void ControlChannelManager::UnInitServer() {
    locking::MutexLock lock(serverLock_);
    try {
        std::shared_ptr<ControlChannelServer> server;
        {
            locking::MutexLock handles(handleLock_);
            server = std::move(server_);
        }
        serverInitialised_ = false;
        if (server)
            ReleaseServer(std::move(server), std::move(serverThread_));
    } catch (...) {
        Log(LOG_LEVEL_ERROR, L"Uninit Server Failed!", L"ControlChannelManager::UnInitServer");
    }
}

std::shared_ptr<ControlChannelClient> ControlChannelManager::UsableClient() {
    if (!clientInitialised_)
        return nullptr;
    locking::MutexLock handles(handleLock_);
    return client_;
}

std::shared_ptr<ControlChannelServer> ControlChannelManager::UsableServer() {
    if (!serverInitialised_)
        return nullptr;
    locking::MutexLock handles(handleLock_);
    return server_;
}

bool ControlChannelManager::RegisterServerProcessFunction(uint16_t type, ProcessFunction function) {
    auto server = UsableServer();
    if (!server)
        return false;
    return server->RegisterProcessFunction(type, function ? ControlChannel::Handler(function) : nullptr);
}

bool ControlChannelManager::RegisterClientProcessFunction(uint16_t type, ProcessFunction function) {
    auto client = UsableClient();
    if (!client)
        return false;
    return client->RegisterProcessFunction(type, function ? ControlChannel::Handler(function) : nullptr);
}

int ControlChannelManager::SendControlCommand2Client(uint16_t type, uint32_t value) {
    auto server = UsableServer();
    return server ? server->SendControlCommand(type, value) : -1;
}

int ControlChannelManager::SendControlCommand2Server(uint16_t type) {
    auto client = UsableClient();
    return client ? client->SendControlCommand(type) : -1;
}

int ControlChannelManager::SendTlvData2Client(uint16_t type, const char* data, uint32_t length) {
    auto server = UsableServer();
    return server ? server->SendTlvData(type, data, length) : -1;
}

int ControlChannelManager::SendTlvRecords2Client(uint16_t type, const std::vector<std::string>& payloads) {
    auto server = UsableServer();
    return server ? server->SendTlvRecords(type, payloads) : -1;
}

int ControlChannelManager::SendTlvData2Server(uint16_t type, const char* data, uint32_t length) {
    auto client = UsableClient();
    return client ? client->SendTlvData(type, data, length) : -1;
}

void ControlChannelManager::SendTlvData2ClientWithRetry(uint16_t type, const char* data, uint32_t length) {
    SendTlvData2Client(type, data, length);
    StartRetryTask(true, type, data, length);
}

void ControlChannelManager::SendTlvData2ServerWithRetry(uint16_t type, const char* data, uint32_t length) {
    SendTlvData2Server(type, data, length);
    StartRetryTask(false, type, data, length);
}

void ControlChannelManager::StartRetryTask(bool toClient, uint16_t type, const char* data, uint32_t length) {
    std::shared_ptr<std::string> payload;
    try {
        // The caller may reuse its buffer as soon as this returns.
        payload = std::make_shared<std::string>(data ? std::string(data, length) : std::string());
    } catch (const std::bad_alloc&) {
        return; // the first send went out; without a copy there is nothing to resend
    }
    locking::MutexLock lock(threadsLock_);
    if (closing_)
        return;
    // Tasks that have ended are joined here, so the list stays as long as the tasks that run.
    for (auto it = retryThreads_.begin(); it != retryThreads_.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        it->thread.join();
        it = retryThreads_.erase(it);
    }
    try {
        RetryThread& task = retryThreads_.emplace_back();
        task.thread = std::thread([this, toClient, type, payload, &task] {
            RetryTask(toClient, type, payload);
            task.done = true;
        });
    } catch (const std::system_error&) {
        retryThreads_.pop_back();
    }
}

void ControlChannelManager::RetryTask(bool toClient, uint16_t type,
                                      const std::shared_ptr<std::string>& payload) {
    HANDLE wake[] = {retryEvent_, closingEvent_};
    for (int i = 0; i < RETRY_TIMES; ++i) {
        WaitForMultipleObjects(2, wake, FALSE, RETRY_WAIT_MS);
        bool start = retryNotify_.load();
        if (!start || closing_) {
            Log(LOG_LEVEL_PROGRESS, L"Control channel retry stop, controlCommand: " + std::to_wstring(type),
                L"ControlChannelManager::RetryTask");
            return;
        }
        std::wstringstream message;
        message << (toClient ? L"Send tlv data to old machine, controlCommand: "
                             : L"Send tlv data to new machine, controlCommand: ")
                << type << L" isStart: " << start;
        Log(LOG_LEVEL_PROGRESS, message.str(), L"ControlChannelManager::RetryTask");
        auto length = static_cast<uint32_t>(payload->size());
        if (toClient)
            SendTlvData2Client(type, payload->data(), length);
        else
            SendTlvData2Server(type, payload->data(), length);
    }
}

void ControlChannelManager::SetStartControlChannelRetryNotify(bool start) {
    retryNotify_.exchange(start);
}

void ControlChannelManager::SetStopControlChannelRetryEvent() {
    SetEvent(retryEvent_);
}

void ControlChannelManager::DisconnectClient() {
    if (auto client = UsableClient())
        client->DisConnect();
}

void ControlChannelManager::SetServerPeerAddress(const std::string& address) {
    std::shared_ptr<ControlChannelServer> server;
    {
        locking::MutexLock handles(handleLock_);
        serverPeerAddress_ = address;
        server = server_;
    }
    if (server)
        server->SetPeerAddress(address);
}

void ControlChannelManager::SetClientArrivedNotification(void (*notification)()) {
    locking::MutexLock handles(handleLock_);
    clientArrived_ = notification;
}

void ControlChannelManager::ClientArrived() {
    void (*notification)() = nullptr;
    {
        ControlChannelManager& manager = GetInstance();
        locking::MutexLock handles(manager.handleLock_);
        notification = manager.clientArrived_;
    }
    if (notification)
        notification();
}

std::string ControlChannelManager::GetServerPeerAddress() {
    locking::MutexLock handles(handleLock_);
    return serverPeerAddress_;
}

extern "C" {

bool InitControlChannelServer() {
    Log(LOG_LEVEL_PROGRESS, L"InitControlChannelServer", L"InitControlChannelServer");
    return ControlChannelManager::GetInstance().InitServer();
}

void UnInitControlChannelServer() {
    Log(LOG_LEVEL_PROGRESS, L"UnInitControlChannelServer", L"UnInitControlChannelServer");
    ControlChannelManager::GetInstance().UnInitServer();
}

bool InitControlChannelClient() {
    Log(LOG_LEVEL_PROGRESS, L"InitControlChannelClient", L"InitControlChannelClient");
    return ControlChannelManager::GetInstance().InitClient();
}

void UnInitControlChannelClient() {
    Log(LOG_LEVEL_PROGRESS, L"UnInitControlChannelClient", L"UnInitControlChannelClient");
    ControlChannelManager::GetInstance().UnInitClient();
}

bool RegisterServerProcessFunction(unsigned int type, ProcessFunction function) {
    return ControlChannelManager::GetInstance().RegisterServerProcessFunction(LowType(type), function);
}

bool RegisterClientProcessFunction(unsigned int type, ProcessFunction function) {
    return ControlChannelManager::GetInstance().RegisterClientProcessFunction(LowType(type), function);
}

int SendControlCommand2Client(unsigned int type) {
    return ControlChannelManager::GetInstance().SendControlCommand2Client(LowType(type));
}

int SendControlCommand2Server(unsigned int type) {
    return ControlChannelManager::GetInstance().SendControlCommand2Server(LowType(type));
}

int SendTlvData2Client(unsigned int type, const char* data, unsigned int length) {
    return ControlChannelManager::GetInstance().SendTlvData2Client(LowType(type), data, length);
}

int SendTlvData2Server(unsigned int type, const char* data, unsigned int length) {
    return ControlChannelManager::GetInstance().SendTlvData2Server(LowType(type), data, length);
}

void SendTlvData2ClientWithRetry(unsigned int type, const char* data, unsigned int length) {
    ControlChannelManager::GetInstance().SendTlvData2ClientWithRetry(LowType(type), data, length);
}

void SendTlvData2ServerWithRetry(unsigned int type, const char* data, unsigned int length) {
    ControlChannelManager::GetInstance().SendTlvData2ServerWithRetry(LowType(type), data, length);
}

void SetStartControlChannelRetryNotify(bool start) {
    ControlChannelManager::GetInstance().SetStartControlChannelRetryNotify(start);
}

void SetStopControlChannelRetryEvent() {
    ControlChannelManager::GetInstance().SetStopControlChannelRetryEvent();
}

void DisconnectClient() {
    ControlChannelManager::GetInstance().DisconnectClient();
}

void SetControlChannelClientArrived(void (*notification)()) {
    ControlChannelManager::GetInstance().SetClientArrivedNotification(notification);
}

} // extern "C"
