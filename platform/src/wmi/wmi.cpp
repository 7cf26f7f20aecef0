// The machine's WMI service: namespaces, classes and instances built from the machine's facts each
// time a query runs, class methods from registered providers and the simulated BIOS, and event
// delivery to asynchronous subscribers on a thread of its own.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "oleauto.h"
#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/wmi.h"
#include "wbemidl.h"
#include "wmi/wmi_internal.h"

namespace platform::wmi {
namespace {

using detail::ClassDef;
using detail::MethodDef;
using Json = nlohmann::json;

#define WMI_FAIL_POINT(name)                                                                                 \
    do {                                                                                                     \
        if (auto failure_ = ::platform::ConsumeFailure(name))                                                \
            return static_cast<HRESULT>(*failure_);                                                          \
    } while (0)

thread_local bool t_inProvider = false;

// ---- values ---------------------------------------------------------------------------------------

class Variant {
  public:
    Variant() { VariantInit(&v); }
    Variant(const Variant& other) : Variant() { VariantCopy(&v, &other.v); }
    Variant& operator=(const Variant& other) {
        if (this != &other)
            VariantCopy(&v, &other.v);
        return *this;
    }
    ~Variant() { VariantClear(&v); }
    VARIANT v;
};

struct CimName {
    const char* name;
    CIMTYPE type;
};
const CimName kCimNames[] = {
    {"sint8", CIM_SINT8},       {"uint8", CIM_UINT8},         {"sint16", CIM_SINT16},
    {"uint16", CIM_UINT16},     {"sint32", CIM_SINT32},       {"uint32", CIM_UINT32},
    {"sint64", CIM_SINT64},     {"uint64", CIM_UINT64},       {"real32", CIM_REAL32},
    {"real64", CIM_REAL64},     {"boolean", CIM_BOOLEAN},     {"string", CIM_STRING},
    {"datetime", CIM_DATETIME}, {"reference", CIM_REFERENCE}, {"char16", CIM_CHAR16},
};

CIMTYPE CimFromName(std::string name) {
    CIMTYPE array = 0;
    if (name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0) {
        array = CIM_FLAG_ARRAY;
        name.resize(name.size() - 2);
    }
    for (const auto& entry : kCimNames)
        if (name == entry.name)
            return entry.type | array;
    return CIM_STRING | array;
}

// The VARIANT type WMI uses for a CIM type.
VARTYPE VtOf(CIMTYPE cim) {
    VARTYPE array = (cim & CIM_FLAG_ARRAY) ? VT_ARRAY : 0;
    switch (cim & ~CIM_FLAG_ARRAY) {
    case CIM_SINT8:
    case CIM_SINT16:
    case CIM_CHAR16:
        return VT_I2 | array;
    case CIM_UINT8:
        return VT_UI1 | array;
    case CIM_UINT16:
    case CIM_SINT32:
    case CIM_UINT32:
        return VT_I4 | array;
    case CIM_REAL32:
        return VT_R4 | array;
    case CIM_REAL64:
        return VT_R8 | array;
    case CIM_BOOLEAN:
        return VT_BOOL | array;
    default:
        return VT_BSTR | array; // strings, dates, references and 64-bit numbers travel as text
    }
}

CIMTYPE InferCim(const Json& value) {
    if (value.is_object() && value.contains("type") && value["type"].is_string())
        return CimFromName(value["type"].get<std::string>());
    if (value.is_boolean())
        return CIM_BOOLEAN;
    if (value.is_number_float())
        return CIM_REAL64;
    if (value.is_number_unsigned()) {
        uint64_t n = value.get<uint64_t>();
        return n <= 0x7fffffffu ? CIM_SINT32 : n <= 0xffffffffu ? CIM_UINT32 : CIM_UINT64;
    }
    if (value.is_number_integer()) {
        int64_t n = value.get<int64_t>();
        return (n >= INT32_MIN && n <= INT32_MAX) ? CIM_SINT32 : CIM_SINT64;
    }
    if (value.is_array() && !value.empty())
        return InferCim(value[0]) | CIM_FLAG_ARRAY;
    return CIM_STRING;
}

bool ScalarToNumber(const Json& value, int64_t& n, double& d) {
    if (value.is_boolean()) {
        n = value.get<bool>() ? 1 : 0;
    } else if (value.is_number_unsigned()) {
        n = static_cast<int64_t>(value.get<uint64_t>());
    } else if (value.is_number_integer()) {
        n = value.get<int64_t>();
    } else if (value.is_number_float()) {
        d = value.get<double>();
        n = static_cast<int64_t>(d);
        return true;
    } else if (value.is_string()) {
        try {
            n = std::stoll(value.get<std::string>());
        } catch (const std::exception&) {
            return false;
        }
    } else {
        return false;
    }
    d = static_cast<double>(n);
    return true;
}

std::string ScalarText(const Json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "TRUE" : "FALSE";
    if (value.is_number_unsigned())
        return std::to_string(value.get<uint64_t>());
    if (value.is_number_integer())
        return std::to_string(value.get<int64_t>());
    if (value.is_number_float())
        return std::to_string(value.get<double>());
    return value.dump();
}

// Writes one scalar of the VARIANT type vt at dst (an element of an array or a VARIANT's union).
bool PutScalar(VARTYPE vt, const Json& value, void* dst) {
    int64_t n = 0;
    double d = 0;
    switch (vt) {
    case VT_BSTR: {
        std::wstring text = Utf8ToWide(ScalarText(value));
        BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!b)
            return false;
        *static_cast<BSTR*>(dst) = b;
        return true;
    }
    case VT_BOOL: {
        bool on = value.is_boolean() ? value.get<bool>() : (ScalarToNumber(value, n, d) && n != 0);
        *static_cast<VARIANT_BOOL*>(dst) = on ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    }
    case VT_R4:
    case VT_R8:
        if (!ScalarToNumber(value, n, d))
            return false;
        if (vt == VT_R4)
            *static_cast<FLOAT*>(dst) = static_cast<FLOAT>(d);
        else
            *static_cast<double*>(dst) = d;
        return true;
    default:
        if (!ScalarToNumber(value, n, d))
            return false;
        if (vt == VT_UI1)
            *static_cast<BYTE*>(dst) = static_cast<BYTE>(n);
        else if (vt == VT_I2)
            *static_cast<SHORT*>(dst) = static_cast<SHORT>(n);
        else
            *static_cast<LONG*>(dst) = static_cast<LONG>(n);
        return true;
    }
}

// The VARIANT of a JSON value for a property of CIM type cim; null gives VT_NULL.
bool JsonToVariant(const Json& raw, CIMTYPE cim, VARIANT& out) {
    VariantInit(&out);
    const Json& value = (raw.is_object() && raw.contains("value")) ? raw["value"] : raw;
    if (value.is_null()) {
        out.vt = VT_NULL;
        return true;
    }
    VARTYPE vt = VtOf(cim);
    if (vt & VT_ARRAY) {
        if (!value.is_array())
            return false;
        VARTYPE element = vt & ~VT_ARRAY;
        SAFEARRAY* psa = SafeArrayCreateVector(element, 0, static_cast<ULONG>(value.size()));
        if (!psa)
            return false;
        auto* data = static_cast<unsigned char*>(psa->pvData);
        for (size_t i = 0; i < value.size(); ++i) {
            if (!PutScalar(element, value[i], data + i * psa->cbElements)) {
                SafeArrayDestroy(psa);
                return false;
            }
        }
        out.vt = vt;
        out.parray = psa;
        return true;
    }
    if (!PutScalar(vt, value, &out.llVal))
        return false;
    out.vt = vt;
    return true;
}

// A caller's VARIANT turned into the form WMI keeps for the property's CIM type.
HRESULT Coerce(const VARIANT& in, CIMTYPE cim, VARIANT& out) {
    VariantInit(&out);
    if (in.vt == VT_NULL || in.vt == VT_EMPTY) {
        out.vt = VT_NULL;
        return WBEM_S_NO_ERROR;
    }
    VARTYPE want = VtOf(cim);
    if ((in.vt & VT_ARRAY) != (want & VT_ARRAY))
        return WBEM_E_TYPE_MISMATCH;
    if (in.vt & VT_ARRAY) {
        VARTYPE have = in.vt & ~VT_ARRAY;
        VARTYPE element = want & ~VT_ARRAY;
        bool numeric = [](VARTYPE t) {
            return t == VT_UI1 || t == VT_I1 || t == VT_I2 || t == VT_UI2 || t == VT_I4 || t == VT_UI4 ||
                   t == VT_INT || t == VT_UINT;
        }(have);
        if (have != element && !(numeric && element != VT_BSTR && element != VT_BOOL))
            return WBEM_E_TYPE_MISMATCH;
        if (have == element)
            return VariantCopy(&out, &in) == S_OK ? WBEM_S_NO_ERROR : WBEM_E_OUT_OF_MEMORY;
        // Widen or narrow integer elements to WMI's element type.
        if (!in.parray || in.parray->cDims != 1)
            return WBEM_E_TYPE_MISMATCH;
        ULONG count = in.parray->rgsabound[0].cElements;
        SAFEARRAY* psa = SafeArrayCreateVector(element, 0, count);
        if (!psa)
            return WBEM_E_OUT_OF_MEMORY;
        for (ULONG i = 0; i < count; ++i) {
            const unsigned char* src =
                static_cast<const unsigned char*>(in.parray->pvData) + i * in.parray->cbElements;
            int64_t n = 0;
            switch (have) {
            case VT_UI1:
                n = *src;
                break;
            case VT_I1:
                n = *reinterpret_cast<const signed char*>(src);
                break;
            case VT_I2:
                n = *reinterpret_cast<const SHORT*>(src);
                break;
            case VT_UI2:
                n = *reinterpret_cast<const USHORT*>(src);
                break;
            case VT_UI4:
            case VT_UINT:
                n = *reinterpret_cast<const ULONG*>(src);
                break;
            default:
                n = *reinterpret_cast<const LONG*>(src);
                break;
            }
            PutScalar(element, Json(n), static_cast<unsigned char*>(psa->pvData) + i * psa->cbElements);
        }
        out.vt = want;
        out.parray = psa;
        return WBEM_S_NO_ERROR;
    }
    Json value;
    switch (in.vt) {
    case VT_BSTR:
        value = WideToUtf8(in.bstrVal ? std::wstring(in.bstrVal) : std::wstring());
        break;
    case VT_BOOL:
        value = in.boolVal != VARIANT_FALSE;
        break;
    case VT_UI1:
        value = in.bVal;
        break;
    case VT_I1:
        value = static_cast<int>(in.cVal);
        break;
    case VT_I2:
        value = in.iVal;
        break;
    case VT_UI2:
        value = in.uiVal;
        break;
    case VT_I4:
        value = in.lVal;
        break;
    case VT_UI4:
        value = in.ulVal;
        break;
    case VT_INT:
        value = in.intVal;
        break;
    case VT_UINT:
        value = in.uintVal;
        break;
    case VT_I8:
        value = in.llVal;
        break;
    case VT_UI8:
        value = in.ullVal;
        break;
    case VT_R4:
        value = in.fltVal;
        break;
    case VT_R8:
        value = in.dblVal;
        break;
    default:
        return WBEM_E_TYPE_MISMATCH;
    }
    if (want == VT_BOOL && !value.is_boolean())
        return WBEM_E_TYPE_MISMATCH;
    if (want != VT_BSTR && value.is_string()) {
        int64_t n;
        double d;
        if (!ScalarToNumber(value, n, d))
            return WBEM_E_TYPE_MISMATCH;
    }
    if (!JsonToVariant(value, cim, out))
        return WBEM_E_TYPE_MISMATCH;
    return WBEM_S_NO_ERROR;
}

// ---- the schema of one machine's namespace ------------------------------------------------------

std::wstring NormalizeNamespace(std::wstring ns) {
    std::replace(ns.begin(), ns.end(), L'/', L'\\');
    if (ns.rfind(L"\\\\", 0) == 0) { // \\server\root\...: only the local machine is served
        size_t slash = ns.find(L'\\', 2);
        std::wstring server = ns.substr(2, slash == std::wstring::npos ? std::wstring::npos : slash - 2);
        if (server != L"." && !EqualsNoCase(server, Machine::Current().ComputerName()) &&
            !EqualsNoCase(server, L"localhost"))
            return L"";
        ns = slash == std::wstring::npos ? L"" : ns.substr(slash + 1);
    }
    return Upcase(ns);
}

struct MethodRegistry {
    std::mutex mutex;
    // (namespace upper-cased, class upper-cased) -> methods
    std::map<std::pair<std::wstring, std::wstring>, std::pair<std::wstring, std::vector<MethodDef>>> methods;
};
MethodRegistry& Methods() {
    static MethodRegistry registry;
    return registry;
}

ClassDef* FindClass(std::vector<ClassDef>& classes, const std::wstring& name) {
    for (auto& c : classes)
        if (EqualsNoCase(c.name, name))
            return &c;
    return nullptr;
}

void AddOrReplace(std::vector<ClassDef>& classes, ClassDef def) {
    if (ClassDef* existing = FindClass(classes, def.name)) {
        def.methods.insert(def.methods.end(), existing->methods.begin(), existing->methods.end());
        *existing = std::move(def);
    } else {
        classes.push_back(std::move(def));
    }
}

ClassDef ClassFromFacts(const std::wstring& name, const Json& instances) {
    ClassDef def;
    def.name = name;
    if (!instances.is_array())
        return def;
    for (const auto& instance : instances) {
        if (!instance.is_object())
            continue;
        def.instances.push_back(instance);
        for (auto it = instance.begin(); it != instance.end(); ++it) {
            std::wstring prop = Utf8ToWide(it.key());
            bool known = std::any_of(def.properties.begin(), def.properties.end(),
                                     [&](const ParamSpec& p) { return EqualsNoCase(p.name, prop); });
            if (!known)
                def.properties.push_back({prop, InferCim(it.value())});
        }
    }
    for (const char* key : {"Name", "InstanceName", "DeviceID", "Handle"}) {
        std::wstring k = Utf8ToWide(key);
        if (std::any_of(def.properties.begin(), def.properties.end(),
                        [&](const ParamSpec& p) { return EqualsNoCase(p.name, k); })) {
            def.key = k;
            break;
        }
    }
    return def;
}

std::string UpperFirst(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z')
        s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

void DerivedCimv2Classes(const Json& facts, std::vector<ClassDef>& classes) {
    auto str = [&](const char* pointer) {
        Json::json_pointer ptr(pointer);
        return facts.contains(ptr) && facts.at(ptr).is_string() ? facts.at(ptr).get<std::string>()
                                                                : std::string();
    };
    ClassDef bios;
    bios.name = L"Win32_BIOS";
    bios.key = L"Name";
    bios.properties = {{L"Name", CIM_STRING},         {L"Manufacturer", CIM_STRING},
                       {L"SerialNumber", CIM_STRING}, {L"SMBIOSBIOSVersion", CIM_STRING},
                       {L"Version", CIM_STRING},      {L"ReleaseDate", CIM_DATETIME}};
    bios.instances.push_back({{"Name", str("/smbios/biosVersion")},
                              {"Manufacturer", str("/smbios/manufacturer")},
                              {"SerialNumber", str("/smbios/serialNumber")},
                              {"SMBIOSBIOSVersion", str("/smbios/biosVersion")},
                              {"Version", str("/smbios/biosVersion")},
                              {"ReleaseDate", nullptr}});
    classes.push_back(std::move(bios));

    ClassDef cs;
    cs.name = L"Win32_ComputerSystem";
    cs.key = L"Name";
    cs.properties = {{L"Name", CIM_STRING},
                     {L"Manufacturer", CIM_STRING},
                     {L"Model", CIM_STRING},
                     {L"UserName", CIM_STRING},
                     {L"Domain", CIM_STRING}};
    cs.instances.push_back({{"Name", str("/computerName")},
                            {"Manufacturer", str("/smbios/manufacturer")},
                            {"Model", str("/smbios/productName")},
                            {"UserName", str("/computerName") + "\\" + str("/userName")},
                            {"Domain", "WORKGROUP"}});
    classes.push_back(std::move(cs));

    ClassDef os;
    os.name = L"Win32_OperatingSystem";
    os.key = L"Name";
    os.properties = {{L"Name", CIM_STRING},
                     {L"Caption", CIM_STRING},
                     {L"Version", CIM_STRING},
                     {L"BuildNumber", CIM_STRING},
                     {L"OSArchitecture", CIM_STRING}};
    auto num = [&](const char* pointer) {
        Json::json_pointer ptr(pointer);
        return facts.contains(ptr) && facts.at(ptr).is_number() ? facts.at(ptr).get<int64_t>() : 0;
    };
    std::string version = std::to_string(num("/os/major")) + "." + std::to_string(num("/os/minor")) + "." +
                          std::to_string(num("/os/build"));
    os.instances.push_back({{"Name", "Microsoft " + str("/os/productName")},
                            {"Caption", "Microsoft " + str("/os/productName")},
                            {"Version", version},
                            {"BuildNumber", std::to_string(num("/os/build"))},
                            {"OSArchitecture", "64-bit"}});
    classes.push_back(std::move(os));

    ClassDef svc;
    svc.name = L"Win32_Service";
    svc.key = L"Name";
    svc.properties = {{L"Name", CIM_STRING},      {L"DisplayName", CIM_STRING}, {L"State", CIM_STRING},
                      {L"StartMode", CIM_STRING}, {L"PathName", CIM_STRING},    {L"ProcessId", CIM_UINT32},
                      {L"Started", CIM_BOOLEAN},  {L"Status", CIM_STRING},      {L"Description", CIM_STRING}};
    if (facts.contains("services") && facts["services"].is_array()) {
        for (const auto& entry : facts["services"]) {
            Json instance = Json::object();
            if (entry.is_string()) {
                instance["Name"] = entry;
            } else if (entry.is_object()) {
                // Service facts are written in lower camel case; WMI names begin upper-case.
                for (auto it = entry.begin(); it != entry.end(); ++it)
                    instance[UpperFirst(it.key())] = it.value();
            }
            if (instance.contains("Name"))
                svc.instances.push_back(std::move(instance));
        }
    }
    classes.push_back(std::move(svc));
}

// The namespace's classes on the current machine, or false when the namespace does not exist.
bool BuildNamespace(const std::wstring& ns, std::vector<ClassDef>& classes) {
    Json facts = Machine::Current().Facts();
    bool exists = ns == L"ROOT" || ns == L"ROOT\\CIMV2" || ns == L"ROOT\\WMI";
    if (ns == L"ROOT\\CIMV2")
        DerivedCimv2Classes(facts, classes);
    bios::detail::Contribute(ns, classes);
    if (facts.contains("wmi") && facts["wmi"].is_object()) {
        for (auto it = facts["wmi"].begin(); it != facts["wmi"].end(); ++it) {
            if (NormalizeNamespace(Utf8ToWide(it.key())) != ns || !it.value().is_object())
                continue;
            exists = true;
            for (auto c = it.value().begin(); c != it.value().end(); ++c)
                AddOrReplace(classes, ClassFromFacts(Utf8ToWide(c.key()), c.value()));
        }
    }
    MethodRegistry& registry = Methods();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto& [key, entry] : registry.methods) {
        const auto& [className, methods] = entry;
        if (key.first != ns)
            continue;
        exists = true;
        ClassDef* def = FindClass(classes, className);
        if (!def) {
            classes.push_back(ClassDef{});
            def = &classes.back();
            def->name = className;
        }
        for (const auto& m : methods) {
            auto same = std::find_if(def->methods.begin(), def->methods.end(),
                                     [&](const MethodDef& d) { return EqualsNoCase(d.name, m.name); });
            if (same != def->methods.end())
                *same = m;
            else
                def->methods.push_back(m);
        }
    }
    return exists;
}

// ---- objects ----------------------------------------------------------------------------------------

template <class Base> class ComObject : public Base {
  public:
    virtual ~ComObject() = default;
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG count = --refs_;
        if (count == 0)
            delete this;
        return count;
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == __uuidof(Base)) {
            *ppv = static_cast<Base*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

  private:
    std::atomic<ULONG> refs_{1};
};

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

