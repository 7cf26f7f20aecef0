// Windows Runtime Wi-Fi Direct on the air: the legacy-AP publisher, the connection listener and the
// Wi-Fi Direct device. State: per publisher its settings, status and subscribers; per process the
// listeners, the devices handed out and the test script of publisher starts. A watcher thread per
// running publisher follows the stations of its network, raising ConnectionRequested for each new
// one and ConnectionStatusChanged on the devices of stations that left.
#include "winrt/wifidirect.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/air.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/wifi_vendor.h"
#include "winerror.h"
#include "platform/locking.h"

namespace winrt {
namespace Windows::Devices::WiFiDirect {

using Windows::Foundation::AsyncStatus;

struct PublisherState {
    locking::Mutex mutex;
    bool autonomous GUARDED_BY(mutex) = false;
    bool legacyEnabled GUARDED_BY(mutex) = false;
    hstring ssid GUARDED_BY(mutex);
    Windows::Security::Credentials::PasswordCredential credential GUARDED_BY(mutex);
    WiFiDirectAdvertisementPublisherStatus
        status GUARDED_BY(mutex) = WiFiDirectAdvertisementPublisherStatus::Created;
    std::string published GUARDED_BY(mutex); // the SSID on the air while started
    uint64_t generation GUARDED_BY(mutex) = 0;
    int64_t nextToken GUARDED_BY(mutex) = 1;
    std::map<int64_t, PublisherStatusHandler> handlers GUARDED_BY(mutex);
    std::weak_ptr<PublisherState> self;
};

struct ListenerState {
    locking::Mutex mutex;
    int64_t nextToken GUARDED_BY(mutex) = 1;
    std::map<int64_t, ConnectionRequestedHandler> handlers GUARDED_BY(mutex);
};

struct DeviceState {
    locking::Mutex mutex;
    std::string machine;
    WiFiDirectConnectionStatus status GUARDED_BY(mutex) = WiFiDirectConnectionStatus::Connected;
    int64_t nextToken GUARDED_BY(mutex) = 1;
    std::map<int64_t, ConnectionStatusHandler> handlers GUARDED_BY(mutex);
};

namespace {

struct Process {
    locking::Mutex mutex;
    platform::wifidirect::StartScript script GUARDED_BY(mutex);
    int band GUARDED_BY(mutex) = 2;
    int channel GUARDED_BY(mutex) = 0;
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    bool raiseStopped GUARDED_BY(mutex) = true;
    std::vector<std::weak_ptr<ListenerState>> listeners GUARDED_BY(mutex);
    std::map<std::string, std::shared_ptr<DeviceState>> devices GUARDED_BY(mutex); // by station machine
};

Process& Proc() {
    static Process* process = new Process; // outlives the detached platform threads
    return *process;
}

// The threads the runtime starts on its own (a start completing, a status raised, a watcher, a device
// lookup), counted so that a test can let them all end before the next one starts.
struct Threads {
    locking::Mutex mutex;
    std::condition_variable ended;
    int running GUARDED_BY(mutex) = 0;
};

Threads& Running() {
    static Threads* threads = new Threads;
    return *threads;
}

void Detach(std::function<void()> work) {
    {
        locking::MutexLock lock(Running().mutex);
        ++Running().running;
    }
    std::thread([work = std::move(work)] {
        work();
        locking::MutexLock lock(Running().mutex);
        --Running().running;
        Running().ended.notify_all();
    }).detach();
}

constexpr uint64_t WATCH_INTERVAL_MS = 200;
const std::wstring DEVICE_PREFIX = L"WiFiDirect#";

void Raise(const std::shared_ptr<PublisherState>& state, WiFiDirectAdvertisementPublisherStatus status,
           WiFiDirectError error) {
    std::vector<PublisherStatusHandler> handlers;
    {
        locking::MutexLock lock(state->mutex);
        for (auto& [token, handler] : state->handlers)
            handlers.push_back(handler);
    }
    WiFiDirectAdvertisementPublisher sender(state);
    WiFiDirectAdvertisementPublisherStatusChangedEventArgs args(status, error);
    for (auto& handler : handlers) {
        try {
            handler(sender, args);
        } catch (...) {
            // The runtime turns a handler's failure into an error code for itself.
        }
    }
}

void RaiseDevice(const std::shared_ptr<DeviceState>& device) {
    std::vector<ConnectionStatusHandler> handlers;
    {
        locking::MutexLock lock(device->mutex);
        for (auto& [token, handler] : device->handlers)
            handlers.push_back(handler);
    }
    WiFiDirectDevice sender(device);
    for (auto& handler : handlers) {
        try {
            handler(sender, nullptr);
        } catch (...) {
        }
    }
}

void RaiseRequest(const std::string& machine) {
    std::vector<ConnectionRequestedHandler> handlers;
    {
        locking::MutexLock lock(Proc().mutex);
        for (auto& weak : Proc().listeners)
            if (auto listener = weak.lock()) {
                locking::MutexLock inner(listener->mutex);
                for (auto& [token, handler] : listener->handlers)
                    handlers.push_back(handler);
            }
    }
    WiFiDirectConnectionListener sender;
    WiFiDirectConnectionRequestedEventArgs args(DEVICE_PREFIX + platform::Utf8ToWide(machine));
    for (auto& handler : handlers) {
        try {
            handler(sender, args);
        } catch (...) {
        }
    }
}

// Follows the stations of the publisher's network while that start lasts.
void Watch(std::shared_ptr<PublisherState> state, uint64_t generation, std::string ssid) {
    std::set<std::string> known;
    for (;;) {
        {
            locking::MutexLock lock(state->mutex);
            if (state->generation != generation ||
                state->status != WiFiDirectAdvertisementPublisherStatus::Started)
                break;
        }
        std::set<std::string> now;
        for (auto& station : platform::air::Stations(ssid))
            now.insert(station.machine);
        for (auto& machine : now)
            if (!known.count(machine)) {
                {
                    locking::MutexLock lock(Proc().mutex);
                    auto& device = Proc().devices[machine];
                    if (!device)
                        device = std::make_shared<DeviceState>();
                    device->machine = machine;
                    locking::MutexLock inner(device->mutex);
                    device->status = WiFiDirectConnectionStatus::Connected;
                }
                RaiseRequest(machine);
            }
        for (auto& machine : known)
            if (!now.count(machine)) {
                std::shared_ptr<DeviceState> device;
                {
                    locking::MutexLock lock(Proc().mutex);
                    auto it = Proc().devices.find(machine);
                    if (it != Proc().devices.end())
                        device = it->second;
                }
                if (device) {
                    {
                        locking::MutexLock lock(device->mutex);
                        device->status = WiFiDirectConnectionStatus::Disconnected;
                    }
                    RaiseDevice(device);
                }
            }
        known = now;
        platform::clock::SleepMs(WATCH_INTERVAL_MS);
    }
}

} // namespace

bool WiFiDirectLegacySettings::IsEnabled() const {
    locking::MutexLock lock(state_->mutex);
    return state_->legacyEnabled;
}
void WiFiDirectLegacySettings::IsEnabled(bool enabled) {
    locking::MutexLock lock(state_->mutex);
    state_->legacyEnabled = enabled;
}
hstring WiFiDirectLegacySettings::Ssid() const {
    locking::MutexLock lock(state_->mutex);
    return state_->ssid;
}
void WiFiDirectLegacySettings::Ssid(const hstring& ssid) {
    locking::MutexLock lock(state_->mutex);
    state_->ssid = ssid;
}
Windows::Security::Credentials::PasswordCredential WiFiDirectLegacySettings::Passphrase() const {
    locking::MutexLock lock(state_->mutex);
    return state_->credential;
}
void WiFiDirectLegacySettings::Passphrase(
    const Windows::Security::Credentials::PasswordCredential& credential) {
    locking::MutexLock lock(state_->mutex);
    state_->credential = credential;
}

bool WiFiDirectAdvertisement::IsAutonomousGroupOwnerEnabled() const {
    locking::MutexLock lock(state_->mutex);
    return state_->autonomous;
}
void WiFiDirectAdvertisement::IsAutonomousGroupOwnerEnabled(bool enabled) {
    locking::MutexLock lock(state_->mutex);
    state_->autonomous = enabled;
}

WiFiDirectAdvertisementPublisher::WiFiDirectAdvertisementPublisher()
    : state_(std::make_shared<PublisherState>()) {
    state_->self = state_;
}

WiFiDirectAdvertisementPublisherStatus WiFiDirectAdvertisementPublisher::Status() const {
    locking::MutexLock lock(state_->mutex);
    return state_->status;
}

void WiFiDirectAdvertisementPublisher::Start() {
    platform::air::NetworkSettings settings;
    uint64_t generation = 0;
    platform::wifidirect::StartScript script;
    {
        locking::MutexLock lock(Proc().mutex);
        script = Proc().script;
        settings.band = Proc().band;
        settings.channel = Proc().channel;
    }
    // The driver hosts on the channel the vendor library was told to prefer, when it is one it has.
    if (auto preferred = platform::wifi_vendor::LastPreferred(); preferred && !preferred->channels.empty()) {
        settings.band = preferred->band;
        settings.channel = preferred->channels.front();
    }
    {
        locking::MutexLock lock(state_->mutex);
        if (state_->legacyEnabled && state_->ssid.empty())
            throw hresult_error(static_cast<int32_t>(0x80070057)); // E_INVALIDARG
        settings.ssid = platform::WideToUtf8(state_->ssid);
        settings.passphrase = platform::WideToUtf8(state_->credential.Password());
        generation = ++state_->generation;
    }
    ++Proc().starts;
    auto state = state_;
    Detach([state, generation, settings, script] {
        platform::clock::SleepMs(script.delayMs);
        {
            locking::MutexLock lock(state->mutex);
            if (state->generation != generation)
                return; // stopped before the start completed
        }
        if (script.outcome == platform::wifidirect::StartOutcome::Never)
            return;
        WiFiDirectError error = script.error;
        bool started = false;
        if (script.outcome == platform::wifidirect::StartOutcome::Start) {
            int result = platform::air::Publish(settings);
            started = result == 0;
            if (!started)
                error = result == WSAEADDRINUSE || result == ERROR_ALREADY_EXISTS
                            ? WiFiDirectError::ResourceInUse
                            : WiFiDirectError::RadioNotAvailable;
        }
        {
            locking::MutexLock lock(state->mutex);
            if (state->generation != generation) {
                if (started)
                    platform::air::Withdraw(settings.ssid);
                return;
            }
            state->status = started ? WiFiDirectAdvertisementPublisherStatus::Started
                                    : WiFiDirectAdvertisementPublisherStatus::Aborted;
            if (started)
                state->published = settings.ssid;
        }
        Raise(state,
              started ? WiFiDirectAdvertisementPublisherStatus::Started
                      : WiFiDirectAdvertisementPublisherStatus::Aborted,
              started ? WiFiDirectError::Success : error);
        if (started)
            Watch(state, generation, settings.ssid);
    });
}

void WiFiDirectAdvertisementPublisher::Stop() {
    std::string published;
    {
        locking::MutexLock lock(state_->mutex);
        ++state_->generation;
        published.swap(state_->published);
        state_->status = WiFiDirectAdvertisementPublisherStatus::Stopped;
    }
    ++Proc().stops;
    if (!published.empty())
        platform::air::Withdraw(published);
    {
        locking::MutexLock lock(Proc().mutex);
        if (!Proc().raiseStopped)
            return;
    }
    auto state = state_;
    Detach(
        [state] { Raise(state, WiFiDirectAdvertisementPublisherStatus::Stopped, WiFiDirectError::Success); });
}

event_token WiFiDirectAdvertisementPublisher::StatusChanged(PublisherStatusHandler handler) {
    locking::MutexLock lock(state_->mutex);
    int64_t token = state_->nextToken++;
    state_->handlers[token] = std::move(handler);
    return {token};
}

void WiFiDirectAdvertisementPublisher::StatusChanged(event_token token) {
    locking::MutexLock lock(state_->mutex);
    state_->handlers.erase(token.value);
}

WiFiDirectConnectionListener::WiFiDirectConnectionListener() : state_(std::make_shared<ListenerState>()) {
    locking::MutexLock lock(Proc().mutex);
    auto& listeners = Proc().listeners;
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(), [](auto& w) { return w.expired(); }),
                    listeners.end());
    listeners.push_back(state_);
}

