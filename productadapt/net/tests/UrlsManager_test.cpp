#include "UrlsManager.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../identity/tests/IdentityTestSupport.h"
#include "DDProtocol.h"
#include "KVASoftShelf.h"
#include "NetTestSupport.h"
#include "platform/launcher.h"
#include "windows.h"

using net_test::CountDebugLines;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;

class UrlsManagerTestAccess {
  public:
    static std::unique_ptr<kva::util::UrlsManager, void (*)(kva::util::UrlsManager*)> Make() {
        return {new kva::util::UrlsManager(), [](kva::util::UrlsManager* m) { delete m; }};
    }
};

namespace {

const wchar_t* kBrowserKey =
    L"HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quarion QuarionBrowser";
const wchar_t* kBrowserDir = L"C:\\Program Files (x86)\\Quarion\\QuarionBrowser";
const std::wstring kBrowserExe = std::wstring(kBrowserDir) + L"\\QuarionBrowser.exe";
const std::wstring kLocalPolicy =
    identity_test::kProgramDirW + L"\\config\\local_config\\softshelf_version.dat";

// The launcher runs in a service (session 0); Alice is at the console in session 1.
MachineBuilder ServiceMachine(bool browserRegistered) {
    MachineBuilder builder;
    builder.User(L"Alice", L"S-1-5-21-7-8-9-1001")
        .Fact("/consoleUser", "Alice")
        .Fact("/consoleSessionId", 1)
        .Fact("/isService", true)
        .Fact("/processes", nlohmann::json::array({{{"pid", 1200},
                                                    {"name", "explorer.exe"},
                                                    {"user", "Alice"},
                                                    {"session", 1},
                                                    {"windows", {"Shell_TrayWnd"}}}}));
    if (browserRegistered)
        builder.RegString(kBrowserKey, L"InstallLocation", kBrowserDir);
    return builder;
}

// Windows' shell program, which the simulated drive does not hold by itself.
void InstallExplorer(const ScopedMachine& m) {
    WriteBytes(m.Map(L"C:\\Windows\\explorer.exe"), "MZ");
}

// The soft-shelf policy of the machine: the login guide offered with these properties.
void UsePolicy(const std::string& props) {
    std::string xml = "<softshelf><fileversion>1.0.0.1</fileversion><policies><p><versionid>1</versionid></p>"
                      "</policies><versions><v id=\"1\"><i name=\"QRLoginGuide\" prop=\"" +
                      props + "\"/></v></versions></softshelf>";
    ASSERT_EQ(DDProtocol::EncryXmlFile(kLocalPolicy, xml), 1);
    *KVASoftShelf::GetInstance() = *KVASoftShelfTestAccess::Make();
}

} // namespace

TEST(UrlsManager, TheMakersBrowserOrExplorer) {
    struct Case {
        const char* name;
        bool registered;
        bool executable;
        const char* props;
        bool userStartFails;
        bool browser; // else Explorer
    } cases[] = {
        {"browser for China", true, true, "china", false, true},
        {"property missing", true, true, "global", false, false},
        {"executable missing", true, false, "china", false, false},
        {"not installed", false, false, "china", false, false},
        {"browser start fails", true, true, "china", true, false},
    };
    const std::string url = "https://consumer.quarion.com/cn/support/";
    for (const Case& c : cases) {
        ScopedMachine m(ServiceMachine(c.registered));
        InstallExplorer(m);
        if (c.executable)
            WriteBytes(m.Map(kBrowserExe), "MZ");
        UsePolicy(c.props);
        platform::testing::ClearCaptured("debug");
        if (c.userStartFails)
            platform::testing::FailNext("CreateProcessAsUserW", ERROR_ACCESS_DENIED);
        auto manager = UrlsManagerTestAccess::Make();
        EXPECT_TRUE(manager->OpenUrl(url)) << c.name;
        auto launches = platform::RecordedLaunches();
        ASSERT_EQ(launches.size(), 1u) << c.name;
        const platform::LaunchRecord& start = launches[0];
        if (c.browser) {
            EXPECT_EQ(start.api, "CreateProcessAsUserW");
            EXPECT_EQ(start.application, kBrowserExe);
            EXPECT_EQ(start.commandLine, L" -- \"https://consumer.quarion.com/cn/support/\"");
            EXPECT_EQ(start.session, 1u);
            EXPECT_EQ(start.user, L"Alice");
        } else {
            EXPECT_EQ(start.api, "ShellExecuteExW") << c.name;
            EXPECT_EQ(start.application, L"C:\\Windows\\explorer.exe");
            EXPECT_EQ(start.verb, L"Open");
            EXPECT_EQ(start.commandLine, L" \"https://consumer.quarion.com/cn/support/\"");
            EXPECT_EQ(start.showWindow, SW_SHOW);
            EXPECT_EQ(start.session, 0u) << c.name;
            EXPECT_EQ(start.workingDirectory, L"");
        }
        EXPECT_EQ(CountDebugLines(L"CreateUserProcess quarion browser error:"), c.userStartFails ? 1 : 0)
            << c.name;
    }
}

