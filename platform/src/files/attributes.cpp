// File attributes and times (GetFileAttributesW): Windows bits kept in xattrs, else <machine>/fileattrs.db.
//
// The attribute bits and the creation time live as user extended attributes of each file; links (which
// cannot carry user attributes) and file systems without them keep the bits in a table keyed by path.
// A regular file that may carry either attribute also has the sticky bit, which Linux ignores on such
// files: every reader sees it in the status it reads anyway and asks for the attributes of those files
// alone. A regular file of this process's user without the mark, on a file system that keeps the
// attributes on its files, therefore reads as plain through every function (listings, GetFileAttributesW
// and the rest, a handle's information, and the read-only checks of CreateFileW, DeleteFileW and
// MoveFileExW), whatever attributes it carries: the layer marks a file before it writes either attribute,
// so only a file given attributes from outside (copied in with its extended attributes but not its mode)
// is read so.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "files/attributes_table.h"
#include "files/files_internal.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "winerror.h"
#include "winioctl.h"
#include "platform/locking.h"

namespace fs = std::filesystem;

namespace platform::files {

namespace {

constexpr const char* kAttrName = "user.relocra.attrs";
constexpr const char* kBirthName = "user.relocra.birth";

bool Unsupported(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

#ifdef SYS_fchmodat2
constexpr long kFchmodat2 = SYS_fchmodat2;
#else
constexpr long kFchmodat2 = 452;  // the same number on every architecture with the common table
#endif

// The mode bit that tells a listing that a regular file may carry the layer's attributes.
constexpr mode_t kKeptMark = S_ISVTX;

bool MayKeep(mode_t mode) {
    return !S_ISREG(mode) || (mode & kKeptMark);
}

// Marks a regular file before its attributes are written: a kill in between then leaves a mark without
// attributes, which costs a reader one look, rather than attributes that no reader asks for. A file this
// process may write but not mark is another owner's, which is read in any case.
// The name may have become a link since the caller looked: neither the mark nor the attributes may
// follow it to its target.
void MarkKept(const fs::path& p, mode_t mode) {
    if (MayKeep(mode))
        return;
    mode_t marked = (mode & 07777) | kKeptMark;
    // fchmodat2(2) (Linux 6.6) refuses a link in one call; glibc's fchmodat takes a few for the same.
    if (::syscall(kFchmodat2, AT_FDCWD, p.c_str(), marked, AT_SYMLINK_NOFOLLOW) != 0 &&
        (errno == ENOSYS || errno == EPERM))
        ::fchmodat(AT_FDCWD, p.c_str(), marked, AT_SYMLINK_NOFOLLOW);
}

void MarkKept(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !MayKeep(st.st_mode))
        ::fchmod(fd, (st.st_mode & 07777) | kKeptMark);
}

// The mode of p itself (a link's own); 0 when it cannot be had.
mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::optional<DWORD> ParseBits(const char* text, ssize_t n) {
    if (n <= 0)
        return std::nullopt;
    return static_cast<DWORD>(std::strtoul(text, nullptr, 10));
}

// Bits of p, whose kind (link or not) the caller knows already.
std::optional<DWORD> BitsOf(const fs::path& p, bool link) {
    if (!link) {
        char buf[32] = {};
        ssize_t n = ::getxattr(p.c_str(), kAttrName, buf, sizeof(buf) - 1);
        if (n >= 0 || !Unsupported(errno))
            return ParseBits(buf, n);
    }
    return bits_table::Get(p);
}

std::optional<FILETIME> BirthOf(ssize_t n, const char* text) {
    if (n <= 0)
        return std::nullopt;
    uint64_t v = std::strtoull(text, nullptr, 10);
    return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFF), static_cast<DWORD>(v >> 32)};
}

