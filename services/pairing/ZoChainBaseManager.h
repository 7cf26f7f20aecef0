// ZoChainBaseManager: the system's side of the maker's trust framework. It starts and stops the
// framework's device-authentication service, registers the five callbacks, carries the framework's
// messages over the pairing channel in a JSON envelope ({"dataLength":n,"pakeData":"..","requestId":".."}
// followed by one NUL byte), answers the framework's request for the PIN, keeps the session key and
// waits for the verdict. One run at a time uses it: the old PC's ZochainClientManager::Run or the new
// PC's ZochainServiceManager::Run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/locking.h"
#include "windows.h"
#include "zochain_fwk.h"
#include "services_export.h"

class MtpChannel;

class SERVICES_EXPORT ZoChainBaseManager {
  public:
    static constexpr const char* APP_ID = "Ivgsuyg__IAR_CP";
    static constexpr int64_t REQUEST_ID = 1927391;
    static constexpr int RECV_BUFFER_SIZE = 65536;
    static constexpr int MAX_RECV_MESSAGES = 2;
    static constexpr DWORD SESSION_KEY_WAIT_MS = 20000;
    static constexpr DWORD UNINIT_WAIT_MS = 1000;
    // How long a new run waits for the last run's clean-up, which takes well under a second.
    static constexpr DWORD CLEANUP_BOUND_MS = 30000;

    static ZoChainBaseManager& GetInstance();

    // Starts a run: the service, the callbacks, a clear verdict (status -1) and no bound of its own. It first
    // waits until the clean-up of the previous run has ended, so that a late Uninit never stops the service
    // under this run.
    void Init();
    // Ends a run: callbacks unregistered, service destroyed, uninitEvent set.
    void Uninit();
    // The PIN the framework's next request gets. The new PC's renewal timer may set it while a run
    // asks for it, so both go through a lock.
    void SetPinCode(const std::string& pin);
    std::string PinCode();
    // Reads and hands to the framework at most maxMessages envelopes: false on a read failure (after
    // NotifyDisconnect), a refused envelope or a failed send; true when the framework finished or the
    // messages were handled without a verdict.
    bool ZochainRecvData(int64_t requestId, int maxMessages);
    // One envelope's text (without its NUL) to the framework under this run's request id. Takes any
    // bytes from the peer; true when the framework took the data.
    bool ProcessZochainData(const std::string& text, int64_t requestId);
    bool WaitSessionKeyReturn();
    void WaitUnInitEvent();
    // Starts Uninit on a detached thread, noted so that the next Init waits for it.
    void StartUninitThread();
    // Returns once every clean-up started by StartUninitThread has ended, or gives up after timeoutMs;
    // tells whether they had.
    bool WaitForCleanups(DWORD timeoutMs);

    // Takes one envelope's text from the bytes received so far: the bytes up to the first NUL (the NUL
    // and the text leave `pending`, what follows stays), or all of them when `final` and no NUL came.
    // False when no whole envelope is there yet.
    static bool TakeEnvelope(std::string& pending, std::string& text, bool final);
    // The envelope bytes (text and NUL) that TransmitGmCb writes for one framework message.
    static std::string BuildEnvelope(int64_t requestId, const char* data, uint32_t dataLength);

    // The five callbacks handed to the framework.
    static bool TransmitGmCb(int64_t requestId, const char* data, uint32_t dataLength);
    static void SessionKeyGmCb(int64_t requestId, const uint8_t* key, uint32_t keyLength);
    static void FinishGmCb(int64_t requestId, int operationCode, const char* resultText);
    static void ErrorGmCb(int64_t requestId, int operationCode, int errorCode, const char* errorText);
    static char* RequestGmCb(int64_t requestId, int operationCode, const char* params);

    std::atomic<bool> sendFailed{false};
    std::atomic<int> status{-1};
    std::string pinCode GUARDED_BY(pinLock_);
    std::string sessionKey;
    MtpChannel* transChannel = nullptr;
    // Simulated milliseconds within which a run's messages must all arrive, 0 for no bound of the
    // run's own (each read then waits as the channel's time-out says); Init clears it.
    uint64_t readBoundMs = 0;
    // Simulated milliseconds within which each envelope must arrive whole, counted from the start of its
    // read, 0 for none; Init clears it.
    uint64_t messageBoundMs = 0;
    // With a bound of the run's own: once the first envelope has not begun to come after this many
    // simulated milliseconds, onSlowAnswer runs (once) and the read goes on within the run's bound; 0
    // for none. Init clears both.
    uint64_t slowAnswerMs = 0;
    std::function<void()> onSlowAnswer;
    // The text of the last envelope the run could not hand to the framework: what a peer said in place
    // of a message of the framework (a notice, say). Init clears it.
    std::string refusedText;
    // Whether the run's receive ended because nothing came in time (rather than the link failing).
    std::atomic<bool> readTimedOut{false};
    // Whether the run's receive ended because the link failed or closed (a time-out included).
    std::atomic<bool> linkLost{false};
    // The envelopes the run took from the peer: a run that took one has had a PIN tried against it
    // (or a message that stands for one), whatever its end.
    std::atomic<int> messagesTaken{0};
    // The framework's error code of the run's verdict, 0 when it gave none.
    std::atomic<int> errorCode{0};
    const ZochainGroupManager* zochainGroupManager = nullptr;
    HANDLE sessionKeyEvent = nullptr;
    HANDLE uninitEvent = nullptr;
    ZochainCallbacks callbacks{};

  private:
    ZoChainBaseManager();
    ZoChainBaseManager(const ZoChainBaseManager&) = delete;
    ZoChainBaseManager& operator=(const ZoChainBaseManager&) = delete;

    locking::Mutex pinLock_;
    locking::Mutex cleanupLock_;
    std::condition_variable cleanupDone_;
    int cleanupsRunning_ GUARDED_BY(cleanupLock_) = 0;
};
