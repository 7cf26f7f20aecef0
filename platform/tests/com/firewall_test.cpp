// The firewall's COM classes over the machine's store.
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "combaseapi.h"
#include "machine_builder.h"
#include "netfw.h"
#include "oleauto.h"
#include "platform/firewall.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

struct Com {
    Com() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~Com() { CoUninitialize(); }
};

struct Policy {
    INetFwPolicy2* policy = nullptr;
    INetFwRules* rules = nullptr;
    Policy() {
        EXPECT_EQ(CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2,
                                   reinterpret_cast<void**>(&policy)),
                  S_OK);
        if (policy) {
            EXPECT_EQ(policy->get_Rules(&rules), S_OK);
        }
    }
    ~Policy() {
        if (rules)
            rules->Release();
        if (policy)
            policy->Release();
    }
};

INetFwRule* NewRule(const wchar_t* name) {
    INetFwRule* rule = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule,
                               reinterpret_cast<void**>(&rule)),
              S_OK);
    BSTR text = SysAllocString(name);
    rule->put_Name(text);
    SysFreeString(text);
    return rule;
}

TEST(Firewall, ObjectsNeedComAndTheInProcessServer) {
    ScopedMachine m;
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    Com com;
    EXPECT_EQ(CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_LOCAL_SERVER, IID_INetFwRule, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2, &object),
              E_NOINTERFACE);
}

TEST(Firewall, RulesAreFoundByNameAndChangedOnlyByAnAdministrator) {
    for (bool elevated : {false, true}) {
        ScopedMachine m(MachineBuilder().Fact("/elevated", elevated));
        Com com;
        Policy p;
        ASSERT_NE(p.rules, nullptr);
        BSTR name = SysAllocString(L"Tool");
        INetFwRule* found = reinterpret_cast<INetFwRule*>(1);
        EXPECT_EQ(p.rules->Item(name, &found), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(found, nullptr);
        EXPECT_EQ(p.rules->Remove(name), elevated ? S_OK : E_ACCESSDENIED); // no such rule: no effect
        INetFwRule* rule = NewRule(L"Tool");
        // A new rule's defaults: inbound, allow, any protocol, every profile, not enabled.
        NET_FW_RULE_DIRECTION direction{};
        LONG protocol = 0;
        VARIANT_BOOL enabled = VARIANT_TRUE;
        rule->get_Direction(&direction);
        rule->get_Protocol(&protocol);
        rule->get_Enabled(&enabled);
        EXPECT_EQ(direction, NET_FW_RULE_DIR_IN);
        EXPECT_EQ(protocol, NET_FW_IP_PROTOCOL_ANY);
        EXPECT_EQ(enabled, VARIANT_FALSE);
        EXPECT_EQ(p.rules->Add(rule), elevated ? S_OK : E_ACCESSDENIED);
        EXPECT_EQ(p.rules->Add(rule), elevated ? S_OK : E_ACCESSDENIED);
        rule->Release();
        LONG count = -1;
        p.rules->get_Count(&count);
        EXPECT_EQ(count, elevated ? 2 : 0);
        if (elevated) {
            ASSERT_EQ(p.rules->Item(name, &found), S_OK);
            // A rule from the collection is the stored one: what is put is kept.
            EXPECT_EQ(found->put_Enabled(VARIANT_TRUE), S_OK);
            found->Release();
            EXPECT_TRUE(platform::firewall::Rules()[0].enabled);
            EXPECT_EQ(p.rules->Remove(name), S_OK); // every rule of the name
            EXPECT_TRUE(platform::firewall::Rules().empty());
        }
        SysFreeString(name);
    }
}

TEST(Firewall, TheSwitchIsPerProfileAndSharedWithOtherProcesses) {
    ScopedMachine m(MachineBuilder().Fact("/elevated", true));
    Com com;
    Policy p;
    VARIANT_BOOL on = VARIANT_FALSE;
    EXPECT_EQ(p.policy->get_FirewallEnabled(NET_FW_PROFILE2_PUBLIC, &on), S_OK);
    EXPECT_EQ(on, VARIANT_TRUE); // a new machine has it on
    EXPECT_EQ(p.policy->get_FirewallEnabled(NET_FW_PROFILE2_ALL, &on), E_INVALIDARG);
    EXPECT_EQ(p.policy->put_FirewallEnabled(NET_FW_PROFILE2_PUBLIC, VARIANT_FALSE), S_OK);
    EXPECT_FALSE(platform::firewall::Enabled(NET_FW_PROFILE2_PUBLIC));
    EXPECT_TRUE(platform::firewall::Enabled(NET_FW_PROFILE2_PRIVATE));
    std::string output;
    ASSERT_EQ(platform::testing::RunSelf("FirewallOtherProcess.AddsARule", {}, &output), 0) << output;
    auto rules = platform::firewall::Rules();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].name, L"From the other process");
}

TEST(FirewallOtherProcess, AddsARule) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    Com com;
    Policy p;
    ASSERT_NE(p.rules, nullptr);
    INetFwRule* rule = NewRule(L"From the other process");
    EXPECT_EQ(p.rules->Add(rule), S_OK);
    rule->Release();
}

} // namespace
