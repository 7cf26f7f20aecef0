// The shell's known folders by identifier (SHGetKnownFolderPath) of the thread's user or a token's
// user, on the profile layout that SHGetFolderPath uses; paths are handed out in COM task memory. No
// state of its own.
#include <algorithm>
#include <iterator>
#include <string>

#include "combaseapi.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "platform/failpoints.h"
#include "shell/known_folders_internal.h"
#include "shlobj.h"
#include "unknwn.h"
#include "winerror.h"

namespace {

struct KnownFolder {
    const KNOWNFOLDERID& id;
    int csidl;            // the folder SHGetFolderPath gives for this CSIDL...
    const wchar_t* below; // ...followed by this, for a folder without a CSIDL of its own
};

const KnownFolder kKnownFolders[] = {
    {FOLDERID_Desktop, CSIDL_DESKTOPDIRECTORY, nullptr}, {FOLDERID_Documents, CSIDL_PERSONAL, nullptr},
    {FOLDERID_Downloads, CSIDL_PROFILE, L"\\Downloads"}, {FOLDERID_Music, CSIDL_MYMUSIC, nullptr},
    {FOLDERID_Pictures, CSIDL_MYPICTURES, nullptr},      {FOLDERID_Videos, CSIDL_MYVIDEO, nullptr},
};

HRESULT KnownFolderPath(REFKNOWNFOLDERID rfid, DWORD flags, HANDLE hToken, std::wstring& out) {
    auto known = std::find_if(std::begin(kKnownFolders), std::end(kKnownFolders),
                              [&](const KnownFolder& k) { return IsEqualGUID(k.id, rfid); });
    if (known == std::end(kKnownFolders))
        return E_INVALIDARG;
    int csidl = known->csidl | ((flags & KF_FLAG_CREATE) ? CSIDL_FLAG_CREATE : 0);
    std::wstring folder;
    HRESULT hr = platform::shell::ProfileFolderPath(csidl, hToken, folder, known->below);
    if (FAILED(hr))
        return hr;
    // Windows verifies that the folder is there unless told not to.
    if (!(flags & KF_FLAG_DONT_VERIFY)) {
        DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return HRESULT_FROM_WIN32(GetLastError());
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    out = folder;
    return S_OK;
}

} // namespace

extern "C" HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken,
                                        PWSTR* ppszPath) {
    if (!ppszPath)
        return E_INVALIDARG;
    *ppszPath = nullptr;
    if (auto failure = platform::ConsumeFailure("SHGetKnownFolderPath"))
        return HRESULT_FROM_WIN32(*failure);
    std::wstring folder;
    HRESULT hr = KnownFolderPath(rfid, dwFlags, hToken, folder);
    if (FAILED(hr))
        return hr;
    auto* copy = static_cast<PWSTR>(CoTaskMemAlloc((folder.size() + 1) * sizeof(WCHAR)));
    if (!copy)
        return E_OUTOFMEMORY;
    std::copy(folder.begin(), folder.end(), copy);
    copy[folder.size()] = L'\0';
    *ppszPath = copy;
    return S_OK;
}
