#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DERegistry.h"
#include "machine_builder.h"
#include "platform/testing.h"

using DE::Registry;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

class RegistryTest : public ::testing::Test {
  protected:
    RegistryTest() : machine_(MachineBuilder()) {}
    void TearDown() override { platform::testing::ClearFailures(); }

    static bool KeyThere(HKEY root, const std::wstring& path) {
        HKEY k = nullptr;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return false;
        RegCloseKey(k);
        return true;
    }

    ScopedMachine machine_;
};

TEST_F(RegistryTest, AbsoluteAndRelativePaths) {
    Registry reg;
    ASSERT_TRUE(reg.CreateKey(L"Software\\A\\B"));
    ASSERT_TRUE(reg.OpenKey(L"Software\\Other", true));
    // A leading backslash starts from the root even while another key is open.
    ASSERT_TRUE(reg.OpenKey(L"\\Software\\A", false));
    EXPECT_EQ(reg.GetCurrentPathW(), L"Software\\A");
    ASSERT_TRUE(reg.OpenKey(L"B", false));
    EXPECT_EQ(reg.GetCurrentPathW(), L"Software\\A\\B");
    ASSERT_TRUE(reg.WriteInteger(L"Depth", 2));
    EXPECT_TRUE(reg.KeyExists(L"\\Software\\A\\B"));

    // An empty path reopens the base key; it creates nothing.
    ASSERT_TRUE(reg.OpenKey(L"", true));
    int depth = 0;
    EXPECT_TRUE(reg.ReadInteger(L"Depth", depth));
    EXPECT_EQ(depth, 2);

    EXPECT_FALSE(reg.OpenKey(L"Missing", false));
    EXPECT_EQ(reg.GetLastResult(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(reg.GetCurrentPathW(), L"Software\\A\\B\\"); // unchanged by the failure
    EXPECT_FALSE(reg.KeyExists(L"Missing"));
    EXPECT_FALSE(KeyThere(HKEY_CURRENT_USER, L"Software\\A\\B\\Missing"));

    reg.CloseKey();
    EXPECT_EQ(reg.GetCurrentKey(), nullptr);
    EXPECT_TRUE(reg.GetCurrentPathW().empty());
    EXPECT_FALSE(reg.WriteInteger(L"X", 1)); // no key open
}

TEST_F(RegistryTest, ReadOnlyMaskFallbackSticks) {
    ASSERT_TRUE(Registry::SetValue(HKEY_CURRENT_USER, L"Software\\RO", L"V", 5, KEY_ALL_ACCESS));
    struct Case {
        int refusals;
        DWORD mask;
    } cases[] = {
        {0, KEY_READ}, {1, READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS}, {2, KEY_QUERY_VALUE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusals);
        Registry reg(KEY_ALL_ACCESS | KEY_WOW64_64KEY);
        for (int i = 0; i < c.refusals; ++i)
            platform::testing::FailNext("RegOpenKeyExW", ERROR_ACCESS_DENIED);
        ASSERT_TRUE(reg.OpenKeyReadOnly(L"Software\\RO"));
        EXPECT_EQ(reg.GetAccess(), c.mask | KEY_WOW64_64KEY);
        int v = 0;
        EXPECT_TRUE(reg.ReadInteger(L"V", v));
        EXPECT_FALSE(reg.WriteInteger(L"V", 6));
        // Keys opened later on the same object are read-only too.
        ASSERT_TRUE(reg.OpenKey(L"\\Software\\RO", true));
        EXPECT_FALSE(reg.WriteInteger(L"V", 6));
    }
    Registry reg;
    for (int i = 0; i < 3; ++i)
        platform::testing::FailNext("RegOpenKeyExW", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(reg.OpenKeyReadOnly(L"Software\\RO"));
    EXPECT_EQ(reg.GetLastResult(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(reg.GetAccess(), static_cast<DWORD>(KEY_ALL_ACCESS));
}

TEST_F(RegistryTest, StaticReadsCreateNothingAndWritesCreateParents) {
    DWORD d = 99;
    EXPECT_FALSE(Registry::GetValue(HKEY_CURRENT_USER, L"Software\\Nope\\Deep", L"X", d, KEY_ALL_ACCESS));
    EXPECT_EQ(d, 99u);
    EXPECT_FALSE(KeyThere(HKEY_CURRENT_USER, L"Software\\Nope"));

    ASSERT_TRUE(Registry::SetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Q\\R\\S", L"D", DWORD(0xFFFFFFFF),
                                   KEY_ALL_ACCESS));
    ASSERT_TRUE(
        Registry::SetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Q\\R\\S", L"L", 1LL << 40, KEY_ALL_ACCESS));
    // A read mask opens the existing key for reading only.
    EXPECT_FALSE(
        Registry::SetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Q\\R\\S", L"T", std::wstring(L"text"), KEY_READ));
    ASSERT_TRUE(Registry::SetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Q\\R\\S", L"T", std::wstring(L"text"),
                                   KEY_ALL_ACCESS));
    unsigned char blob[3] = {1, 2, 3};
    ASSERT_TRUE(Registry::SetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Q\\R\\S", L"B", blob, 3, KEY_ALL_ACCESS));

    EXPECT_TRUE(Registry::GetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Q\\R\\S", L"D", d, KEY_ALL_ACCESS));
    EXPECT_EQ(d, 0xFFFFFFFFu);
    int i = 0;
    EXPECT_TRUE(Registry::GetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Q\\R\\S", L"D", i, KEY_ALL_ACCESS));
    EXPECT_EQ(i, -1);
    long long ll = 0;
    EXPECT_TRUE(Registry::GetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Q\\R\\S", L"L", ll, KEY_ALL_ACCESS));
    EXPECT_EQ(ll, 1LL << 40);
    EXPECT_FALSE(Registry::GetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Q\\R\\S", L"L", d, KEY_ALL_ACCESS));
    std::wstring s;
    EXPECT_TRUE(Registry::GetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Q\\R\\S", L"T", s, KEY_ALL_ACCESS));
    EXPECT_EQ(s, L"text");
    unsigned char out[3] = {};
    int size = 0;
    EXPECT_TRUE(
        Registry::GetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Q\\R\\S", L"B", out, 3, size, KEY_ALL_ACCESS));
    EXPECT_EQ(size, 3);
    EXPECT_EQ(std::memcmp(out, blob, 3), 0);

    std::vector<std::wstring> names;
    EXPECT_TRUE(Registry::GetNames(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Q\\R\\S", names, KEY_ALL_ACCESS));
    EXPECT_EQ(names, (std::vector<std::wstring>{L"D", L"L", L"T", L"B"}));
    EXPECT_TRUE(Registry::GetKeys(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Q", names, KEY_ALL_ACCESS));
    EXPECT_EQ(names, std::vector<std::wstring>{L"R"});
}

TEST_F(RegistryTest, DelNameAndRegExistsCreateTheKey) {
    EXPECT_FALSE(Registry::DelName(HKEY_CURRENT_USER, L"Software\\DN", L"X", KEY_ALL_ACCESS));
    EXPECT_TRUE(KeyThere(HKEY_CURRENT_USER, L"Software\\DN"));

    EXPECT_EQ(Registry::RegExists(HKEY_CURRENT_USER, L"Software\\RE\\Sub", L"Any", KEY_READ),
              Registry::NotExists);
    EXPECT_TRUE(KeyThere(HKEY_CURRENT_USER, L"Software\\RE\\Sub"));
    ASSERT_TRUE(Registry::SetValue(HKEY_CURRENT_USER, L"Software\\RE\\Sub", L"Any", 1, KEY_ALL_ACCESS));
    EXPECT_EQ(Registry::RegExists(HKEY_CURRENT_USER, L"Software\\RE\\Sub", L"any", KEY_READ),
              Registry::Exists);
    EXPECT_TRUE(Registry::DelName(HKEY_CURRENT_USER, L"Software\\RE\\Sub", L"Any", KEY_ALL_ACCESS));
    platform::testing::FailNext("RegCreateKeyExW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(Registry::RegExists(HKEY_CURRENT_USER, L"Software\\RE\\Sub", L"Any", KEY_READ),
              Registry::Error);
}

TEST_F(RegistryTest, ValueNamesAgainstSubKeyNames) {
    ASSERT_TRUE(Registry::SetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\N", L"x", 1, KEY_ALL_ACCESS));
    Registry reg;
    ASSERT_TRUE(reg.CreateKey(L"\\Dummy"));
    ASSERT_TRUE(Registry::SetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\N\\Y", L"v", 1, KEY_ALL_ACCESS));
    struct Case {
        const char* name;
        bool value;
        bool subKey;
    } cases[] = {{"X", true, false}, {"x", true, false}, {"y", false, true}, {"Z", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reg.IsSubKeyExist(HKEY_LOCAL_MACHINE, L"SOFTWARE\\N", c.name), c.value);
        EXPECT_EQ(reg.IsRegKeyExist(HKEY_LOCAL_MACHINE, L"SOFTWARE\\N", c.name), c.subKey);
    }
    EXPECT_FALSE(reg.IsSubKeyExist(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Absent", "X"));
}

TEST_F(RegistryTest, ValueRoundTripsAndTypeChecks) {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(L"Software\\Values", true));
    const std::wstring texts[] = {L"", L"plain", L"\x4E2D\x6587", L"smile \xD83D\xDE00",
                                  L"C:\\Program Files\\x"};
    for (const auto& t : texts) {
        ASSERT_TRUE(reg.WriteString(L"S", t));
        std::wstring back = L"stale";
        // An empty string is stored as its terminator alone, which reads back as text.
        EXPECT_TRUE(reg.ReadString(L"S", back));
        EXPECT_EQ(back, t);
    }
    ASSERT_TRUE(reg.WriteString(L"Cut", std::wstring(L"ab\0cd", 5)));
    EXPECT_EQ(reg.GetDataSize(L"Cut"), static_cast<int>(3 * sizeof(WCHAR)));
    ASSERT_TRUE(reg.WriteExpandString(L"E", L"%TEMP%\\x"));
    std::wstring e;
    EXPECT_TRUE(reg.ReadString(L"E", e));
    EXPECT_EQ(e, L"%TEMP%\\x");
    EXPECT_EQ(reg.GetDataType(L"E"), Registry::ExpandString);

    for (double d : {0.0, -1.5, 3.141592653589793, 1e300, -0.0}) {
        ASSERT_TRUE(reg.WriteFloat(L"F", d));
        double back = 0;
        ASSERT_TRUE(reg.ReadFloat(L"F", back));
        EXPECT_EQ(std::memcmp(&back, &d, sizeof(d)), 0);
    }
    unsigned char four[4] = {1, 2, 3, 4};
    ASSERT_TRUE(reg.WriteBinaryData(L"Four", four, 4));
    double f = 0;
    EXPECT_FALSE(reg.ReadFloat(L"Four", f));

    ASSERT_TRUE(reg.WriteLongLong(L"Q", 0x1122334455667788LL));
    ASSERT_TRUE(reg.WriteInteger(L"D", -7));
    ASSERT_TRUE(reg.WriteBool(L"B", true));
    int i = 0;
    long long ll = 0;
    bool b = false;
    EXPECT_FALSE(reg.ReadInteger(L"Q", i));   // too big for four bytes
    EXPECT_FALSE(reg.ReadLongLong(L"D", ll)); // wrong type
    EXPECT_TRUE(reg.ReadLongLong(L"Q", ll));
    EXPECT_EQ(ll, 0x1122334455667788LL);
    EXPECT_TRUE(reg.ReadInteger(L"D", i));
    EXPECT_EQ(i, -7);
    EXPECT_TRUE(reg.ReadBool(L"B", b));
    EXPECT_TRUE(b);
    std::wstring s;
    EXPECT_FALSE(reg.ReadString(L"D", s));

    unsigned char small[2];
    int size = 0;
    EXPECT_FALSE(reg.ReadBinaryData(L"Four", small, 2, size));
    EXPECT_EQ(size, 4);
    EXPECT_FALSE(reg.ReadBinaryData(L"S", small, 2, size)); // strings are not binary data
    EXPECT_FALSE(reg.ReadBinaryData(L"Missing", small, 2, size));

    Registry::RegDataInfo info;
    EXPECT_TRUE(reg.GetDataInfo(L"Q", info));
    EXPECT_EQ(info.dataType, Registry::LongLong);
    EXPECT_EQ(info.dataSize, 8);
    EXPECT_FALSE(reg.GetDataInfo(L"Missing", info));
    EXPECT_EQ(reg.GetLastResult(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(reg.GetDataSize(L"Missing"), -1);
    EXPECT_EQ(reg.GetDataType(L"Missing"), Registry::Unknown);
    EXPECT_TRUE(reg.DeleteValue(L"Q"));
    EXPECT_FALSE(reg.ValueExists(L"Q"));
}

TEST_F(RegistryTest, RenameValueNeverLosesTheValue) {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(L"Software\\Rename", true));
    ASSERT_TRUE(reg.WriteString(L"Old", L"keep me"));
    ASSERT_TRUE(reg.WriteInteger(L"Taken", 1));

    EXPECT_FALSE(reg.RenameValue(L"Old", L"taken"));

    platform::testing::FailNext("RegSetValueExW", ERROR_CANTWRITE);
    EXPECT_FALSE(reg.RenameValue(L"Old", L"New"));
    std::wstring s;
    EXPECT_TRUE(reg.ReadString(L"Old", s));
    EXPECT_EQ(s, L"keep me");
    EXPECT_FALSE(reg.ValueExists(L"New"));

    platform::testing::FailNext("RegDeleteValueW", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(reg.RenameValue(L"Old", L"New"));
    EXPECT_TRUE(reg.ValueExists(L"Old"));
    EXPECT_FALSE(reg.ValueExists(L"New"));

    EXPECT_TRUE(reg.RenameValue(L"Old", L"New"));
    EXPECT_FALSE(reg.ValueExists(L"Old"));
    EXPECT_TRUE(reg.ReadString(L"New", s));
    EXPECT_EQ(s, L"keep me");
    EXPECT_EQ(reg.GetDataType(L"New"), Registry::String);

    platform::testing::ClearCaptured("debug");
    EXPECT_FALSE(reg.RenameValue(L"Absent", L"Other"));
    EXPECT_EQ(platform::testing::CapturedTexts("debug"),
              std::vector<std::wstring>{L"GetDataSize return len <= 0(DE::Registry::RenameValue)\n"});
}

TEST_F(RegistryTest, DeleteKeyRemovesWholeTrees) {
    const wchar_t* leaves[] = {L"Tree\\a", L"Tree\\Bb\\c",
                               L"Tree\\Bb\\DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD", L"Tree\\z\\y\\x\\w"};
    for (auto* leaf : leaves)
        ASSERT_TRUE(Registry::SetValue(HKEY_CURRENT_USER, std::wstring(L"Software\\") + leaf, L"v", 1,
                                       KEY_ALL_ACCESS));
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(L"Software", false));
    EXPECT_TRUE(reg.DeleteKey(L"Tree"));
    EXPECT_EQ(reg.GetLastResult(), ERROR_SUCCESS);
    EXPECT_FALSE(KeyThere(HKEY_CURRENT_USER, L"Software\\Tree"));
    EXPECT_EQ(reg.GetCurrentPathW(), L"Software"); // the open key is kept
    EXPECT_FALSE(reg.DeleteKey(L"Tree"));
    EXPECT_EQ(reg.GetLastResult(), ERROR_FILE_NOT_FOUND);

    for (auto* leaf : leaves)
        ASSERT_TRUE(Registry::SetValue(HKEY_CURRENT_USER, std::wstring(L"Software\\") + leaf, L"v", 1,
                                       KEY_ALL_ACCESS));
    EXPECT_TRUE(Registry::DelKey(HKEY_CURRENT_USER, L"\\Software\\Tree", KEY_ALL_ACCESS));
    EXPECT_FALSE(KeyThere(HKEY_CURRENT_USER, L"Software\\Tree"));

    for (auto* leaf : leaves)
        ASSERT_TRUE(Registry::SetValue(HKEY_CURRENT_USER, std::wstring(L"Software\\") + leaf, L"v", 1,
                                       KEY_ALL_ACCESS));
    EXPECT_TRUE(reg.RegDeleteAll(HKEY_CURRENT_USER, L"Software\\Tree"));
    EXPECT_FALSE(KeyThere(HKEY_CURRENT_USER, L"Software\\Tree"));
    EXPECT_TRUE(reg.RegDeleteAll(HKEY_CURRENT_USER, L"Software\\Tree")); // nothing left to delete
}

TEST_F(RegistryTest, The32BitView) {
    ASSERT_TRUE(Registry::SetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor\\App", L"Ver", std::wstring(L"32"),
                                   KEY_ALL_ACCESS | KEY_WOW64_32KEY));
    std::wstring v;
    EXPECT_TRUE(Registry::GetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Vendor\\App", L"Ver", v,
                                   KEY_ALL_ACCESS));
    EXPECT_EQ(v, L"32");
    EXPECT_FALSE(Registry::GetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor\\App", L"Ver", v, KEY_ALL_ACCESS));
    EXPECT_TRUE(Registry::GetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor\\App", L"Ver", v,
                                   KEY_READ | KEY_WOW64_32KEY));

    Registry reg(KEY_ALL_ACCESS | KEY_WOW64_32KEY);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(reg.DeleteKey(L"SOFTWARE\\Vendor"));
    EXPECT_FALSE(KeyThere(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Vendor"));
}

TEST_F(RegistryTest, KeyInfoAndNames) {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(L"Software\\Info", true));
    EXPECT_FALSE(reg.HasSubKeys());
    ASSERT_TRUE(reg.CreateKey(L"Sub1"));
    ASSERT_TRUE(reg.CreateKey(L"Longer"));
    EXPECT_EQ(reg.GetCurrentPathW(), L"Software\\Info"); // CreateKey leaves the current key alone
    ASSERT_TRUE(reg.WriteString(L"", L"default"));
    ASSERT_TRUE(reg.WriteInteger(L"Count", 2));
    Registry::RegKeyInfo info;
    ASSERT_TRUE(reg.GetKeyInfo(info));
    EXPECT_EQ(info.subKeyCount, 2u);
    EXPECT_EQ(info.maxSubKeyLength, 6u);
    EXPECT_EQ(info.valueCount, 2u);
    EXPECT_EQ(info.maxValueNameLength, 5u);
    EXPECT_EQ(info.maxValueDataSize, 8 * sizeof(WCHAR));
    EXPECT_TRUE(reg.HasSubKeys());
    std::vector<std::wstring> names;
    ASSERT_TRUE(reg.GetKeyNames(names));
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Longer", L"Sub1"}));
    ASSERT_TRUE(reg.GetValueNames(names));
    EXPECT_EQ(names, (std::vector<std::wstring>{L"", L"Count"}));

    platform::testing::FailNext("GetVersionExW", ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(reg.GetKeyInfo(info));
    reg.CloseKey();
    EXPECT_FALSE(reg.GetKeyInfo(info));
    EXPECT_FALSE(reg.GetKeyNames(names));
}

TEST(RegistryDoubleByte, NameLengthsAreDoubledOnDbcsSystems) {
    ScopedMachine m(MachineBuilder().CodePage(936));
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(L"Software\\Dbcs", true));
    ASSERT_TRUE(reg.CreateKey(L"\x4E2D\x6587"));
    ASSERT_TRUE(reg.WriteInteger(L"abc", 1));
    Registry::RegKeyInfo info;
    ASSERT_TRUE(reg.GetKeyInfo(info));
    EXPECT_EQ(info.maxSubKeyLength, 4u);
    EXPECT_EQ(info.maxValueNameLength, 6u);
    std::vector<std::wstring> names;
    ASSERT_TRUE(reg.GetKeyNames(names));
    EXPECT_EQ(names, std::vector<std::wstring>{L"\x4E2D\x6587"});
    EXPECT_TRUE(reg.IsRegKeyExist(HKEY_CURRENT_USER, L"Software\\Dbcs", "\xD6\xD0\xCE\xC4"));
}

TEST_F(RegistryTest, LazyWriteDecidesTheFlush) {
    Registry probe;
    ASSERT_TRUE(probe.OpenKey(L"Software\\Flush", true));
    for (bool lazy : {true, false}) {
        SCOPED_TRACE(lazy);
        Registry reg;
        reg.SetLazyWrite(lazy);
        ASSERT_TRUE(reg.OpenKey(L"Software\\Flush", false));
        platform::testing::FailNext("RegFlushKey", ERROR_CANTWRITE);
        reg.CloseKey();
        // The told failure is still pending unless the close flushed.
        bool pending = RegFlushKey(probe.GetCurrentKey()) != ERROR_SUCCESS;
        EXPECT_EQ(pending, lazy);
        platform::testing::ClearFailures();
    }
}

TEST_F(RegistryTest, RootSwitchingConnectingAndHives) {
    Registry reg;
    EXPECT_EQ(reg.GetRootKey(), HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.CreateKey(L"Software"));
    ASSERT_TRUE(reg.OpenKey(L"Software", false));
    reg.SetRootKey(HKEY_CURRENT_USER); // the same root keeps the key
    EXPECT_NE(reg.GetCurrentKey(), nullptr);
    ASSERT_TRUE(reg.OpenKey(HKEY_LOCAL_MACHINE, L"SOFTWARE", true));
    EXPECT_EQ(reg.GetRootKey(), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(reg.GetCurrentPathW(), L"SOFTWARE");
    reg.SetRootKey(HKEY_USERS);
    EXPECT_EQ(reg.GetCurrentKey(), nullptr);

    EXPECT_FALSE(reg.RegistryConnect(L"\\\\ELSEWHERE"));
    EXPECT_EQ(reg.GetLastResult(), ERROR_BAD_NETPATH);
    EXPECT_TRUE(reg.RegistryConnect(L""));
    reg.SetRootKey(HKEY_LOCAL_MACHINE);

    EXPECT_FALSE(reg.SaveKey(L"SOFTWARE", L"C:\\soft.hiv"));
    EXPECT_EQ(reg.GetLastResult(), ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_FALSE(reg.RestoreKey(L"SOFTWARE", L"C:\\soft.hiv"));
    EXPECT_FALSE(reg.RestoreKey(L"NoSuchKey", L"C:\\soft.hiv"));
    EXPECT_FALSE(reg.ReplaceKey(L"SOFTWARE", L"C:\\new", L"C:\\old"));
    EXPECT_FALSE(reg.LoadKey(L"\\Mounted", L"C:\\soft.hiv"));
    EXPECT_FALSE(reg.UnLoadKey(L"\\Mounted"));
    EXPECT_TRUE(reg.CheckResult(0));
    EXPECT_FALSE(reg.CheckResult(5));
    EXPECT_EQ(reg.GetLastResult(), 5);
}

TEST_F(RegistryTest, ServiceImagePathQuoting) {
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\KVAMainService";
    struct Case {
        std::wstring stored;
        bool quote;
        std::wstring expected;
    } cases[] = {
        {L"C:\\Program Files\\Quarion\\svc.exe", true, L"\"C:\\Program Files\\Quarion\\svc.exe\""},
        {L"\"C:\\Program Files\\Quarion\\svc.exe\"", true, L"\"C:\\Program Files\\Quarion\\svc.exe\""},
        {L"\"C:\\Program Files\\Quarion\\svc.exe\"", false, L"\"C:\\Program Files\\Quarion\\svc.exe\""},
        {L"\"C:\\Quarion\\svc.exe\"", false, L"C:\\Quarion\\svc.exe"},
        {L"C:\\Quarion\\svc.exe", false, L"C:\\Quarion\\svc.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Registry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(key, true));
        ASSERT_TRUE(reg.WriteExpandString(L"ImagePath", c.stored));
        Registry::SetRegKVAServicePath(c.quote);
        std::wstring now;
        ASSERT_TRUE(reg.ReadString(L"ImagePath", now));
        EXPECT_EQ(now, c.expected);
        EXPECT_EQ(reg.GetDataType(L"ImagePath"), Registry::ExpandString);
        // Stored with its terminator.
        EXPECT_EQ(reg.GetDataSize(L"ImagePath"), static_cast<int>((c.expected.size() + 1) * sizeof(WCHAR)));
    }
    // A path that does not fit the 130-character buffer is left alone.
    Registry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(key, true));
    std::wstring longPath = L"C:\\" + std::wstring(200, L'x') + L".exe";
    ASSERT_TRUE(reg.WriteString(L"ImagePath", longPath));
    Registry::SetRegKVAServicePath(true);
    std::wstring now;
    ASSERT_TRUE(reg.ReadString(L"ImagePath", now));
    EXPECT_EQ(now, longPath);
}

// The narrow copy of the path is in the machine's ANSI code page, whatever the C locale of the process.
TEST(RegistryServicePath, NonAsciiPathsKeepTheirCharacters) {
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\KVAMainService";
    const std::wstring chinese = L"C:\\Program Files\\\u6d4b\u8bd5\\svc.exe";
    const std::wstring accented = L"C:\\Program Files\\Caf\u00e9\\svc.exe";
    // 129 characters of two bytes each in code page 936: it fits 130 WCHARs; quoted, not 260 bytes.
    const std::wstring wide(129, L'\u6d4b');
    struct Case {
        UINT codePage;
        std::wstring stored;
        bool quote;
        std::wstring expected;
    } cases[] = {
        {936, chinese, true, L"\"" + chinese + L"\""},
        {936, L"\"C:\\\u6d4b\u8bd5\\svc.exe\"", false, L"C:\\\u6d4b\u8bd5\\svc.exe"},
        {1252, accented, true, L"\"" + accented + L"\""},
        // A character the code page lacks would come back as '?': the path is left as it is.
        {1252, chinese, true, chinese},
        {936, wide, true, wide},
        {936, wide.substr(1), true, L"\"" + wide.substr(1) + L"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.codePage) + " " + std::to_string(c.stored.size()));
        ScopedMachine machine(MachineBuilder().CodePage(c.codePage));
        Registry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(key, true));
        ASSERT_TRUE(reg.WriteExpandString(L"ImagePath", c.stored));
        Registry::SetRegKVAServicePath(c.quote);
        std::wstring now;
        ASSERT_TRUE(reg.ReadString(L"ImagePath", now));
        EXPECT_EQ(now, c.expected);
        EXPECT_EQ(reg.GetDataType(L"ImagePath"), Registry::ExpandString);
    }
}

} // namespace
