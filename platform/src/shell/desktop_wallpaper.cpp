// The shell's desktop wallpaper (IDesktopWallpaper), shell items over file-system paths and their
// item identifier lists (SHParseDisplayName, SHGetFolderLocation, SHGetPathFromIDListW, ILFree,
// SHCreateShellItemArrayFromIDLists, SHCreateItemFromParsingName).
//
// The desktop is state of the machine, kept in <machine>/desktop.json across processes: the picture,
// the slideshow's folders, shuffle and interval, the position, the background colour and whether the
// background is shown. An identifier list is one item holding the path's characters, then the
// terminating empty item.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "com/com_object.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "shell/desktop_wallpaper_internal.h"
#include "shlobj.h"
#include "shobjidl.h"
#include "winerror.h"

// Inside a method: fail with the HRESULT a test told the method's name to fail with.
#define PLATFORM_FAIL_HR(name)                                                                               \
    do {                                                                                                     \
        if (auto failure_ = ::platform::ConsumeFailure(name))                                                \
            return static_cast<HRESULT>(*failure_);                                                          \
    } while (0)

namespace {

using Json = nlohmann::json;

bool Exists(const std::wstring& path) {
    return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

LPWSTR TaskCopy(const std::wstring& text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (out)
        std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return out;
}

// ---- Identifier lists ----

PIDLIST_ABSOLUTE MakeIdList(const std::wstring& path) {
    size_t bytes = path.size() * sizeof(WCHAR);
    if (path.empty() || bytes + sizeof(USHORT) > 0xFFFF)
        return nullptr;
    auto* list = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(USHORT) + bytes + sizeof(USHORT)));
    if (!list)
        return nullptr;
    USHORT cb = static_cast<USHORT>(sizeof(USHORT) + bytes);
    std::memcpy(list, &cb, sizeof(cb));
    std::memcpy(list + sizeof(USHORT), path.data(), bytes);
    std::memset(list + cb, 0, sizeof(USHORT));
    return reinterpret_cast<PIDLIST_ABSOLUTE>(list);
}

bool PathOf(PCIDLIST_ABSOLUTE pidl, std::wstring& out) {
    if (!pidl)
        return false;
    USHORT cb = 0;
    std::memcpy(&cb, pidl, sizeof(cb));
    if (cb < sizeof(USHORT) || (cb - sizeof(USHORT)) % sizeof(WCHAR) != 0)
        return false;
    out.resize((cb - sizeof(USHORT)) / sizeof(WCHAR));
    std::memcpy(out.data(), reinterpret_cast<const BYTE*>(pidl) + sizeof(USHORT), cb - sizeof(USHORT));
    return true;
}

// ---- Shell items ----

class ShellItem : public platform::com::ComObject<IShellItem> {
  public:
    explicit ShellItem(std::wstring path) : path_(std::move(path)) {}
    STDMETHODIMP GetParent(IShellItem** ppsi) override {
        if (!ppsi)
            return E_POINTER;
        *ppsi = nullptr;
        size_t slash = path_.find_last_of(L'\\');
        if (slash == std::wstring::npos || slash == 0)
            return E_FAIL;
        *ppsi = new ShellItem(path_.substr(0, slash));
        return S_OK;
    }
    STDMETHODIMP GetDisplayName(SIGDN sigdnName, LPWSTR* ppszName) override {
        if (!ppszName)
            return E_POINTER;
        *ppszName = nullptr;
        std::wstring name = path_;
        if (sigdnName == SIGDN_NORMALDISPLAY) {
            size_t slash = path_.find_last_of(L'\\');
            name = slash == std::wstring::npos ? path_ : path_.substr(slash + 1);
        } else if (sigdnName != SIGDN_FILESYSPATH) {
            return E_INVALIDARG;
        }
        *ppszName = TaskCopy(name);
        return *ppszName ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP Compare(IShellItem* psi, DWORD, int* piOrder) override {
        if (!psi || !piOrder)
            return E_POINTER;
        LPWSTR other = nullptr;
        HRESULT hr = psi->GetDisplayName(SIGDN_FILESYSPATH, &other);
        if (FAILED(hr))
            return hr;
        *piOrder = path_.compare(other);
        CoTaskMemFree(other);
        return *piOrder == 0 ? S_OK : S_FALSE;
    }

  private:
    std::wstring path_;
};

class ShellItemArray : public platform::com::ComObject<IShellItemArray> {
  public:
    explicit ShellItemArray(std::vector<std::wstring> paths) : paths_(std::move(paths)) {}
    STDMETHODIMP GetCount(DWORD* pdwNumItems) override {
        if (!pdwNumItems)
            return E_POINTER;
        *pdwNumItems = static_cast<DWORD>(paths_.size());
        return S_OK;
    }
    STDMETHODIMP GetItemAt(DWORD dwIndex, IShellItem** ppsi) override {
        if (!ppsi)
            return E_POINTER;
        *ppsi = nullptr;
        if (dwIndex >= paths_.size())
            return E_INVALIDARG;
        *ppsi = new ShellItem(paths_[dwIndex]);
        return S_OK;
    }
    const std::vector<std::wstring>& Paths() const { return paths_; }

