#include "winbase_files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>

#include "errhandlingapi.h"
#include "files/files_internal.h"
#include "platform/failpoints.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "processenv.h"
#include "shellapi.h"
#include "winerror.h"

namespace fs = std::filesystem;
using namespace platform::files;

namespace {

using platform::Fail;

// Two paths of one call (source and target, link and target); the Win32 error of the first that cannot be
// mapped, or 0.
DWORD MapBoth(LPCWSTR source, LPCWSTR target, std::optional<fs::path>& from, std::optional<fs::path>& to) {
    DWORD error = ERROR_SUCCESS;
    if (!(from = Map(source, error)) || !(to = Map(target, error)))
        return error != ERROR_SUCCESS ? error : ERROR_PATH_NOT_FOUND;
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
    auto target = Query(*to, true);
    if (target) {
        if (bFailIfExists)
            return Fail(ERROR_FILE_EXISTS);
        if (target->isDirectory || (target->attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)))
            return Fail(ERROR_ACCESS_DENIED);
        if (!ShareAllows(*to, kWrite, 0, true))
            return Fail(ERROR_SHARING_VIOLATION);
    }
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

extern "C" BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    PLATFORM_FAIL_POINT("MoveFileExW", FALSE);
    std::optional<fs::path> from, to;
    if (DWORD error = MapBoth(lpExistingFileName, lpNewFileName, from, to))
        return Fail(error);
    auto source = Query(*from, false);
    if (!source)
        return Fail(MissingError(*from));
    if (!ShareAllows(*from, kDelete, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false))
        return Fail(ERROR_SHARING_VIOLATION);
    std::error_code ec;
    if (!fs::is_directory(to->parent_path(), ec))
        return Fail(ERROR_PATH_NOT_FOUND);
    // A change of case only is a rename onto the same entry.
    bool sameEntry = fs::exists(fs::symlink_status(*to, ec)) && fs::equivalent(*from, *to, ec) &&
                     platform::EqualsNoCase(platform::ComponentFromLinux(from->filename().string()),
                                            platform::ComponentFromLinux(to->filename().string()));
    if (!sameEntry) {
        // The target is looked up without regard to case, so an existing "B.txt" is met by "b.txt".
        auto target = Query(*to, false);
        if (target) {
            if (!(dwFlags & MOVEFILE_REPLACE_EXISTING) || target->isDirectory || source->isDirectory)
                return Fail(ERROR_ALREADY_EXISTS);
            if (target->attributes & FILE_ATTRIBUTE_READONLY)
                return Fail(ERROR_ACCESS_DENIED);
            if (!ShareAllows(*to, kDelete, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false))
                return Fail(ERROR_SHARING_VIOLATION);
        }
    } else {
        std::wstring given = lpNewFileName;
        to = to->parent_path() / platform::ComponentToLinux(given.substr(given.find_last_of(L"\\/") + 1));
    }
    if (::rename(from->c_str(), to->c_str()) != 0) {
        if (errno == EXDEV && (dwFlags & MOVEFILE_COPY_ALLOWED) && !source->isDirectory) {
            if (!CopyFileW(lpExistingFileName, lpNewFileName, FALSE))
                return FALSE;
            return DeleteFileW(lpExistingFileName);
        }
        return Fail(errno == EXDEV ? ERROR_NOT_SAME_DEVICE : platform::Win32ErrorFromErrno(errno));
    }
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

extern "C" DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    WCHAR wide[32768] = {};
    DWORD n = GetCurrentDirectoryW(32768, wide);
    if (n == 0)
        return 0;
    std::string ansi = platform::WideToAnsi(std::wstring(wide, n));
    if (!lpBuffer || nBufferLength <= ansi.size())
        return static_cast<DWORD>(ansi.size() + 1);
    std::memcpy(lpBuffer, ansi.c_str(), ansi.size() + 1);
    return static_cast<DWORD>(ansi.size());
}

namespace {

template <class Char> UINT CopyOut(const std::basic_string<Char>& text, Char* buffer, UINT size) {
    if (!buffer || size <= text.size())
        return static_cast<UINT>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<UINT>(text.size());
}

} // namespace

extern "C" UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    PLATFORM_FAIL_POINT("GetSystemDirectoryW", 0);
    return CopyOut<wchar_t>(L"C:\\Windows\\system32", lpBuffer, uSize);
}

extern "C" UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    PLATFORM_FAIL_POINT("GetSystemDirectoryA", 0);
    return CopyOut<char>("C:\\Windows\\system32", lpBuffer, uSize);
}

extern "C" UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    return CopyOut<wchar_t>(L"C:\\Windows", lpBuffer, uSize);
}

// ---- system message texts ----

