// The host program's firewall rule over the machine's firewall store.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FireWall.h"
#include "combaseapi.h"
#include "machine_builder.h"
#include "platform/firewall.h"
#include "platform/machine.h"
#include "platform/testing.h"

using platform::firewall::Rule;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

MachineBuilder Machine(bool elevated) {
    return MachineBuilder().Fact("/elevated", elevated);
}

Rule OldRule() {
    Rule r;
    r.name = L"Relocra";
    r.applicationName = L"C:\\Old\\Relocra.exe";
    r.direction = 2;
    r.action = 0;
    r.protocol = 6;
    r.profiles = 4;
    r.enabled = true;
    return r;
}

Rule OtherRule() {
    Rule r;
    r.name = L"Other program";
    r.applicationName = L"C:\\Other\\other.exe";
    r.enabled = true;
    return r;
}

std::vector<std::wstring> FirewallLines() {
    std::vector<std::wstring> lines;
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        if (line.find(L"(FireWall::") != std::wstring::npos)
            lines.push_back(line);
    return lines;
}

bool Logged(const std::wstring& text) {
    for (const auto& line : FirewallLines())
        if (line.find(text) != std::wstring::npos)
            return true;
    return false;
}

std::vector<Rule> Named(const std::wstring& name) {
    std::vector<Rule> found;
    for (const auto& r : platform::firewall::Rules())
        if (r.name == name)
            found.push_back(r);
    return found;
}

void ExpectTheToolsRule(const Rule& r) {
    EXPECT_EQ(r.name, L"Relocra");
    EXPECT_EQ(r.grouping, L"Relocra");
    EXPECT_EQ(r.description, L"Relocra.exe");
    EXPECT_EQ(r.applicationName, platform::Machine::Current().InstallDir() + L"\\Relocra.exe");
    EXPECT_EQ(r.direction, 1);
    EXPECT_EQ(r.action, 1);
    EXPECT_EQ(r.protocol, 256);
    EXPECT_EQ(r.profiles, 0x7FFFFFFF);
    EXPECT_TRUE(r.enabled);
    EXPECT_FALSE(r.edgeTraversal);
}

struct Com {
    Com() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~Com() { CoUninitialize(); }
};

TEST(FireWall, WithoutAdministratorRightsNothingChangesAndNothingIsLogged) {
    ScopedMachine m(Machine(false));
    platform::firewall::AddRule(OldRule());
    Com com;
    platform::testing::ClearCaptured("logger");
    EXPECT_FALSE(FireWall::InitFireWall());
    auto rules = platform::firewall::Rules();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].applicationName, L"C:\\Old\\Relocra.exe");
    EXPECT_TRUE(FirewallLines().empty());
}

TEST(FireWall, WithoutComOnTheThreadThePolicyCannotBeMade) {
    ScopedMachine m(Machine(true));
    platform::testing::ClearCaptured("logger");
    bool result = true;
    std::thread([&] { result = FireWall::InitFireWall(); }).join(); // a thread that never initialised COM
    EXPECT_FALSE(result);
    EXPECT_TRUE(Logged(L"WFCOMInitialize failed."));
    EXPECT_TRUE(platform::firewall::Rules().empty());
}

TEST(FireWall, AnExistingRuleIsReplacedByExactlyOneRule) {
    ScopedMachine m(Machine(true));
    platform::firewall::AddRule(OtherRule());
    platform::firewall::AddRule(OldRule());
    Com com;
    platform::testing::ClearCaptured("logger");
    EXPECT_TRUE(FireWall::InitFireWall());
    auto mine = Named(L"Relocra");
    ASSERT_EQ(mine.size(), 1u);
    ExpectTheToolsRule(mine[0]);
    auto other = Named(L"Other program");
    ASSERT_EQ(other.size(), 1u); // another program's rule is left alone
    EXPECT_EQ(other[0].applicationName, L"C:\\Other\\other.exe");
    auto lines = FirewallLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(L"Delete all the exist firewall rule firstly."), std::wstring::npos);
    EXPECT_NE(lines[1].find(L"Firewall plan is on, we add the firewall rule here."), std::wstring::npos);
    EXPECT_NE(lines[2].find(L"Add FireWall rule success."), std::wstring::npos);
}

TEST(FireWall, TheRuleIsAddedWithoutAnEarlierOneAndWithTheFirewallOff) {
    for (bool on : {true, false}) {
        ScopedMachine m(Machine(true));
        platform::firewall::SetEnabled(on);
        Com com;
        EXPECT_TRUE(FireWall::InitFireWall()) << on;
        auto mine = Named(L"Relocra");
        ASSERT_EQ(mine.size(), 1u) << on;
        ExpectTheToolsRule(mine[0]);
        EXPECT_EQ(platform::firewall::Enabled(NET_FW_PROFILE2_PRIVATE), on); // the switch is not touched
        // Run again: still one rule.
        EXPECT_TRUE(FireWall::InitFireWall());
        EXPECT_EQ(Named(L"Relocra").size(), 1u);
    }
}

TEST(FireWall, AFailedRemovalDoesNotStopTheAdditionAFailedAdditionGivesFalse) {
    ScopedMachine m(Machine(true));
    platform::firewall::AddRule(OldRule());
    Com com;
    platform::testing::FailNext("INetFwRules::Remove", static_cast<DWORD>(E_OUTOFMEMORY));
    EXPECT_TRUE(FireWall::InitFireWall());
    EXPECT_EQ(Named(L"Relocra").size(), 2u);

    platform::testing::ClearCaptured("logger");
    platform::testing::FailNext("INetFwRules::Add", static_cast<DWORD>(E_OUTOFMEMORY));
    EXPECT_FALSE(FireWall::InitFireWall());
    EXPECT_TRUE(Logged(L"Firewall plan is on, but we add the firewall rule failed."));
    EXPECT_FALSE(Logged(L"Add FireWall rule success."));
    EXPECT_TRUE(Named(L"Relocra").empty()); // both removed, the new one refused
}

} // namespace
