// The file stand-in's folders: copies and moves, renames that change only case, and listings.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "files_kit.h"
#include "platform/text.h"
#include "platform/testing.h"
#include "windows.h"

namespace files_test {

TEST_F(Files, FoldersCopiesAndMoves) {
    EXPECT_TRUE(CreateDirectoryW(L"C:\\x", nullptr));
    EXPECT_FALSE(CreateDirectoryA("C:\\x", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(CreateDirectoryW(L"C:\\y\\z", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    WriteBytes(m_.Map(L"C:\\x\\f.txt"), "copy me");
    EXPECT_FALSE(RemoveDirectoryW(L"C:\\x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(RemoveDirectoryW(L"C:\\x\\f.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_FALSE(DeleteFileW(L"C:\\x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    ASSERT_TRUE(SetFileAttributesW(L"C:\\x\\f.txt", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(CopyFileW(L"C:\\x\\f.txt", L"D:\\f.txt", TRUE));
    EXPECT_EQ(ReadBytes(m_.Map(L"D:\\f.txt")), "copy me");
    EXPECT_EQ(GetFileAttributesW(L"D:\\f.txt"),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_FALSE(CopyFileW(L"C:\\x\\f.txt", L"D:\\f.txt", TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_FALSE(CopyFileW(L"C:\\x\\none", L"D:\\g.txt", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    WIN32_FILE_ATTRIBUTE_DATA src{}, dst{};
    GetFileAttributesExW(L"C:\\x\\f.txt", GetFileExInfoStandard, &src);
    GetFileAttributesExW(L"D:\\f.txt", GetFileExInfoStandard, &dst);
    EXPECT_EQ(CompareFileTime(&src.ftLastWriteTime, &dst.ftLastWriteTime), 0);

    WriteBytes(m_.Map(L"D:\\other.txt"), "other");
    EXPECT_FALSE(MoveFileW(L"D:\\f.txt", L"D:\\other.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(MoveFileExW(L"D:\\f.txt", L"D:\\other.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadBytes(m_.Map(L"D:\\other.txt")), "copy me");
    EXPECT_TRUE(MoveFileW(L"D:\\other.txt", L"D:\\OTHER.txt")); // a change of case only
    EXPECT_EQ(List(L"D:\\other*"), std::vector<std::wstring>{L"OTHER.txt"});
    // The target is found without regard to case.
    WriteBytes(m_.Map(L"D:\\B.txt"), "b");
    EXPECT_FALSE(MoveFileW(L"D:\\OTHER.txt", L"D:\\b.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(MoveFileExW(L"D:\\OTHER.txt", L"D:\\b.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(List(L"D:\\*.txt").size(), 1u);
    EXPECT_EQ(ReadBytes(m_.Map(L"D:\\b.txt")), "copy me");
    // Where two spellings are there (made outside Windows), the one named is the one replaced.
    const fs::path drive = m_.Map(L"D:\\b.txt").parent_path();
    for (const char* name : {"TWO.TXT", "two.txt", "Two.txt"})
        WriteBytes(drive / name, name);
    WriteBytes(m_.Map(L"D:\\new.txt"), "new");
    EXPECT_FALSE(MoveFileW(L"D:\\new.txt", L"D:\\two.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(MoveFileExW(L"D:\\new.txt", L"D:\\two.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadBytes(drive / "two.txt"), "new");
    EXPECT_EQ(ReadBytes(drive / "TWO.TXT"), "TWO.TXT");
    EXPECT_EQ(ReadBytes(drive / "Two.txt"), "Two.txt");
    EXPECT_TRUE(MoveFileA("C:\\x", "C:\\moved"));
    EXPECT_EQ(ReadBytes(m_.Map(L"C:\\moved\\f.txt")), "copy me");
}

// A rename that changes only the case of a name takes the new name as every other made name is taken:
// trailing dots and blanks go, for files and for folders with what they hold.
TEST_F(Files, ARenameOfCaseOnlyDropsTrailingDotsAndBlanks) {
    struct Case {
        const wchar_t* target;
        bool folder;
    } cases[] = {
        {L"C:\\cm\\A.TXT.", false}, {L"C:\\cm\\A.TXT ", false}, {L"C:\\cm\\A.TXT. .", false},
        {L"C:\\cm\\A.TXT.", true},  {L"C:\\cm\\A.TXT .", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.target) + (c.folder ? " (folder)" : ""));
        std::filesystem::remove_all(m_.Map(L"C:\\cm"));
        if (c.folder)
            WriteBytes(m_.Map(L"C:\\cm") / "a.txt" / "inner.txt", "in");
        else
            WriteBytes(m_.Map(L"C:\\cm") / "a.txt", "a");
        ASSERT_TRUE(MoveFileExW(L"C:\\cm\\a.txt", c.target, 0)) << GetLastError();
        EXPECT_EQ(List(L"C:\\cm\\*"), std::vector<std::wstring>({L".", L"..", L"A.TXT"}));
        const wchar_t* reach = c.folder ? L"C:\\cm\\A.TXT\\inner.txt" : L"C:\\cm\\A.TXT";
        EXPECT_NE(GetFileAttributesW(reach), INVALID_FILE_ATTRIBUTES) << GetLastError();
    }
}

TEST_F(Files, FindListsInNtfsOrder) {
    for (const wchar_t* name : {L"b.txt", L"A.txt", L"c.log", L"_x", L"Zeta", L"a1.TXT"})
        WriteBytes(m_.Map(std::wstring(L"C:\\f\\") + name), "");
    fs::create_directories(m_.Map(L"C:\\f\\sub"));
    EXPECT_EQ(List(L"C:\\f\\*"), (std::vector<std::wstring>{L".", L"..", L"A.txt", L"a1.TXT", L"b.txt",
                                                            L"c.log", L"sub", L"Zeta", L"_x"}));
    EXPECT_EQ(List(L"C:\\f\\*.*").size(), 9u);
    EXPECT_EQ(List(L"C:\\f\\*.txt"), (std::vector<std::wstring>{L"A.txt", L"a1.TXT", L"b.txt"}));
    EXPECT_EQ(List(L"C:\\f\\?.txt"), (std::vector<std::wstring>{L"A.txt", L"b.txt"}));
    EXPECT_EQ(List(L"C:\\f\\ZETA"), std::vector<std::wstring>{L"Zeta"});
    EXPECT_EQ(List(L"D:\\*"), std::vector<std::wstring>{}); // an empty drive root has no "." or ".."

    WIN32_FIND_DATAW data{};
    EXPECT_EQ(FindFirstFileW(L"C:\\f\\*.none", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(FindFirstFileW(L"C:\\missing\\*", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));

    WIN32_FIND_DATAA narrow{};
    HANDLE h = FindFirstFileA("C:\\f\\sub", &narrow);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(narrow.cFileName, "sub");
    EXPECT_EQ(narrow.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    FindClose(h);
}

} // namespace files_test
