// CreateFileW and the file object behind a HANDLE: the open descriptor and the handle's share entry.
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <optional>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "files/device_drivers.h"
#include "files/files_internal.h"
#include "platform/failpoints.h"
#include "platform/handles.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "winerror.h"

namespace fs = std::filesystem;

namespace platform::files {

std::optional<fs::path> FileObject::CurrentPath() const {
    // The kernel keeps the name of an open file current through renames.
    char link[PATH_MAX + 1];
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(proc.c_str(), link, PATH_MAX);
    if (n <= 0 || link[0] != '/')
        return std::nullopt;
    std::string_view named(link, static_cast<size_t>(n));
    fs::path path(named);
    // The kernel marks the name of a file unlinked since; any other name is where the file is now. A name
    // with the mark may still be a file's own name, which only its identity tells.
    constexpr std::string_view kDeleted = " (deleted)";
    if (named.size() < kDeleted.size() || named.substr(named.size() - kDeleted.size()) != kDeleted)
        return path;
    auto mine = Identity();
    struct stat there {};
    if (!mine || ::lstat(path.c_str(), &there) != 0 || there.st_dev != mine->first ||
        there.st_ino != mine->second)
        return std::nullopt; // no name any more ("... (deleted)"), or another file holds it now
    return path;
}

std::optional<std::pair<dev_t, ino_t>> FileObject::Identity() const {
    // An open file keeps its device and inode.
    if (identity)
        return identity;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

namespace {

// The inode with its generation above it. Every status read of the handle that holds the inode and birth
// time computes it here, so that it reads the same whichever read came first.
uint64_t IndexOf(const struct statx& sx, int fd) {
    // The birth time tells a reused inode number from its earlier file; without one, the inode's
    // generation, which file systems that reuse numbers change.
    uint64_t generation = 0;
    if (sx.stx_mask & STATX_BTIME) {
        generation = static_cast<uint64_t>(sx.stx_btime.tv_sec) * 1000000007ull + sx.stx_btime.tv_nsec;
    } else {
        int version = 0;
        if (::ioctl(fd, FS_IOC_GETVERSION, &version) == 0)
            generation = static_cast<uint32_t>(version);
    }
    generation ^= generation >> 29;
    generation *= 0xbf58476d1ce4e5b9ull;
    generation ^= generation >> 32;
    // The generation fills the bits the inode number leaves: 32 above the numbers of most file systems,
    // 16 above larger ones (as NTFS keeps a 16-bit sequence above a 48-bit index).
    const uint64_t inode = sx.stx_ino;
    uint64_t value = inode;
    if (inode >> 32 == 0)
        value |= (generation & 0xFFFFFFFFull) << 32;
    else if (inode >> 48 == 0)
        value |= (generation & 0xFFFFull) << 48;
    return value;
}

} // namespace

std::optional<uint64_t> FileObject::FileIndex() const {
    if (uint64_t known = index.load(std::memory_order_relaxed))
        return known;
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    LearnIndex(sx);
    return index.load(std::memory_order_relaxed);
}

void FileObject::LearnIndex(const struct statx& sx) const {
    if ((sx.stx_mask & STATX_INO) && index.load(std::memory_order_relaxed) == 0)
        index.store(IndexOf(sx, fd), std::memory_order_relaxed);
}

FileObject::~FileObject() {
    if (deleteOnClose) {
        if (auto path = CurrentPath()) {
            ::unlink(path->c_str());
            if (isLink)
                ForgetBits(*path, false);
        }
    }
    // The entry goes before the descriptor: once the descriptor is closed its inode may be freed and given
    // to a file created meanwhile, which must not meet this handle's entry.
    share.Release();
    if (fd >= 0)
        ::close(fd);
}

std::shared_ptr<FileObject> LookupFile(HANDLE h) {
    if (!h || h == INVALID_HANDLE_VALUE)
        return nullptr;
    return LookupHandleAs<FileObject>(h);
}

DWORD MissingError(const fs::path& p, const platform::PathLook* look) {
    if (look && look->state == platform::PathLook::State::Absent)
        return ERROR_FILE_NOT_FOUND; // its folder was there when it was mapped
    std::error_code ec;
    return fs::is_directory(p.parent_path(), ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

std::optional<fs::path> Map(LPCWSTR path, DWORD& error, platform::PathLook* look) {
    if (!path) {
        error = ERROR_INVALID_PARAMETER;
        return std::nullopt;
    }
    if (!*path) {
        error = ERROR_PATH_NOT_FOUND;
        return std::nullopt;
    }
    PathOptions options;
    options.limitMaxPath = true;
    platform::PathLook seen;
    auto mapped = platform::MapPathLooking(path, &error, options, look ? *look : seen);
    if (mapped) {
        std::wstring_view v(path);
        // A trailing separator names a folder: a file there is not found.
        if (!v.empty() && (v.back() == L'\\' || v.back() == L'/') && v.size() > 3) {
            std::error_code ec;
            if (fs::exists(*mapped, ec) && !fs::is_directory(*mapped, ec)) {
                error = ERROR_INVALID_NAME;
                return std::nullopt;
            }
        }
    }
    return mapped;
}

std::wstring FromAnsi(LPCSTR s) {
    return s ? AnsiToWide(s) : std::wstring();
}

namespace {

// A plain read of an existing file, the commonest open, tries the name as it is spelled before any look
// at it: a file there is the one every look would find first. The descriptor of a regular file (not a
// link) entered in the share table, or -1 when the open takes the full way: anything else there, another
// spelling, nothing at all, or a name that cannot be opened so. A sharing violation is the open's answer.
int OpenSpelledForReading(LPCWSTR name, DWORD share, std::optional<fs::path>& path, ShareHold& hold,
                          struct statx& seen, DWORD& refused) {
    DWORD error = ERROR_SUCCESS;
    platform::PathLook unlooked;
    unlooked.lookAtEntry = false;
    auto spelled = Map(name, error, &unlooked);
    if (!spelled)
        return -1;
    // Read and write where the file allows it, as the full way opens it, so that its locks work alike.
    int fd = ::open(spelled->c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY))
        fd = ::open(spelled->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    auto entry = ShareJoin(fd, 0, kRead, share, error, &seen);
    if (entry && S_ISREG(seen.stx_mode) && (seen.stx_mask & STATX_INO)) {
        hold = std::move(*entry);
        path = std::move(spelled);
        return fd;
    }
    if (!entry && error == ERROR_SHARING_VIOLATION && S_ISREG(seen.stx_mode))
        refused = error;
    entry.reset();
    ::close(fd);
    return -1;
}

} // namespace

} // namespace platform::files

using platform::files::DataAccess;
using platform::files::FailHandle;
using platform::files::FileObject;
using platform::files::FromAnsi;
using platform::files::Info;
using platform::files::IsDeviceNamespacePath;
using platform::files::kDelete;
using platform::files::kKeptAttributes;
using platform::files::kRead;
using platform::files::kWantBits;
using platform::files::kWrite;
using platform::files::LastName;
using platform::files::Map;
using platform::files::MissingError;
using platform::files::NameGuard;
using platform::files::OpenDriverDevice;
using platform::files::OpenSpelledForReading;
using platform::files::OpenVolume;
using platform::files::Query;
using platform::files::ShareHold;
using platform::files::ShareJoin;
using platform::files::StoreBits;

extern "C" HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                              LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                              HANDLE) {
    PLATFORM_FAIL_POINT("CreateFileW", INVALID_HANDLE_VALUE);
    if (IsDeviceNamespacePath(lpFileName)) {
        if (auto driver = OpenDriverDevice(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition))
            return *driver;
        return OpenVolume(lpFileName, dwCreationDisposition);
    }
    if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
        // The name is checked first, as Windows reports a bad name before a bad disposition.
        DWORD error = ERROR_SUCCESS;
        if (!Map(lpFileName, error))
            return FailHandle(error);
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    bool openLink = (dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    bool backup = (dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0;
    // Deleting at the close is deleting: Windows asks for the right to delete with the flag, so that share
    // modes, the read-only attribute and a running image refuse it at the open.
    const bool deletesOnClose = (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    if (deletesOnClose)
        dwDesiredAccess |= DELETE;
    DWORD access = DataAccess(dwDesiredAccess);
    bool truncates = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING;
    bool mayCreate = dwCreationDisposition == CREATE_NEW || dwCreationDisposition == CREATE_ALWAYS ||
                     dwCreationDisposition == OPEN_ALWAYS;

    // What is there decides how to open. The name's guard keeps the other callers of the machine from
    // creating, renaming or deleting it in any spelling from the look until this handle is in the share
    // table: an opener that finds a file a creator just made waits here until the creator holds it.
    // What is done to it outside the file functions may still change it between the look and the open:
    // an open that meets such a change looks again, so that a disposition that takes either an existing or
    // a new file never fails for the one it did not expect.
    // Only a handle that may only append writes at the end, and each write there whole.
    const bool appendOnly = (dwDesiredAccess & FILE_APPEND_DATA) &&
                            !(dwDesiredAccess & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL));
    std::optional<NameGuard> guard(std::in_place, LastName(lpFileName));
    if (DWORD refused = guard->Refused())
        return FailHandle(refused);
    std::optional<fs::path> path;
    std::optional<Info> info;
    bool existed = false;
    bool followed = false;
    int fd = -1;
    ShareHold quickHold;
    struct statx seen {};
    if (dwCreationDisposition == OPEN_EXISTING && access == kRead && !openLink) {
        DWORD refused = ERROR_SUCCESS;
        fd = OpenSpelledForReading(lpFileName, dwShareMode, path, quickHold, seen, refused);
        if (refused)
            return FailHandle(refused);
    }
    const bool quick = fd >= 0;
    existed = quick;
    // POSIX semantics match the last name with its case, as a kernel that honours the flag does: a new
    // name is then made as spelled, and the create itself tells whether it is taken.
    const bool exactName = (dwFlagsAndAttributes & FILE_FLAG_POSIX_SEMANTICS) != 0;
    for (int attempt = 0; !quick; ++attempt) {
        const bool lastAttempt = attempt == 16;
        // A folder on the way spelled otherwise, or missing, sends the create the full way.
        const bool createAsSpelled = exactName && dwCreationDisposition == CREATE_NEW && attempt == 0;
        DWORD error = ERROR_SUCCESS;
        platform::PathLook look;
        look.lookAtEntry = !createAsSpelled;
        look.lookOtherSpellings = !exactName;
        // A name that must be new is settled by its folder's names alone when it is new; what stands
        // there otherwise is looked at as before.
        look.likelyNew = dwCreationDisposition == CREATE_NEW;
        path = Map(lpFileName, error, &look);
        if (!path)
            return FailHandle(error);
        // Of what is there only its kind and attribute bits decide; its times are not needed.
        info.reset();
        if (!createAsSpelled)
            info = Query(*path, false, &look, kWantBits);
        followed = info && info->isLink && !openLink;
        if (followed) {
            info = Query(*path, true, &look, kWantBits);
            if (!info)
                return FailHandle(ERROR_FILE_NOT_FOUND); // a dangling link
        }
        existed = info.has_value();
        if (!existed) {
            if (!mayCreate)
                return FailHandle(MissingError(*path, &look));
        } else {
            if (dwCreationDisposition == CREATE_NEW)
                return FailHandle(ERROR_FILE_EXISTS);
            // Truncating an existing file is writing to it.
            if (dwCreationDisposition == TRUNCATE_EXISTING &&
                !(dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)))
                return FailHandle(ERROR_ACCESS_DENIED);
            if (info->isDirectory) {
                if (!backup || truncates || (access & kWrite))
                    return FailHandle(ERROR_ACCESS_DENIED);
            } else if ((info->attributes & FILE_ATTRIBUTE_READONLY) &&
                       ((access & (kWrite | kDelete)) || truncates)) {
                return FailHandle(ERROR_ACCESS_DENIED);
            } else if (deletesOnClose && ImageInUse(*info)) {
                return FailHandle(ERROR_ACCESS_DENIED); // a running program or a loaded library
            }
            // Replacing a hidden or system file must restate those attributes, or it is refused.
            const DWORD kStated = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
            if (dwCreationDisposition == CREATE_ALWAYS && !info->isDirectory &&
                (info->attributes & kStated & ~dwFlagsAndAttributes))
                return FailHandle(ERROR_ACCESS_DENIED);
        }

        int flags = O_CLOEXEC;
        if (existed && info->isLink && openLink)
            flags |= O_PATH | O_NOFOLLOW;
        else if (existed && info->isDirectory)
            flags |= O_RDONLY | O_DIRECTORY;
        else
            flags |= O_RDWR | (appendOnly ? O_APPEND : 0);
        int failure = 0;
        if (existed) {
            fd = ::open(path->c_str(), flags, 0666);
            if (fd < 0 && (flags & O_RDWR))
                fd = ::open(path->c_str(), (flags & ~O_RDWR) | ((access & kWrite) ? O_WRONLY : O_RDONLY),
                            0666);
            failure = errno;
            if (fd < 0 && failure == ENOENT && !lastAttempt)
                continue; // deleted meanwhile
        } else {
            flags |= O_CREAT | O_EXCL;
            fd = ::open(path->c_str(), flags, 0666);
            if (fd < 0 && errno != EEXIST)
                fd = ::open(path->c_str(), (flags & ~O_RDWR) | ((access & kWrite) ? O_WRONLY : O_RDONLY),
                            0666);
            failure = errno;
            if (fd < 0 && failure == EEXIST) {
                if (dwCreationDisposition == CREATE_NEW)
                    return FailHandle(ERROR_FILE_EXISTS);
                if (!lastAttempt)
                    continue; // created meanwhile
            }
            if (fd < 0 && createAsSpelled && (failure == ENOENT || failure == ENOTDIR))
                continue;
        }
        if (fd < 0) {
            std::error_code ec;
            if (!existed && !fs::is_directory(path->parent_path(), ec))
                return FailHandle(ERROR_PATH_NOT_FOUND);
            return FailHandle(platform::Win32ErrorFromErrno(failure));
        }
        break;
    }

    // Nothing is changed on an existing file before this handle has its place in the share table, and a
    // failure from here on removes only a file this call created.
    auto object = std::make_shared<FileObject>();
    object->fd = fd;
    if (followed) {
        // Through a link the file is another name's, whose creator may not hold it yet: that name's guard
        // decides. It is taken alone, since no holder of a guard takes another.
        guard.reset();
        if (auto target = object->CurrentPath()) {
            guard.emplace(LastName(*target));
            if (DWORD refused = guard->Refused())
                return FailHandle(refused);
        }
    }
    if (quick) {
        object->share = std::move(quickHold);
    } else {
        DWORD shareError = ERROR_SUCCESS;
        auto entry = ShareJoin(fd, existed && truncates ? kWrite : 0, access, dwShareMode, shareError, &seen);
        if (!entry) {
            if (!existed)
                object->deleteOnClose = true;
            return FailHandle(shareError);
        }
        object->share = std::move(*entry);
    }
    if (seen.stx_mask & STATX_INO) {
        object->identity.emplace(makedev(seen.stx_dev_major, seen.stx_dev_minor), seen.stx_ino);
        object->LearnIndex(seen);
    }
    object->access = access;
    object->desired = dwDesiredAccess;
    object->isDirectory = existed && info && info->isDirectory;
    object->isLink = existed && info && info->isLink && openLink;
    if (existed && truncates && ::ftruncate(fd, 0) != 0)
        return FailHandle(platform::Win32ErrorFromErrno(errno));
    if (!existed || dwCreationDisposition == CREATE_ALWAYS) {
        DWORD attrs = (dwFlagsAndAttributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
        if (existed)
            attrs |= info->attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        // A new file without stored bits reads as archive only already.
        if (existed || attrs != FILE_ATTRIBUTE_ARCHIVE)
            StoreBits(fd, *path, attrs);
    }
    // A new file is seen by others with the attributes it was made with.
    guard.reset();
    object->deleteOnClose = deletesOnClose && !object->isDirectory;
    HANDLE h = platform::RegisterHandle(object);
    SetLastError(existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return h;
}

extern "C" HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                              LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                              DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    if (!lpFileName)
        return FailHandle(ERROR_INVALID_PARAMETER);
    std::wstring wide = FromAnsi(lpFileName);
    return CreateFileW(wide.c_str(), dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                       dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}
