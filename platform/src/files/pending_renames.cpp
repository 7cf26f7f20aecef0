// The file operations Windows carries out when it starts: MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT
// appends to the Session Manager's "PendingFileRenameOperations" (REG_MULTI_SZ, pairs of "\??\"-prefixed
// source and target, an empty target for a deletion), and a restart of the machine runs and clears
// them. State: the registry value only.
#include <string>
#include <vector>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "platform/testing.h"
#include "security/accounts_internal.h"
#include "winbase_files.h"
#include "winerror.h"
#include "winreg.h"

namespace platform::files {

namespace {

constexpr const wchar_t* kSessionManager = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const wchar_t* kPending = L"PendingFileRenameOperations";
constexpr const wchar_t* kNtPrefix = L"\\??\\";

std::vector<std::wstring> ReadPending() {
    std::vector<std::wstring> entries;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return entries;
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key, kPending, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ && bytes > 0) {
        std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 2, L'\0');
        if (RegQueryValueExW(key, kPending, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) ==
            ERROR_SUCCESS) {
            // Pairs: an empty string is a target too, so the list is read by count, not to the first gap.
            size_t count = bytes / sizeof(wchar_t);
            size_t start = 0;
            for (size_t i = 0; i < count; ++i) {
                if (data[i] != L'\0')
                    continue;
                entries.emplace_back(data.data() + start, i - start);
                start = i + 1;
            }
        }
    }
    RegCloseKey(key);
    // The list ends with an extra terminator, read as one empty entry too many.
    if (entries.size() % 2 == 1)
        entries.pop_back();
    return entries;
}

bool WritePending(const std::vector<std::wstring>& entries) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    LSTATUS status;
    if (entries.empty()) {
        status = RegDeleteValueW(key, kPending);
        if (status == ERROR_FILE_NOT_FOUND)
            status = ERROR_SUCCESS;
    } else {
        std::wstring data;
        for (const std::wstring& e : entries) {
            data += e;
            data.push_back(L'\0');
        }
        data.push_back(L'\0');
        status = RegSetValueExW(key, kPending, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                                static_cast<DWORD>(data.size() * sizeof(wchar_t)));
    }
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

std::wstring WithoutPrefix(const std::wstring& path) {
    return path.rfind(kNtPrefix, 0) == 0 ? path.substr(4) : path;
}

} // namespace

// The delayed part of MoveFileExW.
BOOL ScheduleAtRestart(LPCWSTR existing, LPCWSTR newName) {
    if (!existing || !*existing) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Writing the Session Manager's key takes an administrator.
    if (!platform::security::ProcessToken()->elevated) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::vector<std::wstring> entries = ReadPending();
    entries.push_back(kNtPrefix + std::wstring(existing));
    entries.push_back(newName && *newName ? kNtPrefix + std::wstring(newName) : std::wstring());
    if (!WritePending(entries)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace platform::files

namespace platform::testing {

void RestartMachine() {
    std::vector<std::wstring> entries = platform::files::ReadPending();
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
        std::wstring source = platform::files::WithoutPrefix(entries[i]);
        std::wstring target = platform::files::WithoutPrefix(entries[i + 1]);
        if (target.empty()) {
            DWORD attributes = GetFileAttributesW(source.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES)
                continue;
            if (attributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveDirectoryW(source.c_str());
            else
                DeleteFileW(source.c_str());
        } else {
            MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
        }
    }
    platform::files::WritePending({});
}

} // namespace platform::testing
