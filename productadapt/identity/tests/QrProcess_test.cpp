#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QrProcessHelper.h"
#include "code_signing.h"
#include "machine_builder.h"
#include "platform/launcher.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;

namespace {

const wchar_t* kViewer = L"C:\\Apps\\Viewer.exe";

// Alice at the console, her shell owning the taskbar; Bob another account of the PC.
MachineBuilder Desktop(bool elevated, bool service = false, const char* consoleUser = "Alice") {
    return MachineBuilder()
        .ComputerName(L"PC1")
        .User(L"Alice", L"S-1-5-21-7-8-9-1001")
        .Fact("/users", nlohmann::json::array({{{"name", "Bob"}, {"sid", "S-1-5-21-7-8-9-1002"}}}))
        .Fact("/consoleUser", consoleUser)
        .Fact("/consoleSessionId", 1)
        .Fact("/elevated", elevated)
        .Fact("/isService", service)
        .Fact("/processes",
              nlohmann::json::array({{{"pid", 1200},
                                      {"name", "explorer.exe"},
                                      {"user", consoleUser},
                                      {"session", 1},
                                      {"windows", {"Shell_TrayWnd"}}},
                                     {{"pid", 1300}, {"name", "Notes.exe"}, {"user", "Alice"}},
                                     {{"pid", 1304}, {"name", "Notes.exe"}, {"user", "Alice"}}}));
}

bool Logged(const std::wstring& text) {
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        if (line.find(text) != std::wstring::npos)
            return true;
    return false;
}

} // namespace

