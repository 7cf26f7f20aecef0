#include "FileInfo.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

namespace fs = std::filesystem;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

bool HasLine(const std::wstring& line) {
    for (const auto& l : platform::testing::CapturedTexts("debug"))
        if (l == line)
            return true;
    return false;
}

} // namespace

class FileInfoTest : public ::testing::Test {
  protected:
    FileInfoTest() : m_(MachineBuilder()) {}
    void TearDown() override { platform::testing::ClearFailures(); }
    ScopedMachine m_;
};

TEST(FileInfoVersion, ConvertVersionToNumKeepsItsWeights) {
    struct Case {
        const char* text;
        long value;
    } cases[] = {
        {"1.2.3.4", 1234},  {"10.0.19041.1", 200411}, {"1.2.3", 1203},        {"2", 2},   {"2.0", 2000},
        {"1.10.0.0", 2000}, {"1.2.3.4.5", 1239},      {"1.2.3.4.50.6", 1245}, {"abc", 0}, {"", 0},
        {"x.2", 2},         {"1.2a.3", 1203},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileInfo::ConvertVersionToNum(c.text), c.value) << c.text;
}

TEST(FileInfoVersion, CompareFileVersionIsNumericFieldByField) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"1.10.0.0", "2.0.0.0", -1},
        {"2.0.0.0", "1.10.0.0", 1},
        {"1.10", "1.9", 1},
        {"1.2.3", "1.2.3.0", 0},
        {"10.0.19041.1", "10.0.19041.2", -1},
        {"2.0", "10.0", -1},
        {"3.1.0.7", "3.1.0.7", 0},
        {"", "0", 0},
        {"1.0.0.1", "1", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileInfo::CompareFileVersion(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

TEST(FileInfoVersion, GetFileVersionReadsTheVersionResource) {
    ScopedMachine m(
        MachineBuilder()
            .CodePage(936)
            .Fact("/os/build", 22631)
            .Fact("/versionResources", {{"C:\\Apps\\\xE4\xB8\xAD\\app.exe", {{"fileVersion", "3.1.20.7"}}},
                                        {"C:\\Apps\\gone.exe", {{"fileVersion", "1.0.0.0"}}}}));
    platform::testing::WriteBytes(m.Map(L"C:\\Apps\\\x4E2D\\app.exe"), "MZ");
    platform::testing::WriteBytes(m.Map(L"C:\\Apps\\plain.exe"), "MZ");
    std::string version = "stale";
    EXPECT_TRUE(FileInfo::GetFileVersion("C:\\Apps\\\xD6\xD0\\app.exe", version)); // GBK path
    EXPECT_EQ(version, "3.1.20.7");
    EXPECT_TRUE(FileInfo::GetFileVersion("C:\\Windows\\System32\\kernel32.dll", version));
    EXPECT_EQ(version.rfind("10.0.22631.", 0), 0u) << version;
    version = "stale";
    EXPECT_FALSE(FileInfo::GetFileVersion("C:\\Apps\\plain.exe", version));
    EXPECT_FALSE(FileInfo::GetFileVersion("C:\\Apps\\missing.exe", version));
    EXPECT_FALSE(FileInfo::GetFileVersion("", version));
    EXPECT_EQ(version, "stale");
}

TEST_F(FileInfoTest, SizesAndTimes) {
    platform::testing::WriteBytes(m_.Map(L"C:\\s\\five.txt"), "12345");
    EXPECT_EQ(FileInfo::GetFileSize("C:\\s\\five.txt"), 5);
    EXPECT_EQ(FileInfo::GetFileSize("C:\\s\\none.txt"), 0);
    EXPECT_EQ(FileInfo::GetFileSizeEx("C:\\s\\five.txt"), 5);
    EXPECT_EQ(FileInfo::GetFileSizeEx(""), 0);
    EXPECT_EQ(FileInfo::GetFileSizeEx("C:\\s\\none.txt"), -1);
    EXPECT_EQ(FileInfo::GetFileSizeEx("C:\\s"), -1);

    // Reading the size needs no data access, so an exclusive writer does not stop it.
    HANDLE writer = CreateFileW(L"C:\\s\\five.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FileInfo::GetFileSize("C:\\s\\five.txt"), 5);
    CloseHandle(writer);

    // 1994-11-06 08:49:37 UTC
    SYSTEMTIME st{1994, 11, 0, 6, 8, 49, 37, 0};
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    HANDLE h = CreateFileW(L"C:\\s\\five.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
    EXPECT_EQ(FileInfo::GetFileLastModified("C:\\s\\five.txt"), "Sun, 06 Nov 1994 08:49:37 GMT\r\n");
    EXPECT_EQ(FileInfo::GetFileLastModifiedEx("C:\\s\\five.txt"), 784111777);
    EXPECT_EQ(FileInfo::GetFileLastModified(nullptr), "");
    EXPECT_EQ(FileInfo::GetFileLastModified("C:\\s\\none.txt"), "");
    EXPECT_EQ(FileInfo::GetFileLastModifiedEx("C:\\s\\none.txt"), 0);
    // Opened without sharing: a handle that holds the file makes it unreadable.
    h = CreateFileW(L"C:\\s\\five.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(FileInfo::GetFileLastModifiedEx("C:\\s\\five.txt"), 0);
    CloseHandle(h);
}

TEST_F(FileInfoTest, CopyFileFuncToleratesSeparatorsAtTheSeam) {
    platform::testing::WriteBytes(m_.Map(L"C:\\src\\a\\b\\f.txt"), "content");
    struct Case {
        const char* target;
        const char* relative;
        const wchar_t* result;
    } cases[] = {
        {"C:\\dst1", "a\\b\\f.txt", L"C:\\dst1\\a\\b\\f.txt"},
        {"C:\\dst2\\", "a\\b\\f.txt", L"C:\\dst2\\a\\b\\f.txt"},
        {"C:\\dst3", "\\a\\b\\f.txt", L"C:\\dst3\\a\\b\\f.txt"},
        {"C:\\dst4\\", "\\a/b/f.txt", L"C:\\dst4\\a\\b\\f.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(FileInfo::CopyFileFunc("C:\\src", c.target, c.relative)) << c.target << " " << c.relative;
        EXPECT_EQ(platform::testing::ReadBytes(m_.Map(c.result)), "content") << c.target;
    }
    platform::testing::WriteBytes(m_.Map(L"C:\\dst1\\a\\b\\f.txt"), "old");
    EXPECT_TRUE(FileInfo::CopyFileFunc("C:\\src", "C:\\dst1", "a\\b\\f.txt"));
    EXPECT_EQ(platform::testing::ReadBytes(m_.Map(L"C:\\dst1\\a\\b\\f.txt")), "content");
    EXPECT_FALSE(FileInfo::CopyFileFunc("C:\\src", "C:\\dst5", "a\\missing.txt"));
    EXPECT_FALSE(fs::exists(m_.Map(L"C:\\dst5")));
    EXPECT_FALSE(FileInfo::CopyFileFunc("C:\\src", "C:\\no\\such\\root", "a\\b\\f.txt"));
}

TEST(FileInfoPathText, SeparatorsAndNames) {
    struct Sep {
        const char* path;
        int offset;
        int result;
    } seps[] = {
        {"a\\b/c", 0, 3}, {"a\\b", 0, 1}, {"a\\b", 1, 1}, {"a\\b", 2, -1},
        {"abc", -1, -1},  {"abc", 3, -1}, {"", 0, -1},
    };
    for (const auto& s : seps)
        EXPECT_EQ(FileInfo::FindPathSeparator(s.path, s.offset), s.result) << s.path << " @" << s.offset;

    struct Name {
        std::string path;
        std::string name;
    } names[] = {
        {"bare", ""}, {"a\\b/c", "b/c"}, {"a/b", "b"},
        {"", ""},     {"C:\\dir\\", ""}, {std::string("x\\y\0z", 5), "y"},
    };
    for (const auto& n : names)
        EXPECT_EQ(FileInfo::GetFileNameFromPath(n.path), n.name) << n.path;
}

TEST_F(FileInfoTest, CanonicalAndJoinedPaths) {
    std::string canonical = "untouched";
    EXPECT_FALSE(FileInfo::CanonicalizeFilePath("", canonical));
    EXPECT_EQ(canonical, "untouched");
    EXPECT_TRUE(FileInfo::CanonicalizeFilePath("C:\\a\\.\\b\\..\\c", canonical));
    EXPECT_EQ(canonical, "C:\\a\\c");
    EXPECT_TRUE(FileInfo::CanonicalizeFilePath("C:\\..\\x", canonical));
    EXPECT_EQ(canonical, "C:\\x");

    platform::testing::ClearCaptured("debug");
    std::string longPath = "C:\\" + std::string(270, 'x');
    EXPECT_FALSE(FileInfo::CanonicalizeFilePath(longPath, canonical));
    EXPECT_EQ(canonical, "");
    EXPECT_TRUE(HasLine(L"PathCchCanonicalize fail srcPath: " +
                        std::wstring(longPath.begin(), longPath.end()) +
                        L" error:-2147024690(FileInfo::CanonicalizeFilePath)\n"));

    struct Join {
        std::string path, more;
        bool ok;
        std::string result;
    } joins[] = {
        {"C:\\a", "b", true, "C:\\a\\b"},
        {"C:\\a\\", "\\b\\c.txt", true, "C:\\a\\b\\c.txt"},
        {"C:\\a", "..\\b", true, "C:\\b"},
        {"", "b", false, ""},
        {"C:\\" + std::string(200, 'p'), std::string(60, 'm'), false, "C:\\" + std::string(200, 'p')},
    };
    for (const auto& j : joins) {
        std::string path = j.path;
        EXPECT_EQ(FileInfo::FilePathAppend(path, j.more), j.ok) << j.path << " + " << j.more;
        EXPECT_EQ(path, j.ok ? j.result : j.path);
    }
    platform::testing::ClearCaptured("debug");
    // Short enough to try, too long once joined.
    std::string path = "C:\\" + std::string(255, 'p');
    EXPECT_FALSE(FileInfo::FilePathAppend(path, "m"));
    EXPECT_TRUE(HasLine(L"FilePathAppend fail filePath: C:\\" + std::wstring(255, L'p') +
                        L" appendFilePath:m error:-2147024690(FileInfo::FilePathAppend)\n"));
}

TEST_F(FileInfoTest, SelfFullFilePathIsTheHostProgramsFolder) {
    std::string narrow;
    EXPECT_TRUE(FileInfo::GetSelfFullFilePath(narrow, "config\\a.xml"));
    EXPECT_EQ(narrow, "C:\\Program Files\\Quarion\\Relocra\\config\\a.xml");
    std::wstring wide;
    EXPECT_TRUE(FileInfo::GetSelfFullFilePath(wide, L"config\\product_adapter\\b.xml"));
    EXPECT_EQ(wide, L"C:\\Program Files\\Quarion\\Relocra\\config\\product_adapter\\b.xml");
    platform::testing::FailNext("GetModuleFileNameW", ERROR_MOD_NOT_FOUND);
    EXPECT_FALSE(FileInfo::GetSelfFullFilePath(wide, L"x"));
}

TEST_F(FileInfoTest, FolderCreation) {
    EXPECT_TRUE(FileInfo::MakeDirectory("C:\\mk"));
    EXPECT_TRUE(FileInfo::MakeDirectory("C:\\mk"));
    EXPECT_FALSE(FileInfo::MakeDirectory("C:\\nope\\mk"));

    EXPECT_EQ(FileInfo::CreateRecursiveDirectory(L"C:\\r\\a\\b\\c\\"), 1);
    EXPECT_TRUE(fs::is_directory(m_.Map(L"C:\\r\\a\\b\\c")));
    EXPECT_EQ(FileInfo::CreateRecursiveDirectory(L"C:\\r2\\x\\y/"), 1);
    EXPECT_TRUE(fs::is_directory(m_.Map(L"C:\\r2\\x\\y")));
    EXPECT_EQ(FileInfo::CreateRecursiveDirectory(L""), 0);
    EXPECT_EQ(FileInfo::CreateRecursiveDirectory(L"C:\\" + std::wstring(257, L'l')), 0);

    // An existing folder needs no CreateDirectoryW: the armed failure is still there afterwards.
    platform::testing::FailNext("CreateDirectoryW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(FileInfo::CreateRecursiveDirectory(L"C:\\r\\a"), 1);
    EXPECT_FALSE(CreateDirectoryW(L"C:\\r\\probe", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    platform::testing::WriteBytes(m_.Map(L"C:\\r\\file"), "x");
    platform::testing::ClearCaptured("debug");
    EXPECT_EQ(FileInfo::CreateRecursiveDirectory(L"C:\\r\\file\\sub\\deeper"), 0);
    EXPECT_TRUE(HasLine(L"CreateDirectory failed(FileInfo::CreateRecursiveDirectory)\n"));
}

TEST_F(FileInfoTest, CommonDataFolders) {
    std::string out = "stale";
    EXPECT_EQ(FileInfo::GetAppDataPath(out), 0);
    EXPECT_EQ(out, "C:\\ProgramData\\Vaved\\Orvane\\");
    EXPECT_EQ(FileInfo::GetOrvaneCommDir(), "C:\\ProgramData\\Vaved\\Orvane");
    EXPECT_TRUE(fs::is_directory(m_.Map(L"C:\\ProgramData\\Vaved\\Orvane")));
    EXPECT_EQ(FileInfo::GetKeelhouseCommDir(), "C:\\ProgramData\\Vaved\\Keelhouse");
    EXPECT_TRUE(fs::is_directory(m_.Map(L"C:\\ProgramData\\Vaved\\Keelhouse")));
    EXPECT_EQ(FileInfo::GetOrvaneLogMonitorDir(), "C:\\ProgramData\\Vaved\\Orvane\\LogMonitor");
    EXPECT_EQ(FileInfo::GetKeelhouseLogMonitorDir(), "C:\\ProgramData\\Vaved\\Keelhouse\\LogMonitor");
    EXPECT_FALSE(fs::exists(m_.Map(L"C:\\ProgramData\\Vaved\\Orvane\\LogMonitor")));

    platform::testing::FailNext("SHGetFolderPathA", ERROR_ACCESS_DENIED);
    EXPECT_EQ(FileInfo::GetAppDataPath(out), static_cast<int>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(out, "");
    platform::testing::FailNext("SHGetFolderPathW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(FileInfo::GetOrvaneLogMonitorDir(), "\\LogMonitor");
    platform::testing::FailNext("SHGetFolderPathW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(FileInfo::GetKeelhouseCommDir(), "");
}

TEST(FileInfoShare, SaveDriveAndFamilyChoice) {
    struct Case {
        std::vector<std::pair<char, std::string>> drives;
        FileInfo::QuarionShareName family;
        std::wstring root;
    } cases[] = {
        {{}, FileInfo::AuricBrightway, L"C:\\AURIC Brightway"},
        {{}, FileInfo::QuarionShare, L"C:\\Quarion Share"},
        {{{'D', "fixed"}}, FileInfo::AuricBrightway, L"D:\\AURIC Brightway"},
        {{{'D', "removable"}, {'E', "fixed"}}, FileInfo::QuarionShare, L"E:\\Quarion Share"},
        {{{'D', "cdrom"}, {'F', "remote"}}, static_cast<FileInfo::QuarionShareName>(7), L"C:\\Quarion Share"},
        {{{'E', "fixed"}, {'D', "fixed"}}, FileInfo::QuarionShare, L"D:\\Quarion Share"},
    };
    for (const auto& c : cases) {
        MachineBuilder b;
        for (const auto& [letter, type] : c.drives)
            b.Drive(letter, type);
        ScopedMachine m(b);
        std::wstring out = L"stale";
        EXPECT_TRUE(FileInfo::GetQrSharePath(out, c.family));
        EXPECT_EQ(out, c.root);
    }
    ScopedMachine m;
    platform::testing::FailNext("GetSystemDirectoryW", ERROR_GEN_FAILURE);
    std::wstring out = L"untouched";
    EXPECT_FALSE(FileInfo::GetQrSharePath(out, FileInfo::QuarionShare));
    EXPECT_EQ(out, L"untouched");
}

TEST(FileInfoShare, SubFoldersOfTheShareFolder) {
    struct Case {
        std::wstring (*function)(FileInfo::QuarionShareName, bool);
        FileInfo::QuarionShareName family;
        std::wstring path;
    } cases[] = {
        {FileInfo::GetReceiveSavePath, FileInfo::QuarionShare, L"D:\\Quarion Share\\Tapflow"},
        {FileInfo::GetReceiveSavePath, FileInfo::AuricBrightway, L"D:\\AURIC Brightway\\Brightway"},
        {FileInfo::GetQrShareBackupPath, FileInfo::QuarionShare, L"D:\\Quarion Share\\Backup"},
        {FileInfo::GetQrShareDocumentPath, FileInfo::AuricBrightway, L"D:\\AURIC Brightway\\Document"},
        {FileInfo::GetQrShareScreenShotPath, FileInfo::QuarionShare, L"D:\\Quarion Share\\Screenshot"},
        {FileInfo::GetQrMirrorPath, FileInfo::QuarionShare, L"D:\\Quarion Share\\QrMirror"},
        {FileInfo::GetQrShareRecvFilePath, FileInfo::AuricBrightway, L"D:\\AURIC Brightway\\Quarion Share"},
    };
    // The receive folder, once chosen, is the user's for both families, so each case has a new machine.
    for (const auto& c : cases) {
        ScopedMachine m(MachineBuilder().Drive('D'));
        EXPECT_EQ(c.function(c.family, false), c.path);
        EXPECT_FALSE(fs::exists(m.Map(c.path))) << fs::path(c.path);
        EXPECT_EQ(c.function(c.family, true), c.path);
        EXPECT_TRUE(fs::is_directory(m.Map(c.path))) << fs::path(c.path);
    }
    ScopedMachine m(MachineBuilder().Drive('D'));
    EXPECT_EQ(FileInfo::GetGlobalQrSharePath(FileInfo::AuricBrightway, true), L"D:\\AURIC Brightway");

    // A share folder that cannot be created gives an empty path and a report.
    platform::testing::WriteBytes(m.Map(L"D:\\AURIC Brightway\\Backup"), "a file in the way");
    platform::testing::ClearCaptured("debug");
    EXPECT_EQ(FileInfo::GetQrShareBackupPath(FileInfo::AuricBrightway, true), L"");
    EXPECT_TRUE(HasLine(
        L"qrshare: CreateRecursiveDirectory() error (FileInfo::`anonymous-namespace'::GetQrShareSubPath)\n"));
}

namespace {

void SetUserValue(const std::wstring& key, const std::wstring& value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(h, L"ReceivePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

std::wstring UserValue(const std::wstring& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_USERS, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return L"<no key>";
    WCHAR data[MAX_PATH] = {};
    DWORD size = sizeof(data);
    DWORD type = 0;
    LONG rc = RegQueryValueExW(h, L"ReceivePath", nullptr, &type, reinterpret_cast<LPBYTE>(data), &size);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS ? std::wstring(data) : L"<no value>";
}

const std::wstring kSid = L"S-1-5-21-1004336348-1177238915-682003330-1001";
const std::wstring kKey = kSid + L"\\SOFTWARE\\Quarion\\Orvane\\ZoShare";

} // namespace

TEST(FileInfoShareRegistry, ReceivePathIsValidatedAndWrittenBack) {
    struct Case {
        const wchar_t* stored; // nullptr: no value
        const wchar_t* result;
        const wchar_t* after;
    } cases[] = {
        {nullptr, L"D:\\Quarion Share", L"D:\\Quarion Share"},
        {L"D:\\Missing\\Folder", L"D:\\Missing\\Folder", L"D:\\Missing\\Folder"},
        {L"E:\\OnRemovable", L"D:\\Quarion Share", L"D:\\Quarion Share"},
        {L"\\\\server\\share", L"D:\\Quarion Share", L"D:\\Quarion Share"},
        {L"D:\\afile.txt", L"D:\\Quarion Share", L"D:\\Quarion Share"},
        {L"C:\\Users", L"C:\\Users", L"C:\\Users"},
    };
    for (const auto& c : cases) {
        ScopedMachine m(MachineBuilder().User(L"User", kSid).Drive('D').Drive('E', "removable"));
        platform::testing::WriteBytes(m.Map(L"D:\\afile.txt"), "x");
        if (c.stored)
            SetUserValue(kKey, c.stored);
        EXPECT_EQ(FileInfo::GetGlobalQrSharePath(FileInfo::QuarionShare, false), c.result)
            << (c.stored ? c.stored : L"none");
        EXPECT_EQ(UserValue(kKey), c.after);
    }
}

TEST(FileInfoShareRegistry, DistributedFileSystemDriveIsNeverChosen) {
    ScopedMachine m(MachineBuilder().Drive('D').Drive('E'));
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Drive\\shellex\\ContextMenuHandlers\\DFSDriveMenu", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    const std::wstring dfs = L"D:";
    RegSetValueExW(h, L"DfsDriveName", 0, REG_SZ, reinterpret_cast<const BYTE*>(dfs.c_str()),
                   static_cast<DWORD>((dfs.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(h);
    platform::testing::ClearCaptured("debug");
    std::wstring out;
    EXPECT_TRUE(FileInfo::GetQrSharePath(out, FileInfo::AuricBrightway));
    EXPECT_EQ(out, L"E:\\AURIC Brightway");
    EXPECT_TRUE(
        HasLine(L"Distribute File Driver Can Not Be DefaultDriver(FileInfo::GetAvailableSaveDriver)\n"));
}