    Property* Find(const std::wstring& name) {
        for (auto& p : properties)
            if (EqualsNoCase(p.name, name))
                return &p;
        return nullptr;
    }

    std::wstring RelPath() {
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

    STDMETHODIMP Get(LPCWSTR wszName, LONG, VARIANT* pVal, CIMTYPE* pType, LONG* plFlavor) override {
        // A told failure is meant for the caller, not for a provider reading its parameters.
        if (!t_inProvider)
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

    STDMETHODIMP Put(LPCWSTR wszName, LONG, VARIANT* pVal, CIMTYPE Type) override {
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

    STDMETHODIMP GetMethod(LPCWSTR wszName, LONG, IWbemClassObject** ppInSignature,
                           IWbemClassObject** ppOutSignature) override;
    STDMETHODIMP SpawnInstance(LONG, IWbemClassObject** ppNewInstance) override {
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
    STDMETHODIMP Clone(IWbemClassObject** ppCopy) override {
        if (!ppCopy)
            return WBEM_E_INVALID_PARAMETER;
        *ppCopy = new WbemObject(*this);
        return WBEM_S_NO_ERROR;
    }
    STDMETHODIMP GetNames(LPCWSTR, LONG, VARIANT*, SAFEARRAY** pNames) override {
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

    WbemObject() = default;
    WbemObject(const WbemObject& other)
        : ComObject<IWbemClassObject>(), isClass(other.isClass), nameSpace(other.nameSpace),
          className(other.className), key(other.key), properties(other.properties), methods(other.methods),
          hasPath(other.hasPath) {}
};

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

// ---- WQL ------------------------------------------------------------------------------------------

struct Condition {
    std::wstring property;
    std::wstring op; // "=", "<>", "LIKE", "<", ">", "<=", ">="
    std::wstring value;
    bool quoted = false;
};

struct Query {
    bool all = false;
    std::vector<std::wstring> properties;
    std::wstring className;
    std::vector<Condition> conditions; // joined by AND
};

class Lexer {
  public:
    explicit Lexer(const std::wstring& text) : text_(text) {}
    void SkipSpace() {
        while (pos_ < text_.size() && iswspace(text_[pos_]))
            ++pos_;
    }
    bool AtEnd() {
        SkipSpace();
        return pos_ >= text_.size();
    }
    bool Keyword(const wchar_t* word) {
        SkipSpace();
        size_t n = std::wcslen(word);
        if (pos_ + n > text_.size() || !EqualsNoCase(text_.substr(pos_, n), word))
            return false;
        if (pos_ + n < text_.size() && (iswalnum(text_[pos_ + n]) || text_[pos_ + n] == L'_'))
            return false;
        pos_ += n;
        return true;
    }
    bool Symbol(wchar_t c) {
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool Identifier(std::wstring& out) {
        SkipSpace();
        size_t start = pos_;
        while (pos_ < text_.size() && (iswalnum(text_[pos_]) || text_[pos_] == L'_'))
            ++pos_;
        out = text_.substr(start, pos_ - start);
        return !out.empty() && !iswdigit(out[0]);
    }
    bool Operator(std::wstring& op) {
        SkipSpace();
        for (const wchar_t* candidate : {L"<>", L"!=", L"<=", L">=", L"=", L"<", L">"}) {
            size_t n = std::wcslen(candidate);
            if (text_.compare(pos_, n, candidate) == 0) {
                pos_ += n;
                op = std::wcscmp(candidate, L"!=") == 0 ? L"<>" : candidate;
                return true;
            }
        }
        if (Keyword(L"LIKE")) {
            op = L"LIKE";
            return true;
        }
        return false;
    }
    bool Literal(std::wstring& out, bool& quoted) {
        SkipSpace();
        if (pos_ >= text_.size())
            return false;
        wchar_t quote = text_[pos_];
        if (quote == L'\'' || quote == L'"') {
            quoted = true;
            ++pos_;
            out.clear();
            while (pos_ < text_.size() && text_[pos_] != quote) {
                if (text_[pos_] == L'\\' && pos_ + 1 < text_.size() &&
                    (text_[pos_ + 1] == quote || text_[pos_ + 1] == L'\\'))
                    ++pos_;
                out += text_[pos_++];
            }
            if (pos_ >= text_.size())
                return false;
            ++pos_;
            return true;
        }
        quoted = false;
        size_t start = pos_;
        while (pos_ < text_.size() &&
               (iswalnum(text_[pos_]) || text_[pos_] == L'-' || text_[pos_] == L'.' || text_[pos_] == L'_'))
            ++pos_;
        out = text_.substr(start, pos_ - start);
        return !out.empty();
    }

  private:
    const std::wstring& text_;
    size_t pos_ = 0;
};

bool ParseQuery(const std::wstring& text, Query& query) {
    Lexer lex(text);
    if (!lex.Keyword(L"SELECT"))
        return false;
    if (lex.Symbol(L'*')) {
        query.all = true;
    } else {
        do {
            std::wstring name;
            if (!lex.Identifier(name))
                return false;
            query.properties.push_back(name);
        } while (lex.Symbol(L','));
    }
    if (!lex.Keyword(L"FROM") || !lex.Identifier(query.className))
        return false;
    if (lex.AtEnd())
        return true;
    if (!lex.Keyword(L"WHERE"))
        return false;
    do {
        Condition c;
        if (!lex.Identifier(c.property) || !lex.Operator(c.op) || !lex.Literal(c.value, c.quoted))
            return false;
        query.conditions.push_back(c);
    } while (lex.Keyword(L"AND"));
    return lex.AtEnd();
}

bool LikeMatch(const std::wstring& text, size_t t, const std::wstring& pattern, size_t p) {
    while (p < pattern.size()) {
        wchar_t c = pattern[p];
        if (c == L'%') {
            for (size_t k = t; k <= text.size(); ++k)
                if (LikeMatch(text, k, pattern, p + 1))
                    return true;
            return false;
        }
        if (t >= text.size())
            return false;
        if (c == L'[') {
            size_t close = pattern.find(L']', p + 1);
            if (close == std::wstring::npos)
                return false;
            std::wstring set = pattern.substr(p + 1, close - p - 1);
            bool negate = !set.empty() && set[0] == L'^';
            if (negate)
                set.erase(0, 1);
            bool found = false;
            for (size_t i = 0; i < set.size(); ++i) {
                if (i + 2 < set.size() && set[i + 1] == L'-') {
                    wchar_t lo = UpcaseChar(set[i]), hi = UpcaseChar(set[i + 2]), x = UpcaseChar(text[t]);
                    found = found || (x >= lo && x <= hi);
                    i += 2;
                } else {
                    found = found || UpcaseChar(set[i]) == UpcaseChar(text[t]);
                }
            }
            if (found == negate)
                return false;
            p = close + 1;
            ++t;
            continue;
        }
        if (c != L'_' && UpcaseChar(c) != UpcaseChar(text[t]))
            return false;
        ++p;
        ++t;
    }
    return t == text.size();
}

bool Matches(WbemObject* object, const Condition& c) {
    Property* p = object->Find(c.property);
    if (!p)
        return false;
    const VARIANT& v = p->value.v;
    if (v.vt == VT_NULL || v.vt == VT_EMPTY)
        // A null value compares with nothing but NULL itself.
        return !c.quoted && EqualsNoCase(c.value, L"NULL") && c.op == L"=";
    if (v.vt & VT_ARRAY)
        return false;
    int cmp = 0;
    if (v.vt == VT_BSTR) {
        std::wstring text = v.bstrVal ? v.bstrVal : L"";
        if (c.op == L"LIKE")
            return LikeMatch(text, 0, c.value, 0);
        cmp = CompareNoCase(text, c.value);
    } else if (v.vt == VT_BOOL) {
        bool want = EqualsNoCase(c.value, L"TRUE") || c.value == L"1";
        cmp = (v.boolVal != VARIANT_FALSE) == want ? 0 : 1;
        if (c.op != L"=" && c.op != L"<>")
            return false;
    } else {
        double have = v.vt == VT_R8    ? v.dblVal
                      : v.vt == VT_R4  ? v.fltVal
                      : v.vt == VT_UI1 ? v.bVal
                      : v.vt == VT_I2  ? v.iVal
                                       : v.lVal;
        double want;
        try {
            want = std::stod(WideToUtf8(c.value));
        } catch (const std::exception&) {
            return false;
        }
        cmp = have < want ? -1 : have > want ? 1 : 0;
        if (c.op == L"LIKE")
            return false;
    }
    if (c.op == L"=")
        return cmp == 0;
    if (c.op == L"<>")
        return cmp != 0;
    if (c.op == L"<")
        return cmp < 0;
    if (c.op == L">")
        return cmp > 0;
    if (c.op == L"<=")
        return cmp <= 0;
    if (c.op == L">=")
        return cmp >= 0;
    return false;
}

// ---- enumerator, services, locator ------------------------------------------------------------------

class Enumerator : public ComObject<IEnumWbemClassObject> {
  public:
    std::vector<IWbemClassObject*> objects;
    size_t next = 0;
    HRESULT deferred = WBEM_S_NO_ERROR;
    std::mutex mutex;

    ~Enumerator() override {
        for (auto* o : objects)
            if (o)
                o->Release();
    }
    STDMETHODIMP Reset() override {
        // A forward-only enumerator cannot go back.
        return WBEM_E_INVALID_OPERATION;
    }
    STDMETHODIMP Next(LONG, ULONG uCount, IWbemClassObject** apObjects, ULONG* puReturned) override {
        WMI_FAIL_POINT("IEnumWbemClassObject::Next");
        if (!apObjects || !puReturned)
            return WBEM_E_INVALID_PARAMETER;
        std::lock_guard<std::mutex> lock(mutex);
        *puReturned = 0;
        if (FAILED(deferred))
            return deferred;
        while (*puReturned < uCount && next < objects.size()) {
            apObjects[*puReturned] = objects[next];
            objects[next++] = nullptr; // the caller owns it now
            ++*puReturned;
        }
        return *puReturned == uCount ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
    }
    STDMETHODIMP Skip(LONG, ULONG nCount) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (FAILED(deferred))
            return deferred;
        ULONG skipped = 0;
        while (skipped < nCount && next < objects.size()) {
            objects[next++]->Release();
            objects[next - 1] = nullptr;
            ++skipped;
        }
        return skipped == nCount ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
    }
};

// Subscriptions and the delivery thread.
class EventHub {
  public:
    struct Subscription {
        std::wstring nameSpace;
        std::wstring className;
        std::filesystem::path machine;
        IWbemObjectSink* sink;
        LONG flags;
    };
    struct Batch {
        std::wstring nameSpace;
        std::wstring className;
        std::filesystem::path machine;
        std::vector<Json> events;
    };

    static EventHub& Instance() {
        static EventHub hub;
        return hub;
    }

    void Subscribe(Subscription s) {
        s.sink->AddRef();
        std::lock_guard<std::mutex> lock(mutex_);
        subscriptions_.push_back(s);
    }

    bool Cancel(IWbemObjectSink* sink) {
        std::vector<Subscription> removed;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // No event reaches the sink once the cancel returns, unless the cancel comes from inside it.
            if (std::this_thread::get_id() != worker_.get_id())
                idle_.wait(lock, [&] { return delivering_ != sink; });
            for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
                if (it->sink == sink) {
                    removed.push_back(*it);
                    it = subscriptions_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& s : removed) {
            if (s.flags & WBEM_FLAG_SEND_STATUS)
                s.sink->SetStatus(WBEM_STATUS_COMPLETE, WBEM_E_CALL_CANCELLED, nullptr, nullptr);
            s.sink->Release();
        }
        return !removed.empty();
    }

    void Raise(Batch batch) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!worker_.joinable())
            worker_ = std::thread([this] { Run(); });
        queue_.push_back(std::move(batch));
        ++queued_;
        wake_.notify_all();
    }

    void WaitDelivered() {
        std::unique_lock<std::mutex> lock(mutex_);
        uint64_t target = queued_;
        idle_.wait(lock, [&] { return delivered_ >= target; });
    }

    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return subscriptions_.size();
    }

    ~EventHub() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            wake_.notify_all();
        }
        if (worker_.joinable())
            worker_.join();
        for (auto& s : subscriptions_)
            s.sink->Release();
    }

