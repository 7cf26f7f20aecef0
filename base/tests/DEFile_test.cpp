#include "DEFile.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"

namespace fs = std::filesystem;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

std::vector<std::string> Tokens(const char* line) {
    std::vector<std::string> tokens;
    std::string token;
    const char* p = line;
    while (true) {
        p = DE::ReadParamToken(p, token);
        if (token.empty())
            break;
        tokens.push_back(token);
    }
    return tokens;
}

} // namespace

class DEFileTest : public ::testing::Test {
  protected:
    DEFileTest() : m_(MachineBuilder().Drive('D')) {}
    void TearDown() override { platform::testing::ClearFailures(); }
    ScopedMachine m_;
};

TEST(DEFileParams, ReadParamTokenSplitsAsTheRuntimeDoes) {
    struct Case {
        const char* line;
        std::vector<std::string> tokens;
    } cases[] = {
        {"prog \"\" \"a b\" c\"d e\"f", {"prog", "a b", "cd ef"}},
        {"  \t prog   x\ty  ", {"prog", "x", "y"}},
        {"\"C:\\Program Files\\R.exe\" /s", {"C:\\Program Files\\R.exe", "/s"}},
        {"prog \"\"\"\" \"\" end", {"prog", "end"}},
        {"prog \"open to the end", {"prog", "open to the end"}},
        {"prog caf\xE9 \xD6\xD0\xCE\xC4", {"prog", "caf\xE9", "\xD6\xD0\xCE\xC4"}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tokens(c.line), c.tokens) << c.line;
    std::string token = "x";
    EXPECT_EQ(DE::ReadParamToken(nullptr, token), nullptr);
}

TEST(DEFileParams, ParamCountAndParamStrFollowTheCommandLine) {
    // The command line is this test program's: the host program's path, then gtest's arguments.
    std::vector<std::string> rest = Tokens(GetCommandLineA());
    ASSERT_FALSE(rest.empty());
    rest.erase(rest.begin());
    EXPECT_EQ(DE::ParamCount(), static_cast<int>(rest.size()));
    for (size_t i = 0; i < rest.size(); ++i)
        EXPECT_EQ(DE::ParamStr(static_cast<int>(i + 1)), rest[i]);
    EXPECT_EQ(DE::ParamStr(static_cast<int>(rest.size() + 1)), "");
    EXPECT_EQ(DE::ParamStr(-1), "");
    EXPECT_EQ(DE::ParamStr(0), "C:\\Program Files\\Quarion\\Relocra\\Relocra.exe");
}

TEST(DEFileParams, DoubleByteCharactersStayInOneToken) {
    ScopedMachine m(MachineBuilder().CodePage(936));
    // 0x81 0x20 is no character of GBK; 0xB0 0xA1 is one.
    EXPECT_EQ(Tokens("p \xB0\xA1\xB0\xA1 x"), (std::vector<std::string>{"p", "\xB0\xA1\xB0\xA1", "x"}));
    EXPECT_EQ(Tokens("p \"\xB0\xA1 \xB0\xA1\""), (std::vector<std::string>{"p", "\xB0\xA1 \xB0\xA1"}));
}

TEST(DEFileText, SystemErrorTexts) {
    EXPECT_EQ(DE::SysErrorMessageW(2), L"The system cannot find the file specified");
    EXPECT_EQ(DE::SysErrorMessageA(5), "Access is denied");
    EXPECT_EQ(DE::SysErrorMessageA(32),
              "The process cannot access the file because it is being used by another process");
    std::wstring wide = L"stale";
    DE::SysErrorMessage(183, wide);
    EXPECT_EQ(wide, L"Cannot create a file when that file already exists");
    std::string narrow = "stale";
    DE::SysErrorMessage(0xDEADu, narrow);
    EXPECT_EQ(narrow, "");
}

TEST(DEFileText, PathStrings) {
    EXPECT_EQ(DE::LastDelimiter("\\:", std::string("C:\\a\\b")), 4);
    EXPECT_EQ(DE::LastDelimiter(".", std::string("abc")), -1);
    EXPECT_EQ(DE::LastDelimiter(static_cast<const char*>(nullptr), std::string("a.b")), -1);
    EXPECT_EQ(DE::LastDelimiter(L"x", std::wstring(L"ax\0b", 4)), 1); // an embedded NUL never matches
    EXPECT_TRUE(DE::IsPathDelimiter(std::string("a\\"), 1));
    EXPECT_FALSE(DE::IsPathDelimiter(std::string("a\\"), 2));
    EXPECT_FALSE(DE::IsPathDelimiter(std::wstring(L"a/"), 1));
    EXPECT_FALSE(DE::IsPathDelimiter(std::wstring(L"\\"), -1));

    struct Case {
        std::string in, include, exclude, path, name;
    } cases[] = {
        {"", "\\", "", "", ""},
        {"C:\\dir\\file.txt", "C:\\dir\\file.txt\\", "C:\\dir\\file.txt", "C:\\dir\\", "file.txt"},
        {"C:\\dir\\\\", "C:\\dir\\\\", "C:\\dir\\", "C:\\dir\\\\", ""},
        {"C:file", "C:file\\", "C:file", "C:", "file"},
        {"bare", "bare\\", "bare", "", "bare"},
        {"a/b", "a/b\\", "a/b", "", "a/b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DE::IncludeTrailingPathDelimiter(c.in), c.include) << c.in;
        EXPECT_EQ(DE::ExcludeTrailingPathDelimiter(c.in), c.exclude) << c.in;
        EXPECT_EQ(DE::ExtractFilePath(c.in), c.path) << c.in;
        EXPECT_EQ(DE::ExtractFileName(c.in), c.name) << c.in;
        std::wstring w(c.in.begin(), c.in.end());
        EXPECT_EQ(DE::ExtractFilePath(w), std::wstring(c.path.begin(), c.path.end())) << c.in;
        EXPECT_EQ(DE::ExcludeTrailingPathDelimiter(w), std::wstring(c.exclude.begin(), c.exclude.end()));
    }

    struct Ext {
        std::string in, ext, out;
    } exts[] = {
        {"C:\\dir.x\\file", ".txt", "C:\\dir.x\\file.txt"},
        {"a.b.c", ".d", "a.b.d"},
        {"name.", ".e", "name.e"},
        {"C:.x", "", "C:"},
        {"C:x.y\\z", ".q", "C:x.y\\z.q"},
    };
    for (const auto& e : exts) {
        EXPECT_EQ(DE::ChangeFileExt(e.in, e.ext), e.out) << e.in;
        EXPECT_EQ(DE::ChangeFileExt(std::wstring(e.in.begin(), e.in.end()),
                                    std::wstring(e.ext.begin(), e.ext.end())),
                  std::wstring(e.out.begin(), e.out.end()));
    }
}

TEST_F(DEFileTest, HandleWrappers) {
    const std::wstring path = L"C:\\data\\f.bin";
    ASSERT_TRUE(DE::ForceDirectories(std::wstring(L"C:\\data")));
    HANDLE h = DE::FileOpen(path, 0xFFFF);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(DE::FileWrite(h, "0123456789", 10), 10);
    EXPECT_EQ(DE::FileSeek(h, int64_t{2}, 0), 2);
    char buf[4] = {};
    EXPECT_EQ(DE::FileRead(h, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "234");
    EXPECT_EQ(DE::FileSeek(h, -1, 2), 9);
    EXPECT_EQ(DE::FileSeek(h, int64_t{-20}, 1), -1);
    DE::FileClose(h);
    EXPECT_EQ(DE::FileSize(path), 10);

    // Create mode truncates.
    h = DE::FileOpen(std::string("C:\\data\\f.bin"), 0x1FFFF);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DE::FileClose(h);
    EXPECT_EQ(DE::FileSize(std::string("C:\\data\\f.bin")), 0);

    EXPECT_EQ(DE::FileRead(nullptr, buf, 1), -1);
    EXPECT_EQ(DE::FileWrite(nullptr, buf, 1), -1);
    EXPECT_EQ(DE::FileSeek(nullptr, 0, 0), -1);
    EXPECT_EQ(DE::FileSeek(nullptr, int64_t{0}, 0), -1);

    // Rejected modes never reach Windows: the failure point stays armed.
    for (unsigned mode : {0x03u, 0x50u, 0xF2u}) {
        platform::testing::FailNext("CreateFileW", ERROR_GEN_FAILURE);
        EXPECT_EQ(DE::FileOpen(path, mode), INVALID_HANDLE_VALUE) << mode;
        HANDLE probe = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(probe, INVALID_HANDLE_VALUE) << mode;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    }

    // Sharing bits: read-only sharing lets a reader in but not a writer.
    h = DE::FileOpen(path, 0x20);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE reader = DE::FileOpen(path, 0x20);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(DE::FileOpen(path, 0x21), INVALID_HANDLE_VALUE);
    EXPECT_EQ(DE::FileWrite(h, "x", 1), -1); // opened for reading only
    DE::FileClose(reader);
    DE::FileClose(h);
    h = DE::FileOpen(path, 0x00);
    EXPECT_EQ(DE::FileOpen(path, 0x40), INVALID_HANDLE_VALUE); // no sharing at all
    DE::FileClose(h);
}

TEST_F(DEFileTest, ExistenceSizesAndRenames) {
    platform::testing::WriteBytes(m_.Map(L"C:\\t\\a.txt"), "hello");
    EXPECT_TRUE(DE::FileExists(std::string("C:\\t\\a.txt")));
    EXPECT_TRUE(DE::FileExists("c:\\T\\A.TXT"));
    EXPECT_TRUE(DE::FileExists(std::wstring(L"C:\\t\\a.txt")));
    EXPECT_FALSE(DE::FileExists(std::wstring(L"C:\\t")));
    EXPECT_FALSE(DE::FileExists(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(DE::DirectoryExists("C:\\t"));
    EXPECT_FALSE(DE::DirectoryExists(std::wstring(L"C:\\t\\a.txt")));
    EXPECT_FALSE(DE::DirectoryExists(static_cast<const char*>(nullptr)));
    EXPECT_EQ(DE::FileSize(std::wstring(L"C:\\t\\a.txt")), 5);
    EXPECT_EQ(DE::FileSize(std::string("C:\\t\\none")), -1);

    platform::testing::WriteBytes(m_.Map(L"C:\\t\\b.txt"), "b");
    EXPECT_FALSE(DE::FileRename(std::wstring(L"C:\\t\\a.txt"), std::wstring(L"C:\\t\\b.txt")));
    EXPECT_TRUE(DE::FileRename(std::string("C:\\t\\a.txt"), std::string("C:\\t\\c.txt")));
    EXPECT_EQ(platform::testing::ReadBytes(m_.Map(L"C:\\t\\c.txt")), "hello");
    EXPECT_TRUE(DE::FileDelete(L"C:\\t\\c.txt"));
    EXPECT_FALSE(DE::FileDelete(std::string("C:\\t\\c.txt")));

    EXPECT_TRUE(DE::CreateDir("C:\\t\\new"));
    EXPECT_FALSE(DE::CreateDir(std::wstring(L"C:\\t\\new")));
    EXPECT_FALSE(DE::CreateDir(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(DE::CreateDir(std::string("C:\\missing\\new")));
}

TEST_F(DEFileTest, ForceDirectoriesCreatesEveryLevel) {
    EXPECT_TRUE(DE::ForceDirectories(std::string("C:\\f1\\a\\b\\c")));
    EXPECT_TRUE(fs::is_directory(m_.Map(L"C:\\f1\\a\\b\\c")));
    EXPECT_TRUE(DE::ForceDirectories(std::wstring(L"D:\\f2\\x\\y\\")));
    EXPECT_TRUE(fs::is_directory(m_.Map(L"D:\\f2\\x\\y")));
    EXPECT_TRUE(DE::ForceDirectories(std::wstring(L"C:\\f1\\a")));
    EXPECT_FALSE(DE::ForceDirectories(std::string()));
    platform::testing::WriteBytes(m_.Map(L"C:\\f3"), "a file in the way");
    EXPECT_FALSE(DE::ForceDirectories(std::wstring(L"C:\\f3\\sub")));
}

TEST_F(DEFileTest, FileSizeOrTimeChanged) {
    platform::testing::WriteBytes(m_.Map(L"C:\\s\\f"), "12345");
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(L"C:\\s\\f", GetFileExInfoStandard, &data));
    int isDir = 7;
    EXPECT_EQ(DE::FileSizeOrTimeChanged(L"C:\\s\\f", 5, data.ftLastWriteTime, isDir), 0);
    EXPECT_EQ(isDir, 0);
    EXPECT_EQ(DE::FileSizeOrTimeChanged(L"C:\\s\\f", 6, data.ftLastWriteTime, isDir), 1);
    FILETIME other = data.ftLastWriteTime;
    other.dwLowDateTime ^= 1;
    EXPECT_EQ(DE::FileSizeOrTimeChanged(L"C:\\s\\f", 5, other, isDir), 1);
    EXPECT_EQ(DE::FileSizeOrTimeChanged(L"C:\\s", 0, other, isDir), 1);
    EXPECT_EQ(isDir, 1);
    EXPECT_EQ(DE::FileSizeOrTimeChanged(L"C:\\s\\none", 5, other, isDir), 1);
    EXPECT_EQ(isDir, 0);
}

TEST_F(DEFileTest, JunctionsAndLinksAreToldApart) {
    fs::create_directories(m_.Map(L"C:\\target\\in"));
    fs::create_directory_symlink(m_.Map(L"C:\\target"), m_.Map(L"C:\\junction"));
    ASSERT_TRUE(CreateSymbolicLinkW(L"C:\\symlink", L"C:\\target", SYMBOLIC_LINK_FLAG_DIRECTORY));
    EXPECT_EQ(DE::IsDirectoryJunction(L"C:\\junction"), 1);
    EXPECT_EQ(DE::IsDirectoryJunction(L"C:\\symlink"), 0);
    EXPECT_EQ(DE::IsDirectoryJunction(L"C:\\target"), 0);
    EXPECT_EQ(DE::IsDirectoryJunction(L"C:\\none"), 0);
    EXPECT_EQ(DE::IsDirectoryJunction(nullptr), 0);
}

TEST_F(DEFileTest, CreateDeepDirectory) {
    EXPECT_EQ(DE::CreateDeepDirectory("C:\\deep\\a\\\\b\\c", nullptr), 1);
    EXPECT_TRUE(fs::is_directory(m_.Map(L"C:\\deep\\a\\b\\c")));
    EXPECT_EQ(DE::CreateDeepDirectory("C:\\deep\\a", nullptr), 1);
    EXPECT_EQ(DE::CreateDeepDirectory(nullptr, nullptr), 0);
    std::string longPath = "C:\\long\\" + std::string(260, 'x');
    EXPECT_EQ(DE::CreateDeepDirectory(longPath.c_str(), nullptr), 0);
    EXPECT_FALSE(fs::exists(m_.Map(L"C:\\long")));
    platform::testing::WriteBytes(m_.Map(L"C:\\blocked"), "file");
    EXPECT_EQ(DE::CreateDeepDirectory("C:\\blocked\\sub", nullptr), 0);
}

TEST_F(DEFileTest, ReadOnlyFilesAndDeletion) {
    for (const wchar_t* root : {L"C:\\del1", L"C:\\del2"}) {
        std::wstring r = root;
        platform::testing::WriteBytes(m_.Map(r + L"\\a\\b\\ro.txt"), "ro");
        platform::testing::WriteBytes(m_.Map(r + L"\\a\\plain.txt"), "p");
        platform::testing::WriteBytes(m_.Map(r + L"\\top.txt"), "t");
        ASSERT_TRUE(SetFileAttributesW((r + L"\\a\\b\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
        ASSERT_TRUE(SetFileAttributesW((r + L"\\a").c_str(), FILE_ATTRIBUTE_READONLY));
    }
    EXPECT_EQ(DE::DeleteDeepDirectory("C:\\del1"), 0);
    EXPECT_TRUE(fs::exists(m_.Map(L"C:\\del1\\a\\b\\ro.txt")));
    EXPECT_FALSE(fs::exists(m_.Map(L"C:\\del1\\a\\plain.txt")));
    EXPECT_FALSE(fs::exists(m_.Map(L"C:\\del1\\top.txt")));

    EXPECT_NE(DE::DeletePathFiles(L"C:\\del2"), 0);
    EXPECT_FALSE(fs::exists(m_.Map(L"C:\\del2")));
}

TEST_F(DEFileTest, DeletionLeavesAJunctionsTargetAlone) {
    platform::testing::WriteBytes(m_.Map(L"C:\\keep\\precious.txt"), "keep me");
    fs::create_directories(m_.Map(L"C:\\keep\\sub"));
    for (const wchar_t* root : {L"C:\\tree1", L"C:\\tree2", L"C:\\tree3", L"C:\\tree4"}) {
        std::wstring r = root;
        platform::testing::WriteBytes(m_.Map(r + L"\\f.txt"), "f");
        fs::create_directories(m_.Map(r + L"\\inner"));
        fs::create_directory_symlink(m_.Map(L"C:\\keep"), m_.Map(r + L"\\inner\\link"));
        // A link back up the tree would make a descent endless.
        fs::create_directory_symlink(m_.Map(r), m_.Map(r + L"\\inner\\loop"));
    }
    EXPECT_NE(DE::DeletePathFiles(L"C:\\tree1"), 0);
    EXPECT_NE(DE::DeleteDeepDirectory("C:\\tree2"), 0);
    EXPECT_NE(DE::DeleteDeepDirectoryW(L"C:\\tree3"), 0);
    DE::DeleteDirectory(L"C:\\tree4");
    for (const wchar_t* root : {L"C:\\tree1", L"C:\\tree2", L"C:\\tree3", L"C:\\tree4"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(m_.Map(root)))) << fs::path(root);
    EXPECT_EQ(platform::testing::ReadBytes(m_.Map(L"C:\\keep\\precious.txt")), "keep me");
    EXPECT_TRUE(fs::is_directory(m_.Map(L"C:\\keep\\sub")));
}

TEST_F(DEFileTest, DeleteFilesQueuesSubFolders) {
    platform::testing::WriteBytes(m_.Map(L"C:\\q\\x\\f"), "1");
    platform::testing::WriteBytes(m_.Map(L"C:\\q\\y\\g"), "2");
    platform::testing::WriteBytes(m_.Map(L"C:\\q\\h"), "3");
    std::vector<std::wstring> pending;
    EXPECT_EQ(DE::DeleteFiles(L"C:\\q\\", pending), 2);
    EXPECT_EQ(pending, (std::vector<std::wstring>{L"C:\\q\\x", L"C:\\q\\y"}));
    EXPECT_FALSE(fs::exists(m_.Map(L"C:\\q\\h")));

    platform::testing::ClearCaptured("debug");
    platform::testing::FailNext("FindClose", ERROR_INVALID_HANDLE);
    pending.clear();
    DE::DeleteFiles(L"C:\\q\\x\\", pending);
    auto lines = platform::testing::CapturedTexts("debug");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], L"FindClose failed(DE::DeleteFiles)\n");
}

TEST_F(DEFileTest, GetFolderAllFile) {
    platform::testing::WriteBytes(m_.Map(L"C:\\w\\b.txt"), "");
    platform::testing::WriteBytes(m_.Map(L"C:\\w\\A.txt"), "");
    platform::testing::WriteBytes(m_.Map(L"C:\\w\\sub\\c.log"), "");
    platform::testing::WriteBytes(m_.Map(L"C:\\w\\.git\\objects\\x"), "");
    platform::testing::WriteBytes(m_.Map(L"C:\\w\\.hidden.txt"), "");
    platform::testing::WriteBytes(m_.Map(L"C:\\elsewhere\\outside.txt"), "");
    fs::create_directory_symlink(m_.Map(L"C:\\elsewhere"), m_.Map(L"C:\\w\\sub\\jn"));
    fs::create_directory_symlink(m_.Map(L"C:\\w"), m_.Map(L"C:\\w\\sub\\loop"));
    ASSERT_TRUE(SetFileAttributesW(L"C:\\w\\b.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    std::vector<std::wstring> files{L"kept"};
    DE::GetFolderAllFile(L"C:\\w", files);
    EXPECT_EQ(files,
              (std::vector<std::wstring>{L"kept", L"C:\\w\\.hidden.txt", L"C:\\w\\A.txt", L"C:\\w\\b.txt",
                                         L"C:\\w\\sub\\c.log", L"C:\\w\\sub\\jn", L"C:\\w\\sub\\loop"}));

    EXPECT_EQ(DE::GetSpecialFile(files, L"log"), L"C:\\w\\sub\\c.log");
    EXPECT_EQ(DE::GetSpecialFile(files, L"TXT"), L"");
    EXPECT_EQ(DE::GetSpecialFile({L"C:\\a.b\\noext", L"x.txt"}, L"b\\noext"), L"C:\\a.b\\noext");
    EXPECT_EQ(DE::GetSpecialFile({L"kept", L"y.txt"}, L"txt"), L"y.txt");
}

TEST_F(DEFileTest, CopyFileWithSecurityAttr) {
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    platform::testing::WriteBytes(m_.Map(L"C:\\cp\\src.bin"), big);
    platform::testing::WriteBytes(m_.Map(L"C:\\cp\\old.bin"), "old");
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, FALSE};
    EXPECT_EQ(DE::CopyFileWithSecurityAttr("C:\\cp\\src.bin", "C:\\cp\\new.bin", &sa), 1);
    EXPECT_EQ(platform::testing::ReadBytes(m_.Map(L"C:\\cp\\new.bin")), big);
    EXPECT_EQ(DE::CopyFileWithSecurityAttr("C:\\cp\\src.bin", "C:\\cp\\old.bin", nullptr), 1);
    EXPECT_EQ(platform::testing::ReadBytes(m_.Map(L"C:\\cp\\old.bin")), big);

    EXPECT_EQ(DE::CopyFileWithSecurityAttr(nullptr, "C:\\cp\\x", nullptr), 0);
    EXPECT_EQ(DE::CopyFileWithSecurityAttr("C:\\cp\\none", "C:\\cp\\x", nullptr), 0);
    EXPECT_EQ(DE::CopyFileWithSecurityAttr("C:\\cp", "C:\\cp\\x", nullptr), 0);
    EXPECT_EQ(DE::CopyFileWithSecurityAttr("C:\\cp\\src.bin", nullptr, nullptr), 0);

    // A source that cannot be opened leaves the existing target as it was.
    platform::testing::WriteBytes(m_.Map(L"C:\\cp\\keep.bin"), "keep");
    HANDLE busy = CreateFileW(L"C:\\cp\\src.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    EXPECT_EQ(DE::CopyFileWithSecurityAttr("C:\\cp\\src.bin", "C:\\cp\\keep.bin", nullptr), 0);
    CloseHandle(busy);
    EXPECT_EQ(platform::testing::ReadBytes(m_.Map(L"C:\\cp\\keep.bin")), "keep");

    // A failed write leaves neither a partial target nor a temporary file.
    platform::testing::FailNext("WriteFile", ERROR_DISK_FULL);
    EXPECT_EQ(DE::CopyFileWithSecurityAttr("C:\\cp\\src.bin", "C:\\cp\\keep.bin", nullptr), 0);
    EXPECT_EQ(platform::testing::ReadBytes(m_.Map(L"C:\\cp\\keep.bin")), "keep");
    platform::testing::FailNext("WriteFile", ERROR_DISK_FULL);
    EXPECT_EQ(DE::CopyFileWithSecurityAttr("C:\\cp\\src.bin", "C:\\cp\\fresh.bin", nullptr), 0);
    EXPECT_FALSE(fs::exists(m_.Map(L"C:\\cp\\fresh.bin")));
    std::vector<std::wstring> left;
    DE::GetFolderAllFile(L"C:\\cp", left);
    EXPECT_EQ(left.size(), 4u); // src, new, old, keep

    // A read-only target is not replaced.
    ASSERT_TRUE(SetFileAttributesW(L"C:\\cp\\keep.bin", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(DE::CopyFileWithSecurityAttr("C:\\cp\\src.bin", "C:\\cp\\keep.bin", nullptr), 0);
    EXPECT_EQ(platform::testing::ReadBytes(m_.Map(L"C:\\cp\\keep.bin")), "keep");
}

TEST_F(DEFileTest, Locations) {
    EXPECT_EQ(DE::GetModuleNameW(nullptr), L"C:\\Program Files\\Quarion\\Relocra\\Relocra.exe");
    EXPECT_EQ(DE::GetModuleNameA(nullptr), "C:\\Program Files\\Quarion\\Relocra\\Relocra.exe");
    EXPECT_EQ(DE::GetDDFullFile("\\config\\x.xml"), "C:\\Program Files\\Quarion\\Relocra\\config\\x.xml");
    EXPECT_EQ(DE::GetCurrentPathW(), L"C:\\Program Files\\Quarion\\Relocra\\");
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\"));
    EXPECT_EQ(DE::GetCurrentPathA(), "C:\\");

    std::string file = DE::GetUserAppdataFullFile("\\log\\cookie_cur.txt");
    EXPECT_EQ(file, "C:\\Users\\User\\AppData\\Roaming\\Orvane\\log\\cookie_cur.txt");
    EXPECT_TRUE(fs::is_directory(m_.Map(L"C:\\Users\\User\\AppData\\Roaming\\Orvane\\log")));
    std::string utf8 = DE::GetUserAppdataFullFile("\\\xE4\xB8\xAD\\a.txt");
    EXPECT_EQ(utf8, "C:\\Users\\User\\AppData\\Roaming\\Orvane\\\xE4\xB8\xAD\\a.txt");
    EXPECT_TRUE(fs::is_directory(m_.Map(L"C:\\Users\\User\\AppData\\Roaming\\Orvane\\\x4E2D")));

    // Without the shell's folder the program's own folder is the base.
    platform::testing::FailNext("SHGetFolderPathW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(DE::GetUserAppdataFullFile("\\x.txt"), "C:\\Program Files\\Quarion\\Relocra\\x.txt");
}

TEST_F(DEFileTest, AppdataFolderThatCannotBeCreatedIsReported) {
    platform::testing::ClearCaptured("debug");
    platform::testing::FailNext("CreateDirectoryW", ERROR_ACCESS_DENIED);
    std::string file = DE::GetUserAppdataFullFile("\\a.txt");
    EXPECT_EQ(file, "C:\\Users\\User\\AppData\\Roaming\\Orvane\\a.txt");
    auto lines = platform::testing::CapturedTexts("debug");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], L"create dir error(DE::GetUserAppdataFullFile)\n");
}

TEST(DEFileSecurity, CreateDACL) {
    SECURITY_ATTRIBUTES sa{};
    EXPECT_FALSE(DE::CreateDACL(nullptr));
    ASSERT_TRUE(DE::CreateDACL(&sa));
    EXPECT_NE(sa.lpSecurityDescriptor, nullptr);
    EXPECT_EQ(platform::SecurityDescriptorText(sa.lpSecurityDescriptor),
              L"D:(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GA;;;AU)(A;OICI;GA;;;BA)");
    EXPECT_EQ(sa.nLength, 0u); // left to the caller
    LocalFree(sa.lpSecurityDescriptor);
}
