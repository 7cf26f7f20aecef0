#include "BiosEventMonitor.h"

#include <new>

#include "Firmwire.h"
#include "WmiCallTimer.h"

namespace QrSDK {
namespace {

const wchar_t kEventClass[] = L"OemWMIEvent";
const wchar_t kEventQuery[] = L"SELECT * FROM OemWMIEvent";

} // namespace

HRESULT BiosEvent::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_NOINTERFACE;
    if (riid == IID_IUnknown || riid == IID_IWbemObjectSink) {
        *ppv = static_cast<IWbemObjectSink*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG BiosEvent::AddRef() {
    return static_cast<ULONG>(++refCount_);
}

ULONG BiosEvent::Release() {
    LONG count = --refCount_;
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

HRESULT BiosEvent::Indicate(LONG lObjectCount, IWbemClassObject** apObjArray) {
    if (!apObjArray)
        return E_POINTER;
    for (LONG i = 0; i < lObjectCount; ++i) {
        IWbemClassObject* object = apObjArray[i];
        if (!object)
            continue;
        VARIANT value;
        VariantInit(&value);
        if (FAILED(object->Get(L"__Class", 0, &value, nullptr, nullptr)))
            continue;
        bool ours = value.vt == VT_BSTR && value.bstrVal && std::wstring(value.bstrVal) == kEventClass;
        VariantClear(&value);
        if (!ours)
            continue;
        if (FAILED(object->Get(L"Force", 0, &value, nullptr, nullptr)))
            continue;
        unsigned int force = value.ulVal;
        VariantClear(&value);
        if (callback_) {
            int result = WMI_SUCCESS;
            WmiCallTimer timer(WmiType::BiosEvent, L"BiosEvent:" + std::to_wstring(force), &result);
            callback_(force);
        }
    }
    return S_OK;
}

HRESULT BiosEvent::SetStatus(LONG, HRESULT, BSTR, IWbemClassObject*) {
    return S_OK;
}

BiosEventMonitor::~BiosEventMonitor() {
    if (!sink_)
        return;
    // The destroying thread may not be the one that started the monitor.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    StopEventMonitor();
    if (SUCCEEDED(hr))
        CoUninitialize();
}

int BiosEventMonitor::StartEventMonitor(BiosEventCallback callback) {
    if (!callback || sink_)
        return BIOS_EVENT_INVALID_REQUEST;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    ComPtr<IWbemServices> service;
    int result = Firmwire::GetLocalWmiService(WMI_NAMESPACE_ROOT_WMI, &service);
    if (result != WMI_SUCCESS)
        return result;

    ComPtr<IUnsecuredApartment> apartment;
    HRESULT hr = CoCreateInstance(CLSID_UnsecuredApartment, nullptr, CLSCTX_LOCAL_SERVER,
                                  IID_IUnsecuredApartment, &apartment);
    if (FAILED(hr) || !apartment)
        return BIOS_EVENT_APARTMENT_FAILED;

    BiosEvent* sinkObject = new (std::nothrow) BiosEvent();
    if (!sinkObject)
        return BIOS_EVENT_SINK_ALLOC_FAILED;
    sinkObject->AddRef();
    sinkObject->SetCallback(callback);

    ComPtr<IUnknown> stub;
    hr = apartment->CreateObjectStub(sinkObject, &stub);
    if (FAILED(hr) || !stub)
        result = BIOS_EVENT_STUB_FAILED;
    else if (FAILED(stub->QueryInterface(IID_IWbemObjectSink, reinterpret_cast<void**>(&sink_))) || !sink_)
        result = BIOS_EVENT_SINK_QUERY_FAILED;
    else if (FAILED(service->ExecNotificationQueryAsync(_bstr_t(L"WQL"), _bstr_t(kEventQuery),
                                                        WBEM_FLAG_SEND_STATUS, nullptr, sink_)))
        result = BIOS_EVENT_SUBSCRIBE_FAILED;

    // The stub keeps the sink object alive from here on.
    sinkObject->Release();
    if (result != WMI_SUCCESS && sink_) {
        sink_->Release();
        sink_ = nullptr;
    }
    return result;
}

int BiosEventMonitor::StopEventMonitor() {
    if (!sink_)
        return BIOS_EVENT_INVALID_REQUEST;
    ComPtr<IWbemServices> service;
    int result = Firmwire::GetLocalWmiService(WMI_NAMESPACE_ROOT_WMI, &service);
    if (result == WMI_SUCCESS && FAILED(service->CancelAsyncCall(sink_)))
        result = BIOS_EVENT_CANCEL_FAILED;
    sink_->Release();
    sink_ = nullptr;
    return result;
}

} // namespace QrSDK
