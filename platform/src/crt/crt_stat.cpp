// The C runtime's _mkdir and _stat64 family on the machine's files; keeps no state of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <string>

// Linux's record is read through st_mtim and the like below; the Windows names are the fields of
// struct _stat64.
#include "crt_stat.h"
#include "direct.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "crt/crt_errno.h"
#include "winerror.h"

namespace {

int FailWithErrno(int error) {
    errno = error;
    return -1;
}

// FILETIME ticks (100 ns since 1601) as seconds since 1970; -1 outside the runtime's range.
__time64_t ToTime64(const FILETIME& time) {
    constexpr unsigned long long kEpoch = 116444736000000000ULL, kTicks = 10000000ULL;
    unsigned long long ticks =
        (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    if (ticks < kEpoch)
        return -1;
    auto seconds = static_cast<__time64_t>((ticks - kEpoch) / kTicks);
    return seconds > _MAX__TIME64_T ? -1 : seconds;
}

bool EndsWithNoCase(const std::wstring& text, const wchar_t* tail) {
    size_t n = std::wcslen(tail);
    return text.size() >= n && platform::EqualsNoCase(std::wstring_view(text).substr(text.size() - n), tail);
}

// The owner's permission bits stand for group and other too.
unsigned short Repeated(unsigned short mode) {
    mode |= (mode & 0700) >> 3;
    mode |= (mode & 0700) >> 6;
    return mode;
}

// byName: the runtime judges a file executable by the extension of the name it was given.
unsigned short ModeOf(DWORD attributes, const std::wstring* byName) {
    unsigned short mode = _S_IREAD;
    if (!(attributes & FILE_ATTRIBUTE_READONLY))
        mode |= _S_IWRITE;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        mode |= _S_IFDIR | _S_IEXEC;
    } else {
        mode |= _S_IFREG;
        for (const wchar_t* extension : {L".exe", L".com", L".bat", L".cmd"})
            if (byName && EndsWithNoCase(*byName, extension))
                mode |= _S_IEXEC;
    }
    return Repeated(mode);
}

// fullPath is null for a descriptor: it has no drive or name of its own.
void Fill(const WIN32_FILE_ATTRIBUTE_DATA& data, const std::wstring* fullPath, struct _stat64& out) {
    out = {};
    if (fullPath && fullPath->size() > 1 && (*fullPath)[1] == L':')
        out.st_dev = out.st_rdev = static_cast<unsigned int>((*fullPath)[0] - L'A');
    out.st_mode = ModeOf(data.dwFileAttributes, fullPath);
    out.st_nlink = 1;
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        out.st_size = static_cast<long long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) |
                                             data.nFileSizeLow);
    out.st_atime = ToTime64(data.ftLastAccessTime);
    out.st_mtime = ToTime64(data.ftLastWriteTime);
    out.st_ctime = ToTime64(data.ftCreationTime);
}

} // namespace

extern "C" int _wstat64(const wchar_t* path, struct _stat64* buffer) {
    if (!path || !buffer)
        return FailWithErrno(EINVAL);
    // The runtime refuses a pattern before it asks the file system.
    if (std::wcspbrk(path, L"?*"))
        return FailWithErrno(ENOENT);
    // The file-system call leaves its Win32 error for the caller, as on Windows.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data))
        return FailWithErrno(platform::crt::ErrnoFromWin32(GetLastError()));
    auto full = platform::FullWindowsPath(path);
    Fill(data, full ? &*full : nullptr, *buffer);
    return 0;
}

extern "C" int _stat64(const char* path, struct _stat64* buffer) {
    if (!path || !buffer)
        return FailWithErrno(EINVAL);
    return _wstat64(platform::AnsiToWide(path).c_str(), buffer);
}

extern "C" int _fstat64(int fd, struct _stat64* buffer) {
    if (!buffer)
        return FailWithErrno(EINVAL);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return FailWithErrno(EBADF);
    // A file of the machine's drives reads as its path does (attributes, creation time).
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string target(PATH_MAX, '\0');
    ssize_t length = ::readlink(link, target.data(), target.size());
    if (length > 0 && S_ISREG(st.st_mode)) {
        target.resize(static_cast<size_t>(length));
        if (auto path = platform::UnmapPath(target)) {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            if (GetFileAttributesExW(path->c_str(), GetFileExInfoStandard, &data)) {
                Fill(data, nullptr, *buffer);
                buffer->st_size = st.st_size; // the descriptor's file, even if the path now names another
                return 0;
            }
        }
    }
    *buffer = {};
    unsigned short mode = _S_IREAD | _S_IWRITE;
    if (S_ISDIR(st.st_mode))
        mode |= _S_IFDIR | _S_IEXEC;
    else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        mode |= _S_IFIFO;
    else if (S_ISCHR(st.st_mode))
        mode |= _S_IFCHR;
    else
        mode |= _S_IFREG;
    buffer->st_mode = Repeated(mode);
    buffer->st_nlink = 1;
    buffer->st_size = S_ISREG(st.st_mode) ? st.st_size : 0;
    buffer->st_atime = st.st_atim.tv_sec;
    buffer->st_mtime = st.st_mtim.tv_sec;
    buffer->st_ctime = st.st_ctim.tv_sec;
    return 0;
}

extern "C" int _wmkdir(const wchar_t* dirname) {
    if (!dirname)
        return FailWithErrno(EINVAL);
    if (!CreateDirectoryW(dirname, nullptr))
        return FailWithErrno(platform::crt::ErrnoFromWin32(GetLastError()));
    return 0;
}

extern "C" int _mkdir(const char* dirname) {
    if (!dirname)
        return FailWithErrno(EINVAL);
    return _wmkdir(platform::AnsiToWide(dirname).c_str());
}
