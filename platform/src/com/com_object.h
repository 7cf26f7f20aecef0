// The reference counting and interface query every single-interface COM object of the platform shares.
#pragma once

#include <atomic>

#include "unknwn.h"

namespace platform::com {

// One interface besides IUnknown; the object starts with one reference, the creator's.
template <class Interface> class ComObject : public Interface {
  public:
    virtual ~ComObject() = default;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == __uuidof(Interface)) {
            *ppv = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

  private:
    std::atomic<ULONG> refs_{1};
};

} // namespace platform::com
