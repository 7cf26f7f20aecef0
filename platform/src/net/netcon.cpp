// The network-connections manager: a connection per network adapter of the device tree, named as
// the machine names it ("WLAN" for the Wi-Fi card unless its facts say otherwise). The objects hold
// a snapshot taken when the enumeration was made.
#include "netcon.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <vector>

#include "com/com_object.h"
#include "net/adapters.h"

namespace {

using platform::net::Adapter;

using platform::com::ComObject;

LPWSTR CoString(const std::wstring& text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (out)
        std::wmemcpy(out, text.c_str(), text.size() + 1);
    return out;
}

class Connection : public ComObject<INetConnection> {
  public:
    explicit Connection(Adapter adapter) : adapter_(std::move(adapter)) {}

    STDMETHODIMP Connect() override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
    STDMETHODIMP Delete() override { return E_NOTIMPL; }
    STDMETHODIMP Duplicate(LPCWSTR, INetConnection**) override { return E_NOTIMPL; }
    STDMETHODIMP GetUiObjectClassId(CLSID*) override { return E_NOTIMPL; }
    STDMETHODIMP Rename(LPCWSTR) override { return E_NOTIMPL; }

    STDMETHODIMP GetProperties(NETCON_PROPERTIES** ppProps) override {
        if (!ppProps)
            return E_POINTER;
        auto* p = static_cast<NETCON_PROPERTIES*>(CoTaskMemAlloc(sizeof(NETCON_PROPERTIES)));
        if (!p)
            return E_OUTOFMEMORY;
        std::memset(p, 0, sizeof(*p));
        p->guidId = adapter_.guid;
        p->pszwName = CoString(adapter_.device.connectionName);
        p->pszwDeviceName = CoString(adapter_.device.description);
        if (!p->pszwName || !p->pszwDeviceName) {
            NcFreeNetconProperties(p);
            return E_OUTOFMEMORY;
        }
        p->Status = !adapter_.device.enabled     ? NCS_HARDWARE_DISABLED
                    : adapter_.addresses.empty() ? NCS_MEDIA_DISCONNECTED
                                                 : NCS_CONNECTED;
        p->MediaType = NCM_LAN;
        *ppProps = p;
        return S_OK;
    }

  private:
    Adapter adapter_;
};

class Enumerator : public ComObject<IEnumNetConnection> {
  public:
    explicit Enumerator(std::vector<Adapter> adapters, size_t at = 0)
        : adapters_(std::move(adapters)), at_(at) {}

    STDMETHODIMP Next(ULONG celt, INetConnection** rgelt, ULONG* fetched) override {
        if (!rgelt || (celt != 1 && !fetched))
            return E_POINTER;
        ULONG n = 0;
        while (n < celt && at_ < adapters_.size())
            rgelt[n++] = new Connection(adapters_[at_++]);
        if (fetched)
            *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG celt) override {
        at_ = std::min(adapters_.size(), at_ + celt);
        return at_ < adapters_.size() ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        at_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumNetConnection** ppenum) override {
        if (!ppenum)
            return E_POINTER;
        *ppenum = new Enumerator(adapters_, at_);
        return S_OK;
    }

  private:
    std::vector<Adapter> adapters_;
    size_t at_;
};

class ConnectionManager : public ComObject<INetConnectionManager> {
  public:
    STDMETHODIMP EnumConnections(NETCONMGR_ENUM_FLAGS, IEnumNetConnection** ppEnum) override {
        if (!ppEnum)
            return E_POINTER;
        *ppEnum = new Enumerator(platform::net::Adapters(true));
        return S_OK;
    }
};

} // namespace

extern "C" void NcFreeNetconProperties(NETCON_PROPERTIES* pProps) {
    if (!pProps)
        return;
    CoTaskMemFree(pProps->pszwName);
    CoTaskMemFree(pProps->pszwDeviceName);
    CoTaskMemFree(pProps);
}

namespace platform::net {

HRESULT CreateConnectionManager(REFIID riid, void** ppv) {
    auto* manager = new ConnectionManager();
    HRESULT hr = manager->QueryInterface(riid, ppv);
    manager->Release();
    return hr;
}

} // namespace platform::net
