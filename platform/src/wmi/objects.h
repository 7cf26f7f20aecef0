// WMI's COM objects: class objects, instances, parameter signatures and query enumerators.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "com/com_object.h"
#include "wmi/values.h"
#include "wmi/wmi_internal.h"
#include "platform/locking.h"

namespace platform::wmi::detail {

using platform::com::ComObject;

struct Property {
    std::wstring name;
    CIMTYPE type;
    Variant value;
};

class WbemObject : public ComObject<IWbemClassObject> {
  public:
    bool isClass = false;
    std::wstring nameSpace;
    std::wstring className;
    std::wstring key;
    std::vector<Property> properties;
    std::vector<MethodDef> methods; // class objects only
    bool hasPath = true;

    WbemObject() = default;
    WbemObject(const WbemObject& other)
        : ComObject<IWbemClassObject>(), isClass(other.isClass), nameSpace(other.nameSpace),
          className(other.className), key(other.key), properties(other.properties), methods(other.methods),
          hasPath(other.hasPath) {}

    Property* Find(const std::wstring& name);
    std::wstring RelPath();

    STDMETHODIMP Get(LPCWSTR wszName, LONG, VARIANT* pVal, CIMTYPE* pType, LONG* plFlavor) override;
    STDMETHODIMP Put(LPCWSTR wszName, LONG, VARIANT* pVal, CIMTYPE Type) override;
    STDMETHODIMP GetMethod(LPCWSTR wszName, LONG, IWbemClassObject** ppInSignature,
                           IWbemClassObject** ppOutSignature) override;
    STDMETHODIMP SpawnInstance(LONG, IWbemClassObject** ppNewInstance) override;
    STDMETHODIMP Clone(IWbemClassObject** ppCopy) override;
    STDMETHODIMP GetNames(LPCWSTR, LONG, VARIANT*, SAFEARRAY** pNames) override;
};

// The in- or out-parameters of a method, as a class object of __PARAMETERS.
WbemObject* MakeSignature(const std::vector<ParamSpec>& params, const std::wstring& ns);
WbemObject* MakeClassObject(const ClassDef& def, const std::wstring& ns);
WbemObject* MakeInstance(const ClassDef& def, const Json& values, const std::wstring& ns);

// Marks the thread as running a provider's method: a failure a test told IWbemClassObject::Get is
// meant for the caller, not for the provider reading its parameters.
class ProviderCall {
  public:
    ProviderCall();
    ~ProviderCall();
    ProviderCall(const ProviderCall&) = delete;
    ProviderCall& operator=(const ProviderCall&) = delete;
    static bool Active();
};

// The rows of a query, handed out forward only; a semisynchronous query's failure waits in deferred
// for the first Next.
class Enumerator : public ComObject<IEnumWbemClassObject> {
  public:
    std::vector<IWbemClassObject*> objects;
    size_t next = 0;
    HRESULT deferred = WBEM_S_NO_ERROR;

    ~Enumerator() override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Next(LONG, ULONG uCount, IWbemClassObject** apObjects, ULONG* puReturned) override;
    STDMETHODIMP Skip(LONG, ULONG nCount) override;

  private:
    locking::Mutex mutex_;
};

} // namespace platform::wmi::detail
