// Windows Firewall's COM classes NetFwPolicy2 and NetFwRule over a per-machine store,
// <machine>/firewall.json: {"enabled": {"1": bool, "2": bool, "4": bool}, "nextId": n,
// "rules": [{"id", "name", "description", "applicationName", "grouping", "protocol", "direction",
// "action", "profiles", "enabled", "edgeTraversal"}]}, texts in UTF-8. Every read and write holds an
// exclusive lock on <machine>/firewall.lock, so the processes of a machine share one rule set.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "com/com_object.h"
#include "com/firewall_internal.h"
#include "oleauto.h"
#include "platform/failpoints.h"
#include "platform/firewall.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "securitybaseapi.h"

namespace platform::firewall {

namespace {

using Json = nlohmann::json;

const LONG kProfiles[] = {NET_FW_PROFILE2_DOMAIN, NET_FW_PROFILE2_PRIVATE, NET_FW_PROFILE2_PUBLIC};

std::filesystem::path Root() {
    return Machine::Current().Root();
}

// Runs change on the store under the machine-wide lock; change returns whether to write it back.
void WithStore(const std::function<bool(Json&)>& change) {
    std::filesystem::path root = Root();
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    int fd = ::open((root / "firewall.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    Json store;
    {
        std::ifstream in(root / "firewall.json");
        if (in) {
            try {
                in >> store;
            } catch (const std::exception&) {
                store = Json();
            }
        }
    }
    if (!store.is_object())
        store = Json::object();
    if (!store.contains("enabled"))
        for (LONG p : kProfiles)
            store["enabled"][std::to_string(p)] = true;
    if (!store.contains("rules"))
        store["rules"] = Json::array();
    if (!store.contains("nextId"))
        store["nextId"] = 1;
    if (change(store)) {
        std::filesystem::path temp = root / "firewall.json.tmp";
        {
            std::ofstream out(temp, std::ios::trunc);
            out << store.dump(2);
        }
        std::filesystem::rename(temp, root / "firewall.json", ec);
    }
    if (fd >= 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
}

Json ToJson(const Rule& r) {
    return Json{{"name", WideToUtf8(r.name)},
                {"description", WideToUtf8(r.description)},
                {"applicationName", WideToUtf8(r.applicationName)},
                {"grouping", WideToUtf8(r.grouping)},
                {"protocol", r.protocol},
                {"direction", r.direction},
                {"action", r.action},
                {"profiles", r.profiles},
                {"enabled", r.enabled},
                {"edgeTraversal", r.edgeTraversal}};
}

Rule FromJson(const Json& j) {
    Rule r;
    r.name = Utf8ToWide(j.value("name", ""));
    r.description = Utf8ToWide(j.value("description", ""));
    r.applicationName = Utf8ToWide(j.value("applicationName", ""));
    r.grouping = Utf8ToWide(j.value("grouping", ""));
    r.protocol = j.value("protocol", 256);
    r.direction = j.value("direction", 1);
    r.action = j.value("action", 1);
    r.profiles = j.value("profiles", static_cast<LONG>(0x7FFFFFFF));
    r.enabled = j.value("enabled", false);
    r.edgeTraversal = j.value("edgeTraversal", false);
    return r;
}

uint64_t StoreRule(Json& store, const Rule& rule) {
    uint64_t id = store["nextId"].get<uint64_t>();
    store["nextId"] = id + 1;
    Json j = ToJson(rule);
    j["id"] = id;
    store["rules"].push_back(std::move(j));
    return id;
}

// Changing the firewall needs an administrator, as on Windows.
bool CallerIsAdministrator() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &admins))
        return false;
    BOOL member = FALSE;
    BOOL ok = CheckTokenMembership(nullptr, admins, &member);
    FreeSid(admins);
    return ok && member;
}

HRESULT OutText(const std::wstring& text, BSTR* out) {
    if (!out)
        return E_POINTER;
    *out = SysAllocString(text.c_str());
    return *out ? S_OK : E_OUTOFMEMORY;
}

std::wstring InText(BSTR text) {
    return text ? std::wstring(text) : std::wstring();
}

using platform::com::ComObject;

class RuleObject : public ComObject<INetFwRule> {
  public:
    RuleObject() = default;
    // A rule of the store: what is put is written through.
    RuleObject(const Rule& rule, uint64_t id) : rule_(rule), id_(id) {}

    const Rule& Value() const { return rule_; }

