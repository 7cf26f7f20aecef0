#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"

#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

namespace registry_test {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

const wchar_t kSid[] = L"S-1-5-21-1-2-3-1001";

struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h)
            RegCloseKey(h);
    }
};

LONG SetString(HKEY key, const wchar_t* name, const std::wstring& text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

LONG SetDword(HKEY key, const wchar_t* name, DWORD v) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
}

std::wstring GetString(HKEY key, const wchar_t* name) {
    WCHAR buf[256] = {};
    DWORD size = sizeof(buf), type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size) != ERROR_SUCCESS)
        return L"<missing>";
    return buf;
}

std::vector<std::wstring> SubKeys(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD chars = 256;
        if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, chars);
    }
    return names;
}

std::vector<std::wstring> ValueNames(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD chars = 256;
        if (RegEnumValueW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, chars);
    }
    return names;
}

class RegistryApi : public ::testing::Test {
  protected:
    RegistryApi()
        : machine_(MachineBuilder()
                       .User(L"Alice", kSid)
                       .RegString(L"HKLM\\SOFTWARE\\Classes\\.txt", L"", L"txtfile")
                       .RegString(L"HKLM\\SOFTWARE\\Classes\\.log", L"", L"machinelog")
                       .RegString(L"HKCU\\Software\\Classes\\.log", L"", L"userlog")
                       .RegDword(L"HKLM\\SOFTWARE\\Vendor", L"Seeded", 7)) {}
    ScopedMachine machine_;
};

TEST_F(RegistryApi, SeededValuesAndTheUserHive) {
    Key k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\VENDOR", 0, KEY_READ, &k.h), ERROR_SUCCESS);
    DWORD v = 0, size = sizeof(v), type = 0;
    ASSERT_EQ(RegQueryValueExW(k.h, L"seeded", nullptr, &type, reinterpret_cast<LPBYTE>(&v), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(v, 7u);

    // HKEY_CURRENT_USER is the process user's key under HKEY_USERS.
    Key cu, viaUsers;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Mine", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &cu.h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetString(cu.h, L"Name", L"x"), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, (std::wstring(kSid) + L"\\Software\\Mine").c_str(), 0, KEY_READ,
                            &viaUsers.h),
              ERROR_SUCCESS);
    EXPECT_EQ(GetString(viaUsers.h, L"Name"), L"x");
}

