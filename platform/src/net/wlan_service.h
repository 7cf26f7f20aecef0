// The process's side of the WLAN service, shared by the Native Wi-Fi API functions: the client
// handles and their notification registrations, the notification thread that runs connection
// attempts, delivers notifications and watches the link for drops, and the machine's interface and
// connection as the air shows them.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/air_internal.h"
#include "net/wlan_profiles.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "wlanapi.h"
#include "platform/locking.h"

namespace platform::wlan::detail {

using platform::air::Link;

struct Registration {
    DWORD sources = 0;
    WLAN_NOTIFICATION_CALLBACK callback = nullptr;
    PVOID context = nullptr;
};

struct Notification {
    DWORD source;
    DWORD code;
    std::vector<unsigned char> data;
};

// What this process last saw of a machine's link, so a drop is told once. A test process looks at
// several machines in turn; only the one the link was seen on can drop it.
struct Believed {
    std::string ssid;
    std::wstring profile;
    std::string machine;
};

// A link seen now, on the current machine.
inline Believed SeenNow(const std::string& ssid, const std::wstring& profile) {
    return {ssid, profile, platform::air::detail::MachineKey()};
}

// The process's side of the WLAN service.
class Service {
  public:
    // The service's tables outlive every thread of the process, as the real service, a process of its
    // own, does: a thread still asking it while the process ends (a rejoin under way) finds them whole.
    // Only its notification thread is stopped as the process ends, after the callback it runs.
    static Service& Instance() {
        static Service* service = [] {
            auto* made = new Service();
            std::atexit([] { Instance().StopNotifications(); });
            return made;
        }();
        return *service;
    }

    HANDLE Open() {
        locking::MutexLock lock(mutex_);
        HANDLE h = reinterpret_cast<HANDLE>(next_);
        next_ += 8;
        clients_[h] = std::nullopt;
        return h;
    }

    bool IsOpen(HANDLE h) {
        locking::MutexLock lock(mutex_);
        return clients_.count(h) != 0;
    }

    bool Close(HANDLE h) {
        locking::MutexLock lock(mutex_);
        if (!clients_.erase(h))
            return false;
        WaitNotDispatching(lock, h);
        return true;
    }

    DWORD Register(HANDLE h, DWORD sources, WLAN_NOTIFICATION_CALLBACK callback, PVOID context,
                   DWORD* previous) {
        locking::MutexLock lock(mutex_);
        auto it = clients_.find(h);
        if (it == clients_.end())
            return ERROR_INVALID_HANDLE;
        if (previous)
            *previous = it->second ? it->second->sources : 0;
        if (sources == WLAN_NOTIFICATION_SOURCE_NONE) {
            it->second.reset();
            WaitNotDispatching(lock, h);
            return ERROR_SUCCESS;
        }
        if (!callback)
            return ERROR_INVALID_PARAMETER;
        // Nobody heard what happened to the link while nobody listened, and nobody will.
        if (!AnyRegistration())
            believed_ = CurrentBelief();
        it->second = Registration{sources, callback, context};
        if (!worker_.joinable() && !stop_)
            worker_ = std::thread([this] { Run(); }); // the first registration took the link above
        return ERROR_SUCCESS;
    }

    // Work for the notification thread, in order.
    void Post(std::function<void()> job) {
        locking::MutexLock lock(mutex_);
        jobs_.push_back(std::move(job));
        if (!worker_.joinable() && !stop_) {
            believed_ = CurrentBelief();
            worker_ = std::thread([this] { Run(); });
        }
        wake_.notify_all();
    }

    // On the notification thread: every registration whose mask takes the source hears it.
    void Deliver(const Notification& n, const GUID& interfaceGuid) {
        std::vector<std::pair<HANDLE, Registration>> targets;
        {
            locking::MutexLock lock(mutex_);
            for (auto& [h, r] : clients_)
                if (r && (r->sources & n.source))
                    targets.emplace_back(h, *r);
        }
        for (auto& [h, r] : targets) {
            {
                locking::MutexLock lock(mutex_);
                auto it = clients_.find(h);
                if (it == clients_.end() || !it->second)
                    continue; // withdrawn meanwhile
                dispatching_ = h;
            }
            std::vector<unsigned char> copy = n.data;
            WLAN_NOTIFICATION_DATA data{};
            data.NotificationSource = n.source;
            data.NotificationCode = n.code;
            data.InterfaceGuid = interfaceGuid;
            data.dwDataSize = static_cast<DWORD>(copy.size());
            data.pData = copy.empty() ? nullptr : copy.data();
            r.callback(&data, r.context);
            locking::MutexLock lock(mutex_);
            dispatching_ = nullptr;
            dispatched_.notify_all();
        }
    }

    void SetBelief(const Believed& belief) {
        locking::MutexLock lock(mutex_);
        believed_ = belief;
    }

    void StopNotifications() {
        std::thread worker;
        {
            locking::MutexLock lock(mutex_);
            stop_ = true;
            wake_.notify_all();
            worker = std::move(worker_);
        }
        if (worker.joinable())
            worker.join();
    }

  private:
    Service() = default;

    static Believed CurrentBelief();

    void WaitNotDispatching(locking::MutexLock& lock, HANDLE h) {
        if (std::this_thread::get_id() == worker_.get_id())
            return; // a callback withdrawing its own registration
        lock.Wait(dispatched_, [&] { return dispatching_ != h; });
    }

    bool AnyRegistration() REQUIRES(mutex_) {
        for (auto& [h, r] : clients_)
            if (r)
                return true;
        return false;
    }

    void Run();

    locking::Mutex mutex_;
    std::condition_variable wake_, dispatched_;
    std::map<HANDLE, std::optional<Registration>> clients_ GUARDED_BY(mutex_);
    uintptr_t next_ GUARDED_BY(mutex_) = 0x5A10;
    std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
    std::thread worker_;
    HANDLE dispatching_ = nullptr;
    Believed believed_;
    bool stop_ = false;
};

// The machine's WLAN interface: its Wi-Fi card while enabled.
struct Interface {
    GUID guid{};
    std::wstring description;
    bool supports5GHz = true;
};

// The record forms of a network's name and of a profile or interface name.
inline DOT11_SSID SsidOf(const std::string& bytes) {
    DOT11_SSID s{};
    s.uSSIDLength = static_cast<ULONG>(std::min<size_t>(bytes.size(), DOT11_SSID_MAX_LENGTH));
    std::memcpy(s.ucSSID, bytes.data(), s.uSSIDLength);
    return s;
}

inline void CopyName(WCHAR* dst, const std::wstring& src) {
    size_t n = std::min<size_t>(src.size(), WLAN_MAX_NAME_LENGTH - 1);
    std::wmemcpy(dst, src.data(), n);
    dst[n] = L'\0';
}

// The interface while the machine's Wi-Fi card is enabled.
std::optional<Interface> CurrentInterface();

// The current connection: the air's link with the profile that made it.
struct Connection {
    Link link;
    std::wstring profile;
};

std::optional<Connection> CurrentConnection();

// The three notifications of a link that ended, as Windows sends them.
void TellDisconnected(Service& s, const GUID& guid, const Believed& was);
// A connection attempt, on the notification thread.
void Attempt(const GUID& guid, const Profile& profile);

} // namespace platform::wlan::detail