event_token WiFiDirectConnectionListener::ConnectionRequested(ConnectionRequestedHandler handler) {
    locking::MutexLock lock(state_->mutex);
    int64_t token = state_->nextToken++;
    state_->handlers[token] = std::move(handler);
    return {token};
}

void WiFiDirectConnectionListener::ConnectionRequested(event_token token) {
    locking::MutexLock lock(state_->mutex);
    state_->handlers.erase(token.value);
}

WiFiDirectConnectionStatus WiFiDirectDevice::ConnectionStatus() const {
    locking::MutexLock lock(state_->mutex);
    return state_->status;
}

event_token WiFiDirectDevice::ConnectionStatusChanged(ConnectionStatusHandler handler) {
    locking::MutexLock lock(state_->mutex);
    int64_t token = state_->nextToken++;
    state_->handlers[token] = std::move(handler);
    return {token};
}

void WiFiDirectDevice::ConnectionStatusChanged(event_token token) {
    locking::MutexLock lock(state_->mutex);
    state_->handlers.erase(token.value);
}

WiFiDirectDevice::FromIdOperation WiFiDirectDevice::FromIdAsync(const hstring& deviceId) {
    std::shared_ptr<DeviceState> device;
    if (deviceId.rfind(DEVICE_PREFIX, 0) == 0) {
        std::string machine = platform::WideToUtf8(deviceId.substr(DEVICE_PREFIX.size()));
        locking::MutexLock lock(Proc().mutex);
        auto it = Proc().devices.find(machine);
        if (it != Proc().devices.end())
            device = it->second;
    }
    return FromIdOperation(device);
}

