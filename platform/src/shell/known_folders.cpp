// The shell's known folders (SHGetFolderPath) of the thread's user or a token's user, under the
// profile layout of Windows; CSIDL_FLAG_CREATE creates the missing levels. No state of its own.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "combaseapi.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "platform/failpoints.h"
#include "platform/handles.h"
#include "platform/text.h"
#include "security/accounts_internal.h"
#include "shell/known_folders_internal.h"
#include "shlobj.h"
#include "winbase_files.h"
#include "winerror.h"

namespace {

using platform::security::Token;
using platform::security::User;

std::optional<std::wstring> FolderOf(int csidl, const User& user) {
    std::wstring profile = L"C:\\Users\\" + user.name;
    switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
        return profile + L"\\Desktop";
    case CSIDL_PERSONAL:
        return profile + L"\\Documents";
    case CSIDL_FAVORITES:
        return profile + L"\\Favorites";
    case CSIDL_MYMUSIC:
        return profile + L"\\Music";
    case CSIDL_MYVIDEO:
        return profile + L"\\Videos";
    case CSIDL_MYPICTURES:
        return profile + L"\\Pictures";
    case CSIDL_PROFILE:
        return profile;
    case CSIDL_APPDATA:
        return profile + L"\\AppData\\Roaming";
    case CSIDL_LOCAL_APPDATA:
        return profile + L"\\AppData\\Local";
    case CSIDL_INTERNET_CACHE:
        return profile + L"\\AppData\\Local\\Microsoft\\Windows\\INetCache";
    case CSIDL_RECENT:
        return profile + L"\\AppData\\Roaming\\Microsoft\\Windows\\Recent";
    case CSIDL_STARTMENU:
        return profile + L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu";
    case CSIDL_PROGRAMS:
        return profile + L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
    case CSIDL_STARTUP:
        return profile + L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
    case CSIDL_COMMON_APPDATA:
        return L"C:\\ProgramData";
    case CSIDL_COMMON_STARTMENU:
        return L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu";
    case CSIDL_COMMON_PROGRAMS:
        return L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
    case CSIDL_COMMON_DESKTOPDIRECTORY:
        return L"C:\\Users\\Public\\Desktop";
    case CSIDL_COMMON_DOCUMENTS:
        return L"C:\\Users\\Public\\Documents";
    case CSIDL_COMMON_MUSIC:
        return L"C:\\Users\\Public\\Music";
    case CSIDL_COMMON_PICTURES:
        return L"C:\\Users\\Public\\Pictures";
    case CSIDL_COMMON_VIDEO:
        return L"C:\\Users\\Public\\Videos";
    case CSIDL_COMMON_FAVORITES:
        return profile + L"\\Favorites";
    case CSIDL_WINDOWS:
        return L"C:\\Windows";
    case CSIDL_FONTS:
        return L"C:\\Windows\\Fonts";
    case CSIDL_SYSTEM:
        return L"C:\\Windows\\system32";
    case CSIDL_SYSTEMX86:
        return L"C:\\Windows\\SysWOW64";
    case CSIDL_PROGRAM_FILES:
        return L"C:\\Program Files";
    case CSIDL_PROGRAM_FILESX86:
        return L"C:\\Program Files (x86)";
    case CSIDL_PROGRAM_FILES_COMMON:
        return L"C:\\Program Files\\Common Files";
    default:
        return std::nullopt;
    }
}

} // namespace

HRESULT platform::shell::ProfileFolderPath(int csidl, HANDLE hToken, std::wstring& out,
                                           const wchar_t* below) {
    User user = platform::security::ThreadUser();
    if (hToken && hToken != INVALID_HANDLE_VALUE) {
        auto token = platform::LookupHandleAs<Token>(hToken);
        if (!token)
            return E_HANDLE;
        user = token->user;
    }
    auto folder = FolderOf(csidl & ~CSIDL_FLAG_MASK, user);
    if (!folder)
        return E_INVALIDARG;
    if (below)
        *folder += below;
    if (csidl & CSIDL_FLAG_CREATE) {
        std::wstring partial;
        size_t start = 0;
        while (start < folder->size()) {
            size_t sep = folder->find(L'\\', start);
            partial = folder->substr(0, sep);
            if (sep != std::wstring::npos && sep <= 2) {
                start = sep + 1;
                continue;
            }
            if (GetFileAttributesW(partial.c_str()) == INVALID_FILE_ATTRIBUTES &&
                !CreateDirectoryW(partial.c_str(), nullptr))
                return HRESULT_FROM_WIN32(GetLastError());
            if (sep == std::wstring::npos)
                break;
            start = sep + 1;
        }
    }
    out = *folder;
    return S_OK;
}

extern "C" HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE hToken, DWORD, LPWSTR pszPath) {
    if (auto failure = platform::ConsumeFailure("SHGetFolderPathW"))
        return HRESULT_FROM_WIN32(*failure);
    if (!pszPath)
        return E_INVALIDARG;
    pszPath[0] = L'\0';
    std::wstring folder;
    HRESULT hr = platform::shell::ProfileFolderPath(csidl, hToken, folder);
    if (FAILED(hr))
        return hr;
    if (folder.size() >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    std::copy(folder.begin(), folder.end(), pszPath);
    pszPath[folder.size()] = L'\0';
    return S_OK;
}

extern "C" HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE hToken, DWORD, LPSTR pszPath) {
    if (auto failure = platform::ConsumeFailure("SHGetFolderPathA")) {
        SetLastError(*failure);
        return HRESULT_FROM_WIN32(*failure);
    }
    if (!pszPath)
        return E_INVALIDARG;
    pszPath[0] = '\0';
    std::wstring folder;
    HRESULT hr = platform::shell::ProfileFolderPath(csidl, hToken, folder);
    if (FAILED(hr))
        return hr;
    std::string ansi = platform::WideToAnsi(folder);
    if (ansi.size() >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    std::memcpy(pszPath, ansi.c_str(), ansi.size() + 1);
    return S_OK;
}

// The identifier list is the one SHGetFolderLocation makes (SHGetPathFromIDListW reads it back).
extern "C" HRESULT SHGetSpecialFolderLocation(HWND hwnd, int csidl, LPITEMIDLIST* ppidl) {
    if (!ppidl)
        return E_INVALIDARG;
    *ppidl = nullptr;
    if (auto failure = platform::ConsumeFailure("SHGetSpecialFolderLocation"))
        return HRESULT_FROM_WIN32(*failure);
    return SHGetFolderLocation(hwnd, csidl, nullptr, 0, ppidl);
}
