#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "platform/failpoints.h"
#include "files/files_internal.h"
#include "processenv.h"
#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "winerror.h"
#include "winioctl.h"

namespace fs = std::filesystem;

namespace platform::files {

namespace {

constexpr const char* kAttrName = "user.relocra.attrs";
constexpr const char* kBirthName = "user.relocra.birth";

// Where the file system cannot keep extended attributes (and for links, which Linux does not let
// carry user attributes), the attributes live in a table in the machine's root.
std::mutex g_storeMutex;

fs::path StorePath() {
    return Machine::Current().Root() / "fileattrs.json";
}

nlohmann::json LoadStore() {
    std::ifstream in(StorePath());
    if (!in)
        return nlohmann::json::object();
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    return j.is_object() ? j : nlohmann::json::object();
}

void SaveStore(const nlohmann::json& j) {
    fs::path tmp = StorePath();
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << j.dump();
    }
    std::error_code ec;
    fs::rename(tmp, StorePath(), ec);
}

std::string StoreKey(const fs::path& p) {
    return p.lexically_normal().string();
}

bool IsLink(const fs::path& p) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(p, ec));
}

} // namespace

std::optional<DWORD> StoredBits(const fs::path& p) {
    if (!IsLink(p)) {
        char buf[32] = {};
        ssize_t n = getxattr(p.c_str(), kAttrName, buf, sizeof(buf) - 1);
        if (n > 0)
            return static_cast<DWORD>(std::strtoul(buf, nullptr, 10));
        if (n < 0 && errno != ENOTSUP && errno != EOPNOTSUPP)
            return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(g_storeMutex);
    nlohmann::json j = LoadStore();
    auto it = j.find(StoreKey(p));
    if (it == j.end() || !it->is_number_unsigned())
        return std::nullopt;
    return it->get<DWORD>();
}

void StoreBits(const fs::path& p, DWORD bits) {
    if (!IsLink(p)) {
        std::string text = std::to_string(bits);
        if (setxattr(p.c_str(), kAttrName, text.data(), text.size(), 0) == 0)
            return;
        if (errno != ENOTSUP && errno != EOPNOTSUPP)
            return;
    }
    std::lock_guard<std::mutex> lock(g_storeMutex);
    nlohmann::json j = LoadStore();
    j[StoreKey(p)] = bits;
    SaveStore(j);
}

void ForgetBits(const fs::path& p, bool subtree) {
    std::lock_guard<std::mutex> lock(g_storeMutex);
    std::error_code ec;
    if (!fs::exists(StorePath(), ec))
        return;
    nlohmann::json j = LoadStore();
    std::string key = StoreKey(p);
    bool changed = j.erase(key) > 0;
    if (subtree) {
        std::string prefix = key + "/";
        for (auto it = j.begin(); it != j.end();) {
            if (it.key().rfind(prefix, 0) == 0) {
                it = j.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
    }
    if (changed)
        SaveStore(j);
}

void MoveBits(const fs::path& from, const fs::path& to) {
    if (!IsLink(to))
        return; // extended attributes travel with the file
    auto bits = StoredBits(from);
    ForgetBits(from, false);
    if (bits)
        StoreBits(to, *bits);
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

std::optional<Info> Query(const fs::path& p, bool followLinks) {
    struct statx sx {};
    int flags = AT_STATX_SYNC_AS_STAT | (followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
    if (statx(AT_FDCWD, p.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    Info info;
    bool link = S_ISLNK(sx.stx_mode);
    bool dir = S_ISDIR(sx.stx_mode);
    if (link) {
        std::error_code ec;
        dir = fs::is_directory(fs::status(p, ec));
    }
    DWORD stored = StoredBits(p).value_or(dir || link ? 0 : FILE_ATTRIBUTE_ARCHIVE);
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
    info.lastWrite = ToFileTime(timespec{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec});
    info.lastAccess = ToFileTime(timespec{sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec});
    info.creation = (sx.stx_mask & STATX_BTIME)
                        ? ToFileTime(timespec{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec})
                        : info.lastWrite;
    if (!link) {
        char buf[32] = {};
        if (getxattr(p.c_str(), kBirthName, buf, sizeof(buf) - 1) > 0) {
            uint64_t v = std::strtoull(buf, nullptr, 10);
            info.creation = FILETIME{static_cast<DWORD>(v & 0xFFFFFFFF), static_cast<DWORD>(v >> 32)};
        }
    }
    return info;
}

void SetBirth(const fs::path& p, const FILETIME& ft) {
    uint64_t v = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    std::string text = std::to_string(v);
    setxattr(p.c_str(), kBirthName, text.data(), text.size(), 0);
}

DWORD MissingError(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p.parent_path(), ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

std::optional<fs::path> Map(LPCWSTR path, DWORD& error) {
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
    auto mapped = MapPath(path, &error, options);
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

// ---- share modes between the handles of this process ----

namespace {

struct OpenEntry {
    const void* owner;
    DWORD access; // kRead | kWrite | kDelete
    DWORD share;
};

std::mutex g_shareMutex;
std::map<std::pair<dev_t, ino_t>, std::vector<OpenEntry>>& OpenTable() {
    static auto* table = new std::map<std::pair<dev_t, ino_t>, std::vector<OpenEntry>>();
    return *table;
}

bool Conflicts(const std::vector<OpenEntry>& entries, DWORD access, DWORD share) {
    for (const auto& e : entries) {
        if ((access & kRead) && !(e.share & FILE_SHARE_READ))
            return true;
        if ((access & kWrite) && !(e.share & FILE_SHARE_WRITE))
            return true;
        if ((access & kDelete) && !(e.share & FILE_SHARE_DELETE))
            return true;
        if ((e.access & kRead) && !(share & FILE_SHARE_READ))
            return true;
        if ((e.access & kWrite) && !(share & FILE_SHARE_WRITE))
            return true;
        if ((e.access & kDelete) && !(share & FILE_SHARE_DELETE))
            return true;
    }
    return false;
}

std::optional<std::pair<dev_t, ino_t>> IdOf(const fs::path& p, bool follow) {
    struct stat st {};
    if ((follow ? stat(p.c_str(), &st) : lstat(p.c_str(), &st)) != 0)
        return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

} // namespace

DWORD DataAccess(DWORD desired) {
    DWORD a = 0;
    if (desired & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA | GENERIC_EXECUTE | FILE_EXECUTE))
        a |= kRead;
    if (desired & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA))
        a |= kWrite;
    if (desired & (DELETE | GENERIC_ALL))
        a |= kDelete;
    return a;
}

bool ShareAllows(const fs::path& p, DWORD access, DWORD share, bool follow) {
    if (access == 0)
        return true;
    auto id = IdOf(p, follow);
    if (!id)
        return true;
    std::lock_guard<std::mutex> lock(g_shareMutex);
    auto it = OpenTable().find(*id);
    return it == OpenTable().end() || !Conflicts(it->second, access, share);
}

bool ShareRegister(const fs::path& p, const void* owner, DWORD access, DWORD share, bool follow) {
    if (access == 0)
        return true; // a handle without data access neither meets nor sets share modes
    auto id = IdOf(p, follow);
    if (!id)
        return true;
    std::lock_guard<std::mutex> lock(g_shareMutex);
    auto& entries = OpenTable()[*id];
    if (Conflicts(entries, access, share))
        return false;
    entries.push_back(OpenEntry{owner, access, share});
    return true;
}

void ShareUnregister(const void* owner) {
    std::lock_guard<std::mutex> lock(g_shareMutex);
    auto& table = OpenTable();
    for (auto it = table.begin(); it != table.end();) {
        auto& v = it->second;
        v.erase(std::remove_if(v.begin(), v.end(), [&](const OpenEntry& e) { return e.owner == owner; }),
                v.end());
        it = v.empty() ? table.erase(it) : std::next(it);
    }
}

// ---- the file object behind a HANDLE ----

FileObject::~FileObject() {
    ShareUnregister(this);
    if (fd >= 0)
        ::close(fd);
    if (deleteOnClose)
        ::unlink(path.c_str());
}

std::shared_ptr<FileObject> LookupFile(HANDLE h) {
    if (!h || h == INVALID_HANDLE_VALUE)
        return nullptr;
    return LookupHandleAs<FileObject>(h);
}

} // namespace platform::files

using namespace platform::files;

namespace {

using platform::Fail;

HANDLE FailHandle(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

} // namespace

extern "C" HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                              LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                              HANDLE) {
    PLATFORM_FAIL_POINT("CreateFileW", INVALID_HANDLE_VALUE);
    DWORD error = ERROR_SUCCESS;
    auto path = Map(lpFileName, error);
    if (!path)
        return FailHandle(error);
    if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING)
        return FailHandle(ERROR_INVALID_PARAMETER);
    bool openLink = (dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    bool backup = (dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0;
    DWORD access = DataAccess(dwDesiredAccess);

    auto info = Query(*path, !openLink);
    bool existed = info.has_value();
    if (!existed) {
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(*path, ec)))
            return FailHandle(ERROR_FILE_NOT_FOUND); // a dangling link
        if (dwCreationDisposition == OPEN_EXISTING || dwCreationDisposition == TRUNCATE_EXISTING)
            return FailHandle(MissingError(*path));
        if (!fs::is_directory(path->parent_path(), ec))
            return FailHandle(ERROR_PATH_NOT_FOUND);
    } else {
        if (dwCreationDisposition == CREATE_NEW)
            return FailHandle(ERROR_FILE_EXISTS);
        if (info->isDirectory) {
            if (!backup || dwCreationDisposition == CREATE_ALWAYS ||
                dwCreationDisposition == TRUNCATE_EXISTING || (access & kWrite))
                return FailHandle(ERROR_ACCESS_DENIED);
        } else if ((info->attributes & FILE_ATTRIBUTE_READONLY) &&
                   ((access & (kWrite | kDelete)) || dwCreationDisposition == CREATE_ALWAYS ||
                    dwCreationDisposition == TRUNCATE_EXISTING)) {
            return FailHandle(ERROR_ACCESS_DENIED);
        }
        if (!ShareAllows(
                *path,
                access | (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING
                              ? kWrite
                              : 0),
                dwShareMode, !openLink))
            return FailHandle(ERROR_SHARING_VIOLATION);
    }

    int flags = O_CLOEXEC;
    if (existed && info->isLink && openLink)
        flags |= O_PATH | O_NOFOLLOW;
    else if (existed && info->isDirectory)
        flags |= O_RDONLY | O_DIRECTORY;
    else
        flags |= O_RDWR;
    if (!existed)
        flags |= O_CREAT | O_EXCL;
    int fd = ::open(path->c_str(), flags, 0666);
    if (fd < 0 && (flags & O_RDWR)) {
        flags = (flags & ~O_RDWR) | ((access & kWrite) ? O_WRONLY : O_RDONLY);
        fd = ::open(path->c_str(), flags, 0666);
    }
    if (fd < 0)
        return FailHandle(platform::Win32ErrorFromErrno(errno));

    auto object = std::make_shared<FileObject>();
    object->fd = fd;
    object->path = *path;
    object->access = access;
    object->desired = dwDesiredAccess;
    object->isDirectory = existed && info->isDirectory;
    object->isLink = existed && info->isLink && openLink;
    object->deleteOnClose = (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) && !object->isDirectory;
    if (!ShareRegister(*path, object.get(), access, dwShareMode, !openLink)) {
        if (!existed) {
            std::error_code ec;
            fs::remove(*path, ec);
        }
        return FailHandle(ERROR_SHARING_VIOLATION);
    }
    bool truncate =
        existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING);
    if (truncate && ftruncate(fd, 0) != 0)
        return FailHandle(platform::Win32ErrorFromErrno(errno));
    if (!existed || dwCreationDisposition == CREATE_ALWAYS) {
        DWORD attrs = (dwFlagsAndAttributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
        if (existed)
            attrs |= info->attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        StoreBits(*path, attrs);
    }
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

extern "C" BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                         LPDWORD lpNumberOfBytesRead, LPOVERLAPPED) {
    PLATFORM_FAIL_POINT("ReadFile", FALSE);
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    auto f = LookupFile(hFile);
    if (!f)
        return Fail(ERROR_INVALID_HANDLE);
    if (!(f->access & kRead) || f->isLink)
        return Fail(ERROR_ACCESS_DENIED);
    if (f->isDirectory)
        return Fail(ERROR_INVALID_FUNCTION);
    if (nNumberOfBytesToRead && !lpBuffer)
        return Fail(ERROR_NOACCESS);
    DWORD done = 0;
    while (done < nNumberOfBytesToRead) {
        ssize_t n = ::read(f->fd, static_cast<char*>(lpBuffer) + done, nNumberOfBytesToRead - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(platform::Win32ErrorFromErrno(errno));
        }
        if (n == 0)
            break;
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = done;
    return TRUE;
}

extern "C" BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                          LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED) {
    PLATFORM_FAIL_POINT("WriteFile", FALSE);
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    auto f = LookupFile(hFile);
    if (!f)
        return Fail(ERROR_INVALID_HANDLE);
    if (!(f->access & kWrite) || f->isDirectory || f->isLink)
        return Fail(ERROR_ACCESS_DENIED);
    if (nNumberOfBytesToWrite && !lpBuffer)
        return Fail(ERROR_NOACCESS);
    if (f->desired & FILE_APPEND_DATA && !(f->desired & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL)))
        ::lseek(f->fd, 0, SEEK_END);
    DWORD done = 0;
    while (done < nNumberOfBytesToWrite) {
        ssize_t n = ::write(f->fd, static_cast<const char*>(lpBuffer) + done, nNumberOfBytesToWrite - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(errno == ENOSPC ? ERROR_DISK_FULL : platform::Win32ErrorFromErrno(errno));
        }
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = done;
    return TRUE;
}

extern "C" BOOL FlushFileBuffers(HANDLE hFile) {
    auto f = LookupFile(hFile);
    if (!f)
        return Fail(ERROR_INVALID_HANDLE);
    if (!(f->access & kWrite))
        return Fail(ERROR_ACCESS_DENIED);
    ::fsync(f->fd);
    return TRUE;
}

extern "C" BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                                 PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod) {
    PLATFORM_FAIL_POINT("SetFilePointerEx", FALSE);
    auto f = LookupFile(hFile);
    if (!f)
        return Fail(ERROR_INVALID_HANDLE);
    if (dwMoveMethod > FILE_END)
        return Fail(ERROR_INVALID_PARAMETER);
    off_t base = 0;
    if (dwMoveMethod == FILE_CURRENT)
        base = ::lseek(f->fd, 0, SEEK_CUR);
    else if (dwMoveMethod == FILE_END)
        base = ::lseek(f->fd, 0, SEEK_END);
    if (base < 0)
        return Fail(ERROR_INVALID_FUNCTION);
    long long target = static_cast<long long>(base) + liDistanceToMove.QuadPart;
    if (target < 0)
        return Fail(ERROR_NEGATIVE_SEEK);
    if (::lseek(f->fd, static_cast<off_t>(target), SEEK_SET) < 0)
        return Fail(platform::Win32ErrorFromErrno(errno));
    if (lpNewFilePointer)
        lpNewFilePointer->QuadPart = target;
    return TRUE;
}

extern "C" DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                                DWORD dwMoveMethod) {
    LARGE_INTEGER distance;
    if (lpDistanceToMoveHigh)
        distance.QuadPart = (static_cast<LONGLONG>(*lpDistanceToMoveHigh) << 32) |
                            static_cast<LONGLONG>(static_cast<DWORD>(lDistanceToMove));
    else
        distance.QuadPart = lDistanceToMove;
    LARGE_INTEGER now{};
    if (!SetFilePointerEx(hFile, distance, &now, dwMoveMethod))
        return INVALID_SET_FILE_POINTER;
    if (lpDistanceToMoveHigh)
        *lpDistanceToMoveHigh = now.HighPart;
    // A position whose low part is all ones is told apart from failure by the last error.
    SetLastError(ERROR_SUCCESS);
    return now.LowPart;
}

extern "C" BOOL SetEndOfFile(HANDLE hFile) {
    auto f = LookupFile(hFile);
    if (!f)
        return Fail(ERROR_INVALID_HANDLE);
    if (!(f->access & kWrite))
        return Fail(ERROR_ACCESS_DENIED);
    off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(f->fd, pos) != 0)
        return Fail(platform::Win32ErrorFromErrno(errno));
    return TRUE;
}

extern "C" BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    auto f = LookupFile(hFile);
    if (!f)
        return Fail(ERROR_INVALID_HANDLE);
    if (!lpFileSize)
        return Fail(ERROR_NOACCESS);
    struct stat st {};
    if (fstat(f->fd, &st) != 0)
        return Fail(platform::Win32ErrorFromErrno(errno));
    lpFileSize->QuadPart = S_ISREG(st.st_mode) ? st.st_size : 0;
    return TRUE;
}

extern "C" DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(hFile, &size))
        return INVALID_FILE_SIZE;
    if (lpFileSizeHigh)
        *lpFileSizeHigh = static_cast<DWORD>(size.QuadPart >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size.QuadPart & 0xFFFFFFFF);
}

