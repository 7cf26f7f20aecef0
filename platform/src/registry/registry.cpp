// The registry's Win32 functions (RegOpenKeyExW, RegSetValueExW, ...); they keep no state of their own.
//
// Every change is one SQLite transaction of the machine's store, so other processes of the machine
// see a write whole or not at all.
#include <cstring>
#include <mutex>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "registry/views.h"
#include "winerror.h"
#include "winreg.h"
#include "platform/locking.h"

namespace platform::registry::detail {
namespace {

struct ValueRow {
    std::wstring name;
    DWORD type = REG_NONE;
    std::string data;
};

// Copies a value out as the W functions give it.
LONG GiveData(const ValueRow& row, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpType)
        *lpType = row.type;
    DWORD size = ApiSize(row.type, row.data);
    if (lpData) {
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        ToApi(row.type, row.data, lpData);
    }
    if (lpcbData)
        *lpcbData = size;
    return ERROR_SUCCESS;
}

#define REG_FAIL_POINT(name)                                                                                 \
    do {                                                                                                     \
        if (auto failure_ = ::platform::ConsumeFailure(name))                                                \
            return static_cast<LSTATUS>(*failure_);                                                          \
    } while (0)

#define REG_LOCK()                                                                                           \
    State& st = Reg();                                                                                       \
    locking::MutexLock lock_(st.mutex);                                                                      \
    Store* store = CurrentStore(st);                                                                         \
    if (!store)                                                                                              \
        return ERROR_REGISTRY_CORRUPT;

LSTATUS OpenOrCreate(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, bool create, PHKEY phkResult,
                     LPDWORD disposition) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::vector<std::wstring> parts;
    if (!SplitPath(lpSubKey, parts))
        return ERROR_BAD_PATHNAME;
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    REGSAM access = MapAccess(samDesired);
    int64_t id = 0;
    bool created = false;
    if (!create) {
        LONG rc = Locate(*store, base, parts, access, false, id, nullptr);
        if (rc != ERROR_SUCCESS)
            return rc;
    } else {
        Transaction tx(*store);
        if (!tx.Started())
            return ERROR_CANTWRITE;
        LONG rc = Locate(*store, base, parts, access, false, id, nullptr);
        if (rc == ERROR_FILE_NOT_FOUND) {
            if (!(base.access & KEY_CREATE_SUB_KEY))
                return ERROR_ACCESS_DENIED;
            rc = Locate(*store, base, parts, access, true, id, &created);
        }
        if (rc != ERROR_SUCCESS)
            return rc;
        if (!tx.Commit())
            return ERROR_CANTWRITE;
    }
    *phkResult = NewHandle(st, id, access, base.classes,
                           base.classes ? Joined(base.classesPath, parts) : std::vector<std::wstring>());
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS SetValue(HKEY hKey, const std::wstring& name, DWORD dwType, const std::string& stored) {
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    if (!(base.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    Transaction tx(*store);
    if (!tx.Started())
        return ERROR_CANTWRITE;
    LONG rc = store->PutValue(base.id, name, dwType, stored);
    if (rc != ERROR_SUCCESS)
        return rc;
    return tx.Commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LSTATUS DeleteKey(HKEY hKey, LPCWSTR lpSubKey, REGSAM view) {
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::wstring> parts;
    if (!SplitPath(lpSubKey, parts))
        return ERROR_BAD_PATHNAME;
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    Transaction tx(*store);
    if (!tx.Started())
        return ERROR_CANTWRITE;
    int64_t id = 0;
    LONG rc = Locate(*store, base, parts, view & KEY_WOW64_RES, false, id, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    int64_t parent = 0;
    {
        Store::Stmt s(*store, "SELECT parent FROM keys WHERE id = ?1");
        s.Bind(1, id);
        if (s.Step() == SQLITE_ROW)
            parent = s.Int(0);
    }
    // Hives and the users' own hives cannot be deleted; neither can a key with sub-keys.
    if (parent == 0 || parent == kUsersHive)
        return ERROR_ACCESS_DENIED;
    {
        Store::Stmt s(*store, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
        s.Bind(1, id);
        if (s.Step() == SQLITE_ROW)
            return ERROR_ACCESS_DENIED;
    }
    {
        Store::Stmt s(*store, "DELETE FROM vals WHERE key = ?1");
        s.Bind(1, id);
        if (s.Step() != SQLITE_DONE)
            return ERROR_CANTWRITE;
    }
    {
        Store::Stmt s(*store, "DELETE FROM keys WHERE id = ?1");
        s.Bind(1, id);
        if (s.Step() != SQLITE_DONE)
            return ERROR_CANTWRITE;
    }
    store->Touch(parent);
    return tx.Commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// Hive files need the backup and restore privileges, which a process of the logged-on user lacks.
LSTATUS NeedsPrivilege(HKEY hKey) {
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    return ERROR_PRIVILEGE_NOT_HELD;
}

} // namespace
} // namespace platform::registry::detail

using platform::AnsiToWide;
using platform::EqualsNoCase;
using platform::FromUtf16LE;
using platform::Machine;
using platform::ToUtf16LE;
using platform::Utf8ToWide;
using platform::WideToAnsi;
using platform::registry::detail::Base;
using platform::registry::detail::DeleteKey;
using platform::registry::detail::IsPredefined;
using platform::registry::detail::IsStringType;
using platform::registry::detail::Key8;
using platform::registry::detail::NeedsPrivilege;
using platform::registry::detail::OpenOrCreate;
using platform::registry::detail::Reg;
using platform::registry::detail::SetValue;
using platform::registry::detail::State;
using platform::registry::detail::Store;
using platform::registry::detail::SubKey;
using platform::registry::detail::ToStored;
using platform::registry::detail::Transaction;
using platform::registry::detail::ValueRow;

extern "C" LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    REG_FAIL_POINT("RegOpenKeyExW");
    return OpenOrCreate(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

// The ANSI forms: names and string data pass through the machine's ANSI code page, so a text that
// code page cannot hold reaches the caller as the code page's default character, as on Windows.
extern "C" LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    REG_FAIL_POINT("RegOpenKeyExA");
    std::wstring sub = lpSubKey ? AnsiToWide(lpSubKey) : std::wstring();
    return OpenOrCreate(hKey, lpSubKey ? sub.c_str() : nullptr, samDesired, false, phkResult, nullptr);
}

extern "C" LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                                   const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
    REG_FAIL_POINT("RegCreateKeyExW");
    return OpenOrCreate(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

extern "C" LSTATUS RegCloseKey(HKEY hKey) {
    REG_FAIL_POINT("RegCloseKey");
    if (IsPredefined(hKey))
        return ERROR_SUCCESS;
    State& st = Reg();
    locking::MutexLock lock(st.mutex);
    return st.handles.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

extern "C" LSTATUS RegFlushKey(HKEY hKey) {
    REG_FAIL_POINT("RegFlushKey");
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    store->Exec("PRAGMA wal_checkpoint(PASSIVE)");
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                    LPDWORD lpcbData) {
    REG_FAIL_POINT("RegQueryValueExW");
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    if (!(base.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    ValueRow row;
    {
        Store::Stmt s(*store, "SELECT type, data FROM vals WHERE key = ?1 AND uname = ?2");
        s.Bind(1, base.id).Bind(2, Key8(lpValueName ? lpValueName : L""));
        if (s.Step() != SQLITE_ROW)
            return ERROR_FILE_NOT_FOUND;
        row.type = static_cast<DWORD>(s.Int(0));
        row.data = s.Blob(1);
    }
    return GiveData(row, lpType, lpData, lpcbData);
}

// String data comes out in the ANSI code page with its terminator; the byte count is that of the
// converted text (ERROR_MORE_DATA, with the count needed, when the caller's buffer is short).
extern "C" LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                    LPDWORD lpcbData) {
    REG_FAIL_POINT("RegQueryValueExA");
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    if (!(base.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    DWORD type = REG_NONE;
    std::string data;
    {
        Store::Stmt s(*store, "SELECT type, data FROM vals WHERE key = ?1 AND uname = ?2");
        s.Bind(1, base.id).Bind(2, Key8(lpValueName ? AnsiToWide(lpValueName) : std::wstring()));
        if (s.Step() != SQLITE_ROW)
            return ERROR_FILE_NOT_FOUND;
        type = static_cast<DWORD>(s.Int(0));
        data = s.Blob(1);
    }
    if (IsStringType(type))
        data = WideToAnsi(FromUtf16LE(data));
    if (lpType)
        *lpType = type;
    auto size = static_cast<DWORD>(data.size());
    if (lpData) {
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        if (size)
            std::memcpy(lpData, data.data(), size);
    }
    if (lpcbData)
        *lpcbData = size;
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                                  DWORD cbData) {
    REG_FAIL_POINT("RegSetValueExW");
    if (!lpData && cbData)
        return ERROR_NOACCESS;
    return SetValue(hKey, lpValueName ? lpValueName : L"", dwType, ToStored(dwType, lpData, cbData));
}

extern "C" LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                                  DWORD cbData) {
    REG_FAIL_POINT("RegSetValueExA");
    if (!lpData && cbData)
        return ERROR_NOACCESS;
    std::wstring name = lpValueName ? AnsiToWide(lpValueName) : std::wstring();
    std::string stored;
    if (IsStringType(dwType) && lpData)
        stored = ToUtf16LE(AnsiToWide(std::string_view(reinterpret_cast<const char*>(lpData), cbData)));
    else if (lpData)
        stored.assign(reinterpret_cast<const char*>(lpData), cbData);
    return SetValue(hKey, name, dwType, stored);
}

extern "C" LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    REG_FAIL_POINT("RegDeleteValueW");
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    if (!(base.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    Transaction tx(*store);
    if (!tx.Started())
        return ERROR_CANTWRITE;
    {
        Store::Stmt s(*store, "DELETE FROM vals WHERE key = ?1 AND uname = ?2");
        s.Bind(1, base.id).Bind(2, Key8(lpValueName ? lpValueName : L""));
        if (s.Step() != SQLITE_DONE)
            return ERROR_CANTWRITE;
    }
    if (store->Changes() == 0)
        return ERROR_FILE_NOT_FOUND;
    store->Touch(base.id);
    return tx.Commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

extern "C" LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    REG_FAIL_POINT("RegDeleteKeyW");
    return DeleteKey(hKey, lpSubKey, 0);
}

extern "C" LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD) {
    REG_FAIL_POINT("RegDeleteKeyExW");
    return DeleteKey(hKey, lpSubKey, samDesired);
}

extern "C" LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD,
                                 LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    REG_FAIL_POINT("RegEnumKeyExW");
    if (!lpName || !lpcchName)
        return ERROR_INVALID_PARAMETER;
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    if (!(base.access & KEY_ENUMERATE_SUB_KEYS))
        return ERROR_ACCESS_DENIED;
    SubKey key;
    if (base.classes) {
        auto merged = MergedClassChildren(*store, base);
        if (dwIndex >= merged.size())
            return ERROR_NO_MORE_ITEMS;
        key = merged[dwIndex];
    } else {
        Store::Stmt s(*store,
                      "SELECT name, written FROM keys WHERE parent = ?1 ORDER BY uname LIMIT 1 OFFSET ?2");
        s.Bind(1, base.id).Bind(2, static_cast<int64_t>(dwIndex));
        if (s.Step() != SQLITE_ROW)
            return ERROR_NO_MORE_ITEMS;
        key = {Utf8ToWide(s.Text(0)), s.Int(1)};
    }
    const std::wstring& name = key.name;
    if (name.size() + 1 > *lpcchName)
        return ERROR_MORE_DATA;
    std::memcpy(lpName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    *lpcchName = static_cast<DWORD>(name.size());
    if (lpClass && lpcchClass && *lpcchClass > 0)
        lpClass[0] = 0;
    if (lpcchClass)
        *lpcchClass = 0;
    if (lpftLastWriteTime) {
        auto t = static_cast<uint64_t>(key.written);
        lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(t);
        lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(t >> 32);
    }
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD,
                                 LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    REG_FAIL_POINT("RegEnumKeyExA");
    if (!lpName || !lpcchName)
        return ERROR_INVALID_PARAMETER;
    // Key names are at most 255 characters.
    WCHAR wide[260] = {};
    DWORD chars = 260;
    LSTATUS rc = RegEnumKeyExW(hKey, dwIndex, wide, &chars, nullptr, nullptr, nullptr, lpftLastWriteTime);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::string name = WideToAnsi(std::wstring_view(wide, chars));
    if (name.size() + 1 > *lpcchName)
        return ERROR_MORE_DATA;
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    *lpcchName = static_cast<DWORD>(name.size());
    if (lpClass && lpcchClass && *lpcchClass > 0)
        lpClass[0] = 0;
    if (lpcchClass)
        *lpcchClass = 0;
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                                 LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    REG_FAIL_POINT("RegEnumValueW");
    if (!lpValueName || !lpcchValueName || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    if (!(base.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    ValueRow row;
    {
        Store::Stmt s(*store,
                      "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2");
        s.Bind(1, base.id).Bind(2, static_cast<int64_t>(dwIndex));
        if (s.Step() != SQLITE_ROW)
            return ERROR_NO_MORE_ITEMS;
        row.name = Utf8ToWide(s.Text(0));
        row.type = static_cast<DWORD>(s.Int(1));
        row.data = s.Blob(2);
    }
    if (row.name.size() + 1 > *lpcchValueName)
        return ERROR_MORE_DATA;
    std::memcpy(lpValueName, row.name.c_str(), (row.name.size() + 1) * sizeof(WCHAR));
    *lpcchValueName = static_cast<DWORD>(row.name.size());
    return GiveData(row, lpType, lpData, lpcbData);
}

extern "C" LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD,
                                    LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                    LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                    LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    REG_FAIL_POINT("RegQueryInfoKeyW");
    REG_LOCK();
    Base base = ResolveBase(st, *store, hKey);
    if (base.error != ERROR_SUCCESS)
        return base.error;
    if (!(base.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    if (lpClass && lpcchClass && *lpcchClass > 0)
        lpClass[0] = 0;
    if (lpcchClass)
        *lpcchClass = 0;
    if (lpcbMaxClassLen)
        *lpcbMaxClassLen = 0;
    if (lpcbSecurityDescriptor)
        *lpcbSecurityDescriptor = 0;
    {
        Store::Stmt s(*store, "SELECT COUNT(*), COALESCE(MAX(nlen), 0) FROM keys WHERE parent = ?1");
        s.Bind(1, base.id);
        s.Step();
        DWORD count = static_cast<DWORD>(s.Int(0));
        DWORD longest = static_cast<DWORD>(s.Int(1));
        if (base.classes) {
            auto merged = MergedClassChildren(*store, base);
            count = static_cast<DWORD>(merged.size());
            longest = 0;
            for (const auto& k : merged)
                longest = std::max(longest, static_cast<DWORD>(k.name.size()));
        }
        if (lpcSubKeys)
            *lpcSubKeys = count;
        if (lpcbMaxSubKeyLen)
            *lpcbMaxSubKeyLen = longest;
    }
    {
        Store::Stmt s(*store,
                      "SELECT COUNT(*), COALESCE(MAX(nlen), 0), COALESCE(MAX(CASE WHEN type IN (1, 2, 6, 7)"
                      " THEN (length(data) + 1) / 2 * ?2 ELSE length(data) END), 0)"
                      " FROM vals WHERE key = ?1");
        s.Bind(1, base.id).Bind(2, static_cast<int64_t>(sizeof(WCHAR)));
        s.Step();
        if (lpcValues)
            *lpcValues = static_cast<DWORD>(s.Int(0));
        if (lpcbMaxValueNameLen)
            *lpcbMaxValueNameLen = static_cast<DWORD>(s.Int(1));
        if (lpcbMaxValueLen)
            *lpcbMaxValueLen = static_cast<DWORD>(s.Int(2));
    }
    if (lpftLastWriteTime) {
        Store::Stmt s(*store, "SELECT written FROM keys WHERE id = ?1");
        s.Bind(1, base.id);
        s.Step();
        auto t = static_cast<uint64_t>(s.Int(0));
        lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(t);
        lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(t >> 32);
    }
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegConnectRegistryW(LPCWSTR lpMachineName, HKEY hKey, PHKEY phkResult) {
    REG_FAIL_POINT("RegConnectRegistryW");
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    std::wstring name = lpMachineName ? lpMachineName : L"";
    while (!name.empty() && name.front() == L'\\')
        name.erase(name.begin());
    // The simulated network has no remote registry service; only this computer answers.
    if (!name.empty() && !EqualsNoCase(name, Machine::Current().ComputerName()) && name != L"." &&
        !EqualsNoCase(name, L"localhost"))
        return ERROR_BAD_NETPATH;
    if (hKey != HKEY_LOCAL_MACHINE && hKey != HKEY_USERS && hKey != HKEY_CURRENT_USER &&
        hKey != HKEY_CLASSES_ROOT && hKey != HKEY_CURRENT_CONFIG)
        return ERROR_INVALID_HANDLE;
    *phkResult = hKey;
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegLoadKeyW(HKEY hKey, LPCWSTR, LPCWSTR) {
    REG_FAIL_POINT("RegLoadKeyW");
    if (hKey != HKEY_LOCAL_MACHINE && hKey != HKEY_USERS)
        return ERROR_INVALID_PARAMETER;
    return ERROR_PRIVILEGE_NOT_HELD;
}

extern "C" LSTATUS RegUnLoadKeyW(HKEY hKey, LPCWSTR) {
    REG_FAIL_POINT("RegUnLoadKeyW");
    if (hKey != HKEY_LOCAL_MACHINE && hKey != HKEY_USERS)
        return ERROR_INVALID_PARAMETER;
    return ERROR_PRIVILEGE_NOT_HELD;
}

extern "C" LSTATUS RegReplaceKeyW(HKEY hKey, LPCWSTR, LPCWSTR, LPCWSTR) {
    REG_FAIL_POINT("RegReplaceKeyW");
    return NeedsPrivilege(hKey);
}

extern "C" LSTATUS RegRestoreKeyW(HKEY hKey, LPCWSTR, DWORD) {
    REG_FAIL_POINT("RegRestoreKeyW");
    return NeedsPrivilege(hKey);
}

extern "C" LSTATUS RegSaveKeyW(HKEY hKey, LPCWSTR, const LPSECURITY_ATTRIBUTES) {
    REG_FAIL_POINT("RegSaveKeyW");
    return NeedsPrivilege(hKey);
}

#undef REG_FAIL_POINT
#undef REG_LOCK