  private:
    std::vector<std::wstring> paths_;
};

// ---- The desktop ----

Json Defaults() {
    return {{"wallpaper", ""}, {"slideshow", Json::array()},
            {"shuffle", 0},    {"interval", 1800000},
            {"position", 4},   {"background", 0},
            {"enabled", true}, {"remoteSession", false}};
}

// Runs change on the machine's desktop under a machine-wide lock; change returns whether to keep it.
void WithDesktop(const std::function<bool(Json&)>& change) {
    std::filesystem::path root = platform::Machine::Current().Root();
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    int fd = ::open((root / "desktop.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    Json desktop = Defaults();
    {
        std::ifstream in(root / "desktop.json");
        if (in) {
            try {
                Json stored;
                in >> stored;
                if (stored.is_object())
                    desktop.update(stored);
            } catch (const std::exception&) {
            }
        }
    }
    if (change(desktop)) {
        std::filesystem::path temp = root / "desktop.json.tmp";
        {
            std::ofstream out(temp, std::ios::trunc);
            out << desktop.dump(2);
        }
        std::filesystem::rename(temp, root / "desktop.json", ec);
    }
    if (fd >= 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
}

Json ReadWallpaperState() {
    Json copy;
    WithDesktop([&](Json& d) {
        copy = d;
        return false;
    });
    return copy;
}

template <class T> T Field(const Json& d, const char* name, T fallback) {
    try {
        return d.at(name).get<T>();
    } catch (const std::exception&) {
        return fallback;
    }
}

class DesktopWallpaper : public platform::com::ComObject<IDesktopWallpaper> {
  public:
    STDMETHODIMP SetWallpaper(LPCWSTR monitorID, LPCWSTR wallpaper) override {
        PLATFORM_FAIL_HR("IDesktopWallpaper::SetWallpaper");
        if (monitorID || !wallpaper)
            return E_INVALIDARG;
        if (!Exists(wallpaper))
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        std::string path = platform::WideToUtf8(wallpaper);
        WithDesktop([&](Json& d) {
            d["wallpaper"] = path;
            d["slideshow"] = Json::array();
            d["enabled"] = true;
            return true;
        });
        return S_OK;
    }
    STDMETHODIMP GetWallpaper(LPCWSTR monitorID, LPWSTR* wallpaper) override {
        if (!wallpaper)
            return E_POINTER;
        *wallpaper = nullptr;
        PLATFORM_FAIL_HR("IDesktopWallpaper::GetWallpaper");
        if (monitorID)
            return E_INVALIDARG;
        *wallpaper =
            TaskCopy(platform::Utf8ToWide(Field<std::string>(ReadWallpaperState(), "wallpaper", "")));
        return *wallpaper ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP GetMonitorDevicePathCount(UINT* count) override {
        if (!count)
            return E_POINTER;
        *count = 1;
        return S_OK;
    }
    STDMETHODIMP SetBackgroundColor(COLORREF color) override {
        PLATFORM_FAIL_HR("IDesktopWallpaper::SetBackgroundColor");
        WithDesktop([&](Json& d) {
            d["background"] = color & 0x00FFFFFFu;
            return true;
        });
        return S_OK;
    }
    STDMETHODIMP GetBackgroundColor(COLORREF* color) override {
        if (!color)
            return E_POINTER;
        PLATFORM_FAIL_HR("IDesktopWallpaper::GetBackgroundColor");
        *color = Field<COLORREF>(ReadWallpaperState(), "background", 0);
        return S_OK;
    }
    STDMETHODIMP SetPosition(DESKTOP_WALLPAPER_POSITION position) override {
        PLATFORM_FAIL_HR("IDesktopWallpaper::SetPosition");
        if (static_cast<unsigned>(position) > DWPOS_SPAN)
            return E_INVALIDARG;
        WithDesktop([&](Json& d) {
            d["position"] = static_cast<int>(position);
            return true;
        });
        return S_OK;
    }
    STDMETHODIMP GetPosition(DESKTOP_WALLPAPER_POSITION* position) override {
        if (!position)
            return E_POINTER;
        PLATFORM_FAIL_HR("IDesktopWallpaper::GetPosition");
        *position =
            static_cast<DESKTOP_WALLPAPER_POSITION>(Field<int>(ReadWallpaperState(), "position", DWPOS_FILL));
        return S_OK;
    }
    STDMETHODIMP SetSlideshow(IShellItemArray* items) override {
        PLATFORM_FAIL_HR("IDesktopWallpaper::SetSlideshow");
        if (!items)
            return E_INVALIDARG;
        DWORD count = 0;
        HRESULT hr = items->GetCount(&count);
        if (FAILED(hr))
            return hr;
        if (count == 0)
            return E_INVALIDARG;
        Json folders = Json::array();
        for (DWORD i = 0; i < count; ++i) {
            IShellItem* item = nullptr;
            if (FAILED(hr = items->GetItemAt(i, &item)))
                return hr;
            LPWSTR path = nullptr;
            hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
            item->Release();
            if (FAILED(hr))
                return hr;
            std::wstring text = path;
            CoTaskMemFree(path);
            if (!Exists(text))
                return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            folders.push_back(platform::WideToUtf8(text));
        }
        WithDesktop([&](Json& d) {
            d["slideshow"] = folders;
            d["enabled"] = true;
            return true;
        });
        return S_OK;
    }
    STDMETHODIMP GetSlideshow(IShellItemArray** items) override {
        if (!items)
            return E_POINTER;
        *items = nullptr;
        PLATFORM_FAIL_HR("IDesktopWallpaper::GetSlideshow");
        std::vector<std::wstring> paths;
        Json d = ReadWallpaperState();
        if (d["slideshow"].is_array())
            for (const auto& p : d["slideshow"])
                if (p.is_string())
                    paths.push_back(platform::Utf8ToWide(p.get<std::string>()));
        *items = new ShellItemArray(std::move(paths));
        return S_OK;
    }
    STDMETHODIMP SetSlideshowOptions(DESKTOP_SLIDESHOW_OPTIONS options, UINT slideshowTick) override {
        PLATFORM_FAIL_HR("IDesktopWallpaper::SetSlideshowOptions");
        if (static_cast<unsigned>(options) & ~static_cast<unsigned>(DSO_SHUFFLEIMAGES))
            return E_INVALIDARG;
        WithDesktop([&](Json& d) {
            d["shuffle"] = static_cast<int>(options);
            d["interval"] = slideshowTick;
            return true;
        });
        return S_OK;
    }
    STDMETHODIMP GetSlideshowOptions(DESKTOP_SLIDESHOW_OPTIONS* options, UINT* slideshowTick) override {
        if (!options || !slideshowTick)
            return E_POINTER;
        PLATFORM_FAIL_HR("IDesktopWallpaper::GetSlideshowOptions");
        Json d = ReadWallpaperState();
        *options = static_cast<DESKTOP_SLIDESHOW_OPTIONS>(Field<int>(d, "shuffle", 0));
        *slideshowTick = Field<UINT>(d, "interval", 1800000);
        return S_OK;
    }
    STDMETHODIMP AdvanceSlideshow(LPCWSTR, DESKTOP_SLIDESHOW_DIRECTION) override { return E_NOTIMPL; }
    STDMETHODIMP GetStatus(DESKTOP_SLIDESHOW_STATE* state) override {
        if (!state)
            return E_POINTER;
        PLATFORM_FAIL_HR("IDesktopWallpaper::GetStatus");
        Json d = ReadWallpaperState();
        int flags = 0;
        if (Field<bool>(d, "enabled", true)) {
            flags |= DSS_ENABLED;
            if (d["slideshow"].is_array() && !d["slideshow"].empty())
                flags |= DSS_SLIDESHOW;
        }
        if (Field<bool>(d, "remoteSession", false))
            flags |= DSS_DISABLED_BY_REMOTE_SESSION;
        *state = static_cast<DESKTOP_SLIDESHOW_STATE>(flags);
        return S_OK;
    }
    STDMETHODIMP Enable(BOOL enable) override {
        PLATFORM_FAIL_HR("IDesktopWallpaper::Enable");
        WithDesktop([&](Json& d) {
            d["enabled"] = enable != FALSE;
            return true;
        });
        return S_OK;
    }
};

} // namespace

namespace platform::shell::detail {

HRESULT CreateDesktopWallpaper(REFIID riid, void** ppv) {
    auto* object = new DesktopWallpaper();
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

} // namespace platform::shell::detail

extern "C" {

HRESULT SHGetFolderLocation(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, PIDLIST_ABSOLUTE* ppidl) {
    if (!ppidl)
        return E_INVALIDARG;
    *ppidl = nullptr;
    if (auto failure = platform::ConsumeFailure("SHGetFolderLocation"))
        return static_cast<HRESULT>(*failure);
    if (dwFlags)
        return E_INVALIDARG;
    WCHAR path[MAX_PATH] = {};
    HRESULT hr = SHGetFolderPathW(hwnd, csidl, hToken, SHGFP_TYPE_CURRENT, path);
    if (FAILED(hr))
        return hr;
    *ppidl = MakeIdList(path);
    return *ppidl ? S_OK : E_OUTOFMEMORY;
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath) {
    if (!pszPath)
        return FALSE;
    pszPath[0] = L'\0';
    std::wstring path;
    if (!PathOf(pidl, path) || path.size() >= MAX_PATH)
        return FALSE;
    std::memcpy(pszPath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    return TRUE;
}

HRESULT SHParseDisplayName(LPCWSTR pszName, IBindCtx* pbc, PIDLIST_ABSOLUTE* ppidl, SFGAOF sfgaoIn,
                           SFGAOF* psfgaoOut) {
    (void)pbc;
    (void)sfgaoIn;
    if (!ppidl)
        return E_INVALIDARG;
    *ppidl = nullptr;
    if (psfgaoOut)
        *psfgaoOut = 0;
    if (auto failure = platform::ConsumeFailure("SHParseDisplayName"))
        return static_cast<HRESULT>(*failure);
    if (!pszName || !*pszName)
        return E_INVALIDARG;
    std::wstring path = pszName;
    while (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    if (!Exists(path))
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *ppidl = MakeIdList(path);
    return *ppidl ? S_OK : E_OUTOFMEMORY;
}

HRESULT SHCreateItemFromParsingName(PCWSTR pszPath, IBindCtx*, REFIID riid, void** ppv) {
    if (!ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    if (auto failure = platform::ConsumeFailure("SHCreateItemFromParsingName"))
        return static_cast<HRESULT>(*failure);
    if (!pszPath || !*pszPath)
        return E_INVALIDARG;
    if (riid != IID_IShellItem && riid != IID_IUnknown)
        return E_NOINTERFACE;
    std::wstring path = pszPath;
    while (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    if (!Exists(path))
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *ppv = static_cast<IShellItem*>(new ShellItem(path));
    return S_OK;
}

HRESULT SHCreateShellItemArrayFromIDLists(UINT cidl, PCIDLIST_ABSOLUTE_ARRAY rgpidl,
                                          IShellItemArray** ppsiItemArray) {
    if (!ppsiItemArray)
        return E_INVALIDARG;
    *ppsiItemArray = nullptr;
    if (auto failure = platform::ConsumeFailure("SHCreateShellItemArrayFromIDLists"))
        return static_cast<HRESULT>(*failure);
    if (cidl == 0 || !rgpidl)
        return E_INVALIDARG;
    std::vector<std::wstring> paths;
    for (UINT i = 0; i < cidl; ++i) {
        std::wstring path;
        if (!PathOf(rgpidl[i], path))
            return E_INVALIDARG;
        paths.push_back(path);
    }
    *ppsiItemArray = new ShellItemArray(std::move(paths));
    return S_OK;
}

void ILFree(PIDLIST_ABSOLUTE pidl) {
    CoTaskMemFree(pidl);
}

} // extern "C"

#undef PLATFORM_FAIL_HR