extern "C" BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                            LPFILETIME lpLastWriteTime) {
    PLATFORM_FAIL_POINT("GetFileTime", FALSE);
    auto f = LookupFile(hFile);
    if (!f)
        return Fail(ERROR_INVALID_HANDLE);
    auto info = Query(f->path, !f->isLink);
    if (!info)
        return Fail(ERROR_ACCESS_DENIED);
    if (lpCreationTime)
        *lpCreationTime = info->creation;
    if (lpLastAccessTime)
        *lpLastAccessTime = info->lastAccess;
    if (lpLastWriteTime)
        *lpLastWriteTime = info->lastWrite;
    return TRUE;
}

extern "C" BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                            const FILETIME* lpLastWriteTime) {
    auto f = LookupFile(hFile);
    if (!f)
        return Fail(ERROR_INVALID_HANDLE);
    if (!(f->desired & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_ATTRIBUTES)))
        return Fail(ERROR_ACCESS_DENIED);
    timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    // A time of all ones or zero leaves that time alone, as Windows does.
    auto given = [](const FILETIME* ft) {
        return ft && !(ft->dwLowDateTime == 0 && ft->dwHighDateTime == 0) &&
               !(ft->dwLowDateTime == 0xFFFFFFFF && ft->dwHighDateTime == 0xFFFFFFFF);
    };
    if (given(lpLastAccessTime))
        times[0] = FromFileTime(*lpLastAccessTime);
    if (given(lpLastWriteTime))
        times[1] = FromFileTime(*lpLastWriteTime);
    if (utimensat(AT_FDCWD, f->path.c_str(), times, 0) != 0)
        return Fail(platform::Win32ErrorFromErrno(errno));
    if (given(lpCreationTime))
        SetBirth(f->path, *lpCreationTime);
    return TRUE;
}

