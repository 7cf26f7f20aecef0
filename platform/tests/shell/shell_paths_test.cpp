#include <gtest/gtest.h>

#include "machine_builder.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

TEST(ShellPaths, RemoveFileSpec) {
    struct Case {
        const wchar_t* in;
        bool removed;
        const wchar_t* out;
    } cases[] = {
        {L"C:\\a\\b.txt", true, L"C:\\a"},
        {L"C:\\a", true, L"C:\\"},
        {L"C:\\", false, L"C:\\"},
        {L"C:\\a\\", true, L"C:\\a"},
        {L"name", true, L""},
        {L"\\a", true, L"\\"},
        {L"\\\\srv\\share\\f", true, L"\\\\srv\\share\\"},
    };
    for (const auto& c : cases) {
        WCHAR buffer[MAX_PATH] = {};
        wcscpy(buffer, c.in);
        EXPECT_EQ(PathRemoveFileSpecW(buffer) != FALSE, c.removed) << c.in;
        EXPECT_EQ(std::wstring(buffer), c.out) << c.in;
        wcscpy(buffer, c.in);
        EXPECT_EQ(PathCchRemoveFileSpec(buffer, MAX_PATH), c.removed ? S_OK : S_FALSE) << c.in;
    }
    EXPECT_TRUE(PathIsRootW(L"C:\\"));
    EXPECT_TRUE(PathIsRootW(L"\\"));
    EXPECT_TRUE(PathIsRootW(L"\\\\srv\\share"));
    EXPECT_FALSE(PathIsRootW(L"C:\\a"));
    EXPECT_FALSE(PathIsRootW(L"C:"));
}

TEST(ShellPaths, CanonicalizeAndAppend) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"C:\\a\\.\\b\\..\\c", L"C:\\a\\c"},
        {L"C:\\..\\..", L"C:\\"},
        {L"C:\\a\\b\\", L"C:\\a\\b\\"},
        {L"a\\..\\..\\b", L"b"},
        {L"", L"\\"},
        {L"\\\\?\\C:\\x\\..\\y", L"\\\\?\\C:\\y"},
    };
    for (const auto& c : cases) {
        WCHAR out[MAX_PATH] = {};
        EXPECT_EQ(PathCchCanonicalize(out, MAX_PATH, c.in), S_OK) << c.in;
        EXPECT_EQ(std::wstring(out), c.out) << c.in;
    }
    WCHAR small[4];
    EXPECT_EQ(PathCchCanonicalize(small, 4, L"C:\\abc"), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));

    struct Join {
        const wchar_t* base;
        const wchar_t* more;
        const wchar_t* out;
    } joins[] = {
        {L"C:\\a", L"b", L"C:\\a\\b"}, {L"C:\\a\\", L"\\b", L"C:\\a\\b"},    {L"C:\\a", L"D:\\x", L"D:\\x"},
        {L"C:\\a", L"", L"C:\\a"},     {L"C:\\a\\b", L"..\\c", L"C:\\a\\c"},
    };
    for (const auto& j : joins) {
        WCHAR buffer[MAX_PATH] = {};
        wcscpy(buffer, j.base);
        EXPECT_EQ(PathCchAppend(buffer, MAX_PATH, j.more), S_OK) << j.base << " + " << j.more;
        EXPECT_EQ(std::wstring(buffer), j.out);
    }
}

// What Windows accepts and refuses: results under MAX_PATH characters, components of at most 256.
TEST(ShellPaths, CanonicalizeAcceptsWhatWindowsAccepts) {
    struct Case {
        std::wstring in;
        HRESULT result;
        std::wstring out;
    } cases[] = {
        {L"C:", S_OK, L"C:\\"},
        {L"b", S_OK, L"b"},
        {L"C:\\" + std::wstring(256, L'x'), S_OK, L"C:\\" + std::wstring(256, L'x')},
        {L"C:\\" + std::wstring(252, L'x') + L"\\yy", S_OK, L"C:\\" + std::wstring(252, L'x') + L"\\yy"},
        {L"C:\\" + std::wstring(254, L'x') + L"\\yy", HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), L""},
        {std::wstring(257, L'z'), PATHCCH_E_FILENAME_TOO_LONG, L""},
        {L"\\\\?\\C:\\" + std::wstring(255, L'x'), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), L""},
    };
    for (const auto& c : cases) {
        WCHAR out[MAX_PATH] = {};
        EXPECT_EQ(PathCchCanonicalize(out, MAX_PATH, c.in.c_str()), c.result) << c.in.size();
        EXPECT_EQ(std::wstring(out), c.out) << c.in.size();
    }
}

