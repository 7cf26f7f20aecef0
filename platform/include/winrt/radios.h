// The Windows Runtime's radio API for the machine's Wi-Fi radio: the list of radios (loaded
// asynchronously; it can complete, be cancelled, fail, or take longer than the caller waits), each
// radio's kind and state, state requests applied after the radio's latency, and StateChanged raised on
// a platform thread. A radio switched off by hardware (Disabled) does not change.
//
// Facts per machine (machine.json): "radio"/"present" (default: whether the machine has a Wi-Fi
// card), "radio"/"state" ("On", "Off" or "Disabled"; default "On"), "radio"/"latencyMs" (simulated
// milliseconds a state request takes; default 300). The state then lives in the process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "minwindef.h"
#include "winrt/wifidirect.h"

namespace winrt::Windows::Devices::Radios {

enum class RadioKind : int32_t { Other = 0, WiFi = 1, MobileBroadband = 2, Bluetooth = 3, FM = 4 };
enum class RadioState : int32_t { Unknown = 0, On = 1, Off = 2, Disabled = 3 };

struct RadioImpl;
class Radio;
using RadioStateHandler = std::function<void(const Radio&, const void*)>;

class PLATFORM_EXPORT Radio {
  public:
    explicit Radio(std::shared_ptr<RadioImpl> impl) : impl_(std::move(impl)) {}
    RadioKind Kind() const;
    RadioState State() const;
    // Starts the change; it applies after the radio's latency. Nothing changes for a Disabled radio.
    void SetStateAsync(RadioState state) const;
    event_token StateChanged(RadioStateHandler handler) const;
    void StateChanged(event_token token) const;

    class PLATFORM_EXPORT RadiosOperation {
      public:
        using CompletedHandler =
            std::function<void(const RadiosOperation&, Windows::Foundation::AsyncStatus)>;
        struct Impl;
        explicit RadiosOperation(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
        void Completed(CompletedHandler handler) const; // runs on a platform thread
        std::vector<Radio> GetResults() const;          // throws unless completed

      private:
        std::shared_ptr<Impl> impl_;
    };
    static RadiosOperation GetRadiosAsync();

  private:
    std::shared_ptr<RadioImpl> impl_;
};

} // namespace winrt::Windows::Devices::Radios

namespace platform::radios {

// Test hook: how this process's next radio lists load. Delay in simulated milliseconds.
enum class LoadOutcome { Complete, Cancel, Fail };
struct LoadScript {
    LoadOutcome outcome = LoadOutcome::Complete;
    uint64_t delayMs = 20;
};
PLATFORM_EXPORT void SetLoadScript(const LoadScript& script);
// Test hooks: the state changes as if the user or the system changed it (StateChanged is raised), and
// how many state requests the radio received.
PLATFORM_EXPORT void ChangeState(winrt::Windows::Devices::Radios::RadioState state);
PLATFORM_EXPORT int StateRequests();
// Forgets the process's radio, so the next load reads the machine's facts again.
PLATFORM_EXPORT void Forget();

} // namespace platform::radios
