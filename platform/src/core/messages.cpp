// FormatMessageW and FormatMessageA: the system's message texts for Win32 error codes, a fixed table.
#include "winbase_files.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/text.h"
#include "winerror.h"

using platform::Fail;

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