extern "C" DWORD GetFileAttributesW(LPCWSTR lpFileName) {
    PLATFORM_FAIL_POINT("GetFileAttributesW", INVALID_FILE_ATTRIBUTES);
    DWORD error = ERROR_SUCCESS;
    auto path = Map(lpFileName, error);
    if (!path) {
        SetLastError(error);
        return INVALID_FILE_ATTRIBUTES;
    }
    auto info = Query(*path, false);
    if (!info) {
        SetLastError(MissingError(*path));
        return INVALID_FILE_ATTRIBUTES;
    }
    return info->attributes;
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
    auto path = Map(lpFileName, error);
    if (!path)
        return Fail(error);
    auto info = Query(*path, false);
    if (!info)
        return Fail(MissingError(*path));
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
    auto path = Map(lpFileName, error);
    if (!path)
        return Fail(error);
    auto info = Query(*path, false);
    if (!info)
        return Fail(MissingError(*path));
    DWORD keep = 0;
    if (info->isLink) {
        auto stored = StoredBits(*path);
        keep = stored.value_or(0) & kSymlinkMark;
    }
    StoreBits(*path, (dwFileAttributes & kKeptAttributes) | keep);
    return TRUE;
}

extern "C" BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
    if (!lpFileName)
        return Fail(ERROR_INVALID_PARAMETER);
    return SetFileAttributesW(FromAnsi(lpFileName).c_str(), dwFileAttributes);
}

