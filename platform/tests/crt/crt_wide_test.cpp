#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "crt_wide.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "handleapi.h"
#include "winerror.h"
#include "machine_builder.h"

using platform::testing::ScopedMachine;

TEST(CrtWide, OpenKeepsReadOnlyFilesUnwritten) {
    ScopedMachine m;
    platform::testing::WriteBytes(m.Map(L"C:\\Data\\locked.xml"), "<a/>");
    ASSERT_TRUE(SetFileAttributesW(L"C:\\Data\\LOCKED.xml", FILE_ATTRIBUTE_READONLY));
    for (const wchar_t* mode : {L"w", L"wb", L"a", L"r+"}) {
        errno = 0;
        EXPECT_EQ(_wfopen(L"C:\\Data\\locked.xml", mode), nullptr) << mode;
        EXPECT_EQ(errno, EACCES) << mode;
    }
    FILE* f = _wfopen(L"C:\\Data\\locked.xml", L"rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(platform::testing::ReadBytes(m.Map(L"C:\\Data\\locked.xml")), "<a/>");

    errno = 0;
    EXPECT_EQ(_wfopen(L"C:\\Data", L"rb"), nullptr) << "a folder is not a file";
    EXPECT_EQ(errno, EACCES);
}

TEST(CrtWide, OpenMeetsTheShareModesOfOpenHandles) {
    ScopedMachine m;
    platform::testing::WriteBytes(m.Map(L"C:\\Data\\held.bin"), "0123456789");
    // Held for reading by a handle that shares nothing but deletion.
    HANDLE held = CreateFileW(L"C:\\Data\\held.bin", GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    for (const wchar_t* mode : {L"rb", L"rb+", L"wb", L"ab"}) {
        SetLastError(0);
        errno = 0;
        EXPECT_EQ(_wfopen(L"C:\\Data\\held.bin", mode), nullptr) << mode;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << mode;
        EXPECT_EQ(errno, EACCES) << mode;
    }
    CloseHandle(held);
    // Shared for reading and writing, the runtime's own streams are no obstacle.
    held = CreateFileW(L"C:\\Data\\held.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    FILE* f = _wfopen(L"C:\\Data\\held.bin", L"rb+");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    CloseHandle(held);
    SetLastError(0);
    EXPECT_EQ(_wfopen(L"C:\\Nowhere\\x.bin", L"wb"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(CrtWide, SeeksBeyondFourGibibytes) {
    ScopedMachine m;
    std::filesystem::create_directories(m.Map(L"C:\\Data"));
    FILE* f = _wfopen(L"C:\\Data\\big.bin", L"wb+");
    ASSERT_NE(f, nullptr);
    const long long far = 5LL * 1024 * 1024 * 1024;
    ASSERT_EQ(_fseeki64(f, far, SEEK_SET), 0);
    ASSERT_EQ(std::fputc('x', f), 'x');
    EXPECT_EQ(_ftelli64(f), far + 1);
    std::fclose(f);
    EXPECT_EQ(std::filesystem::file_size(m.Map(L"C:\\Data\\big.bin")), static_cast<uintmax_t>(far + 1));
    EXPECT_EQ(_fseeki64(nullptr, 0, SEEK_SET), -1);
}

// The runtime removes and renames through the file functions: a rename never replaces what is at the new
// name, and neither takes away a held or read-only file.
TEST(CrtWide, RemoveAndRenameKeepWhatTheFileFunctionsKeep) {
    ScopedMachine m;
    platform::testing::WriteBytes(m.Map(L"C:\\Data\\a.txt"), "a");
    platform::testing::WriteBytes(m.Map(L"C:\\Data\\b.txt"), "b");
    errno = 0;
    EXPECT_EQ(_wrename(L"C:\\Data\\a.txt", L"C:\\Data\\B.TXT"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(platform::testing::ReadBytes(m.Map(L"C:\\Data\\b.txt")), "b");

    HANDLE held = CreateFileW(L"C:\\Data\\a.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    errno = 0;
    EXPECT_EQ(_wremove(L"C:\\Data\\a.txt"), -1);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    EXPECT_EQ(_wrename(L"C:\\Data\\a.txt", L"C:\\Data\\c.txt"), -1);
    EXPECT_EQ(errno, EACCES);
    CloseHandle(held);

    ASSERT_TRUE(SetFileAttributesW(L"C:\\Data\\b.txt", FILE_ATTRIBUTE_READONLY));
    errno = 0;
    EXPECT_EQ(_wremove(L"C:\\Data\\b.txt"), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(std::filesystem::exists(m.Map(L"C:\\Data\\b.txt")));

    EXPECT_EQ(_wrename(L"C:\\Data\\a.txt", L"C:\\Data\\c.txt"), 0);
    EXPECT_EQ(platform::testing::ReadBytes(m.Map(L"C:\\Data\\c.txt")), "a");
    EXPECT_EQ(_wremove(L"C:\\Data\\c.txt"), 0);
    errno = 0;
    EXPECT_EQ(_wremove(L"C:\\Data\\c.txt"), -1);
    EXPECT_EQ(errno, ENOENT);
}
