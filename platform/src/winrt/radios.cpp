// The Windows Runtime radio API. State: per process one Wi-Fi radio made from the current machine's
// facts on the first load (state, latency, subscribers), the load script and the request counter.
#include "winrt/radios.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/locking.h"

namespace winrt::Windows::Devices::Radios {

using Windows::Foundation::AsyncStatus;

struct RadioImpl {
    locking::Mutex mutex;
    RadioState state GUARDED_BY(mutex) = RadioState::On;
    uint64_t latencyMs GUARDED_BY(mutex) = 300;
    uint64_t generation GUARDED_BY(mutex) = 0;
    int64_t nextToken GUARDED_BY(mutex) = 1;
    std::map<int64_t, RadioStateHandler> handlers GUARDED_BY(mutex);
};

struct Radio::RadiosOperation::Impl {
    std::shared_ptr<RadioImpl> radio; // null: no Wi-Fi radio on this machine
    platform::radios::LoadScript script;
};

namespace {

struct Process {
    locking::Mutex mutex;
    std::shared_ptr<RadioImpl> radio GUARDED_BY(mutex);
    bool made GUARDED_BY(mutex) = false;
    platform::radios::LoadScript script GUARDED_BY(mutex);
    std::atomic<int> requests{0};
};

Process& Proc() {
    static Process* process = new Process; // outlives the platform threads
    return *process;
}

std::shared_ptr<RadioImpl> MachineRadio() {
    locking::MutexLock lock(Proc().mutex);
    if (!Proc().made) {
        Proc().made = true;
        auto& machine = platform::Machine::Current();
        bool hasCard = machine.Facts().contains("wifi") && machine.Facts()["wifi"].is_object();
        if (machine.Fact<bool>("/radio/present", hasCard)) {
            auto radio = std::make_shared<RadioImpl>();
            std::string state = machine.Fact<std::string>("/radio/state", "On");
            locking::MutexLock made(radio->mutex); // not yet shared: taken for the analysis
            radio->state = state == "Off"        ? RadioState::Off
                           : state == "Disabled" ? RadioState::Disabled
                                                 : RadioState::On;
            radio->latencyMs = machine.Fact<uint64_t>("/radio/latencyMs", 300);
            Proc().radio = radio;
        }
    }
    return Proc().radio;
}

void Raise(const std::shared_ptr<RadioImpl>& impl) {
    std::vector<RadioStateHandler> handlers;
    {
        locking::MutexLock lock(impl->mutex);
        for (auto& [token, handler] : impl->handlers)
            handlers.push_back(handler);
    }
    Radio sender(impl);
    for (auto& handler : handlers) {
        try {
            handler(sender, nullptr);
        } catch (...) {
        }
    }
}

void Apply(const std::shared_ptr<RadioImpl>& impl, RadioState state) {
    {
        locking::MutexLock lock(impl->mutex);
        if (impl->state == state)
            return;
        impl->state = state;
    }
    std::thread([impl] { Raise(impl); }).detach();
}

} // namespace

RadioKind Radio::Kind() const {
    return RadioKind::WiFi;
}

RadioState Radio::State() const {
    locking::MutexLock lock(impl_->mutex);
    return impl_->state;
}

void Radio::SetStateAsync(RadioState state) const {
    ++Proc().requests;
    uint64_t generation = 0;
    uint64_t latency = 0;
    {
        locking::MutexLock lock(impl_->mutex);
        if (impl_->state == RadioState::Disabled || (state != RadioState::On && state != RadioState::Off))
            return; // the access is denied; the request completes without a change
        generation = ++impl_->generation;
        latency = impl_->latencyMs;
    }
    auto impl = impl_;
    std::thread([impl, state, generation, latency] {
        platform::clock::SleepMs(latency);
        {
            locking::MutexLock lock(impl->mutex);
            if (impl->generation != generation || impl->state == RadioState::Disabled)
                return; // a later request or the hardware switch won
        }
        Apply(impl, state);
    }).detach();
}

event_token Radio::StateChanged(RadioStateHandler handler) const {
    locking::MutexLock lock(impl_->mutex);
    int64_t token = impl_->nextToken++;
    impl_->handlers[token] = std::move(handler);
    return {token};
}

void Radio::StateChanged(event_token token) const {
    locking::MutexLock lock(impl_->mutex);
    impl_->handlers.erase(token.value);
}

Radio::RadiosOperation Radio::GetRadiosAsync() {
    auto impl = std::make_shared<RadiosOperation::Impl>();
    impl->radio = MachineRadio();
    locking::MutexLock lock(Proc().mutex);
    impl->script = Proc().script;
    return RadiosOperation(impl);
}

void Radio::RadiosOperation::Completed(CompletedHandler handler) const {
    RadiosOperation self = *this;
    std::thread([self, handler] {
        platform::clock::SleepMs(self.impl_->script.delayMs);
        AsyncStatus status = AsyncStatus::Completed;
        if (self.impl_->script.outcome == platform::radios::LoadOutcome::Cancel)
            status = AsyncStatus::Canceled;
        else if (self.impl_->script.outcome == platform::radios::LoadOutcome::Fail)
            status = AsyncStatus::Error;
        try {
            handler(self, status);
        } catch (...) {
        }
    }).detach();
}

std::vector<Radio> Radio::RadiosOperation::GetResults() const {
    if (impl_->script.outcome != platform::radios::LoadOutcome::Complete)
        throw hresult_error(static_cast<int32_t>(0x80004004)); // E_ABORT
    std::vector<Radio> radios;
    if (impl_->radio)
        radios.emplace_back(impl_->radio);
    return radios;
}

} // namespace winrt::Windows::Devices::Radios

namespace platform::radios {

using winrt::Windows::Devices::Radios::Proc;

void SetLoadScript(const LoadScript& script) {
    locking::MutexLock lock(Proc().mutex);
    Proc().script = script;
}

void ChangeState(winrt::Windows::Devices::Radios::RadioState state) {
    if (auto radio = winrt::Windows::Devices::Radios::MachineRadio())
        winrt::Windows::Devices::Radios::Apply(radio, state);
}

int StateRequests() {
    return Proc().requests;
}

void Forget() {
    locking::MutexLock lock(Proc().mutex);
    Proc().radio.reset();
    Proc().made = false;
}

} // namespace platform::radios
