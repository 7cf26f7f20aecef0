// The Windows Runtime's Wi-Fi Direct classes on the air: the advertisement publisher in legacy mode
// (an autonomous group owner that legacy stations join with an SSID and a passphrase), the
// connection listener that reports joining stations, and the Wi-Fi Direct device object whose
// connection status follows a station. Runtime objects are reference-counted handles; events are
// raised on platform threads, as the runtime raises them; failures throw hresult_error.
//
// The publisher publishes through platform::air::Publish when its start completes and withdraws
// when it stops; its band and channel are the first of the preferred channels the vendor Wi-Fi
// library was last told (platform/wifi_vendor.h), else those of SetChannel (default: the radio's).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "minwindef.h"

namespace winrt {

using hstring = std::wstring;

struct event_token {
    int64_t value = 0;
};

class PLATFORM_EXPORT hresult_error : public std::runtime_error {
  public:
    explicit hresult_error(int32_t code) : std::runtime_error("hresult_error"), code_(code) {}
    int32_t code() const { return code_; }

  private:
    int32_t code_;
};

namespace Windows::Foundation {
enum class AsyncStatus : int32_t { Started = 0, Completed = 1, Canceled = 2, Error = 3 };
} // namespace Windows::Foundation

namespace Windows::Security::Credentials {
class PLATFORM_EXPORT PasswordCredential {
  public:
    PasswordCredential();
    hstring Password() const;
    void Password(const hstring& password);

  private:
    std::shared_ptr<hstring> password_;
};
} // namespace Windows::Security::Credentials

namespace Windows::Devices::Enumeration {
class PLATFORM_EXPORT DeviceInformation {
  public:
    explicit DeviceInformation(hstring id) : id_(std::move(id)) {}
    hstring Id() const { return id_; }

  private:
    hstring id_;
};
} // namespace Windows::Devices::Enumeration

namespace Windows::Devices::WiFiDirect {

enum class WiFiDirectAdvertisementPublisherStatus : int32_t {
    Created = 0,
    Started = 1,
    Stopped = 2,
    Aborted = 3
};
enum class WiFiDirectError : int32_t { Success = 0, RadioNotAvailable = 1, ResourceInUse = 2 };
enum class WiFiDirectConnectionStatus : int32_t { Disconnected = 0, Connected = 1 };

struct PublisherState;

class PLATFORM_EXPORT WiFiDirectAdvertisementPublisherStatusChangedEventArgs {
  public:
    WiFiDirectAdvertisementPublisherStatusChangedEventArgs(WiFiDirectAdvertisementPublisherStatus status,
                                                           WiFiDirectError error)
        : status_(status), error_(error) {}
    WiFiDirectAdvertisementPublisherStatus Status() const { return status_; }
    WiFiDirectError Error() const { return error_; }

  private:
    WiFiDirectAdvertisementPublisherStatus status_;
    WiFiDirectError error_;
};

class PLATFORM_EXPORT WiFiDirectLegacySettings {
  public:
    explicit WiFiDirectLegacySettings(std::shared_ptr<PublisherState> state) : state_(std::move(state)) {}
    bool IsEnabled() const;
    void IsEnabled(bool enabled);
    hstring Ssid() const;
    void Ssid(const hstring& ssid);
    Windows::Security::Credentials::PasswordCredential Passphrase() const;
    void Passphrase(const Windows::Security::Credentials::PasswordCredential& credential);

  private:
    std::shared_ptr<PublisherState> state_;
};

class PLATFORM_EXPORT WiFiDirectAdvertisement {
  public:
    explicit WiFiDirectAdvertisement(std::shared_ptr<PublisherState> state) : state_(std::move(state)) {}
    bool IsAutonomousGroupOwnerEnabled() const;
    void IsAutonomousGroupOwnerEnabled(bool enabled);
    WiFiDirectLegacySettings LegacySettings() const { return WiFiDirectLegacySettings(state_); }

  private:
    std::shared_ptr<PublisherState> state_;
};

class WiFiDirectAdvertisementPublisher;
using PublisherStatusHandler = std::function<void(
    const WiFiDirectAdvertisementPublisher&, const WiFiDirectAdvertisementPublisherStatusChangedEventArgs&)>;

class PLATFORM_EXPORT WiFiDirectAdvertisementPublisher {
  public:
    WiFiDirectAdvertisementPublisher(); // activates a new publisher
    explicit WiFiDirectAdvertisementPublisher(std::shared_ptr<PublisherState> state)
        : state_(std::move(state)) {}
    WiFiDirectAdvertisement Advertisement() const { return WiFiDirectAdvertisement(state_); }
    WiFiDirectAdvertisementPublisherStatus Status() const;
    // Start returns at once; the outcome arrives as StatusChanged (Started, or Aborted with an error).
    // Throws when the advertisement cannot be published at all (legacy settings incomplete).
    void Start();
    void Stop();
    event_token StatusChanged(PublisherStatusHandler handler);
    void StatusChanged(event_token token);