  private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            Batch batch = std::move(queue_.front());
            queue_.pop_front();
            std::vector<ClassDef> classes;
            lock.unlock();
            BuildNamespace(batch.nameSpace, classes);
            lock.lock();
            ClassDef* def = FindClass(classes, batch.className);
            for (size_t i = 0; def && i < subscriptions_.size(); ++i) {
                Subscription s = subscriptions_[i];
                if (s.nameSpace != batch.nameSpace || !EqualsNoCase(s.className, batch.className) ||
                    s.machine != batch.machine)
                    continue;
                delivering_ = s.sink;
                lock.unlock();
                std::vector<IWbemClassObject*> objects;
                for (const auto& e : batch.events)
                    objects.push_back(MakeInstance(*def, e, batch.nameSpace));
                s.sink->Indicate(static_cast<LONG>(objects.size()), objects.data());
                for (auto* o : objects)
                    o->Release();
                lock.lock();
                delivering_ = nullptr;
                idle_.notify_all();
            }
            ++delivered_;
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::vector<Subscription> subscriptions_;
    std::deque<Batch> queue_;
    uint64_t queued_ = 0;
    uint64_t delivered_ = 0;
    IWbemObjectSink* delivering_ = nullptr;
    bool stop_ = false;
    std::thread worker_;
};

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
            struct InProvider {
                InProvider() { t_inProvider = true; }
                ~InProvider() { t_inProvider = false; }
            } inProvider;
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
        EventHub::Instance().Subscribe({nameSpace, def->name, machine, pResponseHandler, lFlags});
        return WBEM_S_NO_ERROR;
    }

    STDMETHODIMP CancelAsyncCall(IWbemObjectSink* pSink) override {
        WMI_FAIL_POINT("IWbemServices::CancelAsyncCall");
        if (!pSink)
            return WBEM_E_INVALID_PARAMETER;
        return EventHub::Instance().Cancel(pSink) ? WBEM_S_NO_ERROR : WBEM_E_NOT_FOUND;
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

namespace detail {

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

} // namespace detail

void RegisterMethod(const std::wstring& nameSpace, const std::wstring& className,
                    const std::wstring& methodName, std::vector<ParamSpec> in, std::vector<ParamSpec> out,
                    MethodHandler handler) {
    MethodRegistry& registry = Methods();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto& entry = registry.methods[{NormalizeNamespace(nameSpace), Upcase(className)}];
    entry.first = className;
    entry.second.push_back({methodName, std::move(in), std::move(out), std::move(handler)});
}

void ClearMethods() {
    MethodRegistry& registry = Methods();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.methods.clear();
}

void RaiseEvents(const std::wstring& nameSpace, const std::wstring& className,
                 const std::vector<Json>& events) {
    EventHub::Instance().Raise({NormalizeNamespace(nameSpace), className, Machine::Current().Root(), events});
}

void WaitEventsDelivered() {
    EventHub::Instance().WaitDelivered();
}

size_t SubscriptionCount() {
    return EventHub::Instance().Count();
}

} // namespace platform::wmi
