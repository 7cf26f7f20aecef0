// The pinned items of the Start menu and the taskbar (CLSID_StartMenuPin with IStartMenuPinnedList).
// A pin is a shell link to the pinned item in one of the user's "User Pinned" folders, as Windows keeps
// them; unpinning an item removes every link of the user's that targets it (the same path, in any
// letter case), whichever folder holds it. State: the links on the machine's drive.
#include <filesystem>
#include <string>
#include <vector>

#include "com/com_object.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "platform/failpoints.h"
#include "platform/paths.h"
#include "platform/shell_links.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "shell/start_menu_pins_internal.h"
#include "shlobj.h"
#include "shobjidl.h"
#include "winerror.h"

namespace {

constexpr const wchar_t* kPinnedFolders[] = {L"StartMenu", L"TaskBar"};

// The user's "User Pinned\<kind>" folder.
std::wstring PinnedFolder(const wchar_t* kind) {
    wchar_t appData[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData)))
        return L"";
    return std::wstring(appData) + L"\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\" + kind;
}

std::wstring WithoutTrailingBackslash(std::wstring path) {
    while (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    return path;
}

// Every pin of the user: the link's path and its target.
std::vector<std::pair<std::wstring, std::wstring>> Pins() {
    std::vector<std::pair<std::wstring, std::wstring>> pins;
    for (const wchar_t* kind : kPinnedFolders) {
        std::wstring folder = PinnedFolder(kind);
        if (folder.empty())
            continue;
        WIN32_FIND_DATAW data{};
        HANDLE find = FindFirstFileW((folder + L"\\*.lnk").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE)
            continue;
        do {
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            std::wstring link = folder + L"\\" + data.cFileName;
            if (auto record = platform::ReadShellLink(link))
                pins.emplace_back(link, WithoutTrailingBackslash(record->target));
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    return pins;
}

class StartMenuPinnedList : public platform::com::ComObject<IStartMenuPinnedList> {
  public:
    STDMETHODIMP RemoveFromList(IShellItem* pitem) override {
        if (!pitem)
            return E_INVALIDARG;
        if (auto failure = platform::ConsumeFailure("RemoveFromList"))
            return static_cast<HRESULT>(*failure);
        LPWSTR name = nullptr;
        HRESULT hr = pitem->GetDisplayName(SIGDN_FILESYSPATH, &name);
        if (FAILED(hr))
            return hr;
        std::wstring path = WithoutTrailingBackslash(name);
        CoTaskMemFree(name);
        bool removed = false;
        for (const auto& [link, target] : Pins()) {
            if (!platform::EqualsNoCase(target, path))
                continue;
            if (!DeleteFileW(link.c_str()))
                return HRESULT_FROM_WIN32(GetLastError());
            removed = true;
        }
        return removed ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
};

} // namespace

namespace platform::shell::detail {

HRESULT CreateStartMenuPinnedList(REFIID riid, void** ppv) {
    auto* list = new StartMenuPinnedList();
    HRESULT hr = list->QueryInterface(riid, ppv);
    list->Release();
    return hr;
}

} // namespace platform::shell::detail

namespace platform::testing {

void PinToTaskbar(const std::wstring& path) {
    std::wstring folder = PinnedFolder(L"TaskBar");
    if (auto mapped = platform::MapPath(folder)) {
        std::error_code ec;
        std::filesystem::create_directories(*mapped, ec);
    }
    std::wstring target = WithoutTrailingBackslash(path);
    std::wstring name = target.substr(target.find_last_of(L'\\') + 1);
    bool initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        link->SetPath(target.c_str());
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            file->Save((folder + L"\\" + name + L".lnk").c_str(), FALSE);
            file->Release();
        }
        link->Release();
    }
    if (initialized)
        CoUninitialize();
}

std::vector<std::wstring> PinnedItems() {
    std::vector<std::wstring> targets;
    for (const auto& [link, target] : Pins())
        targets.push_back(target);
    return targets;
}

} // namespace platform::testing
