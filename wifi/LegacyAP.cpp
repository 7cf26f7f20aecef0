// The legacy-AP publisher over the runtime's Wi-Fi Direct advertisement publisher and connection
// listener. The runtime objects are created once per process and reused by every start.
#include "LegacyAP.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CommonAPI.h"
#include "WavecrestLog.h"
#include "platform/clock.h"
#include "sysinfoapi.h"
#include "winrt/wifidirect.h"

namespace VivuzudUve {

using wavecrest_log::Log;
namespace wfd = winrt::Windows::Devices::WiFiDirect;

// A Windows semaphore of maximum count 1: Wait with 0 takes a pending release without waiting.
// Releases are also counted, so that a teardown can wait for the one after its stop without taking it.
class StatusSemaphore {
  public:
    void Release() {
        std::lock_guard lock(mutex_);
        count_ = 1;
        ++releases_;
        cv_.notify_all();
    }
    uint64_t Releases() {
        std::lock_guard lock(mutex_);
        return releases_;
    }
    // Waits for a release later than the seen count and leaves it pending: a start made meanwhile takes
    // its own Started from the semaphore, and a teardown that took it would leave that start waiting
    // out its minute with the lock held.
    bool WaitPast(uint64_t seen, uint64_t simulatedMs) {
        std::unique_lock lock(mutex_);
        return platform::clock::WaitFor(cv_, lock, std::chrono::milliseconds(simulatedMs),
                                        [&] { return releases_ != seen; });
    }
    bool Wait(uint64_t simulatedMs) {
        std::unique_lock lock(mutex_);
        if (!platform::clock::WaitFor(cv_, lock, std::chrono::milliseconds(simulatedMs),
                                      [this] { return count_ > 0; }))
            return false;
        count_ = 0;
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
    uint64_t releases_ = 0;
};

namespace {

constexpr uint64_t START_SPACING_MS = 2000;
constexpr uint64_t START_WAIT_MS = 60000;
constexpr unsigned int STOP_WAIT_CAP_MS = 5000;

// The process-wide objects, made when the library loads and kept until it unloads.
struct Globals {
    CCriticalSection lock;
    wfd::WiFiDirectAdvertisementPublisher publisher;
    wfd::WiFiDirectConnectionListener listener;
    winrt::Windows::Security::Credentials::PasswordCredential credential;
    std::wstring legacySsid;
    wfd::WiFiDirectAdvertisementPublisher* publisherPtr = nullptr;
    winrt::event_token publisherToken;
    wfd::WiFiDirectConnectionListener* listenerPtr = nullptr;
    winrt::event_token listenerToken;
};

Globals& G() {
    // Detached platform threads may still run while the process ends; the objects stay.
    static Globals* globals = new Globals;
    return *globals;
}

std::atomic<LegacyAP*> g_legacyAp{nullptr};

class Locked {
  public:
    Locked() { G().lock.Lock(); }
    ~Locked() { G().lock.Unlock(); }
};

std::wstring StatusText(int status) {
    return std::to_wstring(status);
}

} // namespace

void NotifyStatusChangeed(wfd::WiFiDirectAdvertisementPublisherStatusChangedEventArgs args);
void NotifyLegacyAPConnected(const wfd::WiFiDirectDevice::FromIdOperation& operation,
                             winrt::Windows::Foundation::AsyncStatus status);
void NotifyLegacyAPConnectionStatusChanged(wfd::WiFiDirectDevice device);

void NotifyLegacyAPAdvertiseStateChanged(
    const wfd::WiFiDirectAdvertisementPublisher&,
    const wfd::WiFiDirectAdvertisementPublisherStatusChangedEventArgs& args) {
    const wchar_t* function = L"VivuzudUve::NotifyLegacyAPAdvertiseStateChanged";
    int status = static_cast<int>(args.Status());
    Log(LOG_LEVEL_PROGRESS, L"NotifyLegacyAPAdvertiseStateChanged start Status:" + StatusText(status),
        function);
    if (args.Status() == wfd::WiFiDirectAdvertisementPublisherStatus::Aborted)
        Log(LOG_LEVEL_ERROR,
            L"NotifyLegacyAPAdvertiseStateChanged Aborted, error = " +
                std::to_wstring(static_cast<int>(args.Error())),
            function);
    else if (status < 0 || status > 3)
        Log(LOG_LEVEL_PROGRESS, L"UnknownStatus : " + StatusText(status), function);
    if (LegacyAP* ap = g_legacyAp.load())
        ap->OnPublisherStatus(status);
    std::thread(NotifyStatusChangeed, args).detach();
}

void NotifyStatusChangeed(wfd::WiFiDirectAdvertisementPublisherStatusChangedEventArgs args) {
    const wchar_t* function = L"VivuzudUve::NotifyStatusChangeed";
    Log(LOG_LEVEL_PROGRESS, L"NotifyStatusChangeed start", function);
    LegacyAP* ap = g_legacyAp.load();
    if (!ap)
        return;
    {
        Locked lock;
        if (args.Status() == wfd::WiFiDirectAdvertisementPublisherStatus::Started && ap->StartListener() != 0)
            Log(LOG_LEVEL_PROGRESS, L"NotifyStatusChangeed StartListener error", function);
        ap->NotifyObserversStatus(static_cast<LegacyAPAdvertisemenStatus>(args.Status()));
    }
    Log(LOG_LEVEL_PROGRESS, L"NotifyStatusChangeed end", function);
}

void NotifyLegacyAPConnectionRequested(const wfd::WiFiDirectConnectionListener&,
                                       const wfd::WiFiDirectConnectionRequestedEventArgs& args) {
    const wchar_t* function = L"VivuzudUve::NotifyLegacyAPConnectionRequested";
    LegacyAP* ap = g_legacyAp.load();
    if (!ap)
        return;
    if (!ap->ready_) {
        Log(LOG_LEVEL_ERROR, L"g_legacyAp isn't ready", function);
        return;
    }
    try {
        auto request = args.GetConnectionRequest();
        auto id = request.DeviceInformation().Id();
        wfd::WiFiDirectDevice::FromIdAsync(id).Completed(NotifyLegacyAPConnected);
    } catch (...) {
        Log(LOG_LEVEL_ERROR, L"Completed catch unknown exception...", function);
    }
    Log(LOG_LEVEL_PROGRESS, L"NotifyLegacyAPConnectionRequested end", function);
}

void NotifyLegacyAPConnected(const wfd::WiFiDirectDevice::FromIdOperation& operation,
                             winrt::Windows::Foundation::AsyncStatus status) {
    const wchar_t* function = L"VivuzudUve::NotifyLegacyAPConnected";
    Log(LOG_LEVEL_PROGRESS,
        L"NotifyLegacyAPConnected start AsyncStatus " + std::to_wstring(static_cast<int>(status)), function);
    LegacyAP* ap = g_legacyAp.load();
    if (!ap)
        return;
    if (!ap->ready_) {
        Log(LOG_LEVEL_ERROR, L"NotifyLegacyAPConnected warn go isn't ready", function);
        return;
    }
    if (status == winrt::Windows::Foundation::AsyncStatus::Completed) {
        try {
            auto device = operation.GetResults();
            device.ConnectionStatusChanged([](const wfd::WiFiDirectDevice& sender, const void*) {
                std::thread(NotifyLegacyAPConnectionStatusChanged, sender).detach();
            });
            std::thread(NotifyLegacyAPConnectionStatusChanged, device).detach();
        } catch (...) {
            Log(LOG_LEVEL_ERROR, L"NotifyLegacyAPConnected connect error", function);
        }
    } else {
        Log(LOG_LEVEL_ERROR, L"NotifyLegacyAPConnected connect error", function);
    }
    Log(LOG_LEVEL_PROGRESS, L"NotifyLegacyAPConnected end", function);
}

void NotifyLegacyAPConnectionStatusChanged(wfd::WiFiDirectDevice device) {
    const wchar_t* function = L"VivuzudUve::NotifyLegacyAPConnectionStatusChanged";
    Log(LOG_LEVEL_PROGRESS,
        L"start, ConnectionStatus " + std::to_wstring(static_cast<int>(device.ConnectionStatus())), function);
    LegacyAP* ap = g_legacyAp.load();
    if (!ap)
        return;
    if (!ap->ready_) {
        Log(LOG_LEVEL_ERROR, L"g_legacyAp isn't ready", function);
        return;
    }
    Locked lock;
    ap->NotifyObserversConnection(static_cast<LegacyAPDeviceConnectionStatus>(device.ConnectionStatus()));
}

// ---- Locks ---------------------------------------------------------------------------------------

CCriticalSection::CCriticalSection() {
    InitializeCriticalSectionAndSpinCount(&section_, 4000);
}
CCriticalSection::~CCriticalSection() {
    DeleteCriticalSection(&section_);
}
void CCriticalSection::Lock() {
    EnterCriticalSection(&section_);
}
void CCriticalSection::Unlock() {
    LeaveCriticalSection(&section_);
}

// ---- LegacyAP ------------------------------------------------------------------------------------

LegacyAP::LegacyAP() : semaphore_(new StatusSemaphore) {
    Log(LOG_LEVEL_PROGRESS, L"%s start", L"VivuzudUve::LegacyAP::LegacyAP");
    Log(LOG_LEVEL_PROGRESS, L"%s end", L"VivuzudUve::LegacyAP::LegacyAP");
}

LegacyAP::~LegacyAP() {
    g_legacyAp = nullptr;
    delete semaphore_;
    semaphore_ = nullptr;
}

LegacyAP* LegacyAP::GetInstance() {
    // The publisher's status comes on platform threads that may still run as the process ends: the
    // instance and its semaphore live until then, never destroyed under a handler that releases it.
    static LegacyAP* instance = new LegacyAP;
    g_legacyAp = instance;
    return instance;
}

int LegacyAP::RegisterLegacyAPNotificationEventCallback(ILegacyAPNotification* observer) {
    Locked lock;
    if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
    return 0;
}

int LegacyAP::UnRegisterLegacyAPNotificationEventCallback(ILegacyAPNotification* observer) {
    Locked lock;
    if (observer)
        observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
    return 0;
}

void LegacyAP::SetSSID(const std::wstring& ssid) {
    Locked lock;
    ssid_ = ssid;
    G().legacySsid = ssid.substr(0, ssid.find(L'\0'));
}

std::wstring LegacyAP::GetSSID() const {
    return ssid_;
}

void LegacyAP::SetPassphrase(const std::wstring& passphrase) {
    Locked lock;
    G().credential.Password(passphrase);
    passphrase_ = passphrase;
}

const std::wstring LegacyAP::GetPassphrase() {
    return passphrase_;
}

void LegacyAP::NotifyObserversStatus(LegacyAPAdvertisemenStatus status) {
    // Copied first: an observer may unregister itself from inside its call.
    auto observers = observers_;
    for (auto* observer : observers)
        if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
            observer->OnLegacyAPAdvertiserStatusChanged(status);
}

void LegacyAP::NotifyObserversConnection(LegacyAPDeviceConnectionStatus status) {
    auto observers = observers_;
    for (auto* observer : observers)
        if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
            observer->OnLegacyAPConnectionStatusChanged(status, LegacyAPDeviceInformation{});
}

void LegacyAP::OnPublisherStatus(int status) {
    switch (status) {
    case 1:
        ready_ = true;
        aborted_ = false;
        break;
    case 2:
        ready_ = false;
        break;
    case 3:
        ready_ = false;
        aborted_ = true;
        break;
    default:
        return;
    }
    if (StatusSemaphore* semaphore = semaphore_)
        semaphore->Release();
}

int LegacyAP::Start(EGoPurpose purpose) {
    const wchar_t* function = L"VivuzudUve::LegacyAP::Start";
    Locked lock;
    Log(LOG_LEVEL_PROGRESS, L"LegacyAP start", function);
    ++startGeneration_;
    if (G().publisherPtr) {
        auto status = G().publisherPtr->Status();
        Log(LOG_LEVEL_PROGRESS,
            L"LegacyAP go already created and Status:" + StatusText(static_cast<int>(status)), function);
        if (status == wfd::WiFiDirectAdvertisementPublisherStatus::Started && JudgeIndex(purpose) == 0)
            return 0;
        ClearLegacyAPFlag();
        Stop(true, false, true, 0, 60000, EGoPurposeInternal);
        // The discarded publisher is the one about to start again: its teardown runs here, before the
        // restart, rather than on a thread that could stop the new start.
        ++startGeneration_;
        if (G().publisherPtr &&
            (G().publisherPtr->Status() == wfd::WiFiDirectAdvertisementPublisherStatus::Started || ready_))
            DealStopDelay(60000);
        StopListener();
        StopPublisher();
        ready_ = false;
        Log(LOG_LEVEL_PROGRESS, L"LegacyAP go already created but do not use it and stop it", function);
    }
    uint64_t now = GetTickCount64();
    if (lastStartTime_ != 0 && now - lastStartTime_ < START_SPACING_MS) {
        uint64_t remaining = START_SPACING_MS - (now - lastStartTime_);
        Log(LOG_LEVEL_PROGRESS, L"Start LegacyAP advertise need delay:" + std::to_wstring(remaining),
            function);
        Sleep(static_cast<DWORD>(remaining));
    }
    try {
        if (!G().publisherPtr) {
            G().publisherPtr = &G().publisher;
            G().publisherToken = G().publisher.StatusChanged(NotifyLegacyAPAdvertiseStateChanged);
        }
        Log(LOG_LEVEL_PROGRESS,
            L"LegacyAP Status:" + StatusText(static_cast<int>(G().publisherPtr->Status())), function);
        auto advertisement = G().publisherPtr->Advertisement();
        advertisement.IsAutonomousGroupOwnerEnabled(true);
        auto legacy = advertisement.LegacySettings();
        legacy.IsEnabled(true);
        legacy.Ssid(G().legacySsid);
        legacy.Passphrase(G().credential);
    } catch (...) {
        Log(LOG_LEVEL_ERROR, L"LegacyAP configure crash", function);
        return -1;
    }
    return StartSecondStage(purpose);
}

int LegacyAP::StartSecondStage(EGoPurpose& purpose) {
    const wchar_t* function = L"VivuzudUve::LegacyAP::StartSecondStage";
    StatusSemaphore* semaphore = semaphore_;
    if (semaphore)
        semaphore->Wait(0);
    ready_ = false;
    aborted_ = false;
    Log(LOG_LEVEL_PROGRESS, L"StartSecondStage start", function);
    if (!G().publisherPtr) {
        Log(LOG_LEVEL_ERROR, L"g_publisherPtr is nullptr", function);
        return -1;
    }
    // A hosted network without a name or passphrase cannot be joined; it is never started.
    if (G().legacySsid.empty() || G().credential.Password().empty()) {
        Log(LOG_LEVEL_ERROR, L"LegacyAP start() refused: empty SSID or passphrase", function);
        return -1;
    }
    try {
        G().publisherPtr->Start();
    } catch (...) {
        Log(LOG_LEVEL_ERROR, L"LegacyAP start() crash", function);
        return -1;
    }
    Log(LOG_LEVEL_PROGRESS, L"LegacyAP start() end", function);
    bool signalled = semaphore && semaphore->Wait(START_WAIT_MS);
    if (signalled && ready_) {
        lastStartTime_ = GetTickCount64();
        purpose_[purpose == EGoPurposeSoftAP ? 1 : 0] = true;
        ConnectStatistics(true);
        Log(LOG_LEVEL_PROGRESS, L"StartSecondStage end", function);
        return 0;
    }
    lastStartTime_ = GetTickCount64();
    ConnectStatistics(false);
    Log(LOG_LEVEL_ERROR,
        L"Starting soft AP failed, started:" + std::to_wstring(ready_ ? 1 : 0) + L", aborted:" +
            std::to_wstring(aborted_ ? 1 : 0),
        function);
    Log(LOG_LEVEL_PROGRESS, L"LegacyAP stop() start", function);
    Stop(true, false, true, 500, 500, EGoPurposeInternal);
    Log(LOG_LEVEL_PROGRESS, L"LegacyAP StopPublisher() start", function);
    StopPublisher();
    if (consecutiveFailures_ > 1) {
        ++failureRuns_;
        ++runsSinceSuccess_;
        consecutiveFailures_ = 0;
    }
    return -1;
}

void LegacyAP::ConnectStatistics(bool success) {
    if (success) {
        consecutiveFailures_ = 0;
        runsSinceSuccess_ = 0;
        ++successes_;
        ++attempts_;
    } else {
        ++consecutiveFailures_;
        ++failures_;
        ++attempts_;
    }
}

int LegacyAP::Stop(bool stopPublisher, bool notify, bool, unsigned int, unsigned int delayMs,
                   EGoPurpose purpose) {
    const wchar_t* function = L"VivuzudUve::LegacyAP::Stop";
    Locked lock;
    int mine = purpose == EGoPurposeSoftAP ? 1 : 0;
    purpose_[mine] = false;
    if (purpose_[1 - mine]) {
        if (notify)
            NotifyObserversStatus(Stopped);
        return 0;
    }
    if (G().publisherPtr && stopPublisher) {
        Log(LOG_LEVEL_PROGRESS,
            L"LegacyAP Status:" + StatusText(static_cast<int>(G().publisherPtr->Status())) + L", start:" +
                std::to_wstring(ready_ ? 1 : 0),
            function);
        uint64_t generation = startGeneration_;
        std::thread([this, delayMs, generation] { Teardown(delayMs, generation); }).detach();
    }
    StopSecondStage(stopPublisher, notify);
    return 0;
}

void LegacyAP::Teardown(unsigned int delayMs, uint64_t generation) {
    const wchar_t* function = L"VivuzudUve::LegacyAP::Teardown";
    StatusSemaphore* semaphore = nullptr;
    uint64_t seen = 0;
    bool stopped = false;
    {
        // The status is read, and the publisher stopped, only while no newer start owns it.
        Locked lock;
        if (generation != startGeneration_)
            return;
        bool running = G().publisherPtr &&
                       G().publisherPtr->Status() == wfd::WiFiDirectAdvertisementPublisherStatus::Started;
        if (running || ready_) {
            try {
                semaphore = semaphore_;
                if (semaphore) {
                    semaphore->Wait(0);
                    seen = semaphore->Releases();
                }
                Log(LOG_LEVEL_PROGRESS, L"DealStopDelay  stop() start", L"VivuzudUve::LegacyAP::Teardown");
                if (G().publisherPtr)
                    G().publisherPtr->Stop();
                Log(LOG_LEVEL_PROGRESS, L"DealStopDelay  stop() end", L"VivuzudUve::LegacyAP::Teardown");
                stopped = true;
            } catch (...) {
                Log(LOG_LEVEL_ERROR, L"%s 1.1  catch Exception...", L"VivuzudUve::LegacyAP::Teardown");
            }
        }
    }
    if (stopped) {
        if (!semaphore || !semaphore->WaitPast(seen, std::min(delayMs, STOP_WAIT_CAP_MS)))
            Log(LOG_LEVEL_ERROR,
                L"WaitForSingleObject timeout,LegacyAPStatus:" +
                    StatusText(static_cast<int>(GetLegacyAPStatus())),
                L"VivuzudUve::LegacyAP::Teardown");
        Log(LOG_LEVEL_PROGRESS, L"after DealStopDelay().", function);
    }
    Locked lock;
    if (generation != startGeneration_)
        return;
    StopListener();
    StopPublisher();
    ready_ = false;
}

void LegacyAP::StopSecondStage(bool stopPublisher, bool notify) {
    if (notify)
        NotifyObserversStatus(Stopped);
    if (stopPublisher)
        Log(LOG_LEVEL_PROGRESS, L"%s 8 Remove firewall rules: destroy GO",
            L"VivuzudUve::LegacyAP::StopSecondStage");
}

void LegacyAP::DealStopDelay(unsigned int delayMs) {
    const wchar_t* function = L"VivuzudUve::LegacyAP::DealStopDelay";
    try {
        StatusSemaphore* semaphore = semaphore_;
        if (semaphore)
            semaphore->Wait(0);
        Log(LOG_LEVEL_PROGRESS, L"DealStopDelay  stop() start", function);
        if (G().publisherPtr)
            G().publisherPtr->Stop();
        Log(LOG_LEVEL_PROGRESS, L"DealStopDelay  stop() end", function);
        if (!semaphore || !semaphore->Wait(std::min(delayMs, STOP_WAIT_CAP_MS)))
            Log(LOG_LEVEL_ERROR,
                L"WaitForSingleObject timeout,LegacyAPStatus:" +
                    StatusText(static_cast<int>(GetLegacyAPStatus())),
                function);
    } catch (...) {
        Log(LOG_LEVEL_ERROR, L"%s 1.1  catch Exception...", function);
    }
}

LegacyAPAdvertisemenStatus LegacyAP::GetLegacyAPStatus() {
    Locked lock;
    if (!G().publisherPtr)
        return Stopped;
    return static_cast<LegacyAPAdvertisemenStatus>(G().publisherPtr->Status());
}

bool LegacyAP::IsLegacyAPReady() {
    return ready_;
}
bool LegacyAP::IsLegacyAPNeed() {
    return purpose_[0] || purpose_[1];
}
void LegacyAP::ClearLegacyAPFlag() {
    purpose_[0] = purpose_[1] = false;
}

int LegacyAP::JudgeIndex(EGoPurpose purpose) {
    const wchar_t* function = L"VivuzudUve::LegacyAP::JudgeIndex";
    unsigned char mac[6] = {};
    uint32_t index = CommonAPI::GetSoftapAdapterIndex(mac);
    if (index == 0)
        return 1;
    Log(LOG_LEVEL_PROGRESS, L"soft AP adapter index:" + std::to_wstring(index), function);
    purpose_[purpose == EGoPurposeSoftAP ? 1 : 0] = true;
    NotifyObserversStatus(Started);
    return 0;
}

int LegacyAP::StartListener() {
    const wchar_t* function = L"VivuzudUve::LegacyAP::StartListener";
    Log(LOG_LEVEL_PROGRESS, L"StartListener start", function);
    {
        Locked lock;
        if (!G().listenerPtr) {
            G().listenerPtr = &G().listener;
            Log(LOG_LEVEL_PROGRESS, L"StartListener ConnectionRequested", function);
            G().listenerToken = G().listener.ConnectionRequested(NotifyLegacyAPConnectionRequested);
        }
    }
    Log(LOG_LEVEL_PROGRESS, L"StartListener end", function);
    return 0;
}

void LegacyAP::StopListener() {
    const wchar_t* function = L"VivuzudUve::LegacyAP::StopListener";
    Log(LOG_LEVEL_PROGRESS, L"StopListener start", function);
    {
        Locked lock;
        if (G().listenerPtr) {
            G().listenerPtr->ConnectionRequested(G().listenerToken);
            G().listenerPtr = nullptr;
        }
    }
    Log(LOG_LEVEL_PROGRESS, L"StopListener end", function);
}

void LegacyAP::StopPublisher() {
    const wchar_t* function = L"VivuzudUve::LegacyAP::StopPublisher";
    Log(LOG_LEVEL_PROGRESS, L"StopPublisher start", function);
    {
        Locked lock;
        if (G().publisherPtr) {
            G().publisherPtr->StatusChanged(G().publisherToken);
            G().publisherPtr = nullptr;
        }
    }
    Log(LOG_LEVEL_PROGRESS, L"StopPublisher end", function);
}

void LegacyAP::Release() {
    const wchar_t* function = L"VivuzudUve::LegacyAP::Release";
    Log(LOG_LEVEL_PROGRESS, L"%s start", function);
    {
        Locked lock;
        StatusSemaphore* semaphore = semaphore_;
        semaphore_ = nullptr;
        // Handlers on platform threads may hold the old pointer for a moment; it is left to the process.
        (void)semaphore;
        ClearLegacyAPFlag();
    }
    Stop(true, false, false, 0, 60000, EGoPurposeInternal);
    Log(LOG_LEVEL_PROGRESS, L"%s end", function);
}

} // namespace VivuzudUve
