#include "ProcessHelpers.h"

#include <cctype>
#include <cwchar>

#include "SetupLog.h"
#include "processes.h"
#include "securec.h"
#include "securitybaseapi.h"
#include "shellapi.h"
#include "sysinfo_version.h"
#include "windows.h"

namespace QRPROCESS6 {

int PsVerifyAdminPrivilege() {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                  0, 0, 0, 0, &administrators))
        return FALSE;
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, administrators, &member)) {
        SETUP_LOG(LOG_LEVEL_PROGRESS, L"[PsVerifyAdminPrivilege] CheckTokenMembership Ret:" << 0);
        member = FALSE;
    }
    FreeSid(administrators);
    return member;
}

} // namespace QRPROCESS6

namespace {

bool IsWindows7OrGreater() {
    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof(wanted);
    wanted.dwMajorVersion = 6;
    wanted.dwMinorVersion = 1;
    wanted.wServicePackMajor = 0;
    ULONGLONG mask =
        VerSetConditionMask(VerSetConditionMask(VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL),
                                                VER_MINORVERSION, VER_GREATER_EQUAL),
                            VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) !=
           FALSE;
}

} // namespace

void EnableDpiAwareness() {
    if (!IsWindows7OrGreater())
        return;
    WCHAR system[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    std::wstring library = std::wstring(system) + L"\\Shcore.dll";
    HMODULE shcore = LoadLibraryW(library.c_str());
    if (!shcore)
        return;
    using SetAwareness = HRESULT(WINAPI*)(int);
    auto set = reinterpret_cast<SetAwareness>(GetProcAddress(shcore, "SetProcessDpiAwareness"));
    if (set)
        set(2); // per-monitor aware; an earlier setting simply stays
    FreeLibrary(shcore);
}

bool RunElevated(const std::wstring& program, const std::wstring& workingFolder) {
    WCHAR arguments[MAX_PATH] = {};
    if (wcscpy_s(arguments, MAX_PATH, L"Silent") != 0)
        return false;
    if (!QRPROCESS6::PsVerifyAdminPrivilege() && wcscat_s(arguments, MAX_PATH, L" -Admin") != 0)
        return false;
    HINSTANCE result =
        ShellExecuteW(nullptr, L"runas", program.c_str(), arguments, workingFolder.c_str(), SW_HIDE);
    return reinterpret_cast<intptr_t>(result) > 32;
}

bool RunElevated(const std::wstring& program, const std::wstring& workingFolder, const std::wstring& folder) {
    std::wstring arguments = L"Silent \"" + folder + L"\"";
    if (!QRPROCESS6::PsVerifyAdminPrivilege())
        arguments += L" -Admin";
    HINSTANCE result =
        ShellExecuteW(nullptr, L"runas", program.c_str(), arguments.c_str(), workingFolder.c_str(), SW_HIDE);
    return reinterpret_cast<intptr_t>(result) > 32;
}

std::wstring FolderOutsideProduct() {
    WCHAR folder[MAX_PATH] = {};
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    std::wstring system =
        length > 0 && length < MAX_PATH ? std::wstring(folder, length) : L"C:\\Windows\\system32";
    std::wstring candidates[] = {system, system.substr(0, system.find_last_of(L'\\')), system.substr(0, 3)};
    for (const auto& candidate : candidates) {
        DWORD attributes = GetFileAttributesW(candidate.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return candidate;
    }
    return candidates[2];
}

std::string ToLowerAnsi(const std::string& text) {
    std::string lower = text;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

namespace RelocraSetUp {

bool KillRelocraProcess() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    if (snapshot == INVALID_HANDLE_VALUE || !Process32FirstW(snapshot, &entry)) {
        SETUP_LOG(LOG_LEVEL_PROGRESS, L"KillRelocraProcess failed");
        if (snapshot != INVALID_HANDLE_VALUE)
            CloseHandle(snapshot);
        return false;
    }
    // The first entry is the idle process; the product's instances come after it.
    while (Process32NextW(snapshot, &entry)) {
        if (std::wcscmp(entry.szExeFile, L"Relocra.exe") != 0)
            continue;
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
        if (!process)
            continue;
        TerminateProcess(process, 0);
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return true;
}

} // namespace RelocraSetUp
