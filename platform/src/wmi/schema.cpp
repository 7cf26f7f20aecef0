// WMI's repository of namespaces and classes; keeps only the methods providers registered in-process.
//
// Classes and instances are built from the machine's facts each time they are asked for.
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/machine.h"
#include "platform/text.h"
#include "wmi/values.h"
#include "wmi/wmi_internal.h"
#include "platform/locking.h"

namespace platform::wmi {
namespace detail {
namespace {

struct MethodRegistry {
    locking::Mutex mutex;
    // (namespace upper-cased, class upper-cased) -> methods
    std::map<std::pair<std::wstring, std::wstring>, std::pair<std::wstring, std::vector<MethodDef>>>
        methods GUARDED_BY(mutex);
};
MethodRegistry& Methods() {
    static MethodRegistry registry;
    return registry;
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

} // namespace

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

ClassDef* FindClass(std::vector<ClassDef>& classes, const std::wstring& name) {
    for (auto& c : classes)
        if (EqualsNoCase(c.name, name))
            return &c;
    return nullptr;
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
    locking::MutexLock lock(registry.mutex);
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

} // namespace detail

using detail::MethodRegistry;
using detail::Methods;
using detail::NormalizeNamespace;

void RegisterMethod(const std::wstring& nameSpace, const std::wstring& className,
                    const std::wstring& methodName, std::vector<ParamSpec> in, std::vector<ParamSpec> out,
                    MethodHandler handler) {
    MethodRegistry& registry = Methods();
    locking::MutexLock lock(registry.mutex);
    auto& entry = registry.methods[{NormalizeNamespace(nameSpace), Upcase(className)}];
    entry.first = className;
    entry.second.push_back({methodName, std::move(in), std::move(out), std::move(handler)});
}

void ClearMethods() {
    MethodRegistry& registry = Methods();
    locking::MutexLock lock(registry.mutex);
    registry.methods.clear();
}

} // namespace platform::wmi
