#include "RestartSchedule.h"

#include "SetupLog.h"
#include "windows.h"

namespace RelocraSetUp {
namespace {

const wchar_t* kSessionManager = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t* kPending = L"PendingFileRenameOperations";

// A path of the list as the file functions take it: without the "\??\" that MoveFileExW puts before it.
std::wstring Plain(const std::wstring& entry) {
    for (const wchar_t* prefix : {L"\\??\\", L"\\\\?\\"})
        if (entry.compare(0, 4, prefix) == 0)
            return entry.substr(4);
    return entry;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// The path relative to folder, "" for the folder itself; false when it lies elsewhere.
bool RelativeTo(const std::wstring& path, const std::wstring& folder, std::wstring& relative) {
    if (path.size() < folder.size() || !SameName(path.substr(0, folder.size()), folder))
        return false;
    if (path.size() == folder.size()) {
        relative.clear();
        return true;
    }
    if (path[folder.size()] != L'\\')
        return false;
    relative = path.substr(folder.size() + 1);
    while (!relative.empty() && relative.back() == L'\\')
        relative.pop_back();
    return true;
}

// The list's strings, pairs of source and target, from the open key; false (logged) when it cannot be read.
// No list is an empty one.
bool ReadList(HKEY key, std::vector<std::wstring>& entries) {
    entries.clear();
    DWORD type = 0;
    DWORD bytes = 0;
    LSTATUS status = RegQueryValueExW(key, kPending, nullptr, &type, nullptr, &bytes);
    if (status == ERROR_FILE_NOT_FOUND || (status == ERROR_SUCCESS && bytes == 0))
        return true;
    std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 2, L'\0');
    if (status != ERROR_SUCCESS || type != REG_MULTI_SZ ||
        RegQueryValueExW(key, kPending, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) !=
            ERROR_SUCCESS) {
        SETUP_LOG(LOG_LEVEL_ERROR, L"fail to read the operations scheduled for the restart");
        return false;
    }
    // Pairs of source and target; an empty target (a deletion) is a string too, so the list is read by its
    // length, not to its first empty string.
    size_t count = bytes / sizeof(wchar_t);
    for (size_t start = 0, i = 0; i < count; ++i)
        if (data[i] == L'\0') {
            entries.emplace_back(data.data() + start, i - start);
            start = i + 1;
        }
    if (entries.size() % 2 == 1)
        entries.pop_back(); // the list's closing terminator
    return true;
}

// Takes off the list every operation for which drop(source, target) holds (both without their prefix, the
// target empty for a deletion); how many were taken off, -1 when the list cannot be read or written.
template <class Drop> int ForgetWhere(const std::wstring& folder, Drop drop) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS)
        return 0; // no key, no list
    std::vector<std::wstring> entries;
    if (!ReadList(key, entries)) {
        RegCloseKey(key);
        return -1;
    }
    if (entries.empty()) {
        RegCloseKey(key);
        return 0;
    }
    LSTATUS status = ERROR_SUCCESS;
    std::wstring kept;
    int dropped = 0;
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
        if (drop(Plain(entries[i]), Plain(entries[i + 1]))) {
            ++dropped;
            continue;
        }
        kept += entries[i];
        kept.push_back(L'\0');
        kept += entries[i + 1];
        kept.push_back(L'\0');
    }
    if (dropped > 0) {
        if (kept.empty()) {
            status = RegDeleteValueW(key, kPending);
        } else {
            kept.push_back(L'\0');
            status =
                RegSetValueExW(key, kPending, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(kept.data()),
                               static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
        }
        if (status != ERROR_SUCCESS) {
            SETUP_LOG(LOG_LEVEL_ERROR,
                      L"fail to write the operations scheduled for the restart, error:" << status);
            dropped = -1;
        } else {
            SETUP_LOG(LOG_LEVEL_PROGRESS,
                      L"operations on " << folder << L" taken off the restart's list: " << dropped);
        }
    }
    RegCloseKey(key);
    return dropped;
}

} // namespace

int ForgetRestartOperations(const std::wstring& folder, const std::vector<std::wstring>& names) {
    return ForgetWhere(folder, [&](const std::wstring& source, const std::wstring& target) {
        std::wstring relative;
        if (!target.empty())
            return RelativeTo(source, folder, relative) || RelativeTo(target, folder, relative);
        if (!RelativeTo(source, folder, relative))
            return false;
        if (relative.empty())
            return true;
        for (const auto& name : names)
            if (SameName(relative, name))
                return true;
        return false;
    });
}

int ForgetRestartDeletions(const std::wstring& folder) {
    return ForgetWhere(folder, [&](const std::wstring& source, const std::wstring& target) {
        std::wstring relative;
        return target.empty() && RelativeTo(source, folder, relative);
    });
}

std::vector<std::wstring> RestartDeletionsUnder(const std::wstring& folder) {
    std::vector<std::wstring> deleted;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return deleted;
    std::vector<std::wstring> entries;
    ReadList(key, entries);
    RegCloseKey(key);
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
        std::wstring relative;
        if (entries[i + 1].empty() && RelativeTo(Plain(entries[i]), folder, relative) && !relative.empty())
            deleted.push_back(relative);
    }
    return deleted;
}

} // namespace RelocraSetUp
