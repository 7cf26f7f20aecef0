// WMI's IWbemLocator, IWbemServices and unsecured apartment; a service keeps its namespace and machine.
#include <algorithm>

#include "platform/machine.h"
#include "platform/text.h"
#include "wmi/events.h"
#include "wmi/objects.h"
#include "wmi/wql.h"

namespace platform::wmi::detail {
namespace {

struct ObjectPath {
    std::wstring nameSpace; // empty: the service's own
    std::wstring className;
    std::wstring keyValue;
    bool hasKey = false;
    bool singleton = false;
};

bool ParsePath(const std::wstring& text, ObjectPath& path) {
    std::wstring rest = text;
    size_t colon = rest.find(L':');
    if (colon != std::wstring::npos) {
        path.nameSpace = NormalizeNamespace(rest.substr(0, colon));
        rest = rest.substr(colon + 1);
    }
    size_t dot = rest.find_first_of(L".=");
    path.className = rest.substr(0, dot);
    if (path.className.empty())
        return false;
    if (dot == std::wstring::npos)
        return true;
    if (rest[dot] == L'=') {
        path.singleton = rest.substr(dot + 1) == L"@";
        return path.singleton;
    }
    size_t eq = rest.find(L'=', dot);
    if (eq == std::wstring::npos || eq + 1 >= rest.size())
        return false;
    wchar_t quote = rest[eq + 1];
    std::wstring value;
    if (quote == L'"') {
        size_t i = eq + 2;
        for (; i < rest.size() && rest[i] != L'"'; ++i) {
            if (rest[i] == L'\\' && i + 1 < rest.size())
                ++i;
            value += rest[i];
        }
        if (i >= rest.size())
            return false;
    } else if (quote == L'\'') {
        size_t close = rest.find(L'\'', eq + 2);
        if (close == std::wstring::npos)
            return false;
        value = rest.substr(eq + 2, close - eq - 2);
    } else {
        value = rest.substr(eq + 1);
    }
    path.keyValue = value;
    path.hasKey = true;
    return true;
}

class Services : public ComObject<IWbemServices> {
  public:
    std::wstring nameSpace;
    std::filesystem::path machine;

    STDMETHODIMP GetObject(const BSTR strObjectPath, LONG, IWbemContext*, IWbemClassObject** ppObject,
                           IWbemCallResult** ppCallResult) override {
        WMI_FAIL_POINT("IWbemServices::GetObject");
        if (ppCallResult)
            *ppCallResult = nullptr;
        if (!ppObject)
            return WBEM_E_INVALID_PARAMETER;
        *ppObject = nullptr;
        if (!strObjectPath || !*strObjectPath)
            return WBEM_E_INVALID_PARAMETER; // no empty class objects are handed out
        ObjectPath path;
        if (!ParsePath(strObjectPath, path))
            return WBEM_E_INVALID_OBJECT_PATH;
        std::vector<ClassDef> classes;
        std::wstring ns = path.nameSpace.empty() ? nameSpace : path.nameSpace;
        if (!BuildNamespace(ns, classes))
            return WBEM_E_INVALID_NAMESPACE;
        const ClassDef* def = FindClass(classes, path.className);
        if (!def)
            return WBEM_E_INVALID_CLASS;
        if (!path.hasKey && !path.singleton) {
            *ppObject = MakeClassObject(*def, ns);
            return WBEM_S_NO_ERROR;
        }
        const Json* instance = FindInstance(*def, path);
        if (!instance)
            return WBEM_E_NOT_FOUND;
        *ppObject = MakeInstance(*def, *instance, ns);
        return WBEM_S_NO_ERROR;
    }

    STDMETHODIMP ExecQuery(const BSTR strQueryLanguage, const BSTR strQuery, LONG lFlags, IWbemContext*,
                           IEnumWbemClassObject** ppEnum) override {
        WMI_FAIL_POINT("IWbemServices::ExecQuery");
        if (!ppEnum)
            return WBEM_E_INVALID_PARAMETER;
        *ppEnum = nullptr;
        if (!strQueryLanguage || !EqualsNoCase(strQueryLanguage, L"WQL"))
            return WBEM_E_INVALID_QUERY_TYPE;
        Query query;
        if (!strQuery || !ParseQuery(strQuery, query))
            return WBEM_E_INVALID_QUERY;
        auto* result = new Enumerator();
        HRESULT hr = Run(query, *result);
        if (FAILED(hr) && !(lFlags & WBEM_FLAG_RETURN_IMMEDIATELY)) {
            result->Release();
            return hr;
        }
        // A semisynchronous call reports what went wrong while the rows are fetched.
        result->deferred = hr;
        *ppEnum = result;
        return WBEM_S_NO_ERROR;
    }

