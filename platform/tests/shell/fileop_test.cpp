#include <filesystem>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "windows.h"

namespace fs = std::filesystem;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;

namespace {

int Delete(const std::wstring& from, FILEOP_FLAGS flags = FOF_NO_UI) {
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = flags;
    return SHFileOperationW(&op);
}

std::wstring List(std::initializer_list<const wchar_t*> items) {
    std::wstring from;
    for (auto* item : items)
        from += std::wstring(item) + L'\0';
    return from;
}

TEST(ShellFileOperation, DeletesFilesAndTrees) {
    ScopedMachine m;
    WriteBytes(m.Map(L"C:\\tree\\a\\b\\ro.txt"), "ro");
    WriteBytes(m.Map(L"C:\\keep\\k.txt"), "k");
    fs::create_directory_symlink(m.Map(L"C:\\keep"), m.Map(L"C:\\tree\\a\\jn"));
    ASSERT_TRUE(SetFileAttributesW(L"C:\\tree\\a\\b\\ro.txt", FILE_ATTRIBUTE_READONLY));
    WriteBytes(m.Map(L"C:\\single.txt"), "s");
    EXPECT_EQ(Delete(List({L"C:\\tree", L"C:\\single.txt"})), 0);
    EXPECT_FALSE(fs::exists(m.Map(L"C:\\tree")));
    EXPECT_FALSE(fs::exists(m.Map(L"C:\\single.txt")));
    EXPECT_TRUE(fs::exists(m.Map(L"C:\\keep\\k.txt"))); // a junction is removed, not entered
    EXPECT_EQ(Delete(List({L"C:\\tree"})), ERROR_FILE_NOT_FOUND);
}

TEST(ShellFileOperation, DeletesByWildcard) {
    ScopedMachine m;
    auto put = [&](const wchar_t* p) { WriteBytes(m.Map(p), "x"); };
    for (const wchar_t* p : {L"C:\\d\\a.tmp", L"C:\\d\\B.TMP", L"C:\\d\\c.txt", L"C:\\d\\old.tmp\\inner.txt",
                             L"C:\\d\\keep\\k.tmp", L"C:\\e\\one.txt", L"C:\\e\\sub\\two.txt"})
        put(p);
    EXPECT_EQ(Delete(List({L"C:\\d\\*.tmp"}), FOF_NO_UI | FOF_FILESONLY), 0);
    EXPECT_FALSE(fs::exists(m.Map(L"C:\\d\\a.tmp")));
    EXPECT_FALSE(fs::exists(m.Map(L"C:\\d\\B.TMP")));
    EXPECT_TRUE(fs::exists(m.Map(L"C:\\d\\c.txt")));
    EXPECT_TRUE(fs::exists(m.Map(L"C:\\d\\old.tmp\\inner.txt"))); // a folder: files only
    EXPECT_TRUE(fs::exists(m.Map(L"C:\\d\\keep\\k.tmp")));        // the pattern does not reach below
    EXPECT_EQ(Delete(List({L"C:\\d\\*.tmp"})), 0);
    EXPECT_FALSE(fs::exists(m.Map(L"C:\\d\\old.tmp")));
    EXPECT_TRUE(fs::exists(m.Map(L"C:\\d\\c.txt")));

    // "*" empties the folder and leaves it.
    EXPECT_EQ(Delete(List({L"C:\\e\\*"})), 0);
    EXPECT_TRUE(fs::is_directory(m.Map(L"C:\\e")));
    EXPECT_TRUE(fs::is_empty(m.Map(L"C:\\e")));
    EXPECT_EQ(Delete(List({L"C:\\e\\*"})), 0); // nothing left to match

    EXPECT_NE(Delete(List({L"C:\\missing\\*.tmp"})), 0);
    EXPECT_TRUE(fs::exists(m.Map(L"C:\\d\\c.txt")));
}

// A file deep in a tree that a handle holds without sharing its deletion stops the deletion there, as
// the shell stops at a file it cannot delete: the file stays, and the tree goes once it is let go.
TEST(ShellFileOperation, AHeldFileInsideATreeStopsItsDeletion) {
    ScopedMachine m;
    WriteBytes(m.Map(L"C:\\tree\\a\\b\\held.txt"), "h");
    HANDLE held = CreateFileW(L"C:\\tree\\a\\b\\held.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Delete(List({L"C:\\tree"})), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(platform::testing::ReadBytes(m.Map(L"C:\\tree\\a\\b\\held.txt")), "h");
    CloseHandle(held);
    EXPECT_EQ(Delete(List({L"C:\\tree"})), 0);
    EXPECT_FALSE(fs::exists(m.Map(L"C:\\tree")));
}

} // namespace
