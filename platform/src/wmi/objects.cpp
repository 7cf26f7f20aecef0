// WMI's IWbemClassObject (classes, instances, parameter signatures); each keeps its properties.
#include "wmi/objects.h"

#include "platform/machine.h"
#include "platform/text.h"

namespace platform::wmi::detail {
namespace {

thread_local bool t_inProvider = false;

} // namespace

ProviderCall::ProviderCall() {
    t_inProvider = true;
}

ProviderCall::~ProviderCall() {
    t_inProvider = false;
}

bool ProviderCall::Active() {
    return t_inProvider;
}

Property* WbemObject::Find(const std::wstring& name) {
    for (auto& p : properties)
        if (EqualsNoCase(p.name, name))
            return &p;
    return nullptr;
}

std::wstring WbemObject::RelPath() {
    if (isClass)
        return className;
    if (key.empty())
        return className + L"=@";
    Property* p = Find(key);
    std::wstring value;
    if (p && p->value.v.vt == VT_BSTR && p->value.v.bstrVal)
        value = p->value.v.bstrVal;
    else if (p && p->value.v.vt == VT_I4)
        value = std::to_wstring(p->value.v.lVal);
    std::wstring escaped;
    for (wchar_t c : value) {
        if (c == L'\\' || c == L'"')
            escaped += L'\\';
        escaped += c;
    }
    return className + L"." + key + L"=\"" + escaped + L"\"";
}

HRESULT WbemObject::Get(LPCWSTR wszName, LONG, VARIANT* pVal, CIMTYPE* pType, LONG* plFlavor) {
    if (!ProviderCall::Active())
        WMI_FAIL_POINT("IWbemClassObject::Get");
    if (!wszName)
        return WBEM_E_INVALID_PARAMETER;
    std::wstring name = wszName;
    Variant system;
    CIMTYPE type = CIM_STRING;
    bool isSystem = name.rfind(L"__", 0) == 0;
    const VARIANT* source = nullptr;
    if (isSystem) {
        std::wstring upper = Upcase(name);
        std::wstring text;
        bool isNull = false;
        if (upper == L"__CLASS") {
            text = className;
        } else if (upper == L"__RELPATH") {
            isNull = !hasPath;
            text = RelPath();
        } else if (upper == L"__PATH") {
            isNull = !hasPath;
            text = L"\\\\" + Machine::Current().ComputerName() + L"\\" + nameSpace + L":" + RelPath();
        } else if (upper == L"__NAMESPACE") {
            text = nameSpace;
        } else if (upper == L"__SERVER") {
            text = Machine::Current().ComputerName();
        } else if (upper == L"__GENUS") {
            type = CIM_SINT32;
            system.v.vt = VT_I4;
            system.v.lVal = isClass ? 1 : 2;
        } else {
            return WBEM_E_NOT_FOUND;
        }
        if (type == CIM_STRING) {
            if (isNull) {
                system.v.vt = VT_NULL;
            } else {
                system.v.vt = VT_BSTR;
                system.v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
                if (!system.v.bstrVal)
                    return WBEM_E_OUT_OF_MEMORY;
            }
        }
        source = &system.v;
    } else {
        Property* p = Find(name);
        if (!p)
            return WBEM_E_NOT_FOUND;
        type = p->type;
        source = &p->value.v;
    }
    if (pVal) {
        VariantInit(pVal);
        if (FAILED(VariantCopy(pVal, source)))
            return WBEM_E_OUT_OF_MEMORY;
    }
    if (pType)
        *pType = type;
    if (plFlavor)
        *plFlavor = isSystem ? WBEM_FLAVOR_ORIGIN_SYSTEM : WBEM_FLAVOR_ORIGIN_LOCAL;
    return WBEM_S_NO_ERROR;
}

HRESULT WbemObject::Put(LPCWSTR wszName, LONG, VARIANT* pVal, CIMTYPE Type) {
    WMI_FAIL_POINT("IWbemClassObject::Put");
    if (!wszName || !*wszName)
        return WBEM_E_INVALID_PARAMETER;
    std::wstring name = wszName;
    if (name.rfind(L"__", 0) == 0)
        return WBEM_E_ACCESS_DENIED;
    Property* p = Find(name);
    if (!p) {
        // Only a class (or a parameter signature) gains properties; an instance keeps its class's.
        if (!isClass)
            return WBEM_E_NOT_FOUND;
        CIMTYPE type = Type;
        if (type == 0) {
            if (!pVal || pVal->vt == VT_NULL || pVal->vt == VT_EMPTY)
                return WBEM_E_INVALID_PARAMETER;
            type = (pVal->vt & VT_ARRAY) ? (CIM_FLAG_ARRAY | CIM_UINT8) : CIM_STRING;
        }
        properties.push_back({name, type, Variant()});
        p = &properties.back();
    } else if (Type != 0 && Type != p->type) {
        return WBEM_E_TYPE_MISMATCH;
    }
    Variant stored;
    if (pVal) {
        HRESULT hr = Coerce(*pVal, p->type, stored.v);
        if (FAILED(hr))
            return hr;
    } else {
        stored.v.vt = VT_NULL;
    }
    p->value = stored;
    return WBEM_S_NO_ERROR;
}

HRESULT WbemObject::SpawnInstance(LONG, IWbemClassObject** ppNewInstance) {
    WMI_FAIL_POINT("IWbemClassObject::SpawnInstance");
    if (!ppNewInstance)
        return WBEM_E_INVALID_PARAMETER;
    *ppNewInstance = nullptr;
    if (!isClass)
        return WBEM_E_INVALID_OPERATION;
    auto* instance = new WbemObject();
    instance->nameSpace = nameSpace;
    instance->className = className;
    instance->key = key;
    instance->hasPath = hasPath;
    for (const auto& p : properties) {
        Property copy{p.name, p.type, Variant()};
        copy.value.v.vt = VT_NULL;
        instance->properties.push_back(copy);
    }
    *ppNewInstance = instance;
    return WBEM_S_NO_ERROR;
}

HRESULT WbemObject::Clone(IWbemClassObject** ppCopy) {
    if (!ppCopy)
        return WBEM_E_INVALID_PARAMETER;
    *ppCopy = new WbemObject(*this);
    return WBEM_S_NO_ERROR;
}

HRESULT WbemObject::GetNames(LPCWSTR, LONG, VARIANT*, SAFEARRAY** pNames) {
    if (!pNames)
        return WBEM_E_INVALID_PARAMETER;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(properties.size()));
    if (!psa)
        return WBEM_E_OUT_OF_MEMORY;
    for (LONG i = 0; i < static_cast<LONG>(properties.size()); ++i) {
        BSTR name = SysAllocString(properties[i].name.c_str());
        SafeArrayPutElement(psa, &i, name);
        SysFreeString(name);
    }
    *pNames = psa;
    return WBEM_S_NO_ERROR;
}

