#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "BasicApi.h"
#include "UtilTestSupport.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ReadBytes;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;

namespace {

std::vector<std::wstring> Sorted(std::vector<std::wstring> v) {
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

class BasicApiFiles : public ::testing::Test {
  protected:
    void SetUp() override { platform::testing::ClearCaptured("logger"); }

    void Write(const std::wstring& windowsPath, const std::string& bytes) {
        WriteBytes(m_.Map(windowsPath), bytes);
    }
    bool IsDir(const std::wstring& windowsPath) { return std::filesystem::is_directory(m_.Map(windowsPath)); }

    // Every path under the machine's drives, to show that nothing was created.
    std::vector<std::string> Tree() {
        std::vector<std::string> all;
        for (auto& e : std::filesystem::recursive_directory_iterator(m_.Root() / "drives"))
            all.push_back(e.path().string());
        std::sort(all.begin(), all.end());
        return all;
    }

    ScopedMachine m_{MachineBuilder().User(L"ana")};
};

TEST_F(BasicApiFiles, RecursiveDirectoryCreatesTheMissingLevels) {
    ASSERT_TRUE(CreateDirectoryW(L"C:\\a", nullptr));
    EXPECT_TRUE(BasicApi::RecursiveDirectory(L"C:\\a\\b\\c"));
    EXPECT_TRUE(IsDir(L"C:\\a\\b"));
    EXPECT_TRUE(IsDir(L"C:\\a\\b\\c"));

    EXPECT_TRUE(BasicApi::RecursiveDirectory(L"\\\\?\\C:\\x\\y\\"));
    EXPECT_TRUE(IsDir(L"C:\\x\\y"));

    std::wstring deep = L"C:\\long";
    while (deep.size() < 300)
        deep += L"\\" + std::wstring(20, L'd');
    EXPECT_TRUE(BasicApi::RecursiveDirectory(L"\\\\?\\" + deep));
    EXPECT_TRUE(IsDir(deep));

    // Already there, or too short to be a folder of a drive: nothing to do.
    EXPECT_TRUE(BasicApi::RecursiveDirectory(L"C:\\a\\b"));
    EXPECT_TRUE(BasicApi::RecursiveDirectory(L"C:\\"));
    EXPECT_TRUE(BasicApi::RecursiveDirectory(L"D:"));
    EXPECT_EQ(util_test::LineCount(), 0u);
}

TEST_F(BasicApiFiles, RecursiveDirectoryRefusesANetworkPathWithoutCreatingAnything) {
    auto before = Tree();
    EXPECT_FALSE(BasicApi::RecursiveDirectory(L"\\\\server\\share\\x"));
    EXPECT_FALSE(BasicApi::RecursiveDirectory(L"\\top\\x"));
    EXPECT_EQ(Tree(), before);
}

TEST_F(BasicApiFiles, RecursiveDirectoryReportsALevelItCannotCreate) {
    Write(L"C:\\file", "x");
    EXPECT_FALSE(BasicApi::RecursiveDirectory(L"C:\\file\\sub\\deeper"));
    EXPECT_TRUE(util_test::LoggedStartingWith(L"[UTIL] RecursiveDirectory error, err: "));
    EXPECT_FALSE(IsDir(L"C:\\file\\sub"));
}

TEST_F(BasicApiFiles, RenameFileFindsAFreeName) {
    Write(L"C:\\x\\report.docx", "r");
    Write(L"C:\\x.y\\README", "r");
    Write(L"C:\\x\\.profile", "p");
    Write(L"C:\\x.y\\arch.tar.gz", "a");
    struct Case {
        std::wstring path;
        std::wstring renamed;
    } cases[] = {
        {L"C:\\x\\report.docx", L"C:\\x\\report.old.docx"},
        {L"C:\\x.y\\README", L"C:\\x.y\\README.old"}, // the folder's dot does not count
        {L"C:\\x\\.profile", L"C:\\x\\.old.profile"},
        {L"C:\\x.y\\arch.tar.gz", L"C:\\x.y\\arch.tar.old.gz"},
        {L"C:\\x\\missing.txt", L"C:\\x\\missing.txt"}, // a path that does not exist stays
    };
    for (const auto& c : cases) {
        std::wstring path = c.path;
        BasicApi::RenameFile(path);
        EXPECT_EQ(path, c.renamed);
    }
}

TEST_F(BasicApiFiles, RenameFileDrawsAFourDigitNumberWhenTheOldNameIsTaken) {
    Write(L"C:\\x\\report.docx", "r");
    Write(L"C:\\x\\report.old.docx", "r");
    Write(L"C:\\x.y\\README", "r");
    Write(L"C:\\x.y\\README.old", "r");
    for (int round = 0; round < 20; ++round) {
        std::wstring path = L"C:\\x\\report.docx";
        BasicApi::RenameFile(path);
        const std::wstring head = L"C:\\x\\report.old.";
        ASSERT_EQ(path.compare(0, head.size(), head), 0) << path;
        ASSERT_EQ(path.size(), head.size() + 4 + 5) << path;
        int number = std::stoi(path.substr(head.size(), 4));
        EXPECT_GE(number, 1000);
        EXPECT_LE(number, 9999);
        EXPECT_EQ(path.substr(head.size() + 4), L".docx");
        EXPECT_FALSE(PathFileExistsW(path.c_str()));

        std::wstring readme = L"C:\\x.y\\README";
        BasicApi::RenameFile(readme);
        ASSERT_EQ(readme.size(), std::wstring(L"C:\\x.y\\README.old.").size() + 4) << readme;
        EXPECT_EQ(readme.compare(0, 18, L"C:\\x.y\\README.old."), 0) << readme;
    }
}

TEST_F(BasicApiFiles, RenameFileEndsWhenTheFourDigitNamesAreAlmostOrAllTaken) {
    Write(L"C:\\x\\report.docx", "r");
    Write(L"C:\\x\\report.old.docx", "r");
    for (int n = 1000; n <= 9999; ++n)
        if (n != 4321)
            std::ofstream(m_.Map(L"C:\\x") / ("report.old." + std::to_string(n) + ".docx")) << "n";
    std::wstring path = L"C:\\x\\report.docx";
    BasicApi::RenameFile(path);
    EXPECT_EQ(path, L"C:\\x\\report.old.4321.docx");

    Write(L"C:\\x\\report.old.4321.docx", "n");
    path = L"C:\\x\\report.docx";
    BasicApi::RenameFile(path);
    EXPECT_EQ(path, L"C:\\x\\report.old.10000.docx");
    EXPECT_FALSE(PathFileExistsW(path.c_str()));
}

TEST_F(BasicApiFiles, FileRead) {
    Write(L"C:\\data\\empty.bin", "");
    Write(L"C:\\data\\content.bin", std::string("ab\0cd", 5));
    struct Case {
        std::wstring path;
        bool ok;
        std::string bytes;
    } cases[] = {
        {L"C:\\data\\empty.bin", true, ""},
        {L"C:\\data\\content.bin", true, std::string("ab\0cd", 5)},
        {L"C:\\data\\missing.bin", false, ""},
        {L"C:\\data", false, ""},
    };
    for (const auto& c : cases) {
        char* data = nullptr;
        uint64_t size = 77;
        EXPECT_EQ(BasicApi::FileRead(c.path, &data, size), c.ok) << c.path;
        if (c.ok) {
            ASSERT_NE(data, nullptr) << c.path; // a 0-byte file still gives a buffer
            EXPECT_EQ(std::string(data, size), c.bytes);
        } else {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 77u);
        }
        delete[] data;
    }
    EXPECT_EQ(util_test::LineCount(), 0u); // a file that cannot be opened is not logged

    uint64_t size = 0;
    EXPECT_FALSE(BasicApi::FileRead(L"C:\\data\\content.bin", nullptr, size));
    EXPECT_TRUE(util_test::Logged(4, L"[UTIL] buffer can not be nullptr (BasicApi::FileRead)"));
}

TEST_F(BasicApiFiles, AFailedReadIsAFailureAndHandsOutNoBuffer) {
    Write(L"C:\\data\\picture.jpg", "the picture");
    char* data = nullptr;
    uint64_t size = 77;
    platform::testing::FailNext("ReadFile", ERROR_READ_FAULT);
    EXPECT_FALSE(BasicApi::FileRead(L"C:\\data\\picture.jpg", &data, size));
    EXPECT_EQ(data, nullptr); // no buffer of zeros that a caller could take for the file
    EXPECT_EQ(size, 77u);
    EXPECT_TRUE(util_test::LoggedStartingWith(L"[UTIL] ReadFile failed"));

    // The next read is whole again.
    ASSERT_TRUE(BasicApi::FileRead(L"C:\\data\\picture.jpg", &data, size));
    EXPECT_EQ(std::string(data, size), "the picture");
    delete[] data;
}

TEST_F(BasicApiFiles, FileReadRefusesAFileOfFourGibibytesOrMore) {
    // Sparse: the size is what counts. Read by its low 32 bits it would come back as one byte.
    Write(L"C:\\data\\huge.bin", "");
    std::filesystem::resize_file(m_.Map(L"C:\\data\\huge.bin"), (uint64_t{1} << 32) + 1);
    char* data = nullptr;
    uint64_t size = 0;
    EXPECT_FALSE(BasicApi::FileRead(L"C:\\data\\huge.bin", &data, size));
    EXPECT_EQ(data, nullptr);
    EXPECT_TRUE(util_test::LoggedStartingWith(L"[UTIL] file is too large"));
}

TEST_F(BasicApiFiles, FileWriteCreatesOnlyNewFiles) {
    std::string bytes("x\0y", 3);
    EXPECT_FALSE(BasicApi::FileWrite(L"C:\\out\\new.bin", bytes.data(), bytes.size())); // no folder yet
    ASSERT_TRUE(CreateDirectoryW(L"C:\\out", nullptr));
    EXPECT_TRUE(BasicApi::FileWrite(L"C:\\out\\new.bin", bytes.data(), bytes.size()));
    EXPECT_EQ(ReadBytes(m_.Map(L"C:\\out\\new.bin")), bytes);
    EXPECT_TRUE(BasicApi::FileWrite(L"C:\\out\\zero.bin", bytes.data(), 0));
    EXPECT_EQ(ReadBytes(m_.Map(L"C:\\out\\zero.bin")), "");

    platform::testing::ClearCaptured("logger");
    std::string other = "replacement";
    EXPECT_FALSE(BasicApi::FileWrite(L"C:\\out\\new.bin", other.data(), other.size()));
    EXPECT_TRUE(util_test::Logged(
        4, L"[UTIL] CreateFile get fileHandle fail, GetLastError = 80 (BasicApi::FileWrite)"));
    EXPECT_EQ(ReadBytes(m_.Map(L"C:\\out\\new.bin")), bytes);

    EXPECT_FALSE(BasicApi::FileWrite(L"C:\\out\\null.bin", nullptr, 4));
    EXPECT_TRUE(util_test::Logged(4, L"[UTIL] no buffer to write (BasicApi::FileWrite)"));
    EXPECT_FALSE(PathFileExistsW(L"C:\\out\\null.bin"));
}

// A write the disk refuses leaves no file behind: a cut or empty copy would pass for the whole one.
TEST_F(BasicApiFiles, AFailedWriteLeavesNoFile) {
    ASSERT_TRUE(CreateDirectoryW(L"C:\\out", nullptr));
    std::string bytes = "the picture";
    platform::testing::FailNext("WriteFile", ERROR_DISK_FULL);
    EXPECT_FALSE(BasicApi::FileWrite(L"C:\\out\\full.bin", bytes.data(), bytes.size()));
    EXPECT_FALSE(PathFileExistsW(L"C:\\out\\full.bin"));
    EXPECT_TRUE(util_test::LoggedStartingWith(L"[UTIL] WriteFile failed"));
    // The next write to that name is a new file again.
    EXPECT_TRUE(BasicApi::FileWrite(L"C:\\out\\full.bin", bytes.data(), bytes.size()));
    EXPECT_EQ(ReadBytes(m_.Map(L"C:\\out\\full.bin")), bytes);
}

TEST_F(BasicApiFiles, UserFoldersInTableOrder) {
    std::vector<std::pair<std::wstring, std::wstring>> folders = {{L"stale", L"entry"}};
    BasicApi::GetUserFolders(folders);
    std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"VIDEOS", L"C:\\Users\\ana\\Videos"},       {L"PICTURES", L"C:\\Users\\ana\\Pictures"},
        {L"DOCUMENTS", L"C:\\Users\\ana\\Documents"}, {L"DOWNLOADS", L"C:\\Users\\ana\\Downloads"},
        {L"MUSIC", L"C:\\Users\\ana\\Music"},         {L"DESKTOP", L"C:\\Users\\ana\\Desktop"},
    };
    EXPECT_EQ(folders, expected);
}