TEST(UrlsManager, AFailingShellCallIsIssuedTwiceAndTheFirstDecides) {
    ScopedMachine m(ServiceMachine(false));
    InstallExplorer(m);
    platform::testing::ClearCaptured("debug");
    platform::testing::FailNext("ShellExecuteExW", ERROR_ACCESS_DENIED);
    auto manager = UrlsManagerTestAccess::Make();
    EXPECT_FALSE(manager->OpenUrl(std::wstring(L"https://a.example/")));
    // The second call went through, yet the answer is the first call's.
    auto launches = platform::RecordedLaunches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].commandLine, L" \"https://a.example/\"");
    EXPECT_EQ(CountDebugLines(L"load quarion browser error:"), 1);
    EXPECT_EQ(CountDebugLines(L"(kva::util::UrlsManager::StartUrl)\n"), 1);
}

TEST(UrlsManager, OnlyWebAddressesGoOutAndAsOneArgument) {
    struct Case {
        std::string url;
        bool opened;
        std::wstring parameters;
    } cases[] = {
        {"HTTPS://Example.com/Path?a=1&b=2", true, L" \"HTTPS://Example.com/Path?a=1&b=2\""},
        {"http://example.com/a b", true, L" \"http://example.com/a b\""},
        {"https://example.com/?q=\"x\" & calc", true, L" \"https://example.com/?q=%22x%22 & calc\""},
        {"https://example.com/\r\nnext\x7f", true, L" \"https://example.com/%0D%0Anext%7F\""},
        {"https://example.com/caf\xe9", true, L" \"https://example.com/caf\x00e9\""}, // ANSI 1252
        {"file:///C:/Windows/System32/calc.exe", false, L""},
        {"C:\\Windows\\System32\\calc.exe", false, L""},
        {"\\\\server\\share\\run.exe", false, L""},
        {"javascript:alert(1)", false, L""},
        {"httpx://example.com", false, L""},
        {" https://example.com", false, L""},
        {"", false, L""},
    };
    for (const Case& c : cases) {
        for (bool wide : {false, true}) {
            if (wide && c.url.find('\xe9') != std::string::npos)
                continue;
            ScopedMachine m(ServiceMachine(false));
            InstallExplorer(m);
            auto manager = UrlsManagerTestAccess::Make();
            bool opened =
                wide ? manager->OpenUrl(std::wstring(c.url.begin(), c.url.end())) : manager->OpenUrl(c.url);
            EXPECT_EQ(opened, c.opened) << c.url;
            auto launches = platform::RecordedLaunches();
            ASSERT_EQ(launches.size(), c.opened ? 1u : 0u) << c.url;
            if (c.opened) {
                EXPECT_EQ(launches[0].commandLine, c.parameters) << c.url << " wide " << wide;
            }
        }
    }
}