void WiFiDirectDevice::FromIdOperation::Completed(CompletedHandler handler) const {
    FromIdOperation self = *this;
    Detach([self, handler] {
        try {
            handler(self, self.device_ ? AsyncStatus::Completed : AsyncStatus::Error);
        } catch (...) {
        }
    });
}

WiFiDirectDevice WiFiDirectDevice::FromIdOperation::GetResults() const {
    if (!device_)
        throw hresult_error(static_cast<int32_t>(0x80070490)); // element not found
    return WiFiDirectDevice(device_);
}

} // namespace Windows::Devices::WiFiDirect

namespace Windows::Security::Credentials {
PasswordCredential::PasswordCredential() : password_(std::make_shared<hstring>()) {}
hstring PasswordCredential::Password() const {
    return *password_;
}
void PasswordCredential::Password(const hstring& password) {
    *password_ = password;
}
} // namespace Windows::Security::Credentials

} // namespace winrt

namespace platform::wifidirect {

void SetStartScript(const StartScript& script) {
    locking::MutexLock lock(winrt::Windows::Devices::WiFiDirect::Proc().mutex);
    winrt::Windows::Devices::WiFiDirect::Proc().script = script;
}

void SetStoppedRaised(bool raised) {
    locking::MutexLock lock(winrt::Windows::Devices::WiFiDirect::Proc().mutex);
    winrt::Windows::Devices::WiFiDirect::Proc().raiseStopped = raised;
}

void SetChannel(int band, int channel) {
    locking::MutexLock lock(winrt::Windows::Devices::WiFiDirect::Proc().mutex);
    winrt::Windows::Devices::WiFiDirect::Proc().band = band;
    winrt::Windows::Devices::WiFiDirect::Proc().channel = channel;
}

int StartCalls() {
    return winrt::Windows::Devices::WiFiDirect::Proc().starts;
}
int StopCalls() {
    return winrt::Windows::Devices::WiFiDirect::Proc().stops;
}

bool WaitUntilIdle(std::chrono::milliseconds limit) {
    auto& threads = winrt::Windows::Devices::WiFiDirect::Running();
    locking::MutexLock lock(threads.mutex);
    return lock.WaitForWallClock(threads.ended, limit,
                                 [&]() REQUIRES(threads.mutex) { return threads.running == 0; });
}

} // namespace platform::wifidirect
