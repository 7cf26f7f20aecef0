// CopyFileW, MoveFileExW, DeleteFileW and CreateSymbolicLinkW: operations on names; kept bits follow them.
// A file held as a running image (files/share.cpp) can be renamed but neither deleted nor replaced; a folder
// cannot be renamed while a file below it is held (files/folder_holds.cpp).
// Each holds the guards of the names it acts on (files/name_guard.cpp) from its look until it has acted.
#include "winbase_files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>
#include <unistd.h>

#include "errhandlingapi.h"
#include "files/files_internal.h"
#include "platform/failpoints.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "winerror.h"

namespace fs = std::filesystem;
using platform::Fail;
using platform::files::ForgetBits;
using platform::files::FromAnsi;
using platform::files::Info;
using platform::files::kDelete;
using platform::files::KeepsBitsOnFiles;
using platform::files::kKeptAttributes;
using platform::files::kRead;
using platform::files::kSymlinkMark;
using platform::files::kWantBits;
using platform::files::kWrite;
using platform::files::LastName;
using platform::files::Map;
using platform::files::MissingError;
using platform::files::MoveBits;
using platform::files::NameGuard;
using platform::files::Query;
using platform::files::ShareAllows;
using platform::files::StoreBits;

namespace {

// Two paths of one call (source and target, link and target); the Win32 error of the first that cannot be
// mapped, or 0.
DWORD MapBoth(LPCWSTR source, LPCWSTR target, std::optional<fs::path>& from, std::optional<fs::path>& to,
              platform::PathLook* fromLook = nullptr, platform::PathLook* toLook = nullptr) {
    DWORD error = ERROR_SUCCESS;
    if (!(from = Map(source, error, fromLook)) || !(to = Map(target, error, toLook)))
        return error != ERROR_SUCCESS ? error : ERROR_PATH_NOT_FOUND;
    return ERROR_SUCCESS;
}

} // namespace

namespace {

// What stands at the target of a copy: the Win32 error that refuses the copy, or 0.
DWORD TargetRefuses(const std::optional<Info>& target, BOOL failIfExists) {
    if (!target)
        return ERROR_SUCCESS;
    if (failIfExists)
        return ERROR_FILE_EXISTS;
    if (target->isDirectory || (target->attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)))
        return ERROR_ACCESS_DENIED;
    if (!ShareAllows(*target, kWrite, 0))
        return ERROR_SHARING_VIOLATION;
    return ERROR_SUCCESS;
}

} // namespace

extern "C" BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
    PLATFORM_FAIL_POINT("CopyFileW", FALSE);
    std::optional<fs::path> from, to;
    if (DWORD error = MapBoth(lpExistingFileName, lpNewFileName, from, to))
        return Fail(error);
    auto source = Query(*from, true);
    if (!source)
        return Fail(MissingError(*from));
    if (source->isDirectory)
        return Fail(ERROR_ACCESS_DENIED);
    if (!ShareAllows(*from, kRead, FILE_SHARE_READ, true))
        return Fail(ERROR_SHARING_VIOLATION);
    std::error_code ec;
    if (!fs::is_directory(to->parent_path(), ec))
        return Fail(ERROR_PATH_NOT_FOUND);
    // Refused early, before the bytes are copied; the target is looked at again when the copy takes its
    // name.
    if (DWORD error = TargetRefuses(Query(*to, true), bFailIfExists))
        return Fail(error);
    if (fs::equivalent(*from, *to, ec))
        return Fail(ERROR_SHARING_VIOLATION);
    // Copy into a temporary name first so that a failed copy leaves no partial target behind.
    static std::atomic<unsigned> counter{0};
    char name[32];
    std::snprintf(name, sizeof(name), ".~cp%x-%x", static_cast<unsigned>(getpid()), counter.fetch_add(1));
    fs::path temp = to->parent_path() / name;
    fs::copy_file(*from, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fs::remove(temp, ec);
        return Fail(ec.value() == ENOSPC ? ERROR_DISK_FULL : platform::Win32ErrorFromErrno(ec.value()));
    }
    fs::last_write_time(temp, fs::last_write_time(*from, ec), ec);
    // The name is taken under its guard, as it stands now: another spelling of it may have been made
    // while the bytes were copied.
    NameGuard guard(LastName(lpNewFileName));
    DWORD error = guard.Refused();
    platform::PathLook look;
    if (!error && (to = Map(lpNewFileName, error, &look)))
        error = TargetRefuses(Query(*to, true, &look, kWantBits), bFailIfExists);
    if (!to || error) {
        fs::remove(temp, ec);
        return Fail(error != ERROR_SUCCESS ? error : ERROR_PATH_NOT_FOUND);
    }
    fs::rename(temp, *to, ec);
    if (ec) {
        fs::remove(temp, ec);
        return Fail(platform::Win32ErrorFromErrno(ec.value()));
    }
    StoreBits(*to, (source->attributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE);
    return TRUE;
}