// What Windows reports of a file from its Linux status, its stored bits and its kept creation time.
Info MakeInfo(const struct statx& sx, DWORD stored, bool dir, std::optional<FILETIME> birth) {
    Info info;
    bool link = S_ISLNK(sx.stx_mode);
    DWORD attrs = stored & kKeptAttributes;
    if (dir)
        attrs |= FILE_ATTRIBUTE_DIRECTORY;
    if (link) {
        attrs |= FILE_ATTRIBUTE_REPARSE_POINT;
        info.reparseTag =
            (!dir || (stored & kSymlinkMark)) ? IO_REPARSE_TAG_SYMLINK : IO_REPARSE_TAG_MOUNT_POINT;
    }
    if (attrs == 0)
        attrs = FILE_ATTRIBUTE_NORMAL;
    info.attributes = attrs;
    info.isDirectory = dir;
    info.isLink = link;
    info.size = (dir || link) ? 0 : sx.stx_size;
    info.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    info.inode = sx.stx_ino;
    info.mode = sx.stx_mode;
    info.links = sx.stx_nlink;
    info.lastWrite = ToFileTime(timespec{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec});
    info.lastAccess = ToFileTime(timespec{sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec});
    info.creation = birth ? *birth
                    : (sx.stx_mask & STATX_BTIME)
                        ? ToFileTime(timespec{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec})
                        : info.lastWrite;
    return info;
}

DWORD DefaultBits(bool dir, bool link) {
    return dir || link ? 0 : FILE_ATTRIBUTE_ARCHIVE;
}

} // namespace

std::optional<DWORD> StoredBits(const fs::path& p) {
    return BitsOf(p, S_ISLNK(ModeOf(p)));
}

void StoreBits(const fs::path& p, DWORD bits) {
    StoreBits(p, bits, ModeOf(p));
}

void StoreBits(const fs::path& p, DWORD bits, mode_t mode) {
    if (!S_ISLNK(mode)) {
        MarkKept(p, mode);
        std::string text = std::to_string(bits);
        if (::lsetxattr(p.c_str(), kAttrName, text.data(), text.size(), 0) == 0 || !Unsupported(errno))
            return;
    }
    bits_table::Put(p, bits);
}

void StoreBits(int fd, const fs::path& p, DWORD bits) {
    MarkKept(fd);
    std::string text = std::to_string(bits);
    if (::fsetxattr(fd, kAttrName, text.data(), text.size(), 0) == 0 || !Unsupported(errno))
        return;
    bits_table::Put(p, bits);
}

void ForgetBits(const fs::path& p, bool subtree) {
    bits_table::Forget(p, subtree);
}

namespace {

// Asks probe (which reads the layer's attribute from a file of device) only for a device not known yet.
template <class Probe> bool KeepsBitsOn(dev_t device, Probe probe) {
    // Most looks in a row are on one file system: its answer is kept per thread, without the lock.
    thread_local dev_t lastDevice = 0;
    thread_local int lastKeeps = -1;
    if (lastKeeps >= 0 && lastDevice == device)
        return lastKeeps != 0;
    static locking::Mutex mutex;
    static auto* known = new std::map<dev_t, bool>();
    bool keeps;
    {
        locking::MutexLock lock(mutex);
        auto it = known->find(device);
        if (it == known->end()) {
            char buf[32];
            keeps = probe(buf, sizeof(buf)) >= 0 || !Unsupported(errno);
            (*known)[device] = keeps;
        } else {
            keeps = it->second;
        }
    }
    lastDevice = device;
    lastKeeps = keeps ? 1 : 0;
    return keeps;
}

// Whose files this process marks when it writes their attributes. Asked once: it is a system call.
uid_t ProcessOwner() {
    static const uid_t owner = ::geteuid();
    return owner;
}

// A regular file without the mark, owned by the user this process runs as (who would have marked it),
// on a file system that keeps the attributes on its files: the layer never wrote either attribute to it.
template <class Probe> bool NoneKept(const struct statx& sx, Probe probe) {
    return !MayKeep(sx.stx_mode) && sx.stx_uid == ProcessOwner() &&
           KeepsBitsOn(makedev(sx.stx_dev_major, sx.stx_dev_minor), probe);
}

} // namespace

bool KeepsBitsOnFiles(dev_t device, const fs::path& file) {
    return KeepsBitsOn(
        device, [&](char* buf, size_t size) { return ::getxattr(file.c_str(), kAttrName, buf, size); });
}

void MoveBits(const fs::path& from, const fs::path& to) {
    // Extended attributes travel with the file; the table follows the rename.
    bits_table::Move(from, to);
}

FILETIME ToFileTime(const timespec& ts) {
    uint64_t v = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ULL) * 10000000ULL +
                 static_cast<uint64_t>(ts.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFF), static_cast<DWORD>(v >> 32)};
}