TEST_F(RegistryApi, ClassesRootPrefersTheUsersClasses) {
    Key txt, log;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L".txt", 0, KEY_READ, &txt.h), ERROR_SUCCESS);
    EXPECT_EQ(GetString(txt.h, L""), L"txtfile");
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L".log", 0, KEY_READ, &log.h), ERROR_SUCCESS);
    EXPECT_EQ(GetString(log.h, L""), L"userlog");
    // Enumeration shows both sides once; new keys land in the machine's classes.
    Key made, fromMachine;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CLASSES_ROOT, L".new", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &made.h, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.new", 0, KEY_READ, &fromMachine.h),
              ERROR_SUCCESS);
    Key user;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\.log\\shell", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &user.h, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT), (std::vector<std::wstring>{L".log", L".new", L".txt"}));
    EXPECT_EQ(SubKeys(log.h), std::vector<std::wstring>{L"shell"});
    DWORD count = 0;
    ASSERT_EQ(RegQueryInfoKeyW(HKEY_CLASSES_ROOT, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(count, 3u);
}

TEST_F(RegistryApi, HandleAccessIsEnforced) {
    Key w, r;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Acc", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &w.h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetDword(w.h, L"A", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Acc", 0, KEY_READ, &r.h), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(r.h, L"A", 2), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(r.h, L"A"), ERROR_ACCESS_DENIED);
    HKEY child = nullptr;
    EXPECT_EQ(RegCreateKeyExW(r.h, L"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_ACCESS_DENIED);

    Key q;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Acc", 0, KEY_SET_VALUE, &q.h), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(q.h, L"A", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x12345)), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryApi, QuerySizesAndTypes) {
    Key k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Q", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k.h,
                              nullptr),
              ERROR_SUCCESS);
    std::wstring text = L"ab\xD83D\xDE00";
    ASSERT_EQ(SetString(k.h, L"S", text), ERROR_SUCCESS);
    DWORD size = 0, type = 0;
    ASSERT_EQ(RegQueryValueExW(k.h, L"S", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 5 * sizeof(WCHAR)); // four code units and the terminator
    WCHAR small[2];
    DWORD smallSize = sizeof(small);
    EXPECT_EQ(RegQueryValueExW(k.h, L"S", nullptr, &type, reinterpret_cast<LPBYTE>(small), &smallSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(smallSize, size);
    EXPECT_EQ(GetString(k.h, L"s"), text);
    EXPECT_EQ(RegQueryValueExW(k.h, L"Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);

    // Narrow strings are stored as UTF-16 like the wide ones.
    const char narrow[] = "C:\\a b";
    ASSERT_EQ(
        RegSetValueExA(k.h, "N", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(narrow), sizeof(narrow)),
        ERROR_SUCCESS);
    EXPECT_EQ(GetString(k.h, L"N"), L"C:\\a b");
}

TEST_F(RegistryApi, EnumerationOrderCountsAndLengths) {
    Key k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\E", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k.h,
                              nullptr),
              ERROR_SUCCESS);
    for (const wchar_t* sub : {L"beta", L"Alpha", L"gamma-long-name"}) {
        Key c;
        ASSERT_EQ(RegCreateKeyExW(k.h, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &c.h, nullptr),
                  ERROR_SUCCESS);
    }
    ASSERT_EQ(SetDword(k.h, L"zeta", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetString(k.h, L"", L"default value"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(k.h, L"alpha", 2), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(k.h, L"ZETA", 3), ERROR_SUCCESS); // overwrite keeps its place and its name

    EXPECT_EQ(SubKeys(k.h), (std::vector<std::wstring>{L"Alpha", L"beta", L"gamma-long-name"}));
    EXPECT_EQ(ValueNames(k.h), (std::vector<std::wstring>{L"zeta", L"", L"alpha"}));

    DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    FILETIME written{};
    ASSERT_EQ(RegQueryInfoKeyW(k.h, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName,
                               &maxData, nullptr, &written),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 3u);
    EXPECT_EQ(maxSub, 15u);
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(maxName, 5u);
    EXPECT_EQ(maxData, 14 * sizeof(WCHAR));
    EXPECT_NE(written.dwHighDateTime, 0u);

    WCHAR tiny[3];
    DWORD chars = 3;
    EXPECT_EQ(RegEnumKeyExW(k.h, 2, tiny, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    chars = 3;
    EXPECT_EQ(RegEnumKeyExW(k.h, 3, tiny, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryApi, DeletingKeys) {
    Key k, child;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\D\\Child", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &child.h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\D", 0, KEY_ALL_ACCESS, &k.h), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\D"), ERROR_ACCESS_DENIED); // has a sub-key
    EXPECT_EQ(RegDeleteKeyW(k.h, L"child"), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(child.h, L"X", 1), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteKeyW(k.h, L"child"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\D"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\D", 0, KEY_READ, &child.h), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryApi, The32BitViewOfSoftware) {
    Key k32;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\App", 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &k32.h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetDword(k32.h, L"Bits", 32), ERROR_SUCCESS);
    Key node, view64;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\App", 0, KEY_READ, &node.h),
              ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\App", 0, KEY_READ | KEY_WOW64_64KEY, &view64.h),
              ERROR_FILE_NOT_FOUND);
    // An explicit WOW6432Node path is not redirected twice.
    Key both;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\App", 0, KEY_READ | KEY_WOW64_32KEY,
                            &both.h),
              ERROR_SUCCESS);
}

TEST_F(RegistryApi, HiveFilesAndRemoteRegistriesAreRefused) {
    EXPECT_EQ(RegSaveKeyW(HKEY_CURRENT_USER, L"C:\\hive", nullptr), ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(RegRestoreKeyW(HKEY_CURRENT_USER, L"C:\\hive", 0), ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, L"Other", L"C:\\hive"), ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, L"Other"), ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_EQ(RegReplaceKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE", L"a", L"b"), ERROR_PRIVILEGE_NOT_HELD);
    HKEY remote = nullptr;
    EXPECT_EQ(RegConnectRegistryW(L"\\\\OTHER-PC", HKEY_LOCAL_MACHINE, &remote), ERROR_BAD_NETPATH);
    EXPECT_EQ(RegConnectRegistryW(nullptr, HKEY_LOCAL_MACHINE, &remote), ERROR_SUCCESS);
    EXPECT_EQ(remote, HKEY_LOCAL_MACHINE);
}

// The other process of the machine: writes one value and ends.
TEST(RegistryOtherProcess, WritesAValue) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP() << "runs as the second process of another test";
    Key k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &k.h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetString(k.h, L"From", L"child"), ERROR_SUCCESS);
}

TEST_F(RegistryApi, WritesOfAnotherProcessAreSeen) {
    Key k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &k.h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(
        platform::testing::RunSelf("RegistryOtherProcess.WritesAValue", {}),
        0);
    EXPECT_EQ(GetString(k.h, L"From"), L"child");
}

} // namespace

TEST(RegistryAnsi, NamesAndStringsPassThroughTheAnsiCodePage) {
    const std::wstring uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    ScopedMachine m(MachineBuilder()
                        .CodePage(936)
                        .RegString(L"HKLM\\" + uninstall + L"\\\u5fae\u4fe1", L"DisplayName", L"\u5fae\u4fe1")
                        .RegString(L"HKLM\\" + uninstall + L"\\Plain", L"DisplayName", L"Plain")
                        .RegDword(L"HKLM\\" + uninstall + L"\\Plain", L"Size", 7));
    Key key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\",
                            0, KEY_READ | KEY_WOW64_64KEY, &key.h),
              ERROR_SUCCESS);
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[260];
        DWORD chars = sizeof(name);
        if (RegEnumKeyExA(key.h, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        EXPECT_EQ(std::strlen(name), chars);
        names.emplace_back(name, chars);
    }
    const std::string chinese936 = "\xce\xa2\xd0\xc5"; // the two characters in code page 936
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "Plain");
    EXPECT_EQ(names[1], chinese936);
    // A name buffer one byte short of the name and its terminator.
    char shortName[5];
    DWORD shortChars = 5;
    EXPECT_EQ(RegEnumKeyExA(key.h, 0, shortName, &shortChars, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);

    Key sub;
    ASSERT_EQ(RegOpenKeyExA(key.h, chinese936.c_str(), 0, KEY_READ, &sub.h), ERROR_SUCCESS);
    char data[260] = {};
    DWORD size = sizeof(data), type = 0;
    ASSERT_EQ(RegQueryValueExA(sub.h, "DisplayName", nullptr, &type, reinterpret_cast<LPBYTE>(data), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, 5u); // four bytes and the terminator
    EXPECT_EQ(std::string(data), chinese936);

    Key plain;
    ASSERT_EQ(RegOpenKeyExA(key.h, "plain", 0, KEY_READ, &plain.h), ERROR_SUCCESS);
    DWORD needed = 0;
    EXPECT_EQ(RegQueryValueExA(plain.h, "DisplayName", nullptr, nullptr, nullptr, &needed), ERROR_SUCCESS);
    EXPECT_EQ(needed, 6u);
    char small[3];
    DWORD smallSize = sizeof(small);
    EXPECT_EQ(RegQueryValueExA(plain.h, "DisplayName", nullptr, nullptr, reinterpret_cast<LPBYTE>(small),
                               &smallSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(smallSize, 6u);
    DWORD number = 0, numberSize = sizeof(number);
    EXPECT_EQ(
        RegQueryValueExA(plain.h, "Size", nullptr, &type, reinterpret_cast<LPBYTE>(&number), &numberSize),
        ERROR_SUCCESS);
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(RegQueryValueExA(plain.h, "Missing", nullptr, nullptr, nullptr, &needed), ERROR_FILE_NOT_FOUND);
    Key none;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\NoSuchVendor", 0, KEY_READ, &none.h),
              ERROR_FILE_NOT_FOUND);
}

} // namespace registry_test