TEST(QrProcessLaunch, TheSecondStrategyRunsOnlyForMissingPrivilegeOrLevel) {
    struct Case {
        DWORD error; // of the first strategy; 0: it succeeds
        bool elevated;
        bool started;
        const char* api; // of the start that happened
    } cases[] = {
        {0, false, true, "CreateProcessAsUserW"},
        {ERROR_PRIVILEGE_NOT_HELD, false, true, "ShellExecuteW"},
        {ERROR_BAD_IMPERSONATION_LEVEL, true, true, "CreateProcessWithTokenW"},
        {ERROR_FILE_NOT_FOUND, false, false, ""},
        {ERROR_ACCESS_DENIED, true, false, ""},
    };
    for (const auto& c : cases) {
        ScopedMachine m(Desktop(c.elevated));
        WriteBytes(m.Map(kViewer), "MZ");
        platform::testing::ClearCaptured("logger");
        if (c.error)
            platform::testing::FailNext("CreateProcessAsUserW", c.error);
        EXPECT_EQ(QRPROCESS::CreateUserProcess(kViewer, L"--open 1"), c.started) << c.error;
        auto launches = platform::RecordedLaunches();
        ASSERT_EQ(launches.size(), c.started ? 1u : 0u) << c.error;
        if (c.error) {
            EXPECT_TRUE(Logged(L"SrvOpenProcessAsUser failed, code=" + std::to_wstring(c.error) +
                               L" (QRPROCESS::CreateUserProcess)"));
        }
        bool retried = c.error == ERROR_PRIVILEGE_NOT_HELD || c.error == ERROR_BAD_IMPERSONATION_LEVEL;
        EXPECT_EQ(Logged(L"create process with token. (QRPROCESS::CreateUserProcess)"), retried);
        EXPECT_EQ(Logged(L"no the right err, do not retry."), c.error != 0 && !retried);
        if (!c.started)
            continue;
        const auto& r = launches[0];
        EXPECT_EQ(r.api, c.api);
        EXPECT_EQ(r.application, kViewer);
        EXPECT_EQ(r.commandLine, L"--open 1");
        EXPECT_EQ(r.user, L"Alice");
        if (r.api == "CreateProcessAsUserW") {
            EXPECT_EQ(r.desktop, L"winsta0\\default");
            EXPECT_EQ(r.workingDirectory, L"C:\\Apps");
            EXPECT_TRUE(r.environment);
            EXPECT_EQ(r.creationFlags,
                      static_cast<DWORD>(CREATE_PRESERVE_CODE_AUTHZ_LEVEL | CREATE_UNICODE_ENVIRONMENT));
            EXPECT_EQ(r.showWindow, SW_SHOWNORMAL);
        } else if (r.api == "ShellExecuteW") {
            EXPECT_EQ(r.verb, L"open");
        } else {
            EXPECT_EQ(r.logonFlags, static_cast<DWORD>(LOGON_WITH_PROFILE));
            EXPECT_EQ(r.creationFlags, static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
        }
    }
}

TEST(QrProcessLaunch, AServiceStartsTheProgramAsTheConsoleUser) {
    ScopedMachine m(Desktop(false, true, "Bob"));
    WriteBytes(m.Map(kViewer), "MZ");
    ASSERT_TRUE(QRPROCESS::CreateUserProcess(kViewer, nullptr));
    auto r = platform::RecordedLaunches().at(0);
    EXPECT_EQ(r.api, "CreateProcessAsUserW");
    EXPECT_EQ(r.user, L"Bob");
    EXPECT_EQ(r.session, 1u);
    EXPECT_EQ(r.commandLine, L"");
}

TEST(QrProcessLaunch, ParameterTextsMustFitTheirBuffers) {
    struct Case {
        size_t length;
        bool first;  // accepted by the as-user start
        bool second; // accepted by the token start (elevated caller)
    } cases[] = {{259, true, true}, {260, false, true}, {511, false, true}, {512, false, false}};
    for (const auto& c : cases) {
        ScopedMachine m(Desktop(true));
        WriteBytes(m.Map(kViewer), "MZ");
        std::wstring parameters(c.length, L'p');
        EXPECT_EQ(QRPROCESS::SrvOpenProcessAsUser(kViewer, parameters.c_str()), c.first) << c.length;
        EXPECT_EQ(QRPROCESS::CreateProcessNormalEx(kViewer, parameters.c_str()), c.second) << c.length;
        size_t started = (c.first ? 1 : 0) + (c.second ? 1 : 0);
        EXPECT_EQ(platform::RecordedLaunches().size(), started);
    }
}

// The token-based start is taken from the system's ADVAPI32.dll when it is needed: without that
// library, or without the function in it, nothing is started.
TEST(QrProcessLaunch, TheTokenStartComesFromTheSystemLibrary) {
    ScopedMachine m(Desktop(true));
    WriteBytes(m.Map(kViewer), "MZ");
    platform::testing::FailNext("LoadLibraryW", ERROR_MOD_NOT_FOUND);
    EXPECT_FALSE(QRPROCESS::CreateProcessNormalEx(kViewer, L"--open 1"));
    EXPECT_TRUE(platform::RecordedLaunches().empty());
    ASSERT_TRUE(QRPROCESS::CreateProcessNormalEx(kViewer, L"--open 1"));
    ASSERT_EQ(platform::RecordedLaunches().size(), 1u);
    EXPECT_EQ(platform::RecordedLaunches()[0].api, "CreateProcessWithTokenW");
}

TEST(QrProcessLaunch, WithoutTheTaskbarThereIsNoConsoleToken) {
    ScopedMachine m(Desktop(false).Fact("/processes", nlohmann::json::array()));
    platform::testing::ClearCaptured("logger");
    EXPECT_EQ(QRPROCESS::DupExplorerToken(), nullptr);
    EXPECT_TRUE(Logged(L"FindWindow Failed: " + std::to_wstring(ERROR_CANNOT_FIND_WND_CLASS) +
                       L" (QRPROCESS::DupExplorerToken)"));
}

TEST(QrProcessUser, TheConsoleUsersSidFallsBackToTheCallersOwn) {
    struct Case {
        bool service;
        std::wstring sid;
        std::wstring name;
    } cases[] = {{true, L"S-1-5-21-7-8-9-1002", L"PC1\\Bob"}, {false, L"S-1-5-21-7-8-9-1001", L"PC1\\Alice"}};
    for (const auto& c : cases) {
        ScopedMachine m(Desktop(false, c.service, "Bob"));
        EXPECT_EQ(QRPROCESS::HELPER::GetSessionUserName(1), c.name);
        EXPECT_EQ(QRPROCESS::HELPER::GetActiveSessionUserName(), c.sid);
        EXPECT_EQ(QRPROCESS::HELPER::GetActiveSessionUserSid(), c.sid);
    }
    ScopedMachine m(Desktop(false));
    EXPECT_EQ(QRPROCESS::HELPER::GetUserSidByName(L"Nobody"), L"");
}

TEST(QrProcessUser, AdministratorsAreTheElevatedCallers) {
    for (bool elevated : {false, true}) {
        ScopedMachine m(Desktop(elevated));
        EXPECT_EQ(QRPROCESS::HELPER::IsUserAdmin(), elevated);
    }
}

TEST(QrProcessFind, TheProgramNameMatchesExactly) {
    ScopedMachine m(Desktop(false));
    struct Case {
        std::wstring name;
        int result;
        std::vector<DWORD> ids;
    } cases[] = {{L"Notes.exe", 0, {1300}},
                 {L"notes.exe", 2, {}},
                 {L"Notes", 2, {}},
                 {L"", 2, {}},
                 {L"System", 2, {}}};
    for (const auto& c : cases) {
        std::vector<DWORD> ids{77};
        EXPECT_EQ(QRPROCESS::HELPER::FindProcessIdByName(c.name, ids), c.result)
            << platform::WideToUtf8(c.name);
        EXPECT_EQ(ids, c.ids);
    }
}

TEST(QrProcessService, TheProgramPathIsCutAfterItsFileName) {
    struct Case {
        const char* binaryPath;
        bool ok;
        std::string path;
    } cases[] = {
        {"\"C:\\Program Files\\Q\\QSvc.exe\" -k run", true, "C:\\Program Files\\Q\\QSvc.exe"},
        {"C:\\Windows\\svchost.exe -k netsvcs", true, "C:\\Windows\\svchost.exe"},
        {"C:\\Tools\\PROG.EXE /service", false, ""},
        {"C:\\Tools\\prog.exec.exe", true, "C:\\Tools\\prog.exe"},
    };
    for (const auto& c : cases) {
        // An unelevated caller reads the configuration with the query rights it has.
        ScopedMachine m(Desktop(false).Fact(
            "/services", nlohmann::json::array({{{"name", "QSvc"}, {"binaryPath", c.binaryPath}}})));
        platform::testing::ClearCaptured("logger");
        std::string path = "untouched";
        EXPECT_EQ(QRPROCESS::HELPER::QueryServicePathByName("qsvc", path), c.ok) << c.binaryPath;
        EXPECT_EQ(path, c.ok ? c.path : "untouched");
        EXPECT_EQ(Logged(L"PathName="), c.ok);
        std::string missing = "untouched";
        EXPECT_FALSE(QRPROCESS::HELPER::QueryServicePathByName("Other", missing));
    }
}

TEST(QrProcessSigner, OnlyAVerifiedSignatureVouchesForItsSigner) {
    ScopedMachine m(Desktop(false));
    const std::string maker = "Quarion Technologies Co., Ltd.";
    const std::wstring makerW = L"Quarion Technologies Co., Ltd.";
    auto install = [&](const wchar_t* path) { WriteBytes(m.Map(path), std::string("program ") + "bytes"); };
    for (auto* p : {L"C:\\A\\Good.exe", L"C:\\A\\Patched.exe", L"C:\\A\\Stranger.exe", L"C:\\A\\Other.exe",
                    L"C:\\A\\Plain.exe"})
        install(p);
    platform::testing::SignFile(L"C:\\A\\Good.exe", platform::testing::CodeSigner(maker, maker, "CN"));
    platform::testing::SignFile(L"C:\\A\\Patched.exe", platform::testing::CodeSigner(maker, maker, "CN"));
    WriteBytes(m.Map(L"C:\\A\\Patched.exe"), "program bytes and more");
    platform::testing::SignFile(L"C:\\A\\Stranger.exe", platform::testing::UntrustedCodeSigner(maker));
    platform::testing::SignFile(L"C:\\A\\Other.exe", platform::testing::CodeSigner("Someone Else Ltd."));
    struct Case {
        const wchar_t* path;
        const wchar_t* signer;
        int verified;
        bool nameRead;
        std::wstring name;
    } cases[] = {
        {L"C:\\A\\Good.exe", makerW.c_str(), 1, true, makerW},
        {L"C:\\A\\Good.exe", L"quarion technologies co., ltd.", 0, true, makerW},
        {L"C:\\A\\Patched.exe", makerW.c_str(), 0, true, makerW},
        {L"C:\\A\\Stranger.exe", makerW.c_str(), 0, true, makerW},
        {L"C:\\A\\Other.exe", makerW.c_str(), 0, true, L"Someone Else Ltd."},
        {L"C:\\A\\Plain.exe", makerW.c_str(), 0, false, L""},
        {L"C:\\A\\Missing.exe", makerW.c_str(), 0, false, L""},
        {nullptr, makerW.c_str(), 0, false, L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QRPROCESS::HELPER::VerifyFileSigner(c.path, c.signer), c.verified)
            << (c.path ? c.path : L"null");
        if (!c.path)
            continue;
        std::wstring name;
        EXPECT_EQ(QRPROCESS::HELPER::GetFileSignerName(c.path, name), c.nameRead) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
    EXPECT_EQ(QRPROCESS::HELPER::VerifyFileSigner(L"C:\\A\\Good.exe", nullptr), 0);
    std::wstring name;
    EXPECT_FALSE(QRPROCESS::HELPER::GetFileSignerName(L"", name));
}
