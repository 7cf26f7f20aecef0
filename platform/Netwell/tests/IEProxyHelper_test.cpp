#include <dlfcn.h>

#include <gtest/gtest.h>

#include "ProxySides.h"
#include "machine_builder.h"
#include "platform/text.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using proxy_sides::SideAnswer;

namespace {

const std::wstring kHkcuSettings = L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string LibraryOf(void* code) {
    Dl_info info{};
    if (!dladdr(code, &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    return path.substr(path.find_last_of('/') + 1);
}

ScopedMachine WithProxy(const std::wstring& server) {
    MachineBuilder builder;
    if (!server.empty())
        builder.RegDword(kHkcuSettings, L"ProxyEnable", 1).RegString(kHkcuSettings, L"ProxyServer", server);
    return ScopedMachine(builder);
}

} // namespace

TEST(NetwellProxyTest, TheUsersFixedProxyForAHost) {
    struct Case {
        std::wstring server;
        bool found;
        std::string proxy;
    } cases[] = {
        {L"proxy.corp:8080", true, "proxy.corp:8080"},
        {L"https=secure.corp:443;http=web.corp:80", true, "web.corp:80"},
        {L"ftp=f.corp:21;socks=s.corp:1080", true, "s.corp:1080"},
        {L"ftp=f.corp:21", false, ""},
        {L"", false, ""},
    };
    for (const Case& c : cases) {
        ScopedMachine m = WithProxy(c.server);
        SideAnswer a = proxy_sides::AskNetwell("https://update.example.com");
        EXPECT_EQ(a.found, c.found) << platform::WideToUtf8(c.server);
        EXPECT_EQ(a.proxy, c.proxy);
    }
}

TEST(NetwellProxyTest, EachLibraryReachesItsOwnClass) {
    ScopedMachine m = WithProxy(L"http=127.0.0.1:3128");
    SideAnswer netwell = proxy_sides::AskNetwell("https://update.example.com");
    SideAnswer quillet = proxy_sides::AskQuillet();
    EXPECT_EQ(LibraryOf(netwell.code), "libNetwell.so");
    EXPECT_EQ(LibraryOf(quillet.code), "libQuillet.so");
    EXPECT_TRUE(netwell.found);
    EXPECT_EQ(netwell.proxy, "127.0.0.1:3128");
    // Quillet's helper discovers for the common configuration's host, and reads the same settings.
    EXPECT_EQ(quillet.found, !quillet.proxy.empty());
    if (quillet.found) {
        EXPECT_EQ(quillet.proxy, "127.0.0.1:3128");
    }
}
