// File handle I/O (ReadFile, WriteFile, file pointer, size and times): all through the handle's descriptor.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "winbase_files.h"
#include "files/files_internal.h"
#include "platform/failpoints.h"
#include "platform/paths.h"
#include "winerror.h"

using platform::Fail;
using platform::files::FromFileTime;
using platform::files::kRead;
using platform::files::kWrite;
using platform::files::LookupFile;
using platform::files::SetBirth;

namespace {

constexpr ULONG_PTR kStatusEndOfFile = 0xC0000011; // the status a positioned read at the end leaves

} // namespace

extern "C" BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                         LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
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
    // A positioned read on a synchronous handle: read at the record's offset, then leave the file
    // pointer after the bytes read, as Windows does. One that starts at or past the end fails with
    // ERROR_HANDLE_EOF and leaves the pointer at the offset; a read through the file pointer there reads
    // nothing and succeeds.
    const bool positioned = lpOverlapped != nullptr;
    off_t offset = positioned ? static_cast<off_t>((static_cast<uint64_t>(lpOverlapped->OffsetHigh) << 32) |
                                                   lpOverlapped->Offset)
                              : 0;
    while (done < nNumberOfBytesToRead) {
        char* at = static_cast<char*>(lpBuffer) + done;
        ssize_t n = positioned ? ::pread(f->fd, at, nNumberOfBytesToRead - done, offset + done)
                               : ::read(f->fd, at, nNumberOfBytesToRead - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(platform::Win32ErrorFromErrno(errno));
        }
        if (n == 0)
            break;
        done += static_cast<DWORD>(n);
    }
    if (positioned) {
        ::lseek(f->fd, offset + done, SEEK_SET);
        const bool atEnd = done == 0 && nNumberOfBytesToRead > 0;
        lpOverlapped->Internal = atEnd ? kStatusEndOfFile : 0;
        lpOverlapped->InternalHigh = done;
        if (atEnd)
            return Fail(ERROR_HANDLE_EOF);
    }
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = done;
    return TRUE;
}

extern "C" BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                          LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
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
    // A positioned write goes where the record says, whatever the file pointer, and leaves the pointer
    // after it; both halves of the offset all ones mean the end. A handle that may only append was opened
    // to append (O_APPEND): each of its writes, positioned or not, lands whole at the end as the file
    // stands then, whatever other handles and processes append at the same time.
    const bool appendOnly =
        f->desired & FILE_APPEND_DATA && !(f->desired & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL));
    bool positioned = lpOverlapped != nullptr && !appendOnly;
    // A write at the end of the file lands whole at the end as the file stands then, as an appending
    // handle's does, whatever other handles and processes write there at the same time; the file pointer
    // follows it.
    bool atEnd = false;
    off_t offset = 0;
    if (positioned) {
        uint64_t at = (static_cast<uint64_t>(lpOverlapped->OffsetHigh) << 32) | lpOverlapped->Offset;
        atEnd = at == ~0ull;
        positioned = !atEnd;
        offset = static_cast<off_t>(at);
        if (!atEnd && offset < 0)
            return Fail(ERROR_INVALID_PARAMETER);
    }
    DWORD done = 0;
    while (done < nNumberOfBytesToWrite) {
        const char* from = static_cast<const char*>(lpBuffer) + done;
        iovec part{const_cast<char*>(from), nNumberOfBytesToWrite - done};
        ssize_t n = positioned ? ::pwrite(f->fd, from, nNumberOfBytesToWrite - done, offset + done)
                    : atEnd    ? ::pwritev2(f->fd, &part, 1, -1, RWF_APPEND)
                               : ::write(f->fd, from, nNumberOfBytesToWrite - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail(errno == ENOSPC ? ERROR_DISK_FULL : platform::Win32ErrorFromErrno(errno));
        }
        done += static_cast<DWORD>(n);
    }
    if (positioned)
        ::lseek(f->fd, offset + done, SEEK_SET);
    if (lpOverlapped) {
        lpOverlapped->Internal = 0;
        lpOverlapped->InternalHigh = done;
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

extern "C" BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
    PLATFORM_FAIL_POINT("GetFileInformationByHandle", FALSE);
    auto f = LookupFile(hFile);
    if (!f)
        return Fail(ERROR_INVALID_HANDLE);
    if (!lpFileInformation)
        return Fail(ERROR_NOACCESS);
    auto info = Query(*f);
    if (!info)
        return Fail(ERROR_ACCESS_DENIED);
    BY_HANDLE_FILE_INFORMATION& out = *lpFileInformation;
    out.dwFileAttributes = info->attributes;
    out.ftCreationTime = info->creation;
    out.ftLastAccessTime = info->lastAccess;
    out.ftLastWriteTime = info->lastWrite;
    out.dwVolumeSerialNumber = static_cast<DWORD>(info->device);
    out.nFileSizeHigh = static_cast<DWORD>(info->size >> 32);
    out.nFileSizeLow = static_cast<DWORD>(info->size & 0xFFFFFFFF);
    out.nNumberOfLinks = info->links;
    const uint64_t index = f->FileIndex().value_or(static_cast<uint64_t>(info->inode));
    out.nFileIndexHigh = static_cast<DWORD>(index >> 32);
    out.nFileIndexLow = static_cast<DWORD>(index & 0xFFFFFFFF);
    return TRUE;
}

extern "C" BOOL GetFileInformationByHandleEx(HANDLE hFile, FILE_INFO_BY_HANDLE_CLASS FileInformationClass,
                                             LPVOID lpFileInformation, DWORD dwBufferSize) {
    PLATFORM_FAIL_POINT("GetFileInformationByHandleEx", FALSE);
    auto f = LookupFile(hFile);
    if (!f)
        return Fail(ERROR_INVALID_HANDLE);
    if (FileInformationClass != FileIdInfo)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!lpFileInformation || dwBufferSize < sizeof(FILE_ID_INFO))
        return Fail(ERROR_BAD_LENGTH);
    auto identity = f->Identity();
    auto index = identity ? f->FileIndex() : std::nullopt;
    if (!index)
        return Fail(platform::Win32ErrorFromErrno(errno));
    FILE_ID_INFO out{};
    out.VolumeSerialNumber = static_cast<DWORD>(identity->first);
    for (int i = 0; i < 8; ++i)
        out.FileId.Identifier[i] = static_cast<BYTE>(*index >> (8 * i));
    std::memcpy(lpFileInformation, &out, sizeof(out));
    return TRUE;
}

extern "C" BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                            LPFILETIME lpLastWriteTime) {
    PLATFORM_FAIL_POINT("GetFileTime", FALSE);
    auto f = LookupFile(hFile);
    if (!f)
        return Fail(ERROR_INVALID_HANDLE);
    auto info = Query(*f);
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
    if (f->isLink) {
        // A link's descriptor only names it; its times are set through its current name.
        auto path = f->CurrentPath();
        if (!path)
            return Fail(ERROR_ACCESS_DENIED);
        if (::utimensat(AT_FDCWD, path->c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            return Fail(platform::Win32ErrorFromErrno(errno));
        return TRUE;
    }
    if (::futimens(f->fd, times) != 0)
        return Fail(platform::Win32ErrorFromErrno(errno));
    if (given(lpCreationTime))
        SetBirth(f->fd, *lpCreationTime);
    return TRUE;
}