    STDMETHODIMP get_Name(BSTR* v) override { return OutText(rule_.name, v); }
    STDMETHODIMP put_Name(BSTR v) override {
        return Change([&] { rule_.name = InText(v); });
    }
    STDMETHODIMP get_Description(BSTR* v) override { return OutText(rule_.description, v); }
    STDMETHODIMP put_Description(BSTR v) override {
        return Change([&] { rule_.description = InText(v); });
    }
    STDMETHODIMP get_ApplicationName(BSTR* v) override { return OutText(rule_.applicationName, v); }
    STDMETHODIMP put_ApplicationName(BSTR v) override {
        return Change([&] { rule_.applicationName = InText(v); });
    }
    STDMETHODIMP get_Protocol(LONG* v) override { return Out(rule_.protocol, v); }
    STDMETHODIMP put_Protocol(LONG v) override {
        if (v < 0 || v > 256)
            return E_INVALIDARG;
        return Change([&] { rule_.protocol = v; });
    }
    STDMETHODIMP get_Direction(NET_FW_RULE_DIRECTION* v) override {
        return Out(static_cast<NET_FW_RULE_DIRECTION>(rule_.direction), v);
    }
    STDMETHODIMP put_Direction(NET_FW_RULE_DIRECTION v) override {
        if (v != NET_FW_RULE_DIR_IN && v != NET_FW_RULE_DIR_OUT)
            return E_INVALIDARG;
        return Change([&] { rule_.direction = v; });
    }
    STDMETHODIMP get_Profiles(LONG* v) override { return Out(rule_.profiles, v); }
    STDMETHODIMP put_Profiles(LONG v) override {
        return Change([&] { rule_.profiles = v; });
    }
    STDMETHODIMP get_Enabled(VARIANT_BOOL* v) override {
        return Out(static_cast<VARIANT_BOOL>(rule_.enabled ? VARIANT_TRUE : VARIANT_FALSE), v);
    }
    STDMETHODIMP put_Enabled(VARIANT_BOOL v) override {
        return Change([&] { rule_.enabled = v != VARIANT_FALSE; });
    }
    STDMETHODIMP get_Grouping(BSTR* v) override { return OutText(rule_.grouping, v); }
    STDMETHODIMP put_Grouping(BSTR v) override {
        return Change([&] { rule_.grouping = InText(v); });
    }
    STDMETHODIMP get_EdgeTraversal(VARIANT_BOOL* v) override {
        return Out(static_cast<VARIANT_BOOL>(rule_.edgeTraversal ? VARIANT_TRUE : VARIANT_FALSE), v);
    }
    STDMETHODIMP put_EdgeTraversal(VARIANT_BOOL v) override {
        return Change([&] { rule_.edgeTraversal = v != VARIANT_FALSE; });
    }
    STDMETHODIMP get_Action(NET_FW_ACTION* v) override {
        return Out(static_cast<NET_FW_ACTION>(rule_.action), v);
    }
    STDMETHODIMP put_Action(NET_FW_ACTION v) override {
        if (v != NET_FW_ACTION_BLOCK && v != NET_FW_ACTION_ALLOW)
            return E_INVALIDARG;
        return Change([&] { rule_.action = v; });
    }

  private:
    template <class T> static HRESULT Out(T value, T* out) {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }
    HRESULT Change(const std::function<void()>& apply) {
        if (id_ && !CallerIsAdministrator())
            return E_ACCESSDENIED;
        apply();
        if (id_) {
            WithStore([&](Json& store) {
                for (auto& j : store["rules"])
                    if (j.value("id", uint64_t(0)) == *id_) {
                        Json updated = ToJson(rule_);
                        updated["id"] = *id_;
                        j = std::move(updated);
                        return true;
                    }
                return false;
            });
        }
        return S_OK;
    }

