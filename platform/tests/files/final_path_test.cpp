// The resolved name of an open handle, and the file system's ordinal comparison.
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "stringapiset.h"
#include "windows.h"

namespace fs = std::filesystem;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

class FinalPath : public ::testing::Test {
  protected:
    FinalPath() : m_(MachineBuilder()) {}
    void TearDown() override { platform::testing::ClearFailures(); }
    static std::wstring Final(const wchar_t* path, DWORD flags = VOLUME_NAME_DOS) {
        HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return L"<open failed>";
        wchar_t buffer[MAX_PATH] = {};
        DWORD n = GetFinalPathNameByHandleW(h, buffer, MAX_PATH, flags);
        CloseHandle(h);
        return n ? std::wstring(buffer, n) : L"<failed>";
    }
    ScopedMachine m_;
};

TEST_F(FinalPath, NamesWhereAHandleReallyLeads) {
    ASSERT_TRUE(CreateDirectoryW(L"C:\\Real Folder", nullptr));
    ASSERT_TRUE(CreateDirectoryW(L"C:\\Real Folder\\Inner", nullptr));
    fs::create_directory_symlink(m_.Map(L"C:\\Real Folder"), m_.Map(L"C:\\junction"));
    ASSERT_TRUE(CreateSymbolicLinkW(L"C:\\symlink", L"C:\\Real Folder\\Inner", SYMBOLIC_LINK_FLAG_DIRECTORY));
    HANDLE f = CreateFileW(L"C:\\Real Folder\\File.TXT", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    struct Case {
        const wchar_t* opened;
        const wchar_t* final;
    } cases[] = {
        {L"C:\\Real Folder", L"\\\\?\\C:\\Real Folder"},
        {L"c:\\REAL FOLDER\\inner", L"\\\\?\\C:\\Real Folder\\Inner"},
        {L"C:\\junction\\Inner", L"\\\\?\\C:\\Real Folder\\Inner"},
        {L"C:\\symlink", L"\\\\?\\C:\\Real Folder\\Inner"},
        {L"\\\\?\\C:\\junction\\file.txt", L"\\\\?\\C:\\Real Folder\\File.TXT"},
        {L"C:\\", L"\\\\?\\C:\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Final(c.opened), c.final) << fs::path(c.opened).string();
    EXPECT_EQ(Final(L"C:\\junction\\Inner", VOLUME_NAME_NONE), L"\\Real Folder\\Inner");
}

TEST_F(FinalPath, SizesAndFailures) {
    ASSERT_TRUE(CreateDirectoryW(L"C:\\abc", nullptr));
    HANDLE h = CreateFileW(L"C:\\abc", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // "\\?\C:\abc" is 10 characters: a buffer of 10 asks for 11, one of 11 takes them.
    wchar_t buffer[16] = {};
    EXPECT_EQ(GetFinalPathNameByHandleW(h, buffer, 10, VOLUME_NAME_DOS), 11u);
    EXPECT_EQ(GetFinalPathNameByHandleW(h, nullptr, 0, VOLUME_NAME_DOS), 11u);
    EXPECT_EQ(GetFinalPathNameByHandleW(h, buffer, 11, VOLUME_NAME_DOS), 10u);
    EXPECT_STREQ(buffer, L"\\\\?\\C:\\abc");
    EXPECT_EQ(GetFinalPathNameByHandleW(h, buffer, 16, VOLUME_NAME_NT), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(h);
    EXPECT_EQ(GetFinalPathNameByHandleW(INVALID_HANDLE_VALUE, buffer, 16, VOLUME_NAME_DOS), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A file deleted while open has no name left.
    HANDLE gone = CreateFileW(L"C:\\gone.txt", GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              0, nullptr);
    ASSERT_NE(gone, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(DeleteFileW(L"C:\\gone.txt"));
    EXPECT_EQ(GetFinalPathNameByHandleW(gone, buffer, 16, VOLUME_NAME_DOS), 0u);
    CloseHandle(gone);
}

// The kernel names a file deleted while open with " (deleted)" after its name, which a file may also have
// for a name of its own: each handle names only its own file.
TEST_F(FinalPath, ANameEndingAsADeletedOneIsStillAFilesOwn) {
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE own = CreateFileW(L"C:\\a (deleted)", GENERIC_WRITE, all, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(own, INVALID_HANDLE_VALUE);
    HANDLE gone = CreateFileW(L"C:\\a", GENERIC_WRITE | DELETE, all, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(gone, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(DeleteFileW(L"C:\\a"));
    wchar_t buffer[MAX_PATH] = {};
    DWORD n = GetFinalPathNameByHandleW(own, buffer, MAX_PATH, VOLUME_NAME_DOS);
    EXPECT_EQ(std::wstring(buffer, n), L"\\\\?\\C:\\a (deleted)");
    // The deleted file's kernel name is the other file's: it is not this handle's name.
    EXPECT_EQ(GetFinalPathNameByHandleW(gone, buffer, MAX_PATH, VOLUME_NAME_DOS), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    CloseHandle(gone);
    CloseHandle(own);
}

TEST(CompareStringOrdinal, FoldsAsTheFileSystemDoes) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        BOOL ignoreCase;
        int result;
    } cases[] = {
        {L"Windows", L"WINDOWS", TRUE, CSTR_EQUAL},
        {L"Windows", L"WINDOWS", FALSE, CSTR_GREATER_THAN},
        {L"wINDOWS", L"Windows", TRUE, CSTR_EQUAL},
        {L"W\x0131ndows", L"WINDOWS", TRUE, CSTR_GREATER_THAN},             // the dotless i is no I
        {L"Program File\x017F", L"PROGRAM FILES", TRUE, CSTR_GREATER_THAN}, // the long s no S
        {L"\x00E9t\x00E9", L"\x00C9T\x00C9", TRUE, CSTR_EQUAL},
        {L"abc", L"abcd", TRUE, CSTR_LESS_THAN},
        {L"abd", L"ABC", TRUE, CSTR_GREATER_THAN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareStringOrdinal(c.a, -1, c.b, -1, c.ignoreCase), c.result);
    EXPECT_EQ(CompareStringOrdinal(L"abcX", 3, L"ABCY", 3, TRUE), CSTR_EQUAL);
    EXPECT_EQ(CompareStringOrdinal(nullptr, 0, L"a", 1, TRUE), 0);
}

namespace {

FILE_ID_INFO IdOf(HANDLE h) {
    FILE_ID_INFO id{};
    EXPECT_TRUE(GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof(id))) << GetLastError();
    return id;
}

bool SameId(const FILE_ID_INFO& a, const FILE_ID_INFO& b) {
    return a.VolumeSerialNumber == b.VolumeSerialNumber &&
           std::memcmp(a.FileId.Identifier, b.FileId.Identifier, sizeof(a.FileId.Identifier)) == 0;
}

// The ID as GetFileInformationByHandle gives it.
FILE_ID_INFO InfoIdOf(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(GetFileInformationByHandle(h, &info));
    FILE_ID_INFO id{};
    id.VolumeSerialNumber = info.dwVolumeSerialNumber;
    uint64_t index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    for (int i = 0; i < 8; ++i)
        id.FileId.Identifier[i] = static_cast<BYTE>(index >> (8 * i));
    return id;
}

} // namespace

// A handle keeps its file's ID wherever the file goes, and names the file only while a name leads to it.
TEST_F(FinalPath, AHandleKeepsItsFilesIdAndNamesOnlyItsOwnFile) {
    ASSERT_TRUE(CreateDirectoryW(L"C:\\Sub", nullptr));
    HANDLE h = CreateFileW(L"C:\\Moved.txt", GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const FILE_ID_INFO id = IdOf(h);
    EXPECT_TRUE(SameId(id, InfoIdOf(h)));

    ASSERT_TRUE(MoveFileExW(L"C:\\Moved.txt", L"C:\\Sub\\There.txt", 0));
    wchar_t buffer[MAX_PATH] = {};
    ASSERT_GT(GetFinalPathNameByHandleW(h, buffer, MAX_PATH, VOLUME_NAME_DOS), 0u);
    EXPECT_STREQ(buffer, L"\\\\?\\C:\\Sub\\There.txt");
    HANDLE again = CreateFileW(L"c:\\sub\\THERE.TXT", GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               0, nullptr);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SameId(IdOf(again), id));
    CloseHandle(again);
    HANDLE other = CreateFileW(L"C:\\Sub\\Other.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(SameId(IdOf(other), id));
    CloseHandle(other);

    // Deleted while open, with another file under the very name Linux then gives the open file.
    ASSERT_TRUE(DeleteFileW(L"C:\\Sub\\There.txt"));
    platform::testing::WriteBytes(m_.Map(L"C:\\Sub") / "There.txt (deleted)", "not the open file");
    EXPECT_EQ(GetFinalPathNameByHandleW(h, buffer, MAX_PATH, VOLUME_NAME_DOS), 0u);
    EXPECT_TRUE(SameId(IdOf(h), id));
    CloseHandle(h);

    // A folder opened without data access.
    HANDLE folder = CreateFileW(L"C:\\Sub", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SameId(IdOf(folder), InfoIdOf(folder)));
    FILE_ID_INFO small{};
    EXPECT_FALSE(GetFileInformationByHandleEx(folder, FileIdInfo, &small, sizeof(small) - 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
    EXPECT_FALSE(GetFileInformationByHandleEx(folder, FileBasicInfo, &small, sizeof(small)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(folder);
    EXPECT_FALSE(GetFileInformationByHandleEx(INVALID_HANDLE_VALUE, FileIdInfo, &small, sizeof(small)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A disk gives a deleted file's inode number to the next file made: that file has another ID, as NTFS's
// sequence number makes it, while every handle of one file reads the same ID in both forms.
TEST(FileIds, AFileMadeWhereADeletedOneWasHasAnotherId) {
    ScopedMachine m(MachineBuilder().OnDisk());
    const wchar_t* name = L"C:\\id.txt";
    auto make = [&] {
        return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, 0, nullptr);
    };
    auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(m.Map(name).c_str(), &st), 0);
        return st.st_ino;
    };
    int reused = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        HANDLE first = make();
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        const FILE_ID_INFO before = IdOf(first);
        const ino_t firstInode = inode();
        CloseHandle(first);
        ASSERT_TRUE(DeleteFileW(name));
        HANDLE second = make();
        ASSERT_NE(second, INVALID_HANDLE_VALUE);
        reused += inode() == firstInode;
        const FILE_ID_INFO after = IdOf(second);
        EXPECT_FALSE(SameId(before, after));
        HANDLE again = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(again, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(SameId(IdOf(again), after));
        EXPECT_TRUE(SameId(InfoIdOf(again), after));
        CloseHandle(again);
        CloseHandle(second);
        ASSERT_TRUE(DeleteFileW(name));
    }
    if (reused == 0)
        GTEST_SKIP() << "this disk gave no inode number twice";
}