extern "C" BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
    if (!lpExistingFileName || !lpNewFileName)
        return Fail(ERROR_INVALID_PARAMETER);
    return CopyFileW(FromAnsi(lpExistingFileName).c_str(), FromAnsi(lpNewFileName).c_str(), bFailIfExists);
}

namespace platform::files {
BOOL ScheduleAtRestart(LPCWSTR existing, LPCWSTR newName); // pending_renames.cpp
}

extern "C" BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    PLATFORM_FAIL_POINT("MoveFileExW", FALSE);
    if (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT)
        return platform::files::ScheduleAtRestart(lpExistingFileName, lpNewFileName);
    // The guards of both names are held until the rename is done; a copy to another drive takes them
    // itself.
    std::optional<NameGuard> guard(std::in_place, LastName(lpExistingFileName), LastName(lpNewFileName));
    if (DWORD refused = guard->Refused())
        return Fail(refused);
    std::optional<fs::path> from, to;
    platform::PathLook fromLook, toLook;
    toLook.likelyNew = true;
    if (DWORD error = MapBoth(lpExistingFileName, lpNewFileName, from, to, &fromLook, &toLook))
        return Fail(error);
    // Only the kind of the source matters: its bits travel with it.
    auto source = Query(*from, false, &fromLook, 0);
    if (!source)
        return Fail(MissingError(*from, &fromLook));
    if (!ShareAllows(*source, kDelete, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return Fail(ERROR_SHARING_VIOLATION);
    // A folder is held by the files below it that are in use: moved aside, it would let another file take
    // the name of one that is held.
    if (source->isDirectory)
        if (DWORD held = FolderHoldError(*from, *source))
            return Fail(held);
    // What the mapping saw of the target answers for its folder and for its being there.
    using State = platform::PathLook::State;
    std::error_code ec;
    if (toLook.state == State::Unknown && !fs::is_directory(to->parent_path(), ec))
        return Fail(ERROR_PATH_NOT_FOUND);
    // A change of case only is a rename onto the same entry.
    bool toExists = toLook.state == State::Present ||
                    (toLook.state == State::Unknown && fs::exists(fs::symlink_status(*to, ec)));
    bool sameEntry = toExists && fs::equivalent(*from, *to, ec) &&
                     platform::EqualsNoCase(platform::ComponentFromLinux(from->filename().string()),
                                            platform::ComponentFromLinux(to->filename().string()));
    if (!sameEntry) {
        // The target is looked up without regard to case, so an existing "B.txt" is met by "b.txt".
        auto target = Query(*to, false, &toLook, kWantBits);
        if (target) {
            if (!(dwFlags & MOVEFILE_REPLACE_EXISTING) || target->isDirectory || source->isDirectory)
                return Fail(ERROR_ALREADY_EXISTS);
            if ((target->attributes & FILE_ATTRIBUTE_READONLY) || ImageInUse(*target))
                return Fail(ERROR_ACCESS_DENIED);
            if (!ShareAllows(*target, kDelete, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
                return Fail(ERROR_SHARING_VIOLATION);
        }
    } else {
        // The new spelling is the name as the mapping reads it: trailing dots, blanks and separators go, as
        // they go from every other name made.
        to = to->parent_path() / platform::ComponentToLinux(LastName(lpNewFileName));
    }
    if (::rename(from->c_str(), to->c_str()) != 0) {
        if (errno == EXDEV && (dwFlags & MOVEFILE_COPY_ALLOWED) && !source->isDirectory) {
            guard.reset();
            if (!CopyFileW(lpExistingFileName, lpNewFileName, FALSE))
                return FALSE;
            return DeleteFileW(lpExistingFileName);
        }
        return Fail(errno == EXDEV ? ERROR_NOT_SAME_DEVICE : platform::Win32ErrorFromErrno(errno));
    }
    // A file whose bits are on itself has no key in the table, and a new name had none to replace.
    if (toExists || source->isDirectory || source->isLink || !KeepsBitsOnFiles(source->device, *to))
        MoveBits(*from, *to);
    return TRUE;
}

extern "C" BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
    return MoveFileExW(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

extern "C" BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
    if (!lpExistingFileName || !lpNewFileName)
        return Fail(ERROR_INVALID_PARAMETER);
    return MoveFileW(FromAnsi(lpExistingFileName).c_str(), FromAnsi(lpNewFileName).c_str());
}

extern "C" BOOLEAN CreateSymbolicLinkW(LPCWSTR lpSymlinkFileName, LPCWSTR lpTargetFileName, DWORD dwFlags) {
    PLATFORM_FAIL_POINT("CreateSymbolicLinkW", FALSE);
    NameGuard guard(LastName(lpSymlinkFileName));
    if (DWORD refused = guard.Refused())
        return Fail(refused);
    std::optional<fs::path> link, target;
    if (DWORD error = MapBoth(lpSymlinkFileName, lpTargetFileName, link, target))
        return Fail(error);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*link, ec)))
        return Fail(ERROR_ALREADY_EXISTS);
    if (!fs::is_directory(link->parent_path(), ec))
        return Fail(ERROR_PATH_NOT_FOUND);
    if (::symlink(target->c_str(), link->c_str()) != 0)
        return Fail(platform::Win32ErrorFromErrno(errno));
    if (dwFlags & SYMBOLIC_LINK_FLAG_DIRECTORY)
        StoreBits(*link, kSymlinkMark);
    return TRUE;
}

