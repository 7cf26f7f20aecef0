#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "platform/winhttp_calls.h"
#include "windows.h"
#include "winhttp.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

const wchar_t* kSettings = L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::wstring Text(LPWSTR s) {
    std::wstring out = s ? std::wstring(s) : L"<null>";
    GlobalFree(s);
    return out;
}

// The proxy the automatic step answers, "DIRECT", or "<error>".
std::wstring AskProxy(DWORD flags, const wchar_t* script) {
    HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!session)
        return L"<open " + std::to_wstring(GetLastError()) + L">";
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = flags;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    options.lpszAutoConfigUrl = script;
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    std::wstring result;
    if (WinHttpGetProxyForUrl(session, L"https://update.example/", &options, &info)) {
        result = info.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY ? L"DIRECT" : Text(info.lpszProxy);
        if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY) {
            EXPECT_EQ(info.lpszProxy, nullptr);
        }
        GlobalFree(info.lpszProxyBypass);
    } else {
        result = L"<" + std::to_wstring(GetLastError()) + L">";
    }
    EXPECT_TRUE(WinHttpCloseHandle(session));
    return result;
}

} // namespace

TEST(WinHttp, TheUsersSettingsComeFromTheRegistry) {
    {
        ScopedMachine m;
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
        ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&config));
        EXPECT_FALSE(config.fAutoDetect);
        EXPECT_EQ(config.lpszAutoConfigUrl, nullptr);
        EXPECT_EQ(config.lpszProxy, nullptr);
    }
    ScopedMachine m(MachineBuilder()
                        .RegDword(kSettings, L"ProxyEnable", 1)
                        .RegString(kSettings, L"ProxyServer", L"http=10.0.0.1:8080;https=10.0.0.1:8443")
                        .RegString(kSettings, L"ProxyOverride", L"<local>")
                        .RegString(kSettings, L"AutoConfigURL", L"http://wpad.example/proxy.pac")
                        .RegDword(kSettings, L"AutoDetect", 1));
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&config));
    EXPECT_TRUE(config.fAutoDetect);
    EXPECT_EQ(Text(config.lpszAutoConfigUrl), L"http://wpad.example/proxy.pac");
    EXPECT_EQ(Text(config.lpszProxy), L"http=10.0.0.1:8080;https=10.0.0.1:8443");
    EXPECT_EQ(Text(config.lpszProxyBypass), L"<local>");

    platform::testing::FailNext("WinHttpGetIEProxyConfigForCurrentUser", ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(WinHttpGetIEProxyConfigForCurrentUser(&config));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(WinHttp, ADisabledManualProxyIsNotReported) {
    ScopedMachine m(MachineBuilder()
                        .RegDword(kSettings, L"ProxyEnable", 0)
                        .RegString(kSettings, L"ProxyServer", L"10.0.0.4:3128"));
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    ASSERT_TRUE(WinHttpGetIEProxyConfigForCurrentUser(&config));
    EXPECT_EQ(config.lpszProxy, nullptr);
}

TEST(WinHttp, TheAutomaticStepAnswersFromTheMachinesScripts) {
    ScopedMachine m(MachineBuilder()
                        .Fact("/proxyScripts", {{"http://wpad.example/direct.pac", "DIRECT"},
                                                {"http://wpad.example/two.pac",
                                                 "PROXY a.example:80; PROXY b.example:81; DIRECT"},
                                                {"http://wpad.example/broken.pac", 12166}})
                        .Fact("/proxyAutoDetect", "PROXY auto.example:3128"));
    struct Case {
        DWORD flags;
        const wchar_t* script;
        std::wstring expected;
    } cases[] = {
        {WINHTTP_AUTOPROXY_CONFIG_URL, L"http://wpad.example/direct.pac", L"DIRECT"},
        {WINHTTP_AUTOPROXY_CONFIG_URL, L"http://wpad.example/two.pac", L"a.example:80;b.example:81"},
        {WINHTTP_AUTOPROXY_CONFIG_URL, L"http://wpad.example/broken.pac", L"<12166>"},
        {WINHTTP_AUTOPROXY_CONFIG_URL, L"http://wpad.example/missing.pac", L"<12167>"},
        {WINHTTP_AUTOPROXY_AUTO_DETECT, nullptr, L"auto.example:3128"},
        {0, nullptr, L"<87>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AskProxy(c.flags, c.script), c.expected) << (c.script ? c.script : L"auto");
}

TEST(WinHttp, AutoDetectionWithoutAnAnswerFailsAndCallsAreRecorded) {
    ScopedMachine m;
    platform::testing::ClearWinHttpCalls();
    EXPECT_EQ(AskProxy(WINHTTP_AUTOPROXY_AUTO_DETECT, nullptr), L"<12180>");
    EXPECT_EQ(platform::testing::WinHttpCalls(),
              (std::vector<std::string>{"WinHttpOpen", "WinHttpGetProxyForUrl", "WinHttpCloseHandle"}));

    platform::testing::FailNext("WinHttpOpen", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(AskProxy(WINHTTP_AUTOPROXY_AUTO_DETECT, nullptr), L"<open 8>");
    EXPECT_FALSE(WinHttpCloseHandle(reinterpret_cast<HINTERNET>(0x10)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}
