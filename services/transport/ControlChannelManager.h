// The process's owner of the control channel: at most one client (old PC) and one server (new PC),
// and the flag and event that govern resent messages. The exported functions below are the rest of
// the system's only way to the channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "minwindef.h"
#include "platform/locking.h"
#include "services_export.h"

class ControlChannelClient;
class ControlChannelServer;
struct ControlChannelManagerProbe;

// A control-channel handler: the record's bytes (valid only during the call) and their count. It
// runs on the channel's network thread.
typedef void (*ProcessFunction)(const char* data, unsigned int length);

class SERVICES_EXPORT ControlChannelManager {
  public:
    static constexpr int CONTROL_CHANNEL_PORT = 10689;
    static constexpr int RETRY_TIMES = 3;
    static constexpr DWORD RETRY_WAIT_MS = 10000;

    static ControlChannelManager& GetInstance();

    bool InitClient();
    bool InitServer();
    void UnInitClient();
    void UnInitServer();

    bool RegisterServerProcessFunction(uint16_t type, ProcessFunction function);
    bool RegisterClientProcessFunction(uint16_t type, ProcessFunction function);
    // 0 sent; -1 not sent, also when the side is not usable.
    int SendControlCommand2Client(uint16_t type, uint32_t value = 0);
    int SendControlCommand2Server(uint16_t type);
    int SendTlvData2Client(uint16_t type, const char* data, uint32_t length);
    int SendTlvData2Server(uint16_t type, const char* data, uint32_t length);
    // Several data frames of one type to the old PC in one write.
    int SendTlvRecords2Client(uint16_t type, const std::vector<std::string>& payloads);
    // Sends at once and again up to three times, about 10 s apart, while the retry flag is set.
    void SendTlvData2ClientWithRetry(uint16_t type, const char* data, uint32_t length);
    void SendTlvData2ServerWithRetry(uint16_t type, const char* data, uint32_t length);
    void SetStartControlChannelRetryNotify(bool start);
    void SetStopControlChannelRetryEvent();
    void DisconnectClient();

    // The one peer address the server accepts (kept for servers created later); empty accepts any.
    void SetServerPeerAddress(const std::string& address);
    // Called on the server's network thread whenever the old PC's connection has become the current
    // one, whichever server is running then; null stops it.
    void SetClientArrivedNotification(void (*notification)());
    std::string GetServerPeerAddress();

  private:
    friend struct ::ControlChannelManagerProbe;
    ControlChannelManager();
    ~ControlChannelManager();
    ControlChannelManager(const ControlChannelManager&) = delete;
    ControlChannelManager& operator=(const ControlChannelManager&) = delete;

    std::shared_ptr<ControlChannelClient> UsableClient();
    std::shared_ptr<ControlChannelServer> UsableServer();
    void StartRetryTask(bool toClient, uint16_t type, const char* data, uint32_t length);
    void RetryTask(bool toClient, uint16_t type, const std::shared_ptr<std::string>& payload);
    void ReleaseServer(std::shared_ptr<ControlChannelServer> server, std::thread thread);
    // A thread that could not be joined where it was let go (it let itself go): joined at the end.
    void KeepToJoin(std::thread thread);
    // Every server's notification: passes it on to clientArrived_.
    static void ClientArrived();

    std::atomic<bool> retryNotify_{false};
    HANDLE retryEvent_ = nullptr;
    HANDLE closingEvent_ = nullptr; // set once: every retry wait ends
    std::atomic<bool> serverInitialised_{false};
    std::atomic<bool> clientInitialised_{false};
    locking::Mutex serverLock_;
    locking::Mutex clientLock_;
    // Short, and taken below the side locks: guards the two handles for the readers.
    locking::Mutex handleLock_;
    std::shared_ptr<ControlChannelClient> client_ GUARDED_BY(handleLock_);
    std::shared_ptr<ControlChannelServer> server_ GUARDED_BY(handleLock_);
    std::thread serverThread_ GUARDED_BY(serverLock_);
    std::string serverPeerAddress_ GUARDED_BY(handleLock_);
    void (*clientArrived_)() GUARDED_BY(handleLock_) = nullptr;

    // Every thread the manager starts is joined before it is gone: retry tasks when they have ended
    // (at the next start) or at the end, the others at the end.
    struct RetryThread {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    locking::Mutex threadsLock_;
    std::list<RetryThread> retryThreads_ GUARDED_BY(threadsLock_);
    std::vector<std::thread> leftThreads_ GUARDED_BY(threadsLock_);
    std::atomic<bool> closing_{false};
};

extern "C" {
SERVICES_EXPORT bool InitControlChannelServer();
SERVICES_EXPORT void UnInitControlChannelServer();
SERVICES_EXPORT bool InitControlChannelClient();
SERVICES_EXPORT void UnInitControlChannelClient();
SERVICES_EXPORT bool RegisterServerProcessFunction(unsigned int type, ProcessFunction function);
SERVICES_EXPORT bool RegisterClientProcessFunction(unsigned int type, ProcessFunction function);
SERVICES_EXPORT int SendControlCommand2Client(unsigned int type);
SERVICES_EXPORT int SendControlCommand2Server(unsigned int type);
SERVICES_EXPORT int SendTlvData2Client(unsigned int type, const char* data, unsigned int length);
SERVICES_EXPORT int SendTlvData2Server(unsigned int type, const char* data, unsigned int length);
SERVICES_EXPORT void SendTlvData2ClientWithRetry(unsigned int type, const char* data, unsigned int length);
SERVICES_EXPORT void SendTlvData2ServerWithRetry(unsigned int type, const char* data, unsigned int length);
SERVICES_EXPORT void SetStartControlChannelRetryNotify(bool start);
SERVICES_EXPORT void SetStopControlChannelRetryEvent();
SERVICES_EXPORT void DisconnectClient();
SERVICES_EXPORT void SetControlChannelClientArrived(void (*notification)());
}
