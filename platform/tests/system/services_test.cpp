#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

MachineBuilder WithServices(bool elevated) {
    return MachineBuilder()
        .ComputerName(L"PC1")
        .Fact("/elevated", elevated)
        .Fact("/services",
              nlohmann::json::array({{{"name", "Spooler"},
                                      {"displayName", "Print Spooler"},
                                      {"binaryPath", "C:\\Windows\\System32\\spoolsv.exe"},
                                      {"state", "running"},
                                      {"pid", 2400}},
                                     {{"name", "Quiet"}, {"binaryPath", "\"C:\\Q\\q.exe\" -k"}}}));
}

} // namespace

TEST(Services, TheStatusAndConfigurationComeFromTheServiceTable) {
    ScopedMachine m(WithServices(false));
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    struct Case {
        const wchar_t* name;
        DWORD state, pid;
        const wchar_t* path;
    } cases[] = {{L"spooler", SERVICE_RUNNING, 2400, L"C:\\Windows\\System32\\spoolsv.exe"},
                 {L"Quiet", SERVICE_STOPPED, 0, L"\"C:\\Q\\q.exe\" -k"}};
    for (const auto& c : cases) {
        SC_HANDLE service = OpenServiceW(manager, c.name, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
        ASSERT_NE(service, nullptr) << c.name;
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                         sizeof(status), &needed));
        EXPECT_EQ(status.dwCurrentState, c.state);
        EXPECT_EQ(status.dwProcessId, c.pid);

        // The two-call size protocol.
        EXPECT_FALSE(QueryServiceConfigW(service, nullptr, 0, &needed));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        ASSERT_GT(needed, sizeof(QUERY_SERVICE_CONFIGW));
        std::vector<BYTE> block(needed);
        auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(block.data());
        EXPECT_FALSE(QueryServiceConfigW(service, config, needed - 1, &needed));
        ASSERT_TRUE(QueryServiceConfigW(service, config, needed, &needed));
        EXPECT_EQ(std::wstring(config->lpBinaryPathName), c.path);
        CloseServiceHandle(service);
    }
    EXPECT_EQ(OpenServiceW(manager, L"Missing", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_TRUE(CloseServiceHandle(manager));
}

TEST(Services, AllAccessIsForElevatedCallersOnly) {
    for (bool elevated : {false, true}) {
        ScopedMachine m(WithServices(elevated));
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        EXPECT_EQ(manager != nullptr, elevated);
        if (!manager) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
            manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        }
        SC_HANDLE service = OpenServiceW(manager, L"Spooler", SERVICE_ALL_ACCESS);
        EXPECT_EQ(service != nullptr, elevated);
        if (service)
            CloseServiceHandle(service);
        // A handle without the status right is refused the status.
        service = OpenServiceW(manager, L"Spooler", SERVICE_QUERY_CONFIG);
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        EXPECT_FALSE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                          sizeof(status), &needed));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
    }
}
