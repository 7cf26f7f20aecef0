// The C runtime's wide-path stdio functions on the machine's files; keeps no state of its own.
#include "crt_wide.h"

#include <cerrno>
#include <filesystem>
#include <string>

#include "crt/crt_errno.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "files/drive_room.h"
#include "files/files_internal.h"
#include "platform/failpoints.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "winbase_files.h"
#include "winerror.h"

namespace {

// Windows modes may carry 't', 'b', 'ccs=...', ',' and 'N' flags; Linux takes r/w/a/+/b/x.
std::string LinuxModeOfWide(const wchar_t* mode) {
    std::string out;
    for (const wchar_t* p = mode; *p && *p != L','; ++p)
        if (*p == L'r' || *p == L'w' || *p == L'a' || *p == L'+' || *p == L'b' || *p == L'x')
            out.push_back(static_cast<char>(*p));
    return out;
}

bool Writes(const wchar_t* mode) {
    for (const wchar_t* p = mode; *p && *p != L','; ++p)
        if (*p == L'w' || *p == L'a' || *p == L'+')
            return true;
    return false;
}

} // namespace

namespace platform::crt {

// The runtime opens its streams sharing reading and writing with others: it fails with a sharing
// violation (errno EACCES) when another handle of the machine denies the access the mode needs.
FILE* OpenShared(const std::filesystem::path& path, const std::string& linuxMode) {
    DWORD access = 0;
    if (linuxMode.find('r') != std::string::npos)
        access |= platform::files::kRead;
    if (linuxMode.find_first_of("wa") != std::string::npos)
        access |= platform::files::kWrite;
    if (linuxMode.find('+') != std::string::npos)
        access |= platform::files::kRead | platform::files::kWrite;
    std::error_code ec;
    if (std::filesystem::exists(path, ec) &&
        !platform::files::ShareAllows(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, true)) {
        ::SetLastError(ERROR_SHARING_VIOLATION);
        errno = EACCES;
        return nullptr;
    }
    // Not passed on to the programs this process starts ("e": close-on-exec).
    FILE* file = std::fopen(path.c_str(), (linuxMode + "e").c_str());
    if (!file) {
        int err = errno;
        // Windows tells a missing folder from a missing file.
        std::error_code missing;
        if (err == ENOENT && !std::filesystem::is_directory(path.parent_path(), missing))
            ::SetLastError(ERROR_PATH_NOT_FOUND);
        else
            ::SetLastError(platform::Win32ErrorFromErrno(err));
        errno = err;
    }
    return file;
}

} // namespace platform::crt

extern "C" FILE* _wfopen(const wchar_t* filename, const wchar_t* mode) {
    if (!filename || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    // A stream that creates its file makes the name under its guard, in one spelling.
    platform::files::NameGuard guard(platform::files::LastName(filename));
    if (DWORD refused = guard.Refused()) {
        ::SetLastError(refused);
        errno = EACCES;
        return nullptr;
    }
    auto path = platform::MapPath(filename);
    if (!path) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        errno = ENOENT;
        return nullptr;
    }
    // The Windows runtime opens no folder as a file; Linux would, for reading.
    std::error_code ec;
    if (std::filesystem::is_directory(*path, ec)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        errno = EACCES;
        return nullptr;
    }
    // Linux would write a file that Windows keeps read-only by its attribute.
    if (Writes(mode)) {
        DWORD attributes = GetFileAttributesW(filename);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            errno = EACCES;
            return nullptr;
        }
    }
    std::string linuxMode = LinuxModeOfWide(mode);
    return platform::files::WithDriveRoom(platform::crt::OpenShared(*path, linuxMode), filename,
                                          linuxMode.c_str());
}

extern "C" errno_t _wfopen_s(FILE** pFile, const wchar_t* filename, const wchar_t* mode) {
    if (!pFile)
        return EINVAL;
    *pFile = _wfopen(filename, mode);
    return *pFile ? 0 : errno;
}

// The runtime removes and renames through the file functions, so a held, read-only or running file stays,
// and a rename never replaces what is at the new name.
extern "C" int _wremove(const wchar_t* filename) {
    if (!filename) {
        errno = EINVAL;
        return -1;
    }
    if (DeleteFileW(filename))
        return 0;
    errno = platform::crt::ErrnoFromWin32(GetLastError());
    return -1;
}

extern "C" int _wrename(const wchar_t* oldname, const wchar_t* newname) {
    PLATFORM_FAIL_POINT("_wrename", (errno = EACCES, -1));
    if (!oldname || !newname) {
        errno = EINVAL;
        return -1;
    }
    if (MoveFileExW(oldname, newname, MOVEFILE_COPY_ALLOWED))
        return 0;
    errno = platform::crt::ErrnoFromWin32(GetLastError());
    return -1;
}

extern "C" int _fseeki64(FILE* stream, long long offset, int origin) {
    if (!stream) {
        errno = EINVAL;
        return -1;
    }
    return ::fseeko(stream, static_cast<off_t>(offset), origin);
}

extern "C" long long _ftelli64(FILE* stream) {
    if (!stream) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<long long>(::ftello(stream));
}

extern "C" int _fileno(FILE* stream) {
    if (!stream) {
        errno = EINVAL;
        return -1;
    }
    return fileno(stream);
}