extern "C" BOOL DeleteFileW(LPCWSTR lpFileName) {
    PLATFORM_FAIL_POINT("DeleteFileW", FALSE);
    DWORD error = ERROR_SUCCESS;
    auto path = Map(lpFileName, error);
    if (!path)
        return Fail(error);
    auto info = Query(*path, false);
    if (!info)
        return Fail(MissingError(*path));
    if (info->isDirectory || (info->attributes & FILE_ATTRIBUTE_READONLY))
        return Fail(ERROR_ACCESS_DENIED);
    if (!ShareAllows(*path, kDelete, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false))
        return Fail(ERROR_SHARING_VIOLATION);
    if (::unlink(path->c_str()) != 0)
        return Fail(platform::Win32ErrorFromErrno(errno));
    if (info->isLink)
        ForgetBits(*path, false);
    return TRUE;
}

extern "C" BOOL DeleteFileA(LPCSTR lpFileName) {
    if (!lpFileName)
        return Fail(ERROR_INVALID_PARAMETER);
    return DeleteFileW(FromAnsi(lpFileName).c_str());
}

extern "C" BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    PLATFORM_FAIL_POINT("CreateDirectoryW", FALSE);
    DWORD error = ERROR_SUCCESS;
    if (lpPathName && wcslen(lpPathName) >= MAX_PATH - 12 && wcsncmp(lpPathName, L"\\\\?\\", 4) != 0)
        return Fail(ERROR_FILENAME_EXCED_RANGE); // a folder must leave room for an 8.3 name
    auto path = Map(lpPathName, error);
    if (!path)
        return Fail(error);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*path, ec)))
        return Fail(ERROR_ALREADY_EXISTS);
    if (!fs::is_directory(path->parent_path(), ec))
        return Fail(ERROR_PATH_NOT_FOUND);
    if (::mkdir(path->c_str(), 0777) != 0)
        return Fail(platform::Win32ErrorFromErrno(errno));
    return TRUE;
}