timespec FromFileTime(const FILETIME& ft) {
    uint64_t v = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    int64_t unix100ns = static_cast<int64_t>(v) - 116444736000000000LL;
    timespec ts{};
    ts.tv_sec = unix100ns / 10000000;
    ts.tv_nsec = (unix100ns % 10000000) * 100;
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000;
        ts.tv_sec -= 1;
    }
    return ts;
}

void SetBirth(int fd, const FILETIME& ft) {
    uint64_t v = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    std::string text = std::to_string(v);
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_UID, &sx) == 0 &&
        !MayKeep(sx.stx_mode)) {
        // A file that read with the default bits, which setting those bits leaves unwritten: bits it
        // carries from elsewhere go before the mark would make them read.
        if (NoneKept(sx, [&](char* buf, size_t size) { return ::fgetxattr(fd, kAttrName, buf, size); }))
            ::fremovexattr(fd, kAttrName);
        ::fchmod(fd, (sx.stx_mode & 07777) | kKeptMark);
    }
    ::fsetxattr(fd, kBirthName, text.data(), text.size(), 0);
}

std::optional<Info> Query(const fs::path& p, bool followLinks) {
    return Query(p, followLinks, nullptr, kWantAll);
}

std::optional<Info> Query(const fs::path& p, bool followLinks, const platform::PathLook* look,
                          unsigned want) {
    using State = platform::PathLook::State;
    if (look && look->state == State::Absent)
        return std::nullopt;
    struct statx sx {};
    // What the mapping saw is the entry itself: it answers unless a link there is to be followed.
    if (look && look->state == State::Present && !(followLinks && S_ISLNK(look->entry.stx_mode))) {
        sx = look->entry;
    } else {
        int flags = AT_STATX_SYNC_AS_STAT | (followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
        if (::statx(AT_FDCWD, p.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
            return std::nullopt;
    }
    bool link = S_ISLNK(sx.stx_mode);
    bool dir = S_ISDIR(sx.stx_mode);
    if (link) {
        struct stat target {};
        dir = ::stat(p.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    }
    DWORD stored = DefaultBits(dir, link);
    const bool keepsNone = !link && NoneKept(sx, [&](char* buf, size_t size) {
        return ::getxattr(p.c_str(), kAttrName, buf, size);
    });
    if (keepsNone)
        want = 0;
    if (want & kWantBits)
        stored = BitsOf(p, link).value_or(stored);
    std::optional<FILETIME> birth;
    if (!link && (want & kWantBirth)) {
        char buf[32] = {};
        birth = BirthOf(::getxattr(p.c_str(), kBirthName, buf, sizeof(buf) - 1), buf);
    }
    Info info = MakeInfo(sx, stored, dir, birth);
    info.keepsNone = keepsNone;
    return info;
}

namespace {

// getxattrat(2) (Linux 6.13): an attribute of an entry named relative to an open folder, without a
// walk of the whole path for every entry of a listing.
// listxattrat(2) first: most files carry none of the layer's attributes, and one call then answers for
// both.
#ifdef SYS_getxattrat
constexpr long kGetxattrat = SYS_getxattrat;
constexpr long kListxattrat = SYS_listxattrat;
#else
constexpr long kGetxattrat = 464; // the same numbers on every architecture with the common table
constexpr long kListxattrat = 465;
#endif

struct XattrArgs {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};

std::atomic<bool> g_noGetxattrat{false};

ssize_t GetXattrAt(int dirfd, const char* entry, const fs::path& dir, const char* attr, char* buf,
                   size_t size) {
    if (!g_noGetxattrat.load(std::memory_order_relaxed)) {
        XattrArgs args{reinterpret_cast<uintptr_t>(buf), static_cast<uint32_t>(size), 0};
        long n = ::syscall(kGetxattrat, dirfd, entry, 0, attr, &args, sizeof(args));
        if (n >= 0 || (errno != ENOSYS && errno != EPERM))
            return static_cast<ssize_t>(n);
        // An older kernel, or a sandbox that refuses the call: the path form answers the same.
        if (errno == ENOSYS)
            g_noGetxattrat.store(true, std::memory_order_relaxed);
    }
    return ::getxattr((dir / entry).c_str(), attr, buf, size);
}

// Which of the layer's two attributes the entry carries; both when the list cannot be had.
struct Present {
    bool bits = true;
    bool birth = true;
};

Present PresentAt(int dirfd, const char* entry, bool userXattrs) {
    Present present;
    // Without user attributes on the file system the bits live in the table, which an empty list of
    // names would hide.
    if (!userXattrs || g_noGetxattrat.load(std::memory_order_relaxed))
        return present;
    char names[512];
    long n = ::syscall(kListxattrat, dirfd, entry, 0, names, sizeof(names));
    if (n < 0)
        return present;
    present = Present{false, false};
    for (long at = 0; at < n;) {
        const char* name = names + at;
        present.bits = present.bits || std::strcmp(name, kAttrName) == 0;
        present.birth = present.birth || std::strcmp(name, kBirthName) == 0;
        at += static_cast<long>(std::strlen(name)) + 1;
    }
    return present;
}

} // namespace

bool UserXattrsAt(int dirfd) {
    char buf[32];
    return ::fgetxattr(dirfd, kAttrName, buf, sizeof(buf)) >= 0 || !Unsupported(errno);
}

std::optional<Info> QueryAt(int dirfd, const char* entry, const fs::path& dir, bool userXattrs) {
    struct statx sx {};
    if (::statx(dirfd, entry, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &sx) != 0)
        return std::nullopt;
    bool link = S_ISLNK(sx.stx_mode);
    bool dirEntry = S_ISDIR(sx.stx_mode);
    if (link) {
        struct stat target {};
        dirEntry = ::fstatat(dirfd, entry, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    std::optional<DWORD> stored;
    std::optional<FILETIME> birth;
    if (link) {
        stored = bits_table::Get(dir / entry);
    } else if (userXattrs && !MayKeep(sx.stx_mode) && sx.stx_uid == ProcessOwner()) {
        // Unmarked, and owned by the user this process runs as, who would have marked it: the layer never
        // wrote either attribute to it.
    } else {
        Present present = PresentAt(dirfd, entry, userXattrs);
        if (present.bits) {
            char buf[32] = {};
            ssize_t n = GetXattrAt(dirfd, entry, dir, kAttrName, buf, sizeof(buf) - 1);
            stored = n >= 0 || !Unsupported(errno) ? ParseBits(buf, n) : bits_table::Get(dir / entry);
        }
        if (present.birth) {
            char birthText[32] = {};
            birth = BirthOf(GetXattrAt(dirfd, entry, dir, kBirthName, birthText, sizeof(birthText) - 1),
                            birthText);
        }
    }
    return MakeInfo(sx, stored.value_or(DefaultBits(dirEntry, link)), dirEntry, birth);
}

std::optional<Info> QueryFolderAt(int dirfd, const char* entry, const fs::path& path) {
    bool self = *entry == '\0';
    struct statx sx {};
    if (::statx(dirfd, entry, (self ? AT_EMPTY_PATH : 0) | AT_STATX_SYNC_AS_STAT,
                STATX_BASIC_STATS | STATX_BTIME, &sx) != 0 ||
        !S_ISDIR(sx.stx_mode))
        return std::nullopt;
    auto read = [&](const char* attr, char* buf, size_t size) {
        return self ? ::fgetxattr(dirfd, attr, buf, size) : GetXattrAt(dirfd, entry, path, attr, buf, size);
    };
    char buf[32] = {};
    ssize_t n = read(kAttrName, buf, sizeof(buf) - 1);
    std::optional<DWORD> stored = n >= 0 || !Unsupported(errno) ? ParseBits(buf, n) : bits_table::Get(path);
    char birth[32] = {};
    return MakeInfo(sx, stored.value_or(DefaultBits(true, false)), true,
                    BirthOf(read(kBirthName, birth, sizeof(birth) - 1), birth));
}

std::optional<Info> Query(const FileObject& f) {
    if (f.isLink) {
        // The descriptor of a link cannot carry attributes; its current name leads to them.
        auto path = f.CurrentPath();
        return path ? Query(*path, false) : std::nullopt;
    }
    struct statx sx {};
    if (::statx(f.fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    f.LearnIndex(sx);
    bool dir = S_ISDIR(sx.stx_mode);
    if (NoneKept(sx, [&](char* buf, size_t size) { return ::fgetxattr(f.fd, kAttrName, buf, size); }))
        return MakeInfo(sx, DefaultBits(dir, false), dir, std::nullopt);
    char buf[32] = {};
    ssize_t n = ::fgetxattr(f.fd, kAttrName, buf, sizeof(buf) - 1);
    std::optional<DWORD> stored = ParseBits(buf, n);
    if (n < 0 && Unsupported(errno)) {
        auto path = f.CurrentPath();
        stored = path ? bits_table::Get(*path) : std::nullopt;
    }
    char birth[32] = {};
    return MakeInfo(sx, stored.value_or(DefaultBits(dir, false)), dir,
                    BirthOf(::fgetxattr(f.fd, kBirthName, birth, sizeof(birth) - 1), birth));
}

} // namespace platform::files

using platform::Fail;
using platform::files::DefaultBits;
using platform::files::FromAnsi;
using platform::files::Info;
using platform::files::kKeptAttributes;
using platform::files::kSymlinkMark;
using platform::files::kWantAll;
using platform::files::kWantBits;
using platform::files::Map;
using platform::files::MissingError;
using platform::files::Query;
using platform::files::QueryName;
using platform::files::StoreBits;
using platform::files::StoredBits;

std::optional<Info> platform::files::QueryName(LPCWSTR name, unsigned want) {
    PLATFORM_FAIL_POINT("GetFileAttributesW", std::nullopt);
    DWORD error = ERROR_SUCCESS;
    platform::PathLook look;
    auto path = Map(name, error, &look);
    if (!path) {
        SetLastError(error);
        return std::nullopt;
    }
    auto info = Query(*path, false, &look, want);
    if (!info)
        SetLastError(MissingError(*path, &look));
    return info;
}

extern "C" DWORD GetFileAttributesW(LPCWSTR lpFileName) {
    auto info = QueryName(lpFileName, kWantBits);
    return info ? info->attributes : INVALID_FILE_ATTRIBUTES;
}

extern "C" DWORD GetFileAttributesA(LPCSTR lpFileName) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesW(FromAnsi(lpFileName).c_str());
}

extern "C" BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                                     LPVOID lpFileInformation) {
    PLATFORM_FAIL_POINT("GetFileAttributesExW", FALSE);
    if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation)
        return Fail(ERROR_INVALID_PARAMETER);
    DWORD error = ERROR_SUCCESS;
    platform::PathLook look;
    auto path = Map(lpFileName, error, &look);
    if (!path)
        return Fail(error);
    auto info = Query(*path, false, &look, kWantAll);
    if (!info)
        return Fail(MissingError(*path, &look));
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
    data->dwFileAttributes = info->attributes;
    data->ftCreationTime = info->creation;
    data->ftLastAccessTime = info->lastAccess;
    data->ftLastWriteTime = info->lastWrite;
    data->nFileSizeHigh = static_cast<DWORD>(info->size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(info->size & 0xFFFFFFFF);
    return TRUE;
}

extern "C" BOOL GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                                     LPVOID lpFileInformation) {
    if (!lpFileName)
        return Fail(ERROR_INVALID_PARAMETER);
    return GetFileAttributesExW(FromAnsi(lpFileName).c_str(), fInfoLevelId, lpFileInformation);
}

extern "C" BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
    PLATFORM_FAIL_POINT("SetFileAttributesW", FALSE);
    DWORD error = ERROR_SUCCESS;
    platform::PathLook look;
    auto path = Map(lpFileName, error, &look);
    if (!path)
        return Fail(error);
    // The bits are replaced whole: only whether it is a link matters of what the file has now.
    auto info = Query(*path, false, &look, 0);
    if (!info)
        return Fail(MissingError(*path, &look));
    DWORD keep = 0;
    if (info->isLink)
        keep = StoredBits(*path).value_or(0) & kSymlinkMark;
    const DWORD bits = (dwFileAttributes & kKeptAttributes) | keep;
    // A file that carries none of the layer's attributes reads with the default bits already: writing
    // those would change nothing that any reader sees, and would cost the mark and the attribute.
    if (info->keepsNone && bits == DefaultBits(false, false))
        return TRUE;
    StoreBits(*path, bits, info->mode);
    return TRUE;
}

extern "C" BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
    if (!lpFileName)
        return Fail(ERROR_INVALID_PARAMETER);
    return SetFileAttributesW(FromAnsi(lpFileName).c_str(), dwFileAttributes);
}