WbemObject* MakeSignature(const std::vector<ParamSpec>& params, const std::wstring& ns) {
    auto* sig = new WbemObject();
    sig->isClass = true;
    sig->nameSpace = ns;
    sig->className = L"__PARAMETERS";
    sig->hasPath = false;
    for (const auto& p : params) {
        Property prop{p.name, p.type, Variant()};
        prop.value.v.vt = VT_NULL;
        sig->properties.push_back(prop);
    }
    return sig;
}

HRESULT WbemObject::GetMethod(LPCWSTR wszName, LONG, IWbemClassObject** ppInSignature,
                              IWbemClassObject** ppOutSignature) {
    WMI_FAIL_POINT("IWbemClassObject::GetMethod");
    if (ppInSignature)
        *ppInSignature = nullptr;
    if (ppOutSignature)
        *ppOutSignature = nullptr;
    if (!wszName)
        return WBEM_E_INVALID_PARAMETER;
    if (!isClass)
        return WBEM_E_INVALID_OPERATION;
    for (const auto& m : methods) {
        if (!EqualsNoCase(m.name, wszName))
            continue;
        // A method without parameters of a direction has no signature object for it, as in WMI.
        if (ppInSignature && !m.in.empty())
            *ppInSignature = MakeSignature(m.in, nameSpace);
        if (ppOutSignature && !m.out.empty())
            *ppOutSignature = MakeSignature(m.out, nameSpace);
        return WBEM_S_NO_ERROR;
    }
    return WBEM_E_NOT_FOUND;
}

WbemObject* MakeClassObject(const ClassDef& def, const std::wstring& ns) {
    auto* object = new WbemObject();
    object->isClass = true;
    object->nameSpace = ns;
    object->className = def.name;
    object->key = def.key;
    object->methods = def.methods;
    for (const auto& p : def.properties) {
        Property prop{p.name, p.type, Variant()};
        prop.value.v.vt = VT_NULL;
        object->properties.push_back(prop);
    }
    return object;
}

WbemObject* MakeInstance(const ClassDef& def, const Json& values, const std::wstring& ns) {
    auto* object = new WbemObject();
    object->nameSpace = ns;
    object->className = def.name;
    object->key = def.key;
    for (const auto& p : def.properties) {
        Property prop{p.name, p.type, Variant()};
        prop.value.v.vt = VT_NULL;
        std::string utf8 = WideToUtf8(p.name);
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (EqualsNoCase(Utf8ToWide(it.key()), p.name)) {
                VARIANT v;
                if (JsonToVariant(it.value(), p.type, v)) {
                    VariantClear(&prop.value.v);
                    prop.value.v = v;
                }
                break;
            }
        }
        object->properties.push_back(prop);
    }
    return object;
}

bool GetUInt64(IWbemClassObject* object, const wchar_t* name, uint64_t& value) {
    if (!object)
        return false;
    VARIANT v;
    VariantInit(&v);
    if (FAILED(object->Get(name, 0, &v, nullptr, nullptr)))
        return false;
    bool ok = true;
    switch (v.vt) {
    case VT_BSTR:
        try {
            value = std::stoull(WideToUtf8(v.bstrVal ? v.bstrVal : L""));
        } catch (const std::exception&) {
            ok = false;
        }
        break;
    case VT_UI1:
        value = v.bVal;
        break;
    case VT_I2:
        value = static_cast<uint64_t>(v.iVal);
        break;
    case VT_I4:
        value = static_cast<ULONG>(v.lVal);
        break;
    case VT_BOOL:
        value = v.boolVal ? 1 : 0;
        break;
    default:
        ok = false;
    }
    VariantClear(&v);
    return ok;
}

} // namespace platform::wmi::detail
