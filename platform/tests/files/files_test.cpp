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

void Put(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Files : public ::testing::Test {
  protected:
    Files() : m_(MachineBuilder().Drive('D').Drive('R', "removable")) {}
    void TearDown() override { platform::testing::ClearFailures(); }
    HANDLE Open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING,
                DWORD flags = 0) {
        return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
    }
    ScopedMachine m_;
};

std::vector<std::wstring> List(const wchar_t* pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileW(pattern, &data);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(data.cFileName);
    while (FindNextFileW(h, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return names;
}

} // namespace

TEST_F(Files, DispositionsAndTheirErrors) {
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error; // last error after the call
        const char* content;
    } cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    };
    for (const auto& c : cases) {
        fs::remove(m_.Map(L"C:\\d\\f.txt"));
        fs::create_directories(m_.Map(L"C:\\d"));
        if (c.exists)
            Put(m_.Map(L"C:\\d\\f.txt"), "old");
        HANDLE h = Open(L"C:\\d\\f.txt", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        EXPECT_EQ(GetLastError(), c.error) << c.disposition << " " << c.exists;
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.disposition << " " << c.exists;
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        if (c.content)
            EXPECT_EQ(Slurp(m_.Map(L"C:\\d\\f.txt")), c.content);
        else
            EXPECT_FALSE(fs::exists(m_.Map(L"C:\\d\\f.txt")));
    }
    EXPECT_EQ(Open(L"C:\\nope\\f.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(Open(L"C:\\d", GENERIC_READ, 0), INVALID_HANDLE_VALUE); // a folder needs backup semantics
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE dir = Open(L"C:\\d", GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    EXPECT_NE(dir, INVALID_HANDLE_VALUE);
    CloseHandle(dir);
    std::wstring longName = L"C:\\d\\" + std::wstring(260, L'x');
    EXPECT_EQ(Open(longName.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST_F(Files, ReadWriteSeekAndSize) {
    HANDLE h = Open(L"D:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "abcdefgh", 8, &n, nullptr));
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof(buf), &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "cdefgh");
    ASSERT_TRUE(ReadFile(h, buf, sizeof(buf), &n, nullptr)); // at the end: success, nothing read
    EXPECT_EQ(n, 0u);
    LARGE_INTEGER to, now;
    to.QuadPart = 5LL << 32; // beyond 4 GiB: the position only, no data
    ASSERT_TRUE(SetFilePointerEx(h, to, &now, FILE_BEGIN));
    EXPECT_EQ(now.QuadPart, 5LL << 32);
    LONG high = 0;
    EXPECT_EQ(SetFilePointer(h, 3, &high, FILE_BEGIN), 3u);
    EXPECT_EQ(high, 0);
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 3u);
    to.QuadPart = -10;
    EXPECT_FALSE(SetFilePointerEx(h, to, &now, FILE_CURRENT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 3);
    CloseHandle(h);
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    HANDLE temp = Open(L"D:\\temp.bin", GENERIC_WRITE | DELETE, 0, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(temp, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(fs::exists(m_.Map(L"D:\\temp.bin")));
    CloseHandle(temp);
    EXPECT_FALSE(fs::exists(m_.Map(L"D:\\temp.bin")));

    HANDLE reader = Open(L"D:\\data.bin", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_FALSE(WriteFile(reader, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(reader);
}

TEST_F(Files, ShareModesBetweenHandles) {
    Put(m_.Map(L"C:\\s.txt"), "x");
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE;
    const DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;
    struct Case {
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool secondOpens;
    } cases[] = {
        {R, SR, R, SR, true},
        {R, SR, W, SR | SW, false},
        {R, 0, R, SR, false},
        {W, SR, R, SR | SW, true},
        {W, SR, R, SR, false},
        {R | W, SR | SW, R | W, SR | SW, true},
        {FILE_READ_EA, 0, R | W, 0, true}, // no data access: no conflict either way
        {R, SR, FILE_READ_ATTRIBUTES, 0, true},
        {R, SR | SD, DELETE, SR, true},
    };
    for (const auto& c : cases) {
        HANDLE first = Open(L"C:\\s.txt", c.firstAccess, c.firstShare);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = Open(L"c:\\S.TXT", c.secondAccess, c.secondShare);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens)
            << std::hex << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess << "/"
            << c.secondShare;
        if (second == INVALID_HANDLE_VALUE)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        else
            CloseHandle(second);
        CloseHandle(first);
    }
    // Deleting or moving needs the holders to share deletion.
    HANDLE holder = Open(L"C:\\s.txt", R, SR);
    EXPECT_FALSE(DeleteFileW(L"C:\\s.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileW(L"C:\\s.txt", L"C:\\t.txt"));
    CloseHandle(holder);
    holder = Open(L"C:\\s.txt", R, SR | SD);
    EXPECT_TRUE(MoveFileW(L"C:\\s.txt", L"C:\\t.txt"));
    CloseHandle(holder);
    EXPECT_TRUE(DeleteFileW(L"C:\\t.txt"));
}

TEST_F(Files, AttributesAreKeptPerFile) {
    Put(m_.Map(L"C:\\a\\f.txt"), "12345");
    EXPECT_EQ(GetFileAttributesW(L"C:\\a\\f.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(GetFileAttributesW(L"C:\\a"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributesW(L"C:\\a\\none"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesA("C:\\none\\x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    ASSERT_TRUE(SetFileAttributesW(L"C:\\a\\f.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                        FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributesW(L"C:\\a\\f.txt"),
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    // Read-only: no writing, no deleting, but renaming and reading.
    EXPECT_EQ(Open(L"C:\\a\\f.txt", GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFileW(L"C:\\a\\f.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(CopyFileW(L"C:\\a\\f.txt", L"C:\\a\\f.txt", FALSE));
    HANDLE h = Open(L"C:\\a\\f.txt", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    ASSERT_TRUE(MoveFileW(L"C:\\a\\f.txt", L"C:\\a\\g.txt"));
    EXPECT_EQ(GetFileAttributesW(L"C:\\a\\g.txt") & FILE_ATTRIBUTE_READONLY,
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesW(L"C:\\a\\g.txt", 0));
    EXPECT_EQ(GetFileAttributesW(L"C:\\a\\g.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW(L"C:\\a\\g.txt"));

    WIN32_FILE_ATTRIBUTE_DATA data{};
    Put(m_.Map(L"C:\\a\\size.bin"), std::string(70000, 'z'));
    ASSERT_TRUE(GetFileAttributesExW(L"C:\\a\\size.bin", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 70000u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    EXPECT_FALSE(GetFileAttributesExW(L"C:\\a\\none", GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Files, TimesRoundTrip) {
    HANDLE h = Open(L"C:\\t.txt", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SYSTEMTIME st{2001, 2, 0, 3, 4, 5, 6, 700};
    FILETIME ft{}, created{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    SYSTEMTIME st2{1999, 12, 0, 31, 23, 59, 58, 0};
    ASSERT_TRUE(SystemTimeToFileTime(&st2, &created));
    ASSERT_TRUE(SetFileTime(h, &created, nullptr, &ft));
    CloseHandle(h);
    h = Open(L"C:\\t.txt", GENERIC_READ, FILE_SHARE_READ);
    FILETIME c{}, a{}, w{};
    ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
    EXPECT_EQ(CompareFileTime(&w, &ft), 0);
    EXPECT_EQ(CompareFileTime(&c, &created), 0);
    EXPECT_FALSE(SetFileTime(h, nullptr, nullptr, &ft)); // opened for reading only
    CloseHandle(h);
}

TEST_F(Files, FoldersCopiesAndMoves) {
    EXPECT_TRUE(CreateDirectoryW(L"C:\\x", nullptr));
    EXPECT_FALSE(CreateDirectoryA("C:\\x", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(CreateDirectoryW(L"C:\\y\\z", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    Put(m_.Map(L"C:\\x\\f.txt"), "copy me");
    EXPECT_FALSE(RemoveDirectoryW(L"C:\\x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(RemoveDirectoryW(L"C:\\x\\f.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_FALSE(DeleteFileW(L"C:\\x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    ASSERT_TRUE(SetFileAttributesW(L"C:\\x\\f.txt", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(CopyFileW(L"C:\\x\\f.txt", L"D:\\f.txt", TRUE));
    EXPECT_EQ(Slurp(m_.Map(L"D:\\f.txt")), "copy me");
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

    Put(m_.Map(L"D:\\other.txt"), "other");
    EXPECT_FALSE(MoveFileW(L"D:\\f.txt", L"D:\\other.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(MoveFileExW(L"D:\\f.txt", L"D:\\other.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Slurp(m_.Map(L"D:\\other.txt")), "copy me");
    EXPECT_TRUE(MoveFileW(L"D:\\other.txt", L"D:\\OTHER.txt")); // a change of case only
    EXPECT_EQ(List(L"D:\\other*"), std::vector<std::wstring>{L"OTHER.txt"});
    // The target is found without regard to case.
    Put(m_.Map(L"D:\\B.txt"), "b");
    EXPECT_FALSE(MoveFileW(L"D:\\OTHER.txt", L"D:\\b.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(MoveFileExW(L"D:\\OTHER.txt", L"D:\\b.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(List(L"D:\\*.txt").size(), 1u);
    EXPECT_EQ(Slurp(m_.Map(L"D:\\b.txt")), "copy me");
    EXPECT_TRUE(MoveFileA("C:\\x", "C:\\moved"));
    EXPECT_EQ(Slurp(m_.Map(L"C:\\moved\\f.txt")), "copy me");
}

TEST_F(Files, FindListsInNtfsOrder) {
    for (const wchar_t* name : {L"b.txt", L"A.txt", L"c.log", L"_x", L"Zeta", L"a1.TXT"})
        Put(m_.Map(std::wstring(L"C:\\f\\") + name), "");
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

TEST_F(Files, ReparsePoints) {
    fs::create_directories(m_.Map(L"C:\\target"));
    fs::create_directory_symlink(m_.Map(L"C:\\target"), m_.Map(L"C:\\junction"));
    ASSERT_TRUE(CreateSymbolicLinkW(L"C:\\symlink", L"C:\\target", SYMBOLIC_LINK_FLAG_DIRECTORY));
    for (const wchar_t* link : {L"C:\\junction", L"C:\\symlink"})
        EXPECT_EQ(GetFileAttributesW(link),
                  static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));

    struct Case {
        const wchar_t* link;
        DWORD tag;
    } cases[] = {{L"C:\\junction", IO_REPARSE_TAG_MOUNT_POINT}, {L"C:\\symlink", IO_REPARSE_TAG_SYMLINK}};
    for (const auto& c : cases) {
        HANDLE h = Open(c.link, GENERIC_READ, 0, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        alignas(8) unsigned char buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof(buffer), &returned,
                                    nullptr));
        auto* r = reinterpret_cast<REPARSE_DATA_BUFFER*>(buffer);
        EXPECT_EQ(r->ReparseTag, c.tag);
        const WCHAR* names = c.tag == IO_REPARSE_TAG_SYMLINK ? r->SymbolicLinkReparseBuffer.PathBuffer
                                                             : r->MountPointReparseBuffer.PathBuffer;
        USHORT printOffset = c.tag == IO_REPARSE_TAG_SYMLINK ? r->SymbolicLinkReparseBuffer.PrintNameOffset
                                                             : r->MountPointReparseBuffer.PrintNameOffset;
        EXPECT_EQ(std::wstring(names), L"\\??\\C:\\target");
        EXPECT_EQ(std::wstring(names + printOffset / sizeof(WCHAR)), L"C:\\target");
        EXPECT_FALSE(DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, 8, &returned, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        CloseHandle(h);
    }
    HANDLE plain = Open(L"C:\\target", GENERIC_READ, 0, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    unsigned char small[64];
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(plain, FSCTL_GET_REPARSE_POINT, nullptr, 0, small, sizeof(small), &returned,
                                 nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_A_REPARSE_POINT));
    CloseHandle(plain);

    // Removing a junction removes the link only.
    Put(m_.Map(L"C:\\target\\keep.txt"), "k");
    EXPECT_TRUE(RemoveDirectoryW(L"C:\\junction"));
    EXPECT_TRUE(fs::exists(m_.Map(L"C:\\target\\keep.txt")));
}

TEST_F(Files, ShellDeletion) {
    Put(m_.Map(L"C:\\tree\\a\\b\\ro.txt"), "ro");
    Put(m_.Map(L"C:\\keep\\k.txt"), "k");
    fs::create_directory_symlink(m_.Map(L"C:\\keep"), m_.Map(L"C:\\tree\\a\\jn"));
    ASSERT_TRUE(SetFileAttributesW(L"C:\\tree\\a\\b\\ro.txt", FILE_ATTRIBUTE_READONLY));
    Put(m_.Map(L"C:\\single.txt"), "s");
    std::wstring from = std::wstring(L"C:\\tree") + L'\0' + L"C:\\single.txt" + L'\0';
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NO_UI;
    EXPECT_EQ(SHFileOperationW(&op), 0);
    EXPECT_FALSE(fs::exists(m_.Map(L"C:\\tree")));
    EXPECT_FALSE(fs::exists(m_.Map(L"C:\\single.txt")));
    EXPECT_TRUE(fs::exists(m_.Map(L"C:\\keep\\k.txt")));
    std::wstring missing = std::wstring(L"C:\\tree") + L'\0';
    op.pFrom = missing.c_str();
    EXPECT_NE(SHFileOperationW(&op), 0);
}

TEST(FilesSystem, MessageTexts) {
    struct Case {
        DWORD code;
        const wchar_t* text;
    } cases[] = {
        {2, L"The system cannot find the file specified.\r\n"},
        {3, L"The system cannot find the path specified.\r\n"},
        {5, L"Access is denied.\r\n"},
        {32, L"The process cannot access the file because it is being used by another process.\r\n"},
        {80, L"The file exists.\r\n"},
        {183, L"Cannot create a file when that file already exists.\r\n"},
    };
    for (const auto& c : cases) {
        WCHAR buffer[256] = {};
        DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, c.code,
                                 0, buffer, 256, nullptr);
        EXPECT_EQ(std::wstring(buffer, n), c.text);
        char narrow[256] = {};
        EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, c.code, 0, narrow, 256, nullptr), n);
    }
    LPWSTR allocated = nullptr;
    ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 5, 0,
                             reinterpret_cast<LPWSTR>(&allocated), 0, nullptr),
              0u);
    EXPECT_EQ(std::wstring(allocated), L"Access is denied.\r\n");
    LocalFree(allocated);
    WCHAR small[4];
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, small, 4, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xBEEF, 0, small, 4, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
}

TEST(FilesSystem, DrivesAndSystemFolder) {
    ScopedMachine m(MachineBuilder().Drive('E', "removable").Drive('D').Drive('Z', "remote"));
    WCHAR buffer[64] = {};
    EXPECT_EQ(GetLogicalDriveStringsW(0, nullptr), 17u);
    EXPECT_EQ(GetLogicalDriveStringsW(64, buffer), 16u);
    EXPECT_EQ(std::wstring(buffer, 17), std::wstring(L"C:\\\0D:\\\0E:\\\0Z:\\\0\0", 17));
    EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4) | (1u << 25));
    struct Case {
        const wchar_t* root;
        UINT type;
    } cases[] = {{L"C:\\", DRIVE_FIXED},  {L"d:", DRIVE_FIXED},         {L"E:\\", DRIVE_REMOVABLE},
                 {L"Z:\\", DRIVE_REMOTE}, {L"Q:\\", DRIVE_NO_ROOT_DIR}, {L"C:\\Windows", DRIVE_NO_ROOT_DIR}};
    for (const auto& c : cases)
        EXPECT_EQ(GetDriveTypeW(c.root), c.type) << c.root;
    EXPECT_EQ(GetSystemDirectoryW(buffer, 64), 19u);
    EXPECT_EQ(std::wstring(buffer), L"C:\\Windows\\system32");
    EXPECT_EQ(GetSystemDirectoryW(buffer, 5), 20u);
}
