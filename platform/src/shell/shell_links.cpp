// The shell link object (CLSID_ShellLink: IShellLinkW, IPersistFile). A saved link is a small JSON
// record on the machine's drive: {"shellLink": 1, "target", "workingDirectory", "arguments",
// "iconLocation", "iconIndex", "description", "showCommand"}. State: each object's fields.
#include <atomic>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/paths.h"
#include "platform/shell_links.h"
#include "platform/text.h"
#include "shell/shell_links_internal.h"
#include "shobjidl.h"
#include "winerror.h"

namespace {

HRESULT CopyOut(const std::wstring& value, LPWSTR buffer, int cch) {
    if (!buffer || cch <= 0)
        return E_INVALIDARG;
    size_t n = std::min(value.size(), static_cast<size_t>(cch - 1));
    std::copy(value.begin(), value.begin() + n, buffer);
    buffer[n] = L'\0';
    return S_OK;
}

class ShellLink final : public IShellLinkW, public IPersistFile {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IShellLinkW)
            *ppv = static_cast<IShellLinkW*>(this);
        else if (riid == IID_IPersistFile)
            *ppv = static_cast<IPersistFile*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    STDMETHODIMP GetPath(LPWSTR pszFile, int cch, void*, DWORD) override {
        HRESULT hr = CopyOut(link_.target, pszFile, cch);
        return SUCCEEDED(hr) && link_.target.empty() ? S_FALSE : hr;
    }
    STDMETHODIMP GetDescription(LPWSTR pszName, int cch) override {
        return CopyOut(link_.description, pszName, cch);
    }
    STDMETHODIMP SetDescription(LPCWSTR pszName) override { return Set(link_.description, pszName); }
    STDMETHODIMP GetWorkingDirectory(LPWSTR pszDir, int cch) override {
        return CopyOut(link_.workingDirectory, pszDir, cch);
    }
    STDMETHODIMP SetWorkingDirectory(LPCWSTR pszDir) override { return Set(link_.workingDirectory, pszDir); }
    STDMETHODIMP GetArguments(LPWSTR pszArgs, int cch) override {
        return CopyOut(link_.arguments, pszArgs, cch);
    }
    STDMETHODIMP SetArguments(LPCWSTR pszArgs) override { return Set(link_.arguments, pszArgs); }
    STDMETHODIMP GetShowCmd(int* piShowCmd) override {
        if (!piShowCmd)
            return E_POINTER;
        *piShowCmd = link_.showCommand;
        return S_OK;
    }
    STDMETHODIMP SetShowCmd(int iShowCmd) override {
        link_.showCommand = iShowCmd;
        dirty_ = true;
        return S_OK;
    }
    STDMETHODIMP GetIconLocation(LPWSTR pszIconPath, int cch, int* piIcon) override {
        if (!piIcon)
            return E_POINTER;
        *piIcon = link_.iconIndex;
        return CopyOut(link_.iconLocation, pszIconPath, cch);
    }
    STDMETHODIMP SetIconLocation(LPCWSTR pszIconPath, int iIcon) override {
        link_.iconIndex = iIcon;
        return Set(link_.iconLocation, pszIconPath);
    }
    STDMETHODIMP SetPath(LPCWSTR pszFile) override {
        if (!pszFile)
            return E_INVALIDARG;
        return Set(link_.target, pszFile);
    }

    STDMETHODIMP GetClassID(CLSID* pClassID) override {
        if (!pClassID)
            return E_POINTER;
        *pClassID = CLSID_ShellLink;
        return S_OK;
    }
    STDMETHODIMP IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
    STDMETHODIMP Load(LPCOLESTR pszFileName, DWORD) override {
        if (!pszFileName)
            return E_INVALIDARG;
        auto record = platform::ReadShellLink(pszFileName);
        if (!record)
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        link_ = *record;
        current_ = pszFileName;
        dirty_ = false;
        return S_OK;
    }
    STDMETHODIMP Save(LPCOLESTR pszFileName, BOOL fRemember) override {
        std::wstring name = pszFileName ? pszFileName : current_;
        if (name.empty())
            return E_INVALIDARG;
        if (auto failure = platform::ConsumeFailure("IPersistFile::Save"))
            return HRESULT_FROM_WIN32(*failure);
        DWORD error = 0;
        auto mapped = platform::MapPath(name, &error);
        std::error_code ec;
        if (!mapped || !std::filesystem::is_directory(mapped->parent_path(), ec))
            return HRESULT_FROM_WIN32(error ? error : ERROR_PATH_NOT_FOUND);
        nlohmann::json j{{"shellLink", 1},
                         {"target", platform::WideToUtf8(link_.target)},
                         {"workingDirectory", platform::WideToUtf8(link_.workingDirectory)},
                         {"arguments", platform::WideToUtf8(link_.arguments)},
                         {"iconLocation", platform::WideToUtf8(link_.iconLocation)},
                         {"iconIndex", link_.iconIndex},
                         {"description", platform::WideToUtf8(link_.description)},
                         {"showCommand", link_.showCommand}};
        std::ofstream out(*mapped, std::ios::binary | std::ios::trunc);
        out << j.dump();
        if (!out)
            return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        if (fRemember)
            current_ = name;
        dirty_ = false;
        return S_OK;
    }
    STDMETHODIMP SaveCompleted(LPCOLESTR) override { return S_OK; }
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName) override {
        if (!ppszFileName)
            return E_POINTER;
        *ppszFileName = nullptr;
        if (current_.empty())
            return S_FALSE;
        auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((current_.size() + 1) * sizeof(OLECHAR)));
        if (!copy)
            return E_OUTOFMEMORY;
        std::copy(current_.begin(), current_.end(), copy);
        copy[current_.size()] = L'\0';
        *ppszFileName = copy;
        return S_OK;
    }

  private:
    HRESULT Set(std::wstring& field, LPCWSTR value) {
        field = value ? value : L"";
        dirty_ = true;
        return S_OK;
    }

    std::atomic<ULONG> refs_{1};
    platform::ShellLinkRecord link_;
    std::wstring current_;
    bool dirty_ = false;
};

} // namespace

namespace platform {

std::optional<ShellLinkRecord> ReadShellLink(const std::wstring& windowsPath) {
    auto mapped = MapPath(windowsPath);
    if (!mapped)
        return std::nullopt;
    std::ifstream in(*mapped, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto j = nlohmann::json::parse(text.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object() || j.value("shellLink", 0) != 1)
        return std::nullopt;
    ShellLinkRecord r;
    r.target = Utf8ToWide(j.value("target", ""));
    r.workingDirectory = Utf8ToWide(j.value("workingDirectory", ""));
    r.arguments = Utf8ToWide(j.value("arguments", ""));
    r.iconLocation = Utf8ToWide(j.value("iconLocation", ""));
    r.iconIndex = j.value("iconIndex", 0);
    r.description = Utf8ToWide(j.value("description", ""));
    r.showCommand = j.value("showCommand", 1);
    return r;
}

} // namespace platform

namespace platform::shell::detail {

HRESULT CreateShellLink(REFIID riid, void** ppv) {
    auto* link = new ShellLink();
    HRESULT hr = link->QueryInterface(riid, ppv);
    link->Release();
    return hr;
}

} // namespace platform::shell::detail