TEST(BasicApiUserFolders, AFolderTheMachineLacksIsLeftOut) {
    ScopedMachine m(
        MachineBuilder().User(L"bo").WithoutUserFolder(L"Pictures").WithoutUserFolder(L"Desktop"));
    std::vector<std::pair<std::wstring, std::wstring>> folders;
    BasicApi::GetUserFolders(folders);
    std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"VIDEOS", L"C:\\Users\\bo\\Videos"},
        {L"DOCUMENTS", L"C:\\Users\\bo\\Documents"},
        {L"DOWNLOADS", L"C:\\Users\\bo\\Downloads"},
        {L"MUSIC", L"C:\\Users\\bo\\Music"},
    };
    EXPECT_EQ(folders, expected);
}

TEST_F(BasicApiFiles, GetFilesByPathAppendsFullPaths) {
    Write(L"C:\\pics\\\u00E9t\u00E9\\a.jpg", "a");
    Write(L"C:\\pics\\\u00E9t\u00E9\\b.JPG", "b");
    Write(L"C:\\pics\\\u00E9t\u00E9\\c.txt", "c");
    Write(L"C:\\pics\\\u00E9t\u00E9\\sub\\d.jpg", "d");
    const std::string dir = "C:\\pics\\\xC3\xA9t\xC3\xA9"; // UTF-8
    const std::wstring wdir = L"C:\\pics\\\u00E9t\u00E9";

    std::vector<std::wstring> files = {L"kept"};
    BasicApi::GetFilesByPath(files, dir, "*");
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0], L"kept");
    EXPECT_EQ(Sorted({files.begin() + 1, files.end()}),
              Sorted({wdir + L"\\a.jpg", wdir + L"\\b.JPG", wdir + L"\\c.txt"}));

    files.clear();
    BasicApi::GetFilesByPath(files, dir, "c.*");
    EXPECT_EQ(files, std::vector<std::wstring>{wdir + L"\\c.txt"});

    BasicApi::GetFilesByPath(files, "C:\\nowhere", "*");
    EXPECT_EQ(files, std::vector<std::wstring>{wdir + L"\\c.txt"});
    EXPECT_TRUE(util_test::LoggedStartingWith(L"[UTIL] FindFirstFile fail, errorCode = "));
}

TEST_F(BasicApiFiles, GetFolderFilesListListsOnlyFilesDirectlyInTheFolder) {
    Write(L"C:\\list\\one.txt", "1");
    Write(L"C:\\list\\two", "2");
    Write(L"C:\\list\\inner\\three.txt", "3");
    std::vector<std::wstring> files = {L"stale"};
    BasicApi::GetFolderFilesList(L"C:\\list", files);
    EXPECT_EQ(Sorted(files), Sorted({L"C:\\list\\one.txt", L"C:\\list\\two"}));

    BasicApi::GetFolderFilesList(L"C:\\missing", files);
    EXPECT_TRUE(files.empty());
    files = {L"stale"};
    BasicApi::GetFolderFilesList(L"", files);
    EXPECT_TRUE(files.empty());
}