    STDMETHODIMP ExecMethod(const BSTR strObjectPath, const BSTR strMethodName, LONG, IWbemContext*,
                            IWbemClassObject* pInParams, IWbemClassObject** ppOutParams,
                            IWbemCallResult** ppCallResult) override {
        WMI_FAIL_POINT("IWbemServices::ExecMethod");
        if (ppCallResult)
            *ppCallResult = nullptr;
        if (ppOutParams)
            *ppOutParams = nullptr;
        if (!strObjectPath || !strMethodName)
            return WBEM_E_INVALID_PARAMETER;
        ObjectPath path;
        if (!ParsePath(strObjectPath, path))
            return WBEM_E_INVALID_OBJECT_PATH;
        std::vector<ClassDef> classes;
        std::wstring ns = path.nameSpace.empty() ? nameSpace : path.nameSpace;
        if (!BuildNamespace(ns, classes))
            return WBEM_E_INVALID_NAMESPACE;
        const ClassDef* def = FindClass(classes, path.className);
        if (!def)
            return WBEM_E_INVALID_CLASS;
        auto method = std::find_if(def->methods.begin(), def->methods.end(),
                                   [&](const MethodDef& m) { return EqualsNoCase(m.name, strMethodName); });
        if (method == def->methods.end() || !method->handler)
            return WBEM_E_INVALID_METHOD;
        Target target;
        if (path.hasKey || path.singleton) {
            const Json* instance = FindInstance(*def, path);
            if (!instance)
                return WBEM_E_NOT_FOUND;
            target.object = MakeInstance(*def, *instance, ns);
        }
        if (pInParams) {
            // The in-parameters must be an instance of the method's signature.
            auto* in = dynamic_cast<WbemObject*>(pInParams);
            if (!in || in->isClass || in->className != L"__PARAMETERS")
                return WBEM_E_INVALID_METHOD_PARAMETERS;
        }
        WbemObject* out = MakeSignature(method->out, ns);
        out->isClass = false;
        HRESULT hr;
        {
            ProviderCall call;
            hr = method->handler(target.object, pInParams, out);
        }
        if (FAILED(hr) || !ppOutParams || method->out.empty())
            out->Release();
        else
            *ppOutParams = out;
        return hr;
    }

    STDMETHODIMP ExecNotificationQueryAsync(const BSTR strQueryLanguage, const BSTR strQuery, LONG lFlags,
                                            IWbemContext*, IWbemObjectSink* pResponseHandler) override {
        WMI_FAIL_POINT("IWbemServices::ExecNotificationQueryAsync");
        if (!pResponseHandler)
            return WBEM_E_INVALID_PARAMETER;
        if (!strQueryLanguage || !EqualsNoCase(strQueryLanguage, L"WQL"))
            return WBEM_E_INVALID_QUERY_TYPE;
        Query query;
        if (!strQuery || !ParseQuery(strQuery, query) || !query.conditions.empty())
            return WBEM_E_INVALID_QUERY;
        std::vector<ClassDef> classes;
        BuildNamespace(nameSpace, classes);
        const ClassDef* def = FindClass(classes, query.className);
        if (!def)
            return WBEM_E_INVALID_CLASS;
        Subscribe({nameSpace, def->name, machine, pResponseHandler, lFlags});
        return WBEM_S_NO_ERROR;
    }

    STDMETHODIMP CancelAsyncCall(IWbemObjectSink* pSink) override {
        WMI_FAIL_POINT("IWbemServices::CancelAsyncCall");
        if (!pSink)
            return WBEM_E_INVALID_PARAMETER;
        return CancelSubscription(pSink) ? WBEM_S_NO_ERROR : WBEM_E_NOT_FOUND;
    }

  private:
    struct Target {
        WbemObject* object = nullptr;
        ~Target() {
            if (object)
                object->Release();
        }
    };

    static const Json* FindInstance(const ClassDef& def, const ObjectPath& path) {
        for (const auto& instance : def.instances) {
            if (path.singleton)
                return def.key.empty() ? &instance : nullptr;
            for (auto it = instance.begin(); it != instance.end(); ++it)
                if (EqualsNoCase(Utf8ToWide(it.key()), def.key) &&
                    EqualsNoCase(Utf8ToWide(ScalarText(it.value().is_object() && it.value().contains("value")
                                                           ? it.value()["value"]
                                                           : it.value())),
                                 path.keyValue))
                    return &instance;
        }
        return nullptr;
    }

