// Logical drives (GetLogicalDriveStringsW, GetDriveTypeW): the drives listed in the machine's facts.
#include <algorithm>
#include <cctype>
#include <string>
#include <cerrno>
#include <sys/statvfs.h>
#include <vector>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "files/drive_room.h"
#include "files/files_internal.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "processenv.h"
#include "winerror.h"

using platform::files::DriveRoom;
using platform::files::FromAnsi;
using platform::files::Map;

namespace {

struct DriveFact {
    wchar_t letter;
    UINT type;
};

// A string fact, or fallback when it is missing or of another type.
std::string TextOf(const nlohmann::json& j, const char* key, const std::string& fallback) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::vector<DriveFact> Drives() {
    std::vector<DriveFact> drives;
    nlohmann::json facts = platform::Machine::Current().Facts();
    if (facts.contains("drives") && facts["drives"].is_array()) {
        for (auto& d : facts["drives"]) {
            if (!d.is_object())
                continue;
            std::string letter = TextOf(d, "letter", "");
            if (letter.empty() || !std::isalpha(static_cast<unsigned char>(letter[0])))
                continue;
            std::string type = TextOf(d, "type", "fixed");
            UINT t = DRIVE_FIXED;
            if (type == "removable")
                t = DRIVE_REMOVABLE;
            else if (type == "remote" || type == "network")
                t = DRIVE_REMOTE;
            else if (type == "cdrom")
                t = DRIVE_CDROM;
            else if (type == "ramdisk")
                t = DRIVE_RAMDISK;
            else if (type != "fixed")
                t = DRIVE_UNKNOWN;
            drives.push_back(
                DriveFact{static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(letter[0]))), t});
        }
    }
    std::sort(drives.begin(), drives.end(),
              [](const DriveFact& a, const DriveFact& b) { return a.letter < b.letter; });
    drives.erase(std::unique(drives.begin(), drives.end(),
                             [](const DriveFact& a, const DriveFact& b) { return a.letter == b.letter; }),
                 drives.end());
    return drives;
}

} // namespace

extern "C" DWORD GetLogicalDriveStringsW(DWORD nBufferLength, LPWSTR lpBuffer) {
    PLATFORM_FAIL_POINT("GetLogicalDriveStringsW", 0);
    std::wstring all;
    for (auto& d : Drives()) {
        all += d.letter;
        all += L":\\";
        all += L'\0';
    }
    // The size asked for includes the final terminator; the count returned on success does not.
    if (!lpBuffer || nBufferLength < all.size() + 1)
        return static_cast<DWORD>(all.size() + 1);
    std::copy(all.begin(), all.end(), lpBuffer);
    lpBuffer[all.size()] = L'\0';
    return static_cast<DWORD>(all.size());
}

extern "C" DWORD GetLogicalDrives(void) {
    DWORD mask = 0;
    for (auto& d : Drives())
        mask |= 1u << (d.letter - L'A');
    return mask;
}

extern "C" UINT GetDriveTypeW(LPCWSTR lpRootPathName) {
    std::wstring root;
    if (!lpRootPathName) {
        WCHAR cwd[MAX_PATH] = {};
        ::GetCurrentDirectoryW(MAX_PATH, cwd);
        root = std::wstring(cwd).substr(0, 3);
    } else {
        root = lpRootPathName;
    }
    if (root.size() < 2 || root[1] != L':' || (root.size() > 2 && root[2] != L'\\' && root[2] != L'/') ||
        root.size() > 3)
        return DRIVE_NO_ROOT_DIR;
    wchar_t letter = platform::UpcaseChar(root[0]);
    for (auto& d : Drives())
        if (d.letter == letter)
            return d.type;
    return DRIVE_NO_ROOT_DIR;
}

extern "C" UINT GetDriveTypeA(LPCSTR lpRootPathName) {
    if (!lpRootPathName)
        return GetDriveTypeW(nullptr);
    return GetDriveTypeW(FromAnsi(lpRootPathName).c_str());
}

extern "C" BOOL GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                    PULARGE_INTEGER lpTotalNumberOfBytes,
                                    PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
    PLATFORM_FAIL_POINT("GetDiskFreeSpaceExW", FALSE);
    std::wstring folder;
    if (lpDirectoryName) {
        folder = lpDirectoryName;
    } else {
        WCHAR cwd[MAX_PATH] = {};
        ::GetCurrentDirectoryW(MAX_PATH, cwd);
        folder = cwd;
    }
    DWORD error = ERROR_SUCCESS;
    auto path = Map(folder.c_str(), error);
    if (!path) {
        ::SetLastError(error ? error : ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(*path, ec)) {
        ::SetLastError(std::filesystem::exists(*path, ec) ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    struct statvfs vfs {};
    if (::statvfs(path->c_str(), &vfs) != 0) {
        ::SetLastError(platform::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    unsigned long long available = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
    unsigned long long total = static_cast<unsigned long long>(vfs.f_blocks) * vfs.f_frsize;
    unsigned long long free = static_cast<unsigned long long>(vfs.f_bfree) * vfs.f_frsize;
    // A drive's facts stand in for the real volume, so that tests can ask for any free space.
    if (folder.size() >= 2 && folder[1] == L':') {
        std::string letter(1, static_cast<char>(platform::UpcaseChar(folder[0])));
        nlohmann::json facts = platform::Machine::Current().Facts();
        if (facts.contains("drives") && facts["drives"].is_array()) {
            for (auto& d : facts["drives"]) {
                if (!d.is_object() || TextOf(d, "letter", "") != letter)
                    continue;
                if (d.contains("freeSpaceError") && d["freeSpaceError"].is_number_unsigned()) {
                    ::SetLastError(d["freeSpaceError"].get<DWORD>());
                    return FALSE;
                }
                if (d.contains("freeBytes") && d["freeBytes"].is_number_unsigned()) {
                    available = free = d["freeBytes"].get<unsigned long long>();
                    total = d.contains("totalBytes") && d["totalBytes"].is_number_unsigned()
                                ? d["totalBytes"].get<unsigned long long>()
                                : std::max(total, free);
                }
            }
        }
    }
    if (auto room = folder.size() >= 2 && folder[1] == L':' ? DriveRoom(folder[0]) : std::nullopt)
        available = free = std::min(available, *room);
    if (lpFreeBytesAvailableToCaller)
        lpFreeBytesAvailableToCaller->QuadPart = available;
    if (lpTotalNumberOfBytes)
        lpTotalNumberOfBytes->QuadPart = total;
    if (lpTotalNumberOfFreeBytes)
        lpTotalNumberOfFreeBytes->QuadPart = free;
    return TRUE;
}