    Rule rule_;
    std::optional<uint64_t> id_;
};

class RulesObject : public ComObject<INetFwRules> {
  public:
    STDMETHODIMP get_Count(LONG* count) override {
        if (!count)
            return E_POINTER;
        WithStore([&](Json& store) {
            *count = static_cast<LONG>(store["rules"].size());
            return false;
        });
        return S_OK;
    }
    STDMETHODIMP Add(INetFwRule* rule) override {
        if (auto failure = ConsumeFailure("INetFwRules::Add"))
            return static_cast<HRESULT>(*failure);
        if (!rule)
            return E_INVALIDARG;
        if (!CallerIsAdministrator())
            return E_ACCESSDENIED;
        // Rules come from CoCreateInstance of NetFwRule, so the object is ours.
        Rule value = static_cast<RuleObject*>(rule)->Value();
        WithStore([&](Json& store) {
            StoreRule(store, value);
            return true;
        });
        return S_OK;
    }
    STDMETHODIMP Remove(BSTR name) override {
        if (auto failure = ConsumeFailure("INetFwRules::Remove"))
            return static_cast<HRESULT>(*failure);
        if (!CallerIsAdministrator())
            return E_ACCESSDENIED;
        std::string wanted = WideToUtf8(InText(name));
        WithStore([&](Json& store) {
            Json kept = Json::array();
            for (auto& j : store["rules"])
                if (j.value("name", "") != wanted)
                    kept.push_back(j);
            bool changed = kept.size() != store["rules"].size();
            store["rules"] = std::move(kept);
            return changed;
        });
        return S_OK;
    }
    STDMETHODIMP Item(BSTR name, INetFwRule** rule) override {
        if (!rule)
            return E_POINTER;
        *rule = nullptr;
        std::string wanted = WideToUtf8(InText(name));
        std::optional<std::pair<Rule, uint64_t>> found;
        WithStore([&](Json& store) {
            for (auto& j : store["rules"])
                if (j.value("name", "") == wanted) {
                    found.emplace(FromJson(j), j.value("id", uint64_t(0)));
                    break;
                }
            return false;
        });
        if (!found)
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        *rule = new RuleObject(found->first, found->second);
        return S_OK;
    }
};

class PolicyObject : public ComObject<INetFwPolicy2> {
  public:
    STDMETHODIMP get_CurrentProfileTypes(LONG* profiles) override {
        if (!profiles)
            return E_POINTER;
        *profiles = NET_FW_PROFILE2_PRIVATE; // the direct link is a private network
        return S_OK;
    }
    STDMETHODIMP get_FirewallEnabled(NET_FW_PROFILE_TYPE2 profile, VARIANT_BOOL* enabled) override {
        if (!enabled)
            return E_POINTER;
        if (!IsSingleProfile(profile))
            return E_INVALIDARG;
        *enabled = Enabled(profile) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    STDMETHODIMP put_FirewallEnabled(NET_FW_PROFILE_TYPE2 profile, VARIANT_BOOL enabled) override {
        if (!IsSingleProfile(profile))
            return E_INVALIDARG;
        if (!CallerIsAdministrator())
            return E_ACCESSDENIED;
        WithStore([&](Json& store) {
            store["enabled"][std::to_string(profile)] = enabled != VARIANT_FALSE;
            return true;
        });
        return S_OK;
    }
    STDMETHODIMP get_Rules(INetFwRules** rules) override {
        if (auto failure = ConsumeFailure("INetFwPolicy2::get_Rules"))
            return static_cast<HRESULT>(*failure);
        if (!rules)
            return E_POINTER;
        *rules = new RulesObject();
        return S_OK;
    }

  private:
    static bool IsSingleProfile(LONG profile) {
        for (LONG p : kProfiles)
            if (p == profile)
                return true;
        return false;
    }
};

template <class Object> HRESULT Create(REFIID riid, void** ppv) {
    auto* object = new Object();
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

} // namespace

std::vector<Rule> Rules() {
    std::vector<Rule> rules;
    WithStore([&](Json& store) {
        for (const auto& j : store["rules"])
            rules.push_back(FromJson(j));
        return false;
    });
    return rules;
}

void AddRule(const Rule& rule) {
    WithStore([&](Json& store) {
        StoreRule(store, rule);
        return true;
    });
}

void SetEnabled(bool on) {
    WithStore([&](Json& store) {
        for (LONG p : kProfiles)
            store["enabled"][std::to_string(p)] = on;
        return true;
    });
}

bool Enabled(LONG profile) {
    bool on = false;
    WithStore([&](Json& store) {
        on = store["enabled"].value(std::to_string(profile), false);
        return false;
    });
    return on;
}

namespace detail {

HRESULT CreatePolicy(REFIID riid, void** ppv) {
    return Create<PolicyObject>(riid, ppv);
}

HRESULT CreateRule(REFIID riid, void** ppv) {
    return Create<RuleObject>(riid, ppv);
}

} // namespace detail

} // namespace platform::firewall
