// The file stand-in's attributes, times and reparse points, and the table that keeps attributes
// where the file system cannot.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "files_kit.h"
#include "platform/text.h"
#include "platform/testing.h"
#include "windows.h"

namespace files_test {

namespace {

// The reparse tag of the link at path, read through a handle to the link itself; 0 when it cannot be read.
DWORD ReparseTagOf(const wchar_t* path) {
    HANDLE h = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    alignas(8) unsigned char buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
    DWORD returned = 0;
    const bool read =
        DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof(buffer), &returned, nullptr);
    CloseHandle(h);
    return read ? reinterpret_cast<REPARSE_DATA_BUFFER*>(buffer)->ReparseTag : 0;
}

} // namespace

TEST_F(Files, AttributesAreKeptPerFile) {
    WriteBytes(m_.Map(L"C:\\a\\f.txt"), "12345");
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
    WriteBytes(m_.Map(L"C:\\a\\size.bin"), std::string(70000, 'z'));
    ASSERT_TRUE(GetFileAttributesExW(L"C:\\a\\size.bin", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 70000u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    EXPECT_FALSE(GetFileAttributesExW(L"C:\\a\\none", GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Archive alone is what a file reads before anything is set on it. Set so, whatever the file carried
// before, it reads so through every reader, also once its creation time is set afterwards.
TEST_F(Files, ArchiveAloneReadsSoEverywhereWhateverTheFileCarriedBefore) {
    struct Case {
        const char* label;
        std::function<void(const wchar_t* path)> before;
    } cases[] = {
        {"a new file", [](const wchar_t*) {}},
        {"hidden and read-only",
         [](const wchar_t* path) {
             ASSERT_TRUE(SetFileAttributesW(path, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
         }},
        {"normal", [](const wchar_t* path) { ASSERT_TRUE(SetFileAttributesW(path, 0)); }},
        {"hidden bits copied in from outside without their mark",
         [this](const wchar_t* path) {
             const char bits[] = "2";
             ASSERT_EQ(::setxattr(m_.Map(path).c_str(), "user.relocra.attrs", bits, 1, 0), 0);
         }},
    };
    const DWORD archive = FILE_ATTRIBUTE_ARCHIVE;
    int n = 0;
    for (const auto& c : cases) {
        const std::wstring name = L"f" + std::to_wstring(n++) + L".txt";
        const std::wstring path = L"C:\\arch\\" + name;
        WriteBytes(m_.Map(path.c_str()), "x");
        c.before(path.c_str());
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_ARCHIVE)) << c.label;
        for (bool timed : {false, true}) {
            const std::string label = std::string(c.label) + (timed ? ", creation time set after" : "");
            if (timed) {
                HANDLE h = Open(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ);
                ASSERT_NE(h, INVALID_HANDLE_VALUE) << label;
                FILETIME created{0x12345678, 0x01c00000};
                EXPECT_TRUE(SetFileTime(h, &created, nullptr, nullptr)) << label;
                CloseHandle(h);
            }
            EXPECT_EQ(GetFileAttributesW(path.c_str()), archive) << label;
            WIN32_FIND_DATAW found{};
            HANDLE search = FindFirstFileW(path.c_str(), &found);
            ASSERT_NE(search, INVALID_HANDLE_VALUE) << label;
            FindClose(search);
            EXPECT_EQ(found.dwFileAttributes, archive) << label;
            HANDLE h = Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ);
            ASSERT_NE(h, INVALID_HANDLE_VALUE) << label;
            BY_HANDLE_FILE_INFORMATION info{};
            EXPECT_TRUE(GetFileInformationByHandle(h, &info)) << label;
            CloseHandle(h);
            EXPECT_EQ(info.dwFileAttributes, archive) << label;
        }
    }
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
    WriteBytes(m_.Map(L"C:\\target\\keep.txt"), "k");
    EXPECT_TRUE(RemoveDirectoryW(L"C:\\junction"));
    EXPECT_TRUE(fs::exists(m_.Map(L"C:\\target\\keep.txt")));
}

TEST_F(Files, LinkAttributesFollowRenames) {
    fs::create_directories(m_.Map(L"C:\\target"));
    fs::create_directories(m_.Map(L"C:\\dir"));
    ASSERT_TRUE(CreateSymbolicLinkW(L"C:\\dir\\link", L"C:\\target", SYMBOLIC_LINK_FLAG_DIRECTORY));
    ASSERT_TRUE(SetFileAttributesW(L"C:\\dir\\link", FILE_ATTRIBUTE_HIDDEN));
    const DWORD hiddenLink = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    ASSERT_TRUE(MoveFileW(L"C:\\dir\\link", L"C:\\dir\\renamed"));
    EXPECT_EQ(GetFileAttributesW(L"C:\\dir\\renamed"), hiddenLink);
    ASSERT_TRUE(MoveFileW(L"C:\\dir", L"C:\\moved")); // the folder that holds it
    EXPECT_EQ(GetFileAttributesW(L"C:\\moved\\renamed"), hiddenLink);
    EXPECT_EQ(ReparseTagOf(L"C:\\moved\\renamed"), IO_REPARSE_TAG_SYMLINK);
    // Gone with its folder, nothing of it is left for a new entry of the same name.
    std::wstring from = std::wstring(L"C:\\moved") + L'\0';
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    ASSERT_EQ(SHFileOperationW(&op), 0);
    fs::create_directories(m_.Map(L"C:\\moved"));
    fs::create_directory_symlink(m_.Map(L"C:\\target"), m_.Map(L"C:\\moved\\renamed"));
    EXPECT_EQ(GetFileAttributesW(L"C:\\moved\\renamed"),
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

TEST(FilesAttributeTable, MachinesOfTheOldTableKeepTheirLinks) {
    ScopedMachine m;
    fs::create_directories(m.Map(L"C:\\target"));
    fs::create_directory_symlink(m.Map(L"C:\\target"), m.Map(L"C:\\link"));
    const DWORD symlinkMark = 0x80000000UL;
    std::ofstream(m.Root() / "fileattrs.json")
        << "{\"" << m.Map(L"C:\\link").string() << "\": " << (symlinkMark | FILE_ATTRIBUTE_HIDDEN) << "}";
    EXPECT_EQ(
        GetFileAttributesW(L"C:\\link"),
        static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    EXPECT_EQ(ReparseTagOf(L"C:\\link"), IO_REPARSE_TAG_SYMLINK);
    EXPECT_FALSE(fs::exists(m.Root() / "fileattrs.json"));
}

// A table that appears after this process found none (made by another process of the machine, or an old
// one copied in) is read from then on.
TEST(FilesAttributeTable, ATableThatAppearsLaterIsRead) {
    ScopedMachine m;
    fs::create_directories(m.Map(L"C:\\target"));
    fs::create_directory_symlink(m.Map(L"C:\\target"), m.Map(L"C:\\link"));
    const DWORD link = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    for (int i = 0; i < 2; ++i) // asked again while nothing changed
        ASSERT_EQ(GetFileAttributesW(L"C:\\link"), link);
    std::ofstream(m.Root() / "fileattrs.json")
        << "{\"" << m.Map(L"C:\\link").string() << "\": " << FILE_ATTRIBUTE_HIDDEN << "}";
    EXPECT_EQ(GetFileAttributesW(L"C:\\link"), static_cast<DWORD>(link | FILE_ATTRIBUTE_HIDDEN));
}

} // namespace files_test
