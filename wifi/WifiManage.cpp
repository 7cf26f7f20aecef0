// Radio control over the runtime's radio API: RadioDeviceMgr loads the radio list and picks the Wi-Fi
// radio; WifiManage reads and switches it and tells observers of its changes.
#include "WifiManage.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "WavecrestLog.h"
#include "platform/clock.h"
#include "synchapi.h"
#include "winrt/radios.h"

namespace VovedudIdeZezo {

using wavecrest_log::Log;
namespace radios = winrt::Windows::Devices::Radios;

namespace {

constexpr uint64_t LOAD_WAIT_MS = 3000;
constexpr int POLLS = 100;
constexpr DWORD POLL_MS = 200;

// The current Wi-Fi radio; every use takes its own copy, so a lookup may replace it meanwhile. The
// radio's handlers run on threads of their own and may still run while the process exits, so this
// state is never destroyed.
struct RadioSlots {
    std::mutex mutex;
    std::shared_ptr<radios::Radio> found; // the one found last
    std::shared_ptr<radios::Radio> used;  // what WifiManage uses; cleared after a failed lookup
    // The state-change subscription lasts as long as the radio object it was made on.
    std::mutex subscriptionMutex;
    std::shared_ptr<radios::Radio> subscribed;
    winrt::event_token token;
};

RadioSlots& Slots() {
    static RadioSlots* slots = new RadioSlots;
    return *slots;
}

std::shared_ptr<radios::Radio> UsedRadio() {
    std::lock_guard lock(Slots().mutex);
    return Slots().used;
}

// An auto-reset event on the platform clock.
class Event {
  public:
    void Set() {
        std::lock_guard lock(mutex_);
        set_ = true;
        cv_.notify_all();
    }
    void Reset() {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    bool Wait(uint64_t simulatedMs) {
        std::unique_lock lock(mutex_);
        if (!platform::clock::WaitFor(cv_, lock, std::chrono::milliseconds(simulatedMs),
                                      [&] { return set_; }))
            return false;
        set_ = false;
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

class RadioDeviceMgr {
  public:
    static RadioDeviceMgr& GetInstance() {
        static RadioDeviceMgr* manager = new RadioDeviceMgr; // completions may arrive at exit
        return *manager;
    }

    bool FindRadio() {
        const wchar_t* function = L"RadioDeviceMgr::FindRadio";
        std::lock_guard lock(mutex_);
        try {
            if (radios_.empty())
                Log(LOG_LEVEL_ERROR, L"radios == NULL", function);
            else
                Log(LOG_LEVEL_PROGRESS, L"radios is not NULL", function);
            if (!(loadState_ == 2 && radios_.size() >= 2))
                LoadRadios();
            if (radios_.empty()) {
                Log(LOG_LEVEL_ERROR, L"after LoadRadios, radios == NULL", function);
                Log(LOG_LEVEL_PROGRESS, L"radio is not set value", function);
                return false;
            }
            for (auto& radio : radios_)
                if (radio.Kind() == radios::RadioKind::WiFi) {
                    {
                        std::lock_guard radioLock(Slots().mutex);
                        Slots().found = std::make_shared<radios::Radio>(radio);
                    }
                    loadState_ = 2;
                    Log(LOG_LEVEL_ERROR, L"radio is set value", function);
                    return true;
                }
            Log(LOG_LEVEL_PROGRESS, L"radio is not set value", function);
            return false;
        } catch (...) {
            loadState_ = 0;
            alive_ = true;
            Log(LOG_LEVEL_ERROR, L"FindRadio In Catch", function);
            Log(LOG_LEVEL_PROGRESS, L"radio is not set value", function);
            return false;
        }
    }

    void ResetLoad() {
        std::lock_guard lock(mutex_);
        loadState_ = 0;
        alive_ = true;
    }

  private:
    RadioDeviceMgr() { Log(LOG_LEVEL_PROGRESS, L"radios == NULL", L"RadioDeviceMgr::RadioDeviceMgr"); }

    void LoadRadios() {
        std::lock_guard lock(mutex_);
        if (!alive_)
            return;
        if (loadState_ == 2 && radios_.size() > 1)
            return;
        loadState_ = 1;
        auto operation = radios::Radio::GetRadiosAsync();
        // Each load has its own event: a late completion of an abandoned load signals only its own.
        auto done = std::make_shared<Event>();
        auto result = std::make_shared<std::optional<std::vector<radios::Radio>>>();
        auto failed = std::make_shared<bool>(false);
        operation.Completed([done, result, failed](const radios::Radio::RadiosOperation& op,
                                                   winrt::Windows::Foundation::AsyncStatus status) {
            if (status == winrt::Windows::Foundation::AsyncStatus::Completed) {
                try {
                    *result = op.GetResults();
                } catch (...) {
                    Log(LOG_LEVEL_ERROR, L"LoadRadios In Catch", L"RadioDeviceMgr::LoadRadios");
                    return; // the waiter runs into its time-out
                }
            } else {
                if (status == winrt::Windows::Foundation::AsyncStatus::Error)
                    Log(LOG_LEVEL_PROGRESS, L"get status error", L"RadioDeviceMgr::LoadRadios");
                *failed = true;
            }
            done->Set();
        });
        if (!done->Wait(LOAD_WAIT_MS)) {
            loadState_ = 3;
            Log(LOG_LEVEL_ERROR, L"wait for result failed,errCode:258", L"RadioDeviceMgr::LoadRadios");
            return;
        }
        if (*failed || !result->has_value()) {
            loadState_ = 3;
            return;
        }
        radios_ = std::move(**result);
        loadState_ = 2;
    }

    std::vector<radios::Radio> radios_;
    int32_t loadState_ = 0;
    std::recursive_mutex mutex_;
    bool alive_ = true;
};

class Locked {
  public:
    explicit Locked(VivuzudUve::CCriticalSection& lock) : lock_(lock) { lock_.Lock(); }
    ~Locked() { lock_.Unlock(); }

  private:
    VivuzudUve::CCriticalSection& lock_;
};

WifiState ReadState(const std::shared_ptr<radios::Radio>& radio) {
    if (!radio)
        return Unknown;
    try {
        return static_cast<WifiState>(radio->State());
    } catch (...) {
        return Unknown;
    }
}

} // namespace

std::atomic<WifiManage*> WifiManage::wifiManage{nullptr};

WifiManage::WifiManage() {
    Locked lock(lock_);
    if (SetWifiRadio(0) == 0)
        Log(LOG_LEVEL_ERROR, L"SetWifiRadio is false", L"VovedudIdeZezo::WifiManage::WifiManage");
}

WifiManage::~WifiManage() {
    std::lock_guard lock(Slots().mutex);
    Slots().used.reset();
}

WifiManage* WifiManage::GetInstance() {
    static WifiManage* instance = new WifiManage; // the radio's handler may run at exit
    wifiManage.store(instance);
    return instance;
}

int32_t WifiManage::SetWifiRadio(int32_t) {
    if (!RadioDeviceMgr::GetInstance().FindRadio()) {
        Log(LOG_LEVEL_ERROR, L"failed to get wifi radio", L"VovedudIdeZezo::WifiManage::SetWifiRadio");
        std::lock_guard lock(Slots().mutex);
        Slots().used.reset();
        return 0;
    }
    RadioSlots& slots = Slots();
    std::shared_ptr<radios::Radio> radio;
    {
        std::lock_guard lock(slots.mutex);
        slots.used = slots.found;
        radio = slots.found;
    }
    // A lookup makes a new radio object; the subscription moves to it.
    std::lock_guard subscriptionLock(slots.subscriptionMutex);
    if (slots.subscribed)
        slots.subscribed->StateChanged(slots.token);
    slots.subscribed = radio;
    slots.token = radio->StateChanged([](const radios::Radio& sender, const void*) {
        WifiState state = Unknown;
        try {
            state = static_cast<WifiState>(sender.State());
        } catch (...) {
        }
        if (WifiManage* manage = WifiManage::wifiManage.load())
            manage->NotifyWifiStateChanged(state);
    });
    return 1;
}

void WifiManage::Reset() {
    RadioDeviceMgr::GetInstance().ResetLoad();
    SetWifiRadio(0);
}

EnableWifiResult WifiManage::EnableWifi(int32_t on) {
    const wchar_t* function = L"VovedudIdeZezo::WifiManage::EnableWifi";
    Locked lock(lock_);
    try {
        if (!UsedRadio()) {
            Log(LOG_LEVEL_PROGRESS, L"wifi == nullptr", function);
            RadioDeviceMgr::GetInstance().ResetLoad();
            if (SetWifiRadio(0) == 0) {
                Log(LOG_LEVEL_ERROR, L"SetWifiRadio is false", function);
                return Failed;
            }
        }
        WifiState state = static_cast<WifiState>(UsedRadio()->State());
        auto poll = [&](WifiState wanted) {
            for (int i = 0; i < POLLS; ++i) {
                Sleep(POLL_MS);
                if (ReadState(UsedRadio()) == wanted)
                    break;
            }
        };
        if (state == Off && on == 1) {
            UsedRadio()->SetStateAsync(radios::RadioState::On);
            poll(On);
            if (ReadState(UsedRadio()) != On)
                UpdateAndEnableWifiOn();
            return Done;
        }
        if (state == Off)
            return NothingToDo;
        if (state == On && on == 1)
            return NothingToDo;
        if (state == On) {
            UsedRadio()->SetStateAsync(radios::RadioState::Off);
            poll(Off);
            return Done;
        }
        return state == Disabled ? RadioDisabled : Failed;
    } catch (...) {
        return Failed;
    }
}

WifiState WifiManage::GetWifiState() {
    {
        Locked lock(lock_);
        if (!UsedRadio() && SetWifiRadio(0) == 0) {
            Log(LOG_LEVEL_ERROR, L"GetWifiState is Unknown ", L"VovedudIdeZezo::WifiManage::GetWifiState");
            return Unknown;
        }
    }
    return ReadState(UsedRadio());
}

void WifiManage::UpdateAndEnableWifiOn() {
    const wchar_t* function = L"VovedudIdeZezo::WifiManage::UpdateAndEnableWifiOn";
    Locked lock(lock_);
    RadioDeviceMgr::GetInstance().ResetLoad();
    if (SetWifiRadio(0) == 0) {
        Log(LOG_LEVEL_ERROR, L"SetWifiRadio is false", function);
        return;
    }
    auto radio = UsedRadio();
    if (!radio) {
        Log(LOG_LEVEL_PROGRESS, L"wifi == nullptr", function);
        return;
    }
    if (ReadState(radio) != On) {
        Log(LOG_LEVEL_PROGRESS, L"notify ui failed", function);
        try {
            radio->SetStateAsync(radios::RadioState::On);
        } catch (...) {
        }
    }
}

void WifiManage::NotifyWifiStateChanged(WifiState state) {
    Reset();
    std::list<IWifiStateChangeNotification*> observers;
    {
        Locked lock(lock_);
        observers = observers_;
    }
    for (auto* observer : observers)
        observer->OnWifiStateChanged(state);
}

int32_t WifiManage::RegistWifiStateChangeCallback(IWifiStateChangeNotification* observer) {
    if (!observer)
        return 0;
    Locked lock(lock_);
    observers_.push_back(observer);
    return 1;
}

int32_t WifiManage::UnRegistWifiStateChangeCallback(IWifiStateChangeNotification* observer) {
    if (!observer)
        return 0;
    Locked lock(lock_);
    auto it = std::find(observers_.begin(), observers_.end(), observer);
    if (it != observers_.end())
        observers_.erase(it);
    return 1;
}

} // namespace VovedudIdeZezo
