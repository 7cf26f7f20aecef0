#include "IEProxyHelper.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DERegistry.h"
#include "NetTestSupport.h"
#include "platform/winhttp_calls.h"
#include "winhttp.h"
#include "winreg.h"

using namespace net_test;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

const wchar_t* kSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const std::wstring kHkcuSettings = std::wstring(L"HKCU\\") + kSettings;
const char* kTarget = "https://update.quarion.com";

MachineBuilder ManualProxy(const std::wstring& proxy) {
    MachineBuilder builder = ProductMachine();
    builder.RegDword(kHkcuSettings, L"ProxyEnable", 1).RegString(kHkcuSettings, L"ProxyServer", proxy);
    return builder;
}

// The proxy text after one discovery, or "<none>" when the helper says there is none.
std::string Discover(IEProxyHelper& helper) {
    bool found = helper.GetDefaultIEProxy();
    const std::string& text = IEProxyHelperTestAccess::ProxyInPlace(helper);
    EXPECT_EQ(found, !text.empty());
    return found ? text : "<none>";
}

} // namespace

TEST(IEProxyHelper, TheManualSettingGivesTheHttpOrSocksEntry) {
    struct Case {
        std::wstring setting;
        std::string proxy;
    } cases[] = {
        {L"http=10.0.0.1:8080;https=10.0.0.1:8443", "10.0.0.1:8080"},
        {L"https=10.0.0.1:8443;http=10.0.0.5:80", "10.0.0.5:80"},
        {L"socks=10.0.0.2:1080", "10.0.0.2:1080"},
        {L"ftp=10.0.0.3:21;socks=10.0.0.2:1080;http=10.0.0.6:81", "10.0.0.6:81"},
        {L"10.0.0.4:3128", "10.0.0.4:3128"},
        {L"ftp=10.0.0.3:21", "<none>"},
        {L"http=" + std::wstring(261, L'a'), "<none>"},
        {L"http=" + std::wstring(260, L'a'), std::string(260, 'a')},
        {std::wstring(260, L'b'), "<none>"},
        {std::wstring(259, L'b'), std::string(259, 'b')},
    };
    for (const Case& c : cases) {
        ScopedMachine m(ManualProxy(c.setting));
        auto helper = IEProxyHelperTestAccess::For(kTarget);
        EXPECT_EQ(Discover(*helper), c.proxy) << platform::WideToUtf8(c.setting.substr(0, 40));
    }
}