namespace {

const std::map<DWORD, const wchar_t*>& SystemTexts() {
    static const std::map<DWORD, const wchar_t*> texts = {
        {0, L"The operation completed successfully."},
        {1, L"Incorrect function."},
        {2, L"The system cannot find the file specified."},
        {3, L"The system cannot find the path specified."},
        {4, L"The system cannot open the file."},
        {5, L"Access is denied."},
        {6, L"The handle is invalid."},
        {8, L"Not enough memory resources are available to process this command."},
        {14, L"Not enough memory resources are available to complete this operation."},
        {15, L"The system cannot find the drive specified."},
        {18, L"There are no more files."},
        {19, L"The media is write protected."},
        {21, L"The device is not ready."},
        {32, L"The process cannot access the file because it is being used by another process."},
        {33, L"The process cannot access the file because another process has locked a portion of the file."},
        {38, L"Reached the end of the file."},
        {39, L"The disk is full."},
        {50, L"The request is not supported."},
        {53, L"The network path was not found."},
        {80, L"The file exists."},
        {87, L"The parameter is incorrect."},
        {112, L"There is not enough space on the disk."},
        {122, L"The data area passed to a system call is too small."},
        {123, L"The filename, directory name, or volume label syntax is incorrect."},
        {145, L"The directory is not empty."},
        {183, L"Cannot create a file when that file already exists."},
        {206, L"The filename or extension is too long."},
        {234, L"More data is available."},
        {259, L"No more data is available."},
        {267, L"The directory name is invalid."},
        {1008, L"An attempt was made to reference a token that does not exist."},
        {1314, L"A required privilege is not held by the client."},
        {1332, L"No mapping between account names and security IDs was done."},
        {4390, L"The file or directory is not a reparse point."},
    };
    return texts;
}

constexpr DWORD kMidNotFound = ERROR_MR_MID_NOT_FOUND;

// The text of a message id, or nullopt (with the last error set).
std::optional<std::wstring> MessageText(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId) {
    if (dwFlags & FORMAT_MESSAGE_FROM_STRING) {
        if (!lpSource) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return std::nullopt;
        }
        return std::wstring(static_cast<LPCWSTR>(lpSource));
    }
    if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    auto it = SystemTexts().find(dwMessageId);
    if (it == SystemTexts().end()) {
        SetLastError(kMidNotFound);
        return std::nullopt;
    }
    return std::wstring(it->second) + L"\r\n";
}

} // namespace

extern "C" DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD, LPWSTR lpBuffer,
                                DWORD nSize, va_list*) {
    PLATFORM_FAIL_POINT("FormatMessageW", 0);
    auto text = MessageText(dwFlags, lpSource, dwMessageId);
    if (!text)
        return 0;
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        if (!lpBuffer)
            return Fail(ERROR_INVALID_PARAMETER);
        auto* out = static_cast<LPWSTR>(
            LocalAlloc(LPTR, (std::max<size_t>(text->size() + 1, nSize)) * sizeof(WCHAR)));
        if (!out)
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        std::copy(text->begin(), text->end(), out);
        *reinterpret_cast<LPWSTR*>(lpBuffer) = out;
        return static_cast<DWORD>(text->size());
    }
    if (!lpBuffer || nSize <= text->size())
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::copy(text->begin(), text->end(), lpBuffer);
    lpBuffer[text->size()] = L'\0';
    return static_cast<DWORD>(text->size());
}

extern "C" DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD, LPSTR lpBuffer,
                                DWORD nSize, va_list*) {
    PLATFORM_FAIL_POINT("FormatMessageA", 0);
    std::wstring source;
    if ((dwFlags & FORMAT_MESSAGE_FROM_STRING) && lpSource) {
        source = platform::AnsiToWide(static_cast<LPCSTR>(lpSource));
        lpSource = source.c_str();
    }
    auto text = MessageText(dwFlags, lpSource, dwMessageId);
    if (!text)
        return 0;
    std::string ansi = platform::WideToAnsi(*text);
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        if (!lpBuffer)
            return Fail(ERROR_INVALID_PARAMETER);
        auto* out = static_cast<LPSTR>(LocalAlloc(LPTR, std::max<size_t>(ansi.size() + 1, nSize)));
        if (!out)
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        std::memcpy(out, ansi.data(), ansi.size());
        *reinterpret_cast<LPSTR*>(lpBuffer) = out;
        return static_cast<DWORD>(ansi.size());
    }
    if (!lpBuffer || nSize <= ansi.size())
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(lpBuffer, ansi.c_str(), ansi.size() + 1);
    return static_cast<DWORD>(ansi.size());
}

// ---- shell deletion ----

extern "C" int SHFileOperationW(LPSHFILEOPSTRUCTW lpFileOp) {
    PLATFORM_FAIL_POINT("SHFileOperationW", ERROR_ACCESS_DENIED);
    if (!lpFileOp || !lpFileOp->pFrom)
        return ERROR_INVALID_PARAMETER;
    lpFileOp->fAnyOperationsAborted = FALSE;
    if (lpFileOp->wFunc != FO_DELETE)
        return ERROR_NOT_SUPPORTED;
    for (LPCWSTR item = lpFileOp->pFrom; *item; item += wcslen(item) + 1) {
        DWORD error = ERROR_SUCCESS;
        auto path = Map(item, error);
        if (!path)
            return static_cast<int>(error);
        auto info = Query(*path, false);
        if (!info)
            return static_cast<int>(MissingError(*path));
        if (!info->isLink &&
            !ShareAllows(*path, kDelete, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false))
            return ERROR_SHARING_VIOLATION;
        std::error_code ec;
        // remove_all takes links away as links: a junction's target is never entered.
        fs::remove_all(*path, ec);
        if (ec)
            return static_cast<int>(platform::Win32ErrorFromErrno(ec.value()));
        ForgetBits(*path, true);
    }
    return 0;
}
