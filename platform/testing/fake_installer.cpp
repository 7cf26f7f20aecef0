// A stand-in application installer for tests. Started on a machine (by the launcher, from whatever
// path and name a download gave it), it installs "the application named after its own file": it
// writes the uninstall entry <stem> with DisplayName <stem> under the machine's 64-bit uninstall key,
// where the installed-application search finds it, and ends. Its arguments (the silent switch) are
// accepted and ignored. Exit code 0 when the entry was written, 1 otherwise.
#include <string>

#include <windows.h>

int main() {
    wchar_t self[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 1;
    std::wstring path(self, length);
    size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos && dot > 0)
        name.resize(dot);
    if (name.empty())
        return 1;

    std::wstring keyName = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 1;
    auto setText = [key](const wchar_t* value, const std::wstring& text) {
        return RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    };
    bool written = setText(L"DisplayName", name) && setText(L"DisplayIcon", path);
    RegCloseKey(key);
    return written ? 0 : 1;
}