    HRESULT Run(const Query& query, Enumerator& result) {
        std::vector<ClassDef> classes;
        BuildNamespace(nameSpace, classes);
        const ClassDef* def = FindClass(classes, query.className);
        if (!def)
            return WBEM_E_INVALID_CLASS;
        auto has = [&](const std::wstring& name) {
            return std::any_of(def->properties.begin(), def->properties.end(),
                               [&](const ParamSpec& p) { return EqualsNoCase(p.name, name); });
        };
        for (const auto& p : query.properties)
            if (!has(p))
                return WBEM_E_INVALID_QUERY;
        for (const auto& c : query.conditions)
            if (!has(c.property))
                return WBEM_E_INVALID_QUERY;
        for (const auto& values : def->instances) {
            WbemObject* object = MakeInstance(*def, values, nameSpace);
            bool match = std::all_of(query.conditions.begin(), query.conditions.end(),
                                     [&](const Condition& c) { return Matches(object, c); });
            if (!match) {
                object->Release();
                continue;
            }
            if (!query.all) {
                // Only the selected properties (and the key, for the path) come back.
                std::vector<Property> kept;
                for (auto& p : object->properties) {
                    bool selected =
                        EqualsNoCase(p.name, object->key) ||
                        std::any_of(query.properties.begin(), query.properties.end(),
                                    [&](const std::wstring& s) { return EqualsNoCase(s, p.name); });
                    if (selected)
                        kept.push_back(p);
                }
                object->properties = kept;
            }
            result.objects.push_back(object);
        }
        return WBEM_S_NO_ERROR;
    }
};

class Locator : public ComObject<IWbemLocator> {
  public:
    STDMETHODIMP ConnectServer(const BSTR strNetworkResource, const BSTR, const BSTR, const BSTR, LONG,
                               const BSTR, IWbemContext*, IWbemServices** ppNamespace) override {
        WMI_FAIL_POINT("IWbemLocator::ConnectServer");
        if (!ppNamespace)
            return WBEM_E_INVALID_PARAMETER;
        *ppNamespace = nullptr;
        if (!strNetworkResource)
            return WBEM_E_INVALID_PARAMETER;
        std::wstring ns = NormalizeNamespace(strNetworkResource);
        std::vector<ClassDef> classes;
        if (ns.empty() || !BuildNamespace(ns, classes))
            return WBEM_E_INVALID_NAMESPACE;
        auto* services = new Services();
        services->nameSpace = ns;
        services->machine = Machine::Current().Root();
        *ppNamespace = services;
        return WBEM_S_NO_ERROR;
    }
};

// Forwards the sink calls to the object it was made for, as the unsecured apartment's stub does.
class SinkStub : public ComObject<IWbemObjectSink> {
  public:
    explicit SinkStub(IWbemObjectSink* target) : target_(target) { target_->AddRef(); }
    ~SinkStub() override { target_->Release(); }
    STDMETHODIMP Indicate(LONG lObjectCount, IWbemClassObject** apObjArray) override {
        return target_->Indicate(lObjectCount, apObjArray);
    }
    STDMETHODIMP SetStatus(LONG lFlags, HRESULT hResult, BSTR strParam,
                           IWbemClassObject* pObjParam) override {
        return target_->SetStatus(lFlags, hResult, strParam, pObjParam);
    }

  private:
    IWbemObjectSink* target_;
};

class UnsecuredApartment : public ComObject<IUnsecuredApartment> {
  public:
    STDMETHODIMP CreateObjectStub(IUnknown* pObject, IUnknown** ppStub) override {
        WMI_FAIL_POINT("IUnsecuredApartment::CreateObjectStub");
        if (!pObject || !ppStub)
            return E_POINTER;
        *ppStub = nullptr;
        IWbemObjectSink* sink = nullptr;
        if (FAILED(pObject->QueryInterface(IID_IWbemObjectSink, reinterpret_cast<void**>(&sink))))
            return E_NOINTERFACE;
        auto* stub = new SinkStub(sink);
        sink->Release();
        *ppStub = static_cast<IUnknown*>(stub);
        return S_OK;
    }
};

} // namespace

HRESULT CreateLocator(REFIID riid, void** ppv) {
    auto* locator = new Locator();
    HRESULT hr = locator->QueryInterface(riid, ppv);
    locator->Release();
    return hr;
}

HRESULT CreateUnsecuredApartment(REFIID riid, void** ppv) {
    auto* apartment = new UnsecuredApartment();
    HRESULT hr = apartment->QueryInterface(riid, ppv);
    apartment->Release();
    return hr;
}

} // namespace platform::wmi::detail
