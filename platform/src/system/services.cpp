// The service control manager (advapi32's OpenSCManagerW, OpenServiceW, status and configuration
// queries) over the machine's service table, the facts' "services". State: none; each query reads the
// facts afresh, so a test that changes a service's state sees it at once.
#include <cstring>
#include <optional>
#include <string>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "security/accounts_internal.h"
#include "winerror.h"
#include "winsvc.h"

namespace {

using platform::Fail;

struct ServiceRecord {
    std::wstring name, displayName, binaryPath, startName;
    DWORD type = SERVICE_WIN32_OWN_PROCESS;
    DWORD startType = SERVICE_AUTO_START;
    DWORD state = SERVICE_STOPPED;
    DWORD pid = 0;
};

struct Manager : platform::KernelObject {
    explicit Manager(DWORD a) : access(a) {}
    const char* Kind() const override { return "ServiceManager"; }
    DWORD access;
};

struct ServiceObject : platform::KernelObject {
    ServiceObject(std::wstring n, DWORD a) : name(std::move(n)), access(a) {}
    const char* Kind() const override { return "Service"; }
    std::wstring name;
    DWORD access;
};

DWORD StateOf(const std::string& text) {
    static const std::pair<const char*, DWORD> states[] = {{"stopped", SERVICE_STOPPED},
                                                           {"start pending", SERVICE_START_PENDING},
                                                           {"stop pending", SERVICE_STOP_PENDING},
                                                           {"running", SERVICE_RUNNING},
                                                           {"continue pending", SERVICE_CONTINUE_PENDING},
                                                           {"pause pending", SERVICE_PAUSE_PENDING},
                                                           {"paused", SERVICE_PAUSED}};
    for (auto& [name, value] : states)
        if (text == name)
            return value;
    return SERVICE_STOPPED;
}

std::optional<ServiceRecord> FindService(const std::wstring& name) {
    nlohmann::json facts = platform::Machine::Current().Facts();
    if (!facts.contains("services") || !facts["services"].is_array())
        return std::nullopt;
    for (auto& s : facts["services"]) {
        if (!s.is_object())
            continue;
        std::wstring serviceName = platform::Utf8ToWide(s.value("name", ""));
        if (serviceName.empty() || !platform::EqualsNoCase(serviceName, name))
            continue;
        ServiceRecord service;
        service.name = serviceName;
        service.displayName = platform::Utf8ToWide(s.value("displayName", s.value("name", "")));
        service.binaryPath = platform::Utf8ToWide(s.value("binaryPath", ""));
        service.startName = platform::Utf8ToWide(s.value("startName", "LocalSystem"));
        service.type = s.value("type", static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
        service.startType = s.value("startType", static_cast<DWORD>(SERVICE_AUTO_START));
        service.state = StateOf(s.value("state", "stopped"));
        service.pid = service.state == SERVICE_STOPPED ? 0 : s.value("pid", 0u);
        return service;
    }
    return std::nullopt;
}

bool Elevated() {
    return platform::security::ProcessToken()->elevated;
}

// Rights an unelevated caller is granted: the reading ones.
constexpr DWORD kManagerReadRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE |
                                     SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL | GENERIC_READ;
constexpr DWORD kServiceReadRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                     SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE | READ_CONTROL |
                                     GENERIC_READ;

// A service's handle and its state, or the failure.
std::shared_ptr<ServiceObject> ServiceOf(SC_HANDLE handle) {
    auto service = platform::LookupHandleAs<ServiceObject>(handle);
    if (!service)
        SetLastError(ERROR_INVALID_HANDLE);
    return service;
}

bool Grants(DWORD access, DWORD right) {
    return (access & right) || (access & GENERIC_READ);
}

} // namespace

extern "C" SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess) {
    PLATFORM_FAIL_POINT("OpenSCManagerW", nullptr);
    if (lpMachineName && *lpMachineName) {
        std::wstring machine = lpMachineName;
        if (machine.rfind(L"\\\\", 0) == 0)
            machine = machine.substr(2);
        if (!platform::EqualsNoCase(machine, platform::Machine::Current().ComputerName())) {
            SetLastError(ERROR_BAD_NETPATH);
            return nullptr;
        }
    }
    if (lpDatabaseName && *lpDatabaseName &&
        !platform::EqualsNoCase(lpDatabaseName, SERVICES_ACTIVE_DATABASEW)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    if ((dwDesiredAccess & ~kManagerReadRights) && !Elevated()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return reinterpret_cast<SC_HANDLE>(platform::RegisterHandle(std::make_shared<Manager>(dwDesiredAccess)));
}

extern "C" SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
    PLATFORM_FAIL_POINT("OpenServiceW", nullptr);
    auto manager = platform::LookupHandleAs<Manager>(reinterpret_cast<HANDLE>(hSCManager));
    if (!manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!lpServiceName) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return nullptr;
    }
    auto service = FindService(lpServiceName);
    if (!service) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    if ((dwDesiredAccess & ~kServiceReadRights) && !Elevated()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return reinterpret_cast<SC_HANDLE>(
        platform::RegisterHandle(std::make_shared<ServiceObject>(service->name, dwDesiredAccess)));
}

extern "C" BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
    auto object = platform::LookupHandle(reinterpret_cast<HANDLE>(hSCObject));
    if (!std::dynamic_pointer_cast<Manager>(object) && !std::dynamic_pointer_cast<ServiceObject>(object))
        return Fail(ERROR_INVALID_HANDLE);
    platform::ReleaseHandle(reinterpret_cast<HANDLE>(hSCObject));
    return TRUE;
}

