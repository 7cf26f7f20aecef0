// Reparse points (DeviceIoControl FSCTL_GET_REPARSE_POINT): Linux symbolic links read as junctions or links.
// A volume handle's control codes are answered in storage_query.cpp.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "files/device_drivers.h"
#include "files/files_internal.h"
#include "platform/failpoints.h"
#include "platform/paths.h"
#include "winerror.h"
#include "winioctl.h"

namespace fs = std::filesystem;
using platform::Fail;
using platform::files::DriverIoControl;
using platform::files::LookupFile;
using platform::files::Query;
using platform::files::VolumeIoControl;

extern "C" BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                LPOVERLAPPED) {
    PLATFORM_FAIL_POINT("DeviceIoControl", FALSE);
    if (lpBytesReturned)
        *lpBytesReturned = 0;
    if (auto volume = VolumeIoControl(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                                      nOutBufferSize, lpBytesReturned))
        return *volume;
    if (auto driver = DriverIoControl(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                                      nOutBufferSize, lpBytesReturned))
        return *driver;
    auto f = LookupFile(hDevice);
    if (!f)
        return Fail(ERROR_INVALID_HANDLE);
    if (dwIoControlCode != FSCTL_GET_REPARSE_POINT)
        return Fail(ERROR_INVALID_FUNCTION);
    if (!f->isLink)
        return Fail(ERROR_NOT_A_REPARSE_POINT);
    // The link as it is named now: a rename of the link since it was opened is followed.
    auto path = f->CurrentPath();
    auto info = path ? Query(*path, false) : std::nullopt;
    if (!info || !info->isLink)
        return Fail(ERROR_NOT_A_REPARSE_POINT);
    std::error_code ec;
    fs::path target = fs::read_symlink(*path, ec);
    if (ec)
        return Fail(ERROR_NOT_A_REPARSE_POINT);
    bool relative = target.is_relative();
    fs::path absolute = relative ? (path->parent_path() / target).lexically_normal() : target;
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