TEST(IEProxyHelper, TheAutomaticStepBeatsOrFallsBackToTheManualProxy) {
    const std::wstring manual = L"10.0.0.4:3128";
    struct Case {
        const char* name;
        const wchar_t* script; // AutoConfigURL, or none
        bool autoDetect;
        nlohmann::json scripts;          // the machine's script answers
        nlohmann::json autoDetectAnswer; // null: none
        const char* failNext;            // a WinHTTP function told to fail
        std::string proxy;
    } cases[] = {
        {"script answers DIRECT",
         L"http://wpad.example/direct.pac",
         false,
         {{"http://wpad.example/direct.pac", "DIRECT"}},
         nullptr,
         nullptr,
         "<none>"},
        {"script answers a proxy",
         L"http://wpad.example/p.pac",
         false,
         {{"http://wpad.example/p.pac", "PROXY 10.9.9.9:8080"}},
         nullptr,
         nullptr,
         "10.9.9.9:8080"},
        {"script cannot be had", L"http://wpad.example/missing.pac", false, nlohmann::json::object(), nullptr,
         nullptr, "10.0.0.4:3128"},
        {"auto-detection finds a proxy", nullptr, true, nlohmann::json::object(), "PROXY 10.8.8.8:80",
         nullptr, "10.8.8.8:80"},
        {"auto-detection fails", nullptr, true, nlohmann::json::object(), nullptr, nullptr, "10.0.0.4:3128"},
        {"session cannot be opened", nullptr, true, nlohmann::json::object(), "PROXY 10.8.8.8:80",
         "WinHttpOpen", "10.0.0.4:3128"},
        {"settings unreadable: auto-detection", nullptr, false, nlohmann::json::object(), "PROXY 10.8.8.8:80",
         "WinHttpGetIEProxyConfigForCurrentUser", "10.8.8.8:80"},
    };
    for (const Case& c : cases) {
        MachineBuilder builder = ManualProxy(manual);
        builder.Fact("/proxyScripts", c.scripts);
        if (!c.autoDetectAnswer.is_null())
            builder.Fact("/proxyAutoDetect", c.autoDetectAnswer);
        if (c.script)
            builder.RegString(kHkcuSettings, L"AutoConfigURL", c.script);
        if (c.autoDetect)
            builder.RegDword(kHkcuSettings, L"AutoDetect", 1);
        ScopedMachine m(builder);
        auto helper = IEProxyHelperTestAccess::For(kTarget);
        platform::testing::ClearCaptured("debug");
        if (c.failNext)
            platform::testing::FailNext(c.failNext, ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(Discover(*helper), c.proxy) << c.name;
        if (c.failNext && std::string(c.failNext) == "WinHttpOpen") {
            EXPECT_TRUE(HasDebugLine(L"winhttp open fail: 8(IEProxyHelper::SetAutoProxyOptions)\n"));
        }
        platform::testing::ClearFailures();
    }
}

TEST(IEProxyHelper, NoUpdateHostMeansNoWinHttpCall) {
    ScopedMachine m(ManualProxy(L"10.0.0.4:3128"));
    auto helper = IEProxyHelperTestAccess::For("");
    platform::testing::ClearWinHttpCalls();
    EXPECT_EQ(Discover(*helper), "<none>");
    EXPECT_TRUE(platform::testing::WinHttpCalls().empty());
}

TEST(IEProxyHelper, SystemAsksWithTheConsoleUsersSettings) {
    const wchar_t* bobSid = L"S-1-5-21-1-2-3-1002";
    auto service = [&](const char* consoleUser) {
        MachineBuilder builder = ManualProxy(L"10.0.0.1:1111"); // the process's own user
        builder.Fact("/isService", true)
            .Fact("/users", nlohmann::json::array({{{"name", "Bob"}, {"sid", "S-1-5-21-1-2-3-1002"}}}))
            .Fact("/consoleUser", consoleUser)
            .RegDword(std::wstring(L"HKU\\") + bobSid + L"\\" + kSettings, L"ProxyEnable", 1)
            .RegString(std::wstring(L"HKU\\") + bobSid + L"\\" + kSettings, L"ProxyServer", L"10.0.0.2:2222");
        return builder;
    };
    {
        ScopedMachine m(service("Bob"));
        auto helper = IEProxyHelperTestAccess::For(kTarget);
        EXPECT_EQ(Discover(*helper), "10.0.0.2:2222");
        wchar_t name[64] = {};
        DWORD size = 64;
        ASSERT_TRUE(GetUserNameW(name, &size));
        EXPECT_EQ(std::wstring(name), L"SYSTEM") << "impersonation ends with the call";
    }
    ScopedMachine m(service(""));
    auto helper = IEProxyHelperTestAccess::For(kTarget);
    platform::testing::ClearWinHttpCalls();
    EXPECT_EQ(Discover(*helper), "<none>");
    EXPECT_TRUE(platform::testing::WinHttpCalls().empty());
}

TEST(IEProxyHelper, ARemovedProxyEmptiesTheText) {
    ScopedMachine m(ManualProxy(L"10.0.0.4:3128"));
    auto helper = IEProxyHelperTestAccess::For(kTarget);
    EXPECT_EQ(Discover(*helper), "10.0.0.4:3128");
    ASSERT_TRUE(
        DE::Registry::SetValue(HKEY_CURRENT_USER, kSettings, L"ProxyEnable", DWORD{0}, KEY_ALL_ACCESS));
    EXPECT_EQ(Discover(*helper), "<none>");
    EXPECT_EQ(IEProxyHelperTestAccess::ProxyInPlace(*helper), "");

    // An unreadable user name keeps the text.
    ASSERT_TRUE(
        DE::Registry::SetValue(HKEY_CURRENT_USER, kSettings, L"ProxyEnable", DWORD{1}, KEY_ALL_ACCESS));
    EXPECT_EQ(Discover(*helper), "10.0.0.4:3128");
    platform::testing::FailNext("GetUserNameW", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(helper->GetDefaultIEProxy());
    EXPECT_EQ(IEProxyHelperTestAccess::ProxyInPlace(*helper), "10.0.0.4:3128");
}

TEST(IEProxyHelper, TheSingletonTakesTheUpdateHostOfTheCommonConfiguration) {
    ScopedMachine m(ManualProxy(L"10.0.0.4:3128"));
    IEProxyHelper* helper = IEProxyHelper::GetInstance();
    EXPECT_EQ(helper, IEProxyHelper::GetInstance());
    platform::testing::ClearWinHttpCalls();
    EXPECT_TRUE(helper->GetDefaultIEProxy());
    EXPECT_EQ(IEProxyHelperTestAccess::ProxyInPlace(*helper), "10.0.0.4:3128");
    EXPECT_FALSE(platform::testing::WinHttpCalls().empty());
}

TEST(IEProxyHelper, ReadersSeeAWholeProxyTextWhileDiscoveriesChangeIt) {
    // A text that fits the string's own buffer and one that does not, so that each change rewrites the
    // characters and the length of the text that the readers copy.
    const std::string shortProxy = "10.0.0.4:3128";
    const std::string longProxy = "proxy-" + std::string(200, 'a') + ".example:8080";
    ScopedMachine m(ManualProxy(L"10.0.0.4:3128"));
    auto helper = IEProxyHelperTestAccess::For(kTarget);
    ASSERT_EQ(Discover(*helper), shortProxy);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::mutex tornLock;
    std::vector<std::string> torn;
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            while (!done) {
                std::string text = helper->ProxyText();
                ++reads;
                if (text != shortProxy && text != longProxy) {
                    std::lock_guard<std::mutex> lock(tornLock);
                    torn.push_back(text);
                }
            }
        });
    while (reads < 100)
        std::this_thread::yield();
    for (int i = 0; i < 400; ++i) {
        const std::string& next = i % 2 ? shortProxy : longProxy;
        ASSERT_TRUE(DE::Registry::SetValue(HKEY_CURRENT_USER, kSettings, L"ProxyServer",
                                           std::wstring(next.begin(), next.end()), KEY_ALL_ACCESS));
        EXPECT_TRUE(helper->GetDefaultIEProxy());
    }
    done = true;
    for (auto& reader : readers)
        reader.join();
    std::lock_guard<std::mutex> lock(tornLock);
    EXPECT_TRUE(torn.empty()) << torn.size() << " torn reads, the first: " << torn.front().substr(0, 60);
}
