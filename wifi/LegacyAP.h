// The legacy-AP publisher: this PC as an autonomous Wi-Fi Direct group owner whose network the old
// PC joins with a network name and passphrase. It follows the peer's connection and tells observers;
// one process-wide lock guards it, and every observer call is made while that lock is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Wavecrest_export.h"
#include "synchapi.h"

namespace VivuzudUve {

class WAVECREST_EXPORT CBaseLock {
  public:
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual ~CBaseLock() = default;
};

class WAVECREST_EXPORT CCriticalSection : public CBaseLock {
  public:
    CCriticalSection();
    ~CCriticalSection() override;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    void Lock() override;
    void Unlock() override;

  private:
    CRITICAL_SECTION section_;
};

enum EGoPurpose : int32_t { EGoPurposeInternal = 0, EGoPurposeSoftAP = 1 };

enum LegacyAPAdvertisemenStatus : int32_t { Created = 0, Started = 1, Stopped = 2, Aborted = 3 };
enum LegacyAPDeviceConnectionStatus : int32_t { Disconnected = 0, Connected = 1 };

struct LegacyAPDeviceInformation {
    std::wstring id;
    std::wstring name;
    std::wstring address;
};

class StatusSemaphore;

class WAVECREST_EXPORT LegacyAP {
  public:
    class WAVECREST_EXPORT ILegacyAPNotification {
      public:
        ILegacyAPNotification() = default;
        ILegacyAPNotification(const ILegacyAPNotification&) = default;
        ILegacyAPNotification& operator=(const ILegacyAPNotification&) = default;
        virtual void OnLegacyAPAdvertiserStatusChanged(LegacyAPAdvertisemenStatus) {}
        virtual void OnLegacyAPConnectionRequested(LegacyAPDeviceInformation) {}
        virtual void OnLegacyAPConnectionStatusChanged(LegacyAPDeviceConnectionStatus,
                                                       LegacyAPDeviceInformation) {}
        virtual ~ILegacyAPNotification() = default;
    };

    static LegacyAP* GetInstance();

    int RegisterLegacyAPNotificationEventCallback(ILegacyAPNotification* observer);
    int UnRegisterLegacyAPNotificationEventCallback(ILegacyAPNotification* observer);
    void SetSSID(const std::wstring& ssid);
    std::wstring GetSSID() const;
    void SetPassphrase(const std::wstring& passphrase);
    const std::wstring GetPassphrase();
    // 0 started (or the running access point reused), -1 failed.
    int Start(EGoPurpose purpose);
    // Always 0; the third and fourth arguments are not used.
    int Stop(bool stopPublisher, bool notify, bool, unsigned int, unsigned int delayMs, EGoPurpose purpose);
    LegacyAPAdvertisemenStatus GetLegacyAPStatus();
    bool IsLegacyAPReady();
    bool IsLegacyAPNeed();
    void ClearLegacyAPFlag();
    int JudgeIndex(EGoPurpose purpose);
    int StartSecondStage(EGoPurpose& purpose);
    void StopSecondStage(bool stopPublisher, bool notify);
    void DealStopDelay(unsigned int delayMs);
    int StartListener();
    void ConnectStatistics(bool success);
    void Release();

    ~LegacyAP();

    // Inside the library: the event handlers reach the flags and observers through these.
    void OnPublisherStatus(int status);
    void NotifyObserversStatus(LegacyAPAdvertisemenStatus status);
    void NotifyObserversConnection(LegacyAPDeviceConnectionStatus status);
    // Written by the publisher's status handler on platform threads, without the lock.
    std::atomic<bool> ready_{false};
    std::atomic<bool> aborted_{false};

  private:
    LegacyAP();
    LegacyAP(const LegacyAP&) = delete;
    LegacyAP& operator=(const LegacyAP&) = delete;
    void StopListener();
    void StopPublisher();
    void Teardown(unsigned int delayMs, uint64_t generation);

    std::vector<ILegacyAPNotification*> observers_;
    std::atomic<StatusSemaphore*> semaphore_{nullptr};
    uint64_t lastStartTime_ = 0;
    std::wstring ssid_;
    std::wstring passphrase_;
    uint64_t successes_ = 0, failures_ = 0, attempts_ = 0;
    uint32_t consecutiveFailures_ = 0, failureRuns_ = 0, runsSinceSuccess_ = 0;
    bool purpose_[2] = {false, false};
    // Bumped by every start (and every reuse): a teardown left by an earlier Stop finds it changed and
    // leaves the newer access point alone.
    uint64_t startGeneration_ = 0;
};

} // namespace VivuzudUve