TEST(ShellPaths, ExistenceQueries) {
    ScopedMachine m;
    EXPECT_TRUE(PathFileExistsW(L"C:\\Windows"));
    EXPECT_TRUE(PathFileExistsA("c:\\windows\\system32"));
    EXPECT_FALSE(PathFileExistsW(L"C:\\nothing"));
    EXPECT_FALSE(PathFileExistsA(nullptr));
    EXPECT_EQ(PathIsDirectoryW(L"C:\\Windows"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(PathIsDirectoryW(L"C:\\nothing"), FALSE);
}

// Each answer agrees with GetFileAttributesW on the same name, the last error of a miss included: the
// tests ask only for a kind, and must not read it differently.
TEST(ShellPaths, ExistenceAndKindAgreeWithTheAttributes) {
    ScopedMachine m;
    ASSERT_TRUE(CreateDirectoryW(L"C:\\Data", nullptr));
    HANDLE file = CreateFileW(L"C:\\Data\\Report.TXT", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    ASSERT_TRUE(CreateSymbolicLinkW(L"C:\\Data\\folder-link", L"C:\\Windows", SYMBOLIC_LINK_FLAG_DIRECTORY));
    ASSERT_TRUE(CreateSymbolicLinkW(L"C:\\Data\\dangling", L"C:\\Data\\nowhere", 0));
    struct Case {
        const wchar_t* path;
        bool exists;
        bool directory;
        DWORD error; // the last error of a miss
    } cases[] = {
        {L"C:\\Data\\Report.TXT", true, false, 0},
        {L"c:\\data\\report.txt", true, false, 0}, // found without regard to case
        {L"C:\\Data", true, true, 0},
        {L"C:\\DATA\\", true, true, 0},
        {L"C:\\Data\\folder-link", true, true, 0},
        {L"C:\\Data\\dangling", true, false, 0}, // the link itself is there
        {L"C:\\Data\\missing.txt", false, false, ERROR_FILE_NOT_FOUND},
        {L"C:\\Data\\no folder\\missing.txt", false, false, ERROR_PATH_NOT_FOUND},
        {L"C:\\Data\\Report.TXT\\inside", false, false, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.path, c.path + wcslen(c.path)));
        SetLastError(ERROR_SUCCESS);
        DWORD attributes = GetFileAttributesW(c.path);
        DWORD attributesError = GetLastError();
        ASSERT_EQ(attributes != INVALID_FILE_ATTRIBUTES, c.exists);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(PathFileExistsW(c.path) != FALSE, c.exists);
        if (!c.exists) {
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(attributesError, c.error);
        }
        EXPECT_EQ(PathIsDirectoryW(c.path), c.directory ? FILE_ATTRIBUTE_DIRECTORY : FALSE);
        if (c.exists) {
            EXPECT_EQ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.directory);
        }
    }
}

TEST(ShellPaths, CharNextStepsOverDoubleByteCharacters) {
    {
        ScopedMachine m(MachineBuilder().CodePage(936));
        const char* text = "\xB0\xA1x";
        EXPECT_EQ(CharNextA(text), text + 2);
        EXPECT_EQ(CharNextA(text + 2), text + 3);
        EXPECT_EQ(CharNextA(text + 3), text + 3);
        const char* cut = "\xB0"; // a lead byte without its trail byte
        EXPECT_EQ(CharNextA(cut), cut + 1);
    }
    ScopedMachine m(MachineBuilder().CodePage(1252));
    const char* text = "\xB0\xA1";
    EXPECT_EQ(CharNextA(text), text + 1);
}

TEST(ShellPaths, GmTime) {
    struct tm utc {};
    __time64_t t = 784111777;
    ASSERT_EQ(_gmtime64_s(&utc, &t), 0);
    EXPECT_EQ(utc.tm_year, 94);
    EXPECT_EQ(utc.tm_mon, 10);
    EXPECT_EQ(utc.tm_mday, 6);
    EXPECT_EQ(utc.tm_hour, 8);
    EXPECT_EQ(utc.tm_wday, 0);
    t = -1;
    EXPECT_EQ(_gmtime64_s(&utc, &t), EINVAL);
    EXPECT_EQ(_gmtime64_s(nullptr, &t), EINVAL);
}

TEST(ShellPaths, Combine) {
    struct Case {
        const wchar_t* dir;
        const wchar_t* file;
        const wchar_t* out; // null: refused
    } cases[] = {
        {L"C:\\Apps\\Browser", L"Browser.exe", L"C:\\Apps\\Browser\\Browser.exe"},
        {L"C:\\Apps\\Browser\\", L"Browser.exe", L"C:\\Apps\\Browser\\Browser.exe"},
        {L"C:\\Apps\\Browser", L"..\\Other\\x.exe", L"C:\\Apps\\Other\\x.exe"},
        {L"C:\\Apps", L"D:\\y.exe", L"D:\\y.exe"},
        {L"C:\\Apps\\Sub", L"\\z.exe", L"C:\\z.exe"},
        {nullptr, L"name.exe", L"name.exe"},
        {L"C:\\Apps", nullptr, L"C:\\Apps"},
        {nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        WCHAR buffer[MAX_PATH] = {L'x'};
        LPWSTR result = PathCombineW(buffer, c.dir, c.file);
        if (!c.out) {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(buffer[0], L'\0');
            continue;
        }
        EXPECT_EQ(result, buffer);
        EXPECT_EQ(std::wstring(buffer), c.out)
            << (c.dir ? c.dir : L"null") << " + " << (c.file ? c.file : L"null");
    }
    WCHAR buffer[MAX_PATH] = {};
    std::wstring longName(MAX_PATH, L'a');
    EXPECT_EQ(PathCombineW(buffer, L"C:\\Apps", longName.c_str()), nullptr);
    EXPECT_EQ(buffer[0], L'\0');
}