extern "C" BOOL QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer,
                                     DWORD cbBufSize, LPDWORD pcbBytesNeeded) {
    PLATFORM_FAIL_POINT("QueryServiceStatusEx", FALSE);
    auto handle = ServiceOf(hService);
    if (!handle)
        return FALSE;
    if (InfoLevel != SC_STATUS_PROCESS_INFO || !pcbBytesNeeded)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!Grants(handle->access, SERVICE_QUERY_STATUS))
        return Fail(ERROR_ACCESS_DENIED);
    *pcbBytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    if (!lpBuffer || cbBufSize < sizeof(SERVICE_STATUS_PROCESS))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    auto service = FindService(handle->name);
    if (!service)
        return Fail(ERROR_SERVICE_DOES_NOT_EXIST); // removed while the handle was open
    SERVICE_STATUS_PROCESS status{};
    status.dwServiceType = service->type;
    status.dwCurrentState = service->state;
    status.dwControlsAccepted = service->state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWin32ExitCode = service->state == SERVICE_STOPPED ? ERROR_SERVICE_NOT_ACTIVE : 0;
    status.dwProcessId = service->pid;
    std::memcpy(lpBuffer, &status, sizeof(status));
    return TRUE;
}

extern "C" BOOL QueryServiceConfigW(SC_HANDLE hService, LPQUERY_SERVICE_CONFIGW lpServiceConfig,
                                    DWORD cbBufSize, LPDWORD pcbBytesNeeded) {
    PLATFORM_FAIL_POINT("QueryServiceConfigW", FALSE);
    auto handle = ServiceOf(hService);
    if (!handle)
        return FALSE;
    if (!pcbBytesNeeded)
        return Fail(ERROR_INVALID_ADDRESS);
    if (!Grants(handle->access, SERVICE_QUERY_CONFIG))
        return Fail(ERROR_ACCESS_DENIED);
    auto service = FindService(handle->name);
    if (!service)
        return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
    // The strings follow the record: binary path, load-order group, dependencies (a double-NUL list),
    // start name, display name.
    const std::wstring* texts[] = {&service->binaryPath, nullptr, nullptr, &service->startName,
                                   &service->displayName};
    size_t chars = 0;
    for (int i = 0; i < 5; ++i)
        chars += (texts[i] ? texts[i]->size() : 0) + (i == 2 ? 2 : 1);
    DWORD needed = static_cast<DWORD>(sizeof(QUERY_SERVICE_CONFIGW) + chars * sizeof(WCHAR));
    *pcbBytesNeeded = needed;
    if (!lpServiceConfig || cbBufSize < needed)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memset(lpServiceConfig, 0, needed);
    auto* text =
        reinterpret_cast<WCHAR*>(reinterpret_cast<BYTE*>(lpServiceConfig) + sizeof(QUERY_SERVICE_CONFIGW));
    LPWSTR* fields[] = {&lpServiceConfig->lpBinaryPathName, &lpServiceConfig->lpLoadOrderGroup,
                        &lpServiceConfig->lpDependencies, &lpServiceConfig->lpServiceStartName,
                        &lpServiceConfig->lpDisplayName};
    for (int i = 0; i < 5; ++i) {
        *fields[i] = text;
        if (texts[i]) {
            std::memcpy(text, texts[i]->data(), texts[i]->size() * sizeof(WCHAR));
            text += texts[i]->size();
        }
        text += i == 2 ? 2 : 1;
    }
    lpServiceConfig->dwServiceType = service->type;
    lpServiceConfig->dwStartType = service->startType;
    lpServiceConfig->dwErrorControl = SERVICE_ERROR_NORMAL;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
