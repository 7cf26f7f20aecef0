// Subscribes to the BIOS's "OemWMIEvent" events and hands each event's number to a callback.
#pragma once

#include <atomic>

#include "WmiDefine.h"

namespace QrSDK {

typedef void (*BiosEventCallback)(unsigned int force);

// The object sink WMI calls with the events; it lives as long as WMI's stub refers to it.
class FIRMWIRE_EXPORT BiosEvent : public IWbemObjectSink {
  public:
    BiosEvent() = default;
    virtual ~BiosEvent() = default;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Indicate(LONG lObjectCount, IWbemClassObject** apObjArray) override;
    STDMETHODIMP SetStatus(LONG lFlags, HRESULT hResult, BSTR strParam, IWbemClassObject* pObjParam) override;

    void SetCallback(BiosEventCallback callback) { callback_ = callback; }

  private:
    std::atomic<LONG> refCount_{0};
    BiosEventCallback callback_ = nullptr;
};

class FIRMWIRE_EXPORT BiosEventMonitor {
  public:
    BiosEventMonitor() = default;
    // Cancels a subscription that is still running, so no event reaches the callback afterwards.
    ~BiosEventMonitor();
    BiosEventMonitor(const BiosEventMonitor&) = delete;
    BiosEventMonitor& operator=(const BiosEventMonitor&) = delete;

    // Leaves COM initialised (multithreaded) on the calling thread. A monitor holds one subscription:
    // starting it again while subscribed gives BIOS_EVENT_INVALID_REQUEST.
    int StartEventMonitor(BiosEventCallback callback);
    int StopEventMonitor();

  private:
    IWbemObjectSink* sink_ = nullptr;
};

} // namespace QrSDK