extern "C" BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    if (!lpPathName)
        return Fail(ERROR_INVALID_PARAMETER);
    return CreateDirectoryW(FromAnsi(lpPathName).c_str(), lpSecurityAttributes);
}

extern "C" BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
    PLATFORM_FAIL_POINT("RemoveDirectoryW", FALSE);
    DWORD error = ERROR_SUCCESS;
    auto path = Map(lpPathName, error);
    if (!path)
        return Fail(error);
    auto info = Query(*path, false);
    if (!info)
        return Fail(MissingError(*path));
    if (!info->isDirectory)
        return Fail(ERROR_DIRECTORY);
    if (info->attributes & FILE_ATTRIBUTE_READONLY)
        return Fail(ERROR_ACCESS_DENIED);
    if (info->isLink) {
        // A junction or link goes alone; what it points at stays.
        if (::unlink(path->c_str()) != 0)
            return Fail(platform::Win32ErrorFromErrno(errno));
        ForgetBits(*path, false);
        return TRUE;
    }
    if (!ShareAllows(*path, kDelete, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true))
        return Fail(ERROR_SHARING_VIOLATION);
    if (::rmdir(path->c_str()) != 0)
        return Fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY
                                                          : platform::Win32ErrorFromErrno(errno));
    return TRUE;
}

