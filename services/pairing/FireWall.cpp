#include "FireWall.h"

#include "ServicesLog.h"
#include "combaseapi.h"
#include "libloaderapi.h"
#include "oleauto.h"
#include "pathcch.h"
#include "securitybaseapi.h"
#include "strsafe.h"

using services_log::Log;

namespace {

const wchar_t kRuleName[] = L"Relocra";
const wchar_t kRuleGrouping[] = L"Relocra";
const wchar_t kRuleDescription[] = L"Relocra.exe";
const wchar_t kHostProgram[] = L"Relocra.exe";
constexpr size_t kTextChars = 500;

bool IsAdministrator() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &admins))
        return false;
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, admins, &member))
        member = FALSE;
    FreeSid(admins);
    return member != FALSE;
}

// A BSTR freed when the scope ends; the rule copies what it is given.
struct Bstr {
    explicit Bstr(const wchar_t* text) : value(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(value); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR value;
};

} // namespace

namespace FireWall {

bool InitFireWall() {
    if (!IsAdministrator())
        return false;
    INetFwPolicy2* policy = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2,
                                  reinterpret_cast<void**>(&policy));
    if (FAILED(hr) || !policy) {
        Log(LOG_LEVEL_PROGRESS, L"WFCOMInitialize failed.", L"FireWall::InitFireWall");
        return false;
    }
    Log(LOG_LEVEL_PROGRESS, L"Delete all the exist firewall rule firstly.", L"FireWall::InitFireWall");
    DeleteExistFirewallRules(policy);
    // The firewall's own on/off state does not matter: a rule added while it is off holds once it is on.
    Log(LOG_LEVEL_PROGRESS, L"Firewall plan is on, we add the firewall rule here.",
        L"FireWall::InitFireWall");
    hr = AddFirewallRuleWithEdgeTraversal(policy);
    bool added = SUCCEEDED(hr);
    if (!added)
        Log(LOG_LEVEL_PROGRESS, L"Firewall plan is on, but we add the firewall rule failed.",
            L"FireWall::InitFireWall");
    policy->Release();
    return added;
}

HRESULT DeleteExistFirewallRules(INetFwPolicy2* policy) {
    if (!policy) {
        Log(LOG_LEVEL_ERROR, L"nullptr error", L"FireWall::DeleteExistFirewallRules");
        return -1;
    }
    wchar_t name[kTextChars] = {};
    if (FAILED(StringCchPrintfW(name, kTextChars, L"%ls", kRuleName)))
        Log(LOG_LEVEL_ERROR, L"StringCchPrintfW fails", L"FireWall::DeleteExistFirewallRules");
    Bstr ruleName(name);
    if (!ruleName.value)
        return -1;
    INetFwRules* rules = nullptr;
    HRESULT hr = policy->get_Rules(&rules);
    if (FAILED(hr) || !rules)
        return hr;
    INetFwRule* rule = nullptr;
    if (SUCCEEDED(rules->Item(ruleName.value, &rule)) && rule) {
        hr = rules->Remove(ruleName.value);
        rule->Release();
    }
    rules->Release();
    return hr;
}

HRESULT AddFirewallRuleWithEdgeTraversal(INetFwPolicy2* policy) {
    INetFwRule* rule = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule,
                                  reinterpret_cast<void**>(&rule));
    if (FAILED(hr) || !rule)
        return FAILED(hr) ? hr : -1;
    Bstr name(kRuleName), grouping(kRuleGrouping), description(kRuleDescription);

    wchar_t path[kTextChars] = {};
    GetModuleFileNameW(nullptr, path, kTextChars);
    if (FAILED(PathCchRemoveFileSpec(path, kTextChars))) {
        Log(LOG_LEVEL_ERROR, L"PathCchRemoveFileSpec failed.", L"FireWall::AddFirewallRuleWithEdgeTraversal");
        rule->Release();
        return -1;
    }
    if (FAILED(PathCchAppend(path, kTextChars, kHostProgram))) {
        Log(LOG_LEVEL_ERROR, L"PathCchAppend failed.", L"FireWall::AddFirewallRuleWithEdgeTraversal");
        rule->Release();
        return -1;
    }
    Bstr application(path);

    rule->put_Name(name.value);
    rule->put_Grouping(grouping.value);
    rule->put_Description(description.value);
    rule->put_Direction(NET_FW_RULE_DIR_IN);
    rule->put_Action(NET_FW_ACTION_ALLOW);
    rule->put_ApplicationName(application.value);
    rule->put_Protocol(NET_FW_IP_PROTOCOL_ANY);
    rule->put_Profiles(NET_FW_PROFILE2_ALL);
    rule->put_Enabled(VARIANT_TRUE);

    INetFwRules* rules = nullptr;
    policy->get_Rules(&rules);
    if (!rules) {
        rule->Release();
        return -1;
    }
    hr = rules->Add(rule);
    if (SUCCEEDED(hr))
        Log(LOG_LEVEL_PROGRESS, L"Add FireWall rule success.", L"FireWall::AddFirewallRuleWithEdgeTraversal");
    rules->Release();
    rule->Release();
    return hr;
}

} // namespace FireWall