  private:
    std::shared_ptr<PublisherState> state_;
};

class PLATFORM_EXPORT WiFiDirectConnectionRequest {
  public:
    explicit WiFiDirectConnectionRequest(hstring id) : info_(std::move(id)) {}
    Windows::Devices::Enumeration::DeviceInformation DeviceInformation() const { return info_; }

  private:
    Windows::Devices::Enumeration::DeviceInformation info_;
};

class PLATFORM_EXPORT WiFiDirectConnectionRequestedEventArgs {
  public:
    explicit WiFiDirectConnectionRequestedEventArgs(hstring id) : id_(std::move(id)) {}
    WiFiDirectConnectionRequest GetConnectionRequest() const { return WiFiDirectConnectionRequest(id_); }

  private:
    hstring id_;
};

struct ListenerState;
class WiFiDirectConnectionListener;
using ConnectionRequestedHandler =
    std::function<void(const WiFiDirectConnectionListener&, const WiFiDirectConnectionRequestedEventArgs&)>;

// Raises ConnectionRequested once for every station that joins a network this process publishes,
// while a handler is subscribed.
class PLATFORM_EXPORT WiFiDirectConnectionListener {
  public:
    WiFiDirectConnectionListener();
    event_token ConnectionRequested(ConnectionRequestedHandler handler);
    void ConnectionRequested(event_token token);

  private:
    std::shared_ptr<ListenerState> state_;
};

struct DeviceState;
class WiFiDirectDevice;
using ConnectionStatusHandler = std::function<void(const WiFiDirectDevice&, const void*)>;

// A joined station as a Wi-Fi Direct device: Connected while it stays on the network.
class PLATFORM_EXPORT WiFiDirectDevice {
  public:
    explicit WiFiDirectDevice(std::shared_ptr<DeviceState> state) : state_(std::move(state)) {}
    WiFiDirectConnectionStatus ConnectionStatus() const;
    event_token ConnectionStatusChanged(ConnectionStatusHandler handler);
    void ConnectionStatusChanged(event_token token);

    class PLATFORM_EXPORT FromIdOperation {
      public:
        using CompletedHandler =
            std::function<void(const FromIdOperation&, Windows::Foundation::AsyncStatus)>;
        explicit FromIdOperation(std::shared_ptr<DeviceState> device) : device_(std::move(device)) {}
        // The handler runs on a platform thread once the lookup ends.
        void Completed(CompletedHandler handler) const;
        WiFiDirectDevice GetResults() const; // throws unless the lookup completed

      private:
        std::shared_ptr<DeviceState> device_; // null when no such station
    };
    static FromIdOperation FromIdAsync(const hstring& deviceId);

  private:
    std::shared_ptr<DeviceState> state_;
};

} // namespace Windows::Devices::WiFiDirect
} // namespace winrt

namespace platform::wifidirect {

// Test hook: how this process's publishers answer Start. Delay in simulated milliseconds before the
// outcome; Abort raises Aborted with the error instead of publishing; Never raises nothing.
enum class StartOutcome { Start, Abort, Never };
struct StartScript {
    StartOutcome outcome = StartOutcome::Start;
    uint64_t delayMs = 50;
    winrt::Windows::Devices::WiFiDirect::WiFiDirectError error =
        winrt::Windows::Devices::WiFiDirect::WiFiDirectError::RadioNotAvailable;
};
PLATFORM_EXPORT void SetStartScript(const StartScript& script);
// Test hook: whether a stopped publisher raises Stopped (false: the event never comes, as when its
// handler is not reached before the next start takes the publisher).
PLATFORM_EXPORT void SetStoppedRaised(bool raised);
// The band (2 or 5) and channel (0: the band's default) the next publication uses.
PLATFORM_EXPORT void SetChannel(int band, int channel);
// How many times a publisher of this process was started and stopped.
PLATFORM_EXPORT int StartCalls();
PLATFORM_EXPORT int StopCalls();
// Waits, at most the limit, until every thread this process's publishers, devices and starts run has
// ended (their handlers called and returned); false when some still run. A publisher that stays started
// keeps its watcher, so the wait is for a process whose publishers are stopped.
PLATFORM_EXPORT bool WaitUntilIdle(std::chrono::milliseconds limit);

} // namespace platform::wifidirect