extern "C" BOOL RemoveDirectoryA(LPCSTR lpPathName) {
    if (!lpPathName)
        return Fail(ERROR_INVALID_PARAMETER);
    return RemoveDirectoryW(FromAnsi(lpPathName).c_str());
}

// ---- enumeration ----

namespace {

struct FindEntry {
    std::wstring name;
    Info info;
};

class FindObject : public platform::KernelObject {
  public:
    const char* Kind() const override { return "Find"; }
    std::vector<FindEntry> entries;
    size_t next = 0;
};

bool MatchWild(std::wstring_view pattern, std::wstring_view name) {
    size_t p = 0, n = 0, starP = std::wstring_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == L'?' || platform::UpcaseChar(pattern[p]) == platform::UpcaseChar(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (starP != std::wstring_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size();
}

bool MatchesPattern(const std::wstring& pattern, const std::wstring& name) {
    if (pattern == L"*" || pattern == L"*.*")
        return true;
    if (MatchWild(pattern, name))
        return true;
    // "name.*" also matches a name without any extension.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, L".*") == 0 &&
        name.find(L'.') == std::wstring::npos)
        return MatchWild(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

void FillFind(const FindEntry& e, WIN32_FIND_DATAW* data) {
    std::memset(data, 0, sizeof(*data));
    data->dwFileAttributes = e.info.attributes;
    data->ftCreationTime = e.info.creation;
    data->ftLastAccessTime = e.info.lastAccess;
    data->ftLastWriteTime = e.info.lastWrite;
    data->nFileSizeHigh = static_cast<DWORD>(e.info.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(e.info.size & 0xFFFFFFFF);
    data->dwReserved0 = e.info.reparseTag;
    size_t n = std::min<size_t>(e.name.size(), MAX_PATH - 1);
    std::copy(e.name.begin(), e.name.begin() + static_cast<std::ptrdiff_t>(n), data->cFileName);
}

void ToAnsiFind(const WIN32_FIND_DATAW& w, WIN32_FIND_DATAA* a) {
    std::memset(a, 0, sizeof(*a));
    a->dwFileAttributes = w.dwFileAttributes;
    a->ftCreationTime = w.ftCreationTime;
    a->ftLastAccessTime = w.ftLastAccessTime;
    a->ftLastWriteTime = w.ftLastWriteTime;
    a->nFileSizeHigh = w.nFileSizeHigh;
    a->nFileSizeLow = w.nFileSizeLow;
    a->dwReserved0 = w.dwReserved0;
    std::string name = platform::WideToAnsi(w.cFileName);
    std::memcpy(a->cFileName, name.data(), std::min<size_t>(name.size(), MAX_PATH - 1));
}

} // namespace

extern "C" HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    PLATFORM_FAIL_POINT("FindFirstFileW", INVALID_HANDLE_VALUE);
    if (!lpFileName || !lpFindFileData)
        return FailHandle(ERROR_INVALID_PARAMETER);
    std::wstring search = lpFileName;
    auto sep = search.find_last_of(L"\\/");
    std::wstring dirPart = sep == std::wstring::npos ? L"." : search.substr(0, sep + 1);
    std::wstring pattern = sep == std::wstring::npos ? search : search.substr(sep + 1);
    if (sep == std::wstring::npos && search.size() >= 2 && search[1] == L':') {
        dirPart = search.substr(0, 2);
        pattern = search.substr(2);
    }
    if (pattern.empty())
        return FailHandle(ERROR_FILE_NOT_FOUND);
    DWORD error = ERROR_SUCCESS;
    auto full = platform::FullWindowsPath(dirPart, &error);
    if (!full)
        return FailHandle(error == ERROR_INVALID_NAME ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND);
    auto dir = Map(full->c_str(), error);
    std::error_code ec;
    if (!dir || !fs::is_directory(*dir, ec))
        return FailHandle(ERROR_PATH_NOT_FOUND);

    auto object = std::make_shared<FindObject>();
    bool isRoot = full->size() <= 3;
    if (!isRoot) {
        for (const wchar_t* dot : {L".", L".."}) {
            if (!MatchesPattern(pattern, dot))
                continue;
            auto info = Query(std::wstring(dot) == L"." ? *dir : dir->parent_path(), true);
            if (info) {
                info->attributes &= ~FILE_ATTRIBUTE_REPARSE_POINT;
                object->entries.push_back(FindEntry{dot, *info});
            }
        }
    }
    std::vector<FindEntry> found;
    for (auto it = fs::directory_iterator(*dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::wstring name = platform::ComponentFromLinux(it->path().filename().string());
        if (!MatchesPattern(pattern, name))
            continue;
        auto info = Query(it->path(), false);
        if (info)
            found.push_back(FindEntry{name, *info});
    }
    std::sort(found.begin(), found.end(), [](const FindEntry& a, const FindEntry& b) {
        int c = platform::CompareNoCase(a.name, b.name);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    for (auto& e : found)
        object->entries.push_back(std::move(e));
    if (object->entries.empty())
        return FailHandle(ERROR_FILE_NOT_FOUND);
    FillFind(object->entries[0], lpFindFileData);
    object->next = 1;
    SetLastError(ERROR_SUCCESS);
    return platform::RegisterHandle(object);
}

extern "C" BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    PLATFORM_FAIL_POINT("FindNextFileW", FALSE);
    auto object = platform::LookupHandleAs<FindObject>(hFindFile);
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    if (!lpFindFileData)
        return Fail(ERROR_INVALID_PARAMETER);
    if (object->next >= object->entries.size())
        return Fail(ERROR_NO_MORE_FILES);
    FillFind(object->entries[object->next++], lpFindFileData);
    return TRUE;
}

extern "C" HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (!lpFileName || !lpFindFileData)
        return FailHandle(ERROR_INVALID_PARAMETER);
    WIN32_FIND_DATAW wide;
    HANDLE h = FindFirstFileW(FromAnsi(lpFileName).c_str(), &wide);
    if (h != INVALID_HANDLE_VALUE)
        ToAnsiFind(wide, lpFindFileData);
    return h;
}

extern "C" BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    if (!lpFindFileData)
        return Fail(ERROR_INVALID_PARAMETER);
    WIN32_FIND_DATAW wide;
    if (!FindNextFileW(hFindFile, &wide))
        return FALSE;
    ToAnsiFind(wide, lpFindFileData);
    return TRUE;
}

extern "C" BOOL FindClose(HANDLE hFindFile) {
    PLATFORM_FAIL_POINT("FindClose", FALSE);
    if (!platform::LookupHandleAs<FindObject>(hFindFile))
        return Fail(ERROR_INVALID_HANDLE);
    platform::ReleaseHandle(hFindFile);
    return TRUE;
}

// ---- reparse points ----

extern "C" BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID, DWORD, LPVOID lpOutBuffer,
                                DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED) {
    PLATFORM_FAIL_POINT("DeviceIoControl", FALSE);
    if (lpBytesReturned)
        *lpBytesReturned = 0;
    auto f = LookupFile(hDevice);
    if (!f)
        return Fail(ERROR_INVALID_HANDLE);
    if (dwIoControlCode != FSCTL_GET_REPARSE_POINT)
        return Fail(ERROR_INVALID_FUNCTION);
    auto info = Query(f->path, false);
    if (!f->isLink || !info || !info->isLink)
        return Fail(ERROR_NOT_A_REPARSE_POINT);
    std::error_code ec;
    fs::path target = fs::read_symlink(f->path, ec);
    if (ec)
        return Fail(ERROR_NOT_A_REPARSE_POINT);
    bool relative = target.is_relative();
    fs::path absolute = relative ? (f->path.parent_path() / target).lexically_normal() : target;
    std::wstring print =
        platform::UnmapPath(absolute).value_or(platform::ComponentFromLinux(target.string()));
    std::wstring substitute = relative ? platform::ComponentFromLinux(target.string()) : L"\\??\\" + print;
    if (relative)
        std::replace(substitute.begin(), substitute.end(), L'/', L'\\');
    bool symlink = info->reparseTag == IO_REPARSE_TAG_SYMLINK;
    size_t header = symlink ? offsetof(REPARSE_DATA_BUFFER, SymbolicLinkReparseBuffer.PathBuffer)
                            : offsetof(REPARSE_DATA_BUFFER, MountPointReparseBuffer.PathBuffer);
    size_t names = (substitute.size() + print.size() + 2) * sizeof(WCHAR);
    size_t total = header + names;
    if (!lpOutBuffer || nOutBufferSize < total)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memset(lpOutBuffer, 0, total);
    auto* r = static_cast<REPARSE_DATA_BUFFER*>(lpOutBuffer);
    r->ReparseTag = info->reparseTag;
    r->ReparseDataLength = static_cast<USHORT>(total - 8);
    WCHAR* buffer = symlink ? r->SymbolicLinkReparseBuffer.PathBuffer : r->MountPointReparseBuffer.PathBuffer;
    std::copy(substitute.begin(), substitute.end(), buffer);
    std::copy(print.begin(), print.end(), buffer + substitute.size() + 1);
    auto subLen = static_cast<USHORT>(substitute.size() * sizeof(WCHAR));
    auto printOff = static_cast<USHORT>((substitute.size() + 1) * sizeof(WCHAR));
    auto printLen = static_cast<USHORT>(print.size() * sizeof(WCHAR));
    if (symlink) {
        r->SymbolicLinkReparseBuffer.SubstituteNameLength = subLen;
        r->SymbolicLinkReparseBuffer.PrintNameOffset = printOff;
        r->SymbolicLinkReparseBuffer.PrintNameLength = printLen;
        r->SymbolicLinkReparseBuffer.Flags = relative ? SYMLINK_FLAG_RELATIVE : 0;
    } else {
        r->MountPointReparseBuffer.SubstituteNameLength = subLen;
        r->MountPointReparseBuffer.PrintNameOffset = printOff;
        r->MountPointReparseBuffer.PrintNameLength = printLen;
    }
    if (lpBytesReturned)
        *lpBytesReturned = static_cast<DWORD>(total);
    return TRUE;
}

// ---- drives ----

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