extern "C" BOOL DeleteFileW(LPCWSTR lpFileName) {
    PLATFORM_FAIL_POINT("DeleteFileW", FALSE);
    // No one opens the name between the check of its share modes and the unlink.
    NameGuard guard(LastName(lpFileName));
    if (DWORD refused = guard.Refused())
        return Fail(refused);
    DWORD error = ERROR_SUCCESS;
    platform::PathLook look;
    auto path = Map(lpFileName, error, &look);
    if (!path)
        return Fail(error);
    auto info = Query(*path, false, &look, kWantBits);
    if (!info)
        return Fail(MissingError(*path, &look));
    if (info->isDirectory || (info->attributes & FILE_ATTRIBUTE_READONLY))
        return Fail(ERROR_ACCESS_DENIED);
    if (!ShareAllows(*info, kDelete, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return Fail(ERROR_SHARING_VIOLATION);
    // A running program or a loaded library: it can be renamed, not deleted.
    if (ImageInUse(*info))
        return Fail(ERROR_ACCESS_DENIED);
    if (::unlink(path->c_str()) != 0)
        return Fail(platform::Win32ErrorFromErrno(errno));
    ForgetBits(*path, false);
    return TRUE;
}

extern "C" BOOL DeleteFileA(LPCSTR lpFileName) {
    if (!lpFileName)
        return Fail(ERROR_INVALID_PARAMETER);
    return DeleteFileW(FromAnsi(lpFileName).c_str());
}
