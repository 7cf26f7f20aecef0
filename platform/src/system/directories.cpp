// The system's folders (GetSystemDirectoryW, GetWindowsDirectoryW) and the ANSI current folder; no state.
#include "winbase_files.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/text.h"
#include "processenv.h"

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

template <class Char> UINT CopyDirectoryOut(const std::basic_string<Char>& text, Char* buffer, UINT size) {
    if (!buffer || size <= text.size())
        return static_cast<UINT>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<UINT>(text.size());
}

} // namespace

extern "C" UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    PLATFORM_FAIL_POINT("GetSystemDirectoryW", 0);
    return CopyDirectoryOut<wchar_t>(L"C:\\Windows\\system32", lpBuffer, uSize);
}

extern "C" UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    PLATFORM_FAIL_POINT("GetSystemDirectoryA", 0);
    return CopyDirectoryOut<char>("C:\\Windows\\system32", lpBuffer, uSize);
}

extern "C" UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    return CopyDirectoryOut<wchar_t>(L"C:\\Windows", lpBuffer, uSize);
}
