#include "DERegistry.h"

#include <climits>
#include <cwchar>

#include "DEConversions.h"
#include "DEString.h"
#include "securec.h"

namespace DE {
namespace {

constexpr DWORD kViewBits = KEY_WOW64_32KEY | KEY_WOW64_64KEY;

void RegistryDebugLine(const wchar_t* message, const wchar_t* function) {
    std::wstring line = std::wstring(message) + L"(" + function + L")\n";
    OutputDebugStringW(line.c_str());
}

Registry::RegDataType MapType(DWORD type) {
    switch (type) {
    case REG_SZ:
        return Registry::String;
    case REG_EXPAND_SZ:
        return Registry::ExpandString;
    case REG_DWORD:
        return Registry::Integer;
    case REG_BINARY:
        return Registry::Binary;
    case REG_QWORD:
        return Registry::LongLong;
    default:
        return Registry::Unknown;
    }
}

DWORD WindowsType(Registry::RegDataType type) {
    switch (type) {
    case Registry::String:
        return REG_SZ;
    case Registry::ExpandString:
        return REG_EXPAND_SZ;
    case Registry::Integer:
        return REG_DWORD;
    case Registry::Binary:
        return REG_BINARY;
    case Registry::LongLong:
        return REG_QWORD;
    default:
        return REG_NONE;
    }
}

// One leading backslash makes a path absolute.
bool StripAbsolute(const std::wstring& path, std::wstring& rest) {
    bool absolute = !path.empty() && path[0] == L'\\';
    rest = absolute ? path.substr(1) : path;
    return absolute;
}

bool EqualsAsciiNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// A name buffer of maxLength + 1 characters, or none when its byte count does not fit an int.
bool NameBufferLength(DWORD maxLength, DWORD& length) {
    uint64_t chars = static_cast<uint64_t>(maxLength) + 1;
    if (chars * sizeof(WCHAR) > static_cast<uint64_t>(INT_MAX))
        return false;
    length = static_cast<DWORD>(chars);
    return true;
}

} // namespace

Registry::Registry() = default;

Registry::Registry(DWORD access) : access_(access) {}

Registry::~Registry() {
    CloseCurrent();
}

void Registry::CloseCurrent() {
    if (currentKey_) {
        if (!lazyWrite_)
            RegFlushKey(currentKey_);
        RegCloseKey(currentKey_);
        currentKey_ = nullptr;
    }
    currentPath_.clear();
}

void Registry::SetRootKey(HKEY root) {
    if (root == rootKey_)
        return;
    if (rootConnected_) {
        RegCloseKey(rootKey_);
        rootConnected_ = false;
    }
    rootKey_ = root;
    CloseCurrent();
}

bool Registry::CheckResult(int code) {
    lastResult_ = code;
    return code == ERROR_SUCCESS;
}

void Registry::CloseKey() {
    CloseCurrent();
}

bool Registry::RegistryConnect(const std::wstring& machine) {
    HKEY remote = nullptr;
    if (!CheckResult(RegConnectRegistryW(machine.c_str(), rootKey_, &remote)))
        return false;
    rootKey_ = remote;
    rootConnected_ = true;
    return true;
}

void Registry::MoveKey(const std::wstring&, const std::wstring&, bool) {}

HKEY Registry::GetBaseKey(bool relative) const {
    return currentKey_ && relative ? currentKey_ : rootKey_;
}

HKEY Registry::GetKey(const std::wstring& path) {
    std::wstring rest;
    bool absolute = StripAbsolute(path, rest);
    HKEY key = nullptr;
    if (RegOpenKeyExW(GetBaseKey(!absolute), rest.c_str(), 0, access_, &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

void Registry::ChangeKey(HKEY key, const std::wstring& path) {
    CloseCurrent();
    currentKey_ = key;
    currentPath_ = path;
}

bool Registry::OpenKey(const std::wstring& path, bool canCreate) {
    std::wstring rest;
    bool absolute = StripAbsolute(path, rest);
    bool relative = !absolute && currentKey_;
    HKEY base = GetBaseKey(!absolute);
    HKEY key = nullptr;
    LONG rc;
    if (canCreate && !rest.empty())
        rc = RegCreateKeyExW(base, rest.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access_, nullptr, &key,
                             nullptr);
    else
        rc = RegOpenKeyExW(base, rest.c_str(), 0, access_, &key);
    if (!CheckResult(rc))
        return false;
    ChangeKey(key, relative ? currentPath_ + L"\\" + rest : rest);
    return true;
}

bool Registry::OpenKey(HKEY root, const std::wstring& path, bool canCreate) {
    SetRootKey(root);
    return OpenKey(path, canCreate);
}

bool Registry::OpenKeyReadOnly(const std::wstring& path) {
    std::wstring rest;
    bool absolute = StripAbsolute(path, rest);
    bool relative = !absolute && currentKey_;
    HKEY base = GetBaseKey(!absolute);
    const DWORD view = access_ & kViewBits;
    const DWORD masks[] = {KEY_READ, READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS,
                           KEY_QUERY_VALUE};
    LONG rc = ERROR_SUCCESS;
    for (DWORD mask : masks) {
        HKEY key = nullptr;
        rc = RegOpenKeyExW(base, rest.c_str(), 0, mask | view, &key);
        if (rc == ERROR_SUCCESS) {
            CheckResult(rc);
            access_ = mask | view; // later opens on this object stay read-only
            ChangeKey(key, relative ? currentPath_ + L"\\" + rest : rest);
            return true;
        }
    }
    CheckResult(rc);
    return false;
}

bool Registry::OpenKeyReadOnly(HKEY root, const std::wstring& path) {
    SetRootKey(root);
    return OpenKeyReadOnly(path);
}

bool Registry::CreateKey(const std::wstring& path) {
    std::wstring rest;
    bool absolute = StripAbsolute(path, rest);
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(GetBaseKey(!absolute), rest.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS | (access_ & kViewBits), nullptr, &key, nullptr);
    if (!CheckResult(rc))
        return false;
    RegCloseKey(key);
    return true;
}

bool Registry::KeyExists(const std::wstring& path) {
    DWORD saved = access_;
    access_ = READ_CONTROL | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | (saved & kViewBits);
    HKEY key = GetKey(path);
    access_ = saved;
    if (!key)
        return false;
    RegCloseKey(key);
    return true;
}

bool Registry::QueryRaw(const std::wstring& name, DWORD& type, void* buffer, DWORD& size) {
    return RegQueryValueExW(currentKey_, name.c_str(), nullptr, &type, static_cast<LPBYTE>(buffer), &size) ==
           ERROR_SUCCESS;
}

bool Registry::ReadInteger(const std::wstring& name, int& out) {
    DWORD type = REG_NONE, size = sizeof(DWORD);
    return QueryRaw(name, type, &out, size) && type == REG_DWORD;
}

bool Registry::ReadLongLong(const std::wstring& name, long long& out) {
    DWORD type = REG_NONE, size = sizeof(long long);
    return QueryRaw(name, type, &out, size) && type == REG_QWORD;
}

bool Registry::ReadBool(const std::wstring& name, bool& out) {
    DWORD value = 0, type = REG_NONE, size = sizeof(DWORD);
    if (!QueryRaw(name, type, &value, size) || type != REG_DWORD)
        return false;
    out = value != 0;
    return true;
}

bool Registry::ReadFloat(const std::wstring& name, double& out) {
    DWORD type = REG_NONE, size = sizeof(double);
    return QueryRaw(name, type, &out, size) && type == REG_BINARY && size == sizeof(double);
}

bool Registry::ReadString(const std::wstring& name, std::wstring& out) {
    out.clear();
    RegDataInfo info;
    if (!GetDataInfo(name, info) || info.dataSize <= 0)
        return false;
    std::vector<BYTE> buffer(static_cast<size_t>(info.dataSize), 0);
    DWORD type = REG_NONE, size = static_cast<DWORD>(buffer.size());
    if (!QueryRaw(name, type, buffer.data(), size) || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    size_t units = size / sizeof(WCHAR);
    const auto* text = reinterpret_cast<const WCHAR*>(buffer.data());
    out.assign(text, wcsnlen(text, units));
    return true;
}

bool Registry::ReadBinaryData(const std::wstring& name, void* buffer, int bufferSize, int& size) {
    RegDataInfo info;
    if (!GetDataInfo(name, info))
        return false;
    size = info.dataSize;
    switch (info.dataType) {
    case String:
    case ExpandString:
    case Integer:
    case LongLong:
        return false;
    default:
        break;
    }
    if (bufferSize < size)
        return false;
    DWORD type = REG_NONE, got = static_cast<DWORD>(bufferSize);
    return QueryRaw(name, type, buffer, got);
}

bool Registry::PutData(const std::wstring& name, const void* data, int size, RegDataType type) {
    return RegSetValueExW(currentKey_, name.c_str(), 0, WindowsType(type), static_cast<const BYTE*>(data),
                          static_cast<DWORD>(size)) == ERROR_SUCCESS;
}

bool Registry::GetData(const std::wstring& name, void* buffer, int& size, RegDataType& type) {
    DWORD windowsType = REG_NONE, got = static_cast<DWORD>(size);
    bool ok = QueryRaw(name, windowsType, buffer, got);
    size = static_cast<int>(got);
    type = MapType(windowsType);
    return ok;
}

bool Registry::WriteInteger(const std::wstring& name, int value) {
    return PutData(name, &value, 4, Integer);
}

bool Registry::WriteBool(const std::wstring& name, bool value) {
    return WriteInteger(name, value ? 1 : 0);
}

bool Registry::WriteLongLong(const std::wstring& name, long long value) {
    return PutData(name, &value, 8, LongLong);
}

bool Registry::WriteFloat(const std::wstring& name, double value) {
    return PutData(name, &value, sizeof(double), Binary);
}

bool Registry::WriteText(const std::wstring& name, const std::wstring& text, DWORD type,
                         const wchar_t* function) {
    std::wstring upToNul(text.c_str());
    if (upToNul.size() + 1 > 0x3FFFFFFF) {
        RegistryDebugLine(L"value size error", function);
        return false;
    }
    return PutData(name, upToNul.c_str(), static_cast<int>((upToNul.size() + 1) * sizeof(WCHAR)),
                   MapType(type));
}

bool Registry::WriteString(const std::wstring& name, const std::wstring& text) {
    return WriteText(name, text, REG_SZ, L"DE::Registry::WriteString");
}

bool Registry::WriteExpandString(const std::wstring& name, const std::wstring& text) {
    return WriteText(name, text, REG_EXPAND_SZ, L"DE::Registry::WriteExpandString");
}

bool Registry::WriteBinaryData(const std::wstring& name, void* data, int size) {
    return PutData(name, data, size, Binary);
}

bool Registry::ValueExists(const std::wstring& name) {
    RegDataInfo info;
    return GetDataInfo(name, info);
}

bool Registry::GetDataInfo(const std::wstring& name, RegDataInfo& info) {
    DWORD type = REG_NONE, size = 0;
    LONG rc = RegQueryValueExW(currentKey_, name.c_str(), nullptr, &type, nullptr, &size);
    if (!CheckResult(rc))
        return false;
    info.dataType = MapType(type);
    info.dataSize = static_cast<int>(size);
    return true;
}

int Registry::GetDataSize(const std::wstring& name) {
    RegDataInfo info;
    return GetDataInfo(name, info) ? info.dataSize : -1;
}

Registry::RegDataType Registry::GetDataType(const std::wstring& name) {
    RegDataInfo info;
    return GetDataInfo(name, info) ? info.dataType : Unknown;
}

bool Registry::DeleteValue(const std::wstring& name) {
    return CheckResult(RegDeleteValueW(currentKey_, name.c_str()));
}

bool Registry::RenameValue(const std::wstring& oldName, const std::wstring& newName) {
    if (ValueExists(newName))
        return false;
    int size = GetDataSize(oldName);
    if (size <= 0) {
        RegistryDebugLine(L"GetDataSize return len <= 0", L"DE::Registry::RenameValue");
        return false;
    }
    std::vector<BYTE> buffer(static_cast<size_t>(size));
    if (memset_s(buffer.data(), buffer.size(), 0, buffer.size()) != 0) {
        RegistryDebugLine(L"memset_s buffer to 0 err", L"DE::Registry::RenameValue");
        return false;
    }
    RegDataType type = Unknown;
    if (!GetData(oldName, buffer.data(), size, type))
        return false;
    // The new name is written before the old one goes, so a failed write loses nothing; a failed
    // delete takes the copy back, leaving the value as it was.
    if (!PutData(newName, buffer.data(), size, type))
        return false;
    if (!CheckResult(RegDeleteValueW(currentKey_, oldName.c_str()))) {
        RegDeleteValueW(currentKey_, newName.c_str());
        return false;
    }
    return true;
}

bool Registry::GetKeyInfo(RegKeyInfo& info) {
    if (!currentKey_)
        return false;
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version)))
        return false;
    info = RegKeyInfo{};
    LONG rc = RegQueryInfoKeyW(currentKey_, nullptr, nullptr, nullptr, &info.subKeyCount,
                               &info.maxSubKeyLength, nullptr, &info.valueCount, &info.maxValueNameLength,
                               &info.maxValueDataSize, nullptr, &info.lastWriteTime);
    if (GetSystemMetrics(SM_DBCSENABLED) != 0 && version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        info.maxSubKeyLength *= 2;
        info.maxValueNameLength *= 2;
    }
    return rc == ERROR_SUCCESS;
}

bool Registry::HasSubKeys() {
    RegKeyInfo info;
    return GetKeyInfo(info) && info.subKeyCount > 0;
}

bool Registry::GetKeyNames(std::vector<std::wstring>& names) {
    RegKeyInfo info;
    if (!GetKeyInfo(info))
        return false;
    names.clear();
    DWORD length = 0;
    if (!NameBufferLength(info.maxSubKeyLength, length)) {
        RegistryDebugLine(L"GetKeyInfo info value len is too large", L"DE::Registry::GetKeyNames");
        return false;
    }
    std::vector<WCHAR> buffer(length);
    for (DWORD i = 0; i < info.subKeyCount; ++i) {
        if (memset_s(buffer.data(), buffer.size() * sizeof(WCHAR), 0, buffer.size() * sizeof(WCHAR)) != 0) {
            RegistryDebugLine(L"memset_s buf to 0 err", L"DE::Registry::GetKeyNames");
            return false;
        }
        DWORD chars = length;
        RegEnumKeyExW(currentKey_, i, buffer.data(), &chars, nullptr, nullptr, nullptr, nullptr);
        names.emplace_back(buffer.data(), wcsnlen(buffer.data(), length));
    }
    return true;
}

bool Registry::GetValueNames(std::vector<std::wstring>& names) {
    RegKeyInfo info;
    if (!GetKeyInfo(info))
        return false;
    names.clear();
    DWORD length = 0;
    if (!NameBufferLength(info.maxValueNameLength, length)) {
        RegistryDebugLine(L"GetKeyInfo info value len is too large", L"DE::Registry::GetValueNames");
        return false;
    }
    std::vector<WCHAR> buffer(length);
    for (DWORD i = 0; i < info.valueCount; ++i) {
        std::fill(buffer.begin(), buffer.end(), 0);
        DWORD chars = length;
        RegEnumValueW(currentKey_, i, buffer.data(), &chars, nullptr, nullptr, nullptr, nullptr);
        names.emplace_back(buffer.data(), wcsnlen(buffer.data(), length));
    }
    return true;
}

bool Registry::DeleteKey(const std::wstring& path) {
    std::wstring rest;
    bool absolute = StripAbsolute(path, rest);
    HKEY key = GetKey(path);
    if (key) {
        HKEY previous = currentKey_;
        SetCurrentKey(key);
        RegKeyInfo info;
        if (GetKeyInfo(info) && info.subKeyCount > 0) {
            DWORD length = 0;
            if (!NameBufferLength(info.maxSubKeyLength, length)) {
                RegistryDebugLine(L"GetKeyInfo info value len is too large", L"DE::Registry::DeleteKey");
                SetCurrentKey(previous);
                RegCloseKey(key);
                return false;
            }
            std::vector<WCHAR> buffer(length);
            // From the last index down, so that deleting does not move the names still to come.
            for (DWORD i = info.subKeyCount; i-- > 0;) {
                std::fill(buffer.begin(), buffer.end(), 0);
                DWORD chars = length;
                if (RegEnumKeyExW(key, i, buffer.data(), &chars, nullptr, nullptr, nullptr, nullptr) !=
                    ERROR_SUCCESS)
                    continue;
                DeleteKey(std::wstring(buffer.data(), wcsnlen(buffer.data(), length)));
            }
        }
        SetCurrentKey(previous);
        RegCloseKey(key);
    }
    return CheckResult(RegDeleteKeyExW(GetBaseKey(!absolute), rest.c_str(), access_ & kViewBits, 0));
}

bool Registry::RegDeleteAll(HKEY root, const std::wstring& subKey) {
    if (RegDeleteKeyW(root, subKey.c_str()) == ERROR_SUCCESS)
        return true;
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS)
        return rc == ERROR_FILE_NOT_FOUND;
    for (;;) {
        WCHAR name[MAX_PATH] = {};
        DWORD chars = MAX_PATH;
        if (RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (!RegDeleteAll(root, subKey + L"\\" + name))
            break;
    }
    RegCloseKey(key);
    return RegDeleteKeyW(root, subKey.c_str()) == ERROR_SUCCESS;
}

bool Registry::LoadKey(const std::wstring& subKey, const std::wstring& file) {
    std::wstring rest;
    StripAbsolute(subKey, rest);
    return RegLoadKeyW(rootKey_, rest.c_str(), file.c_str()) == ERROR_SUCCESS;
}

bool Registry::UnLoadKey(const std::wstring& subKey) {
    std::wstring rest;
    StripAbsolute(subKey, rest);
    return RegUnLoadKeyW(rootKey_, rest.c_str()) == ERROR_SUCCESS;
}

bool Registry::ReplaceKey(const std::wstring& path, const std::wstring& newFile,
                          const std::wstring& oldFile) {
    std::wstring rest;
    bool absolute = StripAbsolute(path, rest);
    return CheckResult(RegReplaceKeyW(GetBaseKey(!absolute), rest.c_str(), newFile.c_str(), oldFile.c_str()));
}

bool Registry::RestoreKey(const std::wstring& path, const std::wstring& file) {
    HKEY key = GetKey(path);
    if (!key)
        return false;
    LONG rc = RegRestoreKeyW(key, file.c_str(), 0);
    RegCloseKey(key);
    return CheckResult(rc);
}

bool Registry::SaveKey(const std::wstring& path, const std::wstring& file) {
    HKEY key = GetKey(path);
    if (!key)
        return false;
    LONG rc = RegSaveKeyW(key, file.c_str(), nullptr);
    RegCloseKey(key);
    return CheckResult(rc);
}

HKEY Registry::FeathRootKey(std::wstring path, std::wstring& rest) {
    if (!path.empty() && path[0] == L'\\')
        path.erase(0, 1);
    rest = path;
    auto trim = [](std::wstring s) {
        size_t b = s.find_first_not_of(L' ');
        if (b == std::wstring::npos)
            return std::wstring();
        return s.substr(b, s.find_last_not_of(L' ') - b + 1);
    };
    size_t slash = rest.find(L'\\');
    std::wstring head = trim(rest.substr(0, slash));
    std::wstring tail = slash == std::wstring::npos ? std::wstring() : trim(rest.substr(slash + 1));
    for (auto& c : head)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - 32);
    static const struct {
        const wchar_t* name;
        HKEY key;
    } roots[] = {{L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                 {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                 {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                 {L"HKEY_USERS", HKEY_USERS},
                 {L"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
                 {L"HKEY_PERFORMANCE_TEXT", HKEY_PERFORMANCE_TEXT},
                 {L"HKEY_PERFORMANCE_NLSTEXT", HKEY_PERFORMANCE_NLSTEXT},
                 {L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
                 {L"HKEY_DYN_DATA", HKEY_DYN_DATA},
                 {L"HKEY_CURRENT_USER_LOCAL_SETTINGS", HKEY_CURRENT_USER_LOCAL_SETTINGS}};
    for (const auto& r : roots)
        if (head == r.name) {
            rest = tail;
            return r.key;
        }
    return rootKey_;
}

// One-call operations.

bool Registry::GetValue(HKEY root, const std::wstring& path, const std::wstring& name, DWORD& out,
                        DWORD access) {
    Registry reg(access);
    reg.SetRootKey(root);
    if (!reg.OpenKeyReadOnly(path))
        return false;
    DWORD value = 0, type = REG_NONE, size = sizeof(DWORD);
    if (!reg.QueryRaw(name, type, &value, size) || type != REG_DWORD)
        return false;
    out = value;
    return true;
}

bool Registry::GetValue(HKEY root, const std::wstring& path, const std::wstring& name, int& out,
                        DWORD access) {
    Registry reg(access);
    reg.SetRootKey(root);
    return reg.OpenKeyReadOnly(path) && reg.ReadInteger(name, out);
}

bool Registry::GetValue(HKEY root, const std::wstring& path, const std::wstring& name, long long& out,
                        DWORD access) {
    Registry reg(access);
    reg.SetRootKey(root);
    return reg.OpenKeyReadOnly(path) && reg.ReadLongLong(name, out);
}

bool Registry::GetValue(HKEY root, const std::wstring& path, const std::wstring& name, std::wstring& out,
                        DWORD access) {
    Registry reg(access);
    reg.SetRootKey(root);
    return reg.OpenKeyReadOnly(path) && reg.ReadString(name, out);
}

bool Registry::GetValue(HKEY root, const std::wstring& path, const std::wstring& name, void* buffer,
                        int bufferSize, int& size, DWORD access) {
    Registry reg(access);
    reg.SetRootKey(root);
    return reg.OpenKeyReadOnly(path) && reg.ReadBinaryData(name, buffer, bufferSize, size);
}

bool Registry::SetValue(HKEY root, const std::wstring& path, const std::wstring& name, const int& value,
                        DWORD access) {
    Registry reg(access);
    reg.SetRootKey(root);
    return reg.OpenKey(path, true) && reg.PutData(name, &value, 4, Integer);
}

bool Registry::SetValue(HKEY root, const std::wstring& path, const std::wstring& name, const DWORD& value,
                        DWORD access) {
    return SetValue(root, path, name, reinterpret_cast<const int&>(value), access);
}

bool Registry::SetValue(HKEY root, const std::wstring& path, const std::wstring& name, const long long& value,
                        DWORD access) {
    Registry reg(access);
    reg.SetRootKey(root);
    return reg.OpenKey(path, true) && reg.PutData(name, &value, 8, LongLong);
}

bool Registry::SetValue(HKEY root, const std::wstring& path, const std::wstring& name,
                        const std::wstring& value, DWORD access) {
    Registry reg(access);
    reg.SetRootKey(root);
    return reg.OpenKey(path, true) && reg.WriteString(name, value);
}

bool Registry::SetValue(HKEY root, const std::wstring& path, const std::wstring& name, void* data, int size,
                        DWORD access) {
    Registry reg(access);
    reg.SetRootKey(root);
    return reg.OpenKey(path, true) && reg.PutData(name, data, size, Binary);
}

bool Registry::GetKeys(HKEY root, const std::wstring& path, std::vector<std::wstring>& names, DWORD access) {
    Registry reg(access);
    reg.SetRootKey(root);
    return reg.OpenKeyReadOnly(path) && reg.GetKeyNames(names);
}

bool Registry::GetNames(HKEY root, const std::wstring& path, std::vector<std::wstring>& names, DWORD access) {
    Registry reg(access);
    reg.SetRootKey(root);
    return reg.OpenKeyReadOnly(path) && reg.GetValueNames(names);
}

bool Registry::DelName(HKEY root, const std::wstring& path, const std::wstring& name, DWORD access) {
    Registry reg(access);
    reg.SetRootKey(root);
    return reg.OpenKey(path, true) && reg.DeleteValue(name);
}

bool Registry::DelKey(HKEY root, const std::wstring& path, DWORD access) {
    Registry reg(access);
    reg.SetRootKey(root);
    return reg.DeleteKey(path);
}

Registry::RegExistsType Registry::RegExists(HKEY root, const std::wstring& path, const std::wstring& name,
                                            DWORD) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS || !key)
        return Error;
    rc = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (rc == ERROR_SUCCESS)
        return Exists;
    return rc == ERROR_FILE_NOT_FOUND ? NotExists : Error;
}

void Registry::SetRegKVAServicePath(bool quote) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\KVAMainService", 0,
                      KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    WCHAR imagePath[130] = {}; // 260 bytes of UTF-16: at most 129 characters and the terminator
    DWORD type = REG_NONE, size = sizeof(imagePath);
    if (RegQueryValueExW(key, L"ImagePath", nullptr, &type, reinterpret_cast<LPBYTE>(imagePath), &size) !=
        ERROR_SUCCESS) {
        RegCloseKey(key);
        return;
    }
    std::wstring path(imagePath, wcsnlen(imagePath, sizeof(imagePath) / sizeof(WCHAR)));
    std::wstring changed;
    if (quote) {
        if ((path.empty() || path[0] != L'"') && path.size() < 258)
            changed = L"\"" + path + L"\"";
    } else if (!path.empty() && path[0] == L'"') {
        std::wstring bare;
        for (wchar_t c : path)
            if (c != L'"')
                bare.push_back(c);
        // Without its quotes, a path with a space would start a different program.
        if (bare.find(L' ') == std::wstring::npos)
            changed = bare;
    }
    // The narrow path is in the machine's ANSI code page, as RegSetValueExA reads it. A character the
    // code page lacks would be written back as '?', naming another program: the path is left alone.
    char narrow[260] = {};
    BOOL lossy = FALSE;
    int written = changed.empty()
                      ? 0
                      : WideCharToMultiByte(CP_ACP, 0, changed.c_str(), static_cast<int>(changed.size()),
                                            narrow, sizeof(narrow) - 1, nullptr, &lossy);
    // Only a changed path is written back, always with its terminator.
    if (written > 0 && !lossy)
        RegSetValueExA(key, "ImagePath", 0, type, reinterpret_cast<const BYTE*>(narrow),
                       static_cast<DWORD>(written + 1));
    RegCloseKey(key);
}

bool Registry::IsSubKeyExist(HKEY root, const std::wstring& path, const std::string& name) {
    std::vector<std::wstring> names;
    if (!GetNames(root, path, names, KEY_ALL_ACCESS))
        return false;
    for (const auto& n : names)
        if (!n.empty() && EqualsAsciiNoCase(WideToAnsi(n), name))
            return true;
    return false;
}

bool Registry::IsRegKeyExist(HKEY root, const std::wstring& path, const std::string& name) {
    std::vector<std::wstring> names;
    if (!GetKeys(root, path, names, KEY_ALL_ACCESS))
        return false;
    for (const auto& n : names)
        if (!n.empty() && EqualsAsciiNoCase(WideToAnsi(n), name))
            return true;
    return false;
}

} // namespace DE
