#include "FileInfoRegistry.h"

#include "windows.h"

namespace FileInfo::Reg {

#if __has_include("winreg.h")

namespace {

HKEY RootKey(Root root) {
    return root == Root::Users ? HKEY_USERS : HKEY_CLASSES_ROOT;
}

} // namespace

bool ReadString(Root root, const std::wstring& key, const std::wstring& name, std::wstring& value) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(RootKey(root), key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD size = 0;
    bool ok = false;
    if (RegQueryValueExW(handle, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::wstring data(size / sizeof(WCHAR) + 1, L'\0');
        DWORD bytes = static_cast<DWORD>(data.size() * sizeof(WCHAR));
        if (RegQueryValueExW(handle, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(data.data()),
                             &bytes) == ERROR_SUCCESS) {
            data.resize(bytes / sizeof(WCHAR));
            // Stored strings may or may not carry their terminator.
            size_t end = data.find(L'\0');
            value = end == std::wstring::npos ? data : data.substr(0, end);
            ok = true;
        }
    }
    RegCloseKey(handle);
    return ok;
}

bool WriteString(Root root, const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(RootKey(root), key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS)
        return false;
    LONG rc = RegSetValueExW(handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(handle);
    return rc == ERROR_SUCCESS;
}

#else

// A machine without a registry has no value to read and no key to write.
bool ReadString(Root, const std::wstring&, const std::wstring&, std::wstring&) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

bool WriteString(Root, const std::wstring&, const std::wstring&, const std::wstring&) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

#endif

} // namespace FileInfo::Reg
