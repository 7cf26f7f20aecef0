#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "crt_stat.h"
#include "crt_wide.h"
#include "direct.h"
#include "fileapi.h"
#include "handleapi.h"
#include "machine_builder.h"

using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;

namespace {

// Sets a file's last-write time to a whole second since 1970.
void SetWriteTime(const wchar_t* path, long long seconds) {
    HANDLE h =
        CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    unsigned long long ticks = 116444736000000000ULL + static_cast<unsigned long long>(seconds) * 10000000ULL;
    FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
    CloseHandle(h);
}

} // namespace

class CrtFiles : public ::testing::Test {
  protected:
    ScopedMachine m_;
};

TEST_F(CrtFiles, StatTellsFoldersFilesAndWhatIsMissing) {
    WriteBytes(m_.Map(L"C:\\Data\\Caf\u00e9\\notes.TXT"), "12345");
    WriteBytes(m_.Map(L"C:\\Data\\setup.Exe"), "MZ");
    WriteBytes(m_.Map(L"C:\\Data\\locked.txt"), "x");
    ASSERT_TRUE(SetFileAttributesW(L"C:\\Data\\locked.txt", FILE_ATTRIBUTE_READONLY));
    SetWriteTime(L"C:\\Data\\Caf\u00e9\\notes.TXT", 1709593689);

    struct Case {
        const wchar_t* path;
        int mode; // owner, group and other alike; -1: the call fails with ENOENT
        long long size;
    };
    for (const auto& c : std::vector<Case>{
             {L"C:\\data\\CAF\u00c9\\Notes.txt", _S_IFREG | 0666, 5}, // the name found without regard to case
             {L"C:\\Data\\Caf\u00e9", _S_IFDIR | 0777, 0},
             {L"C:\\Data\\Caf\u00e9\\", _S_IFDIR | 0777, 0},
             {L"C:\\", _S_IFDIR | 0777, 0},
             {L"C:\\Data\\setup.Exe", _S_IFREG | 0777, 2},
             {L"C:\\Data\\locked.txt", _S_IFREG | 0444, 1},
             {L"C:\\Data\\missing.txt", -1, 0},
             {L"C:\\Missing\\notes.txt", -1, 0},
             {L"C:\\Data\\*.txt", -1, 0},
             {L"Q:\\notes.txt", -1, 0},
             {L"\\\\server\\share\\notes.txt", -1, 0},
         }) {
        struct _stat64 st {};
        errno = 0;
        int result = _wstat64(c.path, &st);
        if (c.mode < 0) {
            EXPECT_EQ(result, -1) << c.path;
            EXPECT_EQ(errno, ENOENT) << c.path;
            continue;
        }
        ASSERT_EQ(result, 0) << c.path;
        EXPECT_EQ(st.st_mode, c.mode) << std::hex << st.st_mode << " " << c.path;
        EXPECT_EQ(st.st_size, c.size) << c.path;
        EXPECT_EQ(st.st_dev, 2u) << c.path;
        EXPECT_EQ(st.st_nlink, 1) << c.path;
    }

    struct _stat64 st {};
    ASSERT_EQ(_wstat64(L"C:\\Data\\Caf\u00e9\\notes.TXT", &st), 0);
    EXPECT_EQ(st.st_mtime, 1709593689);
    // The ANSI form takes the machine's code page: 0xE9 is e-acute in 1252.
    struct _stat64 ansi {};
    ASSERT_EQ(_stat64("C:\\Data\\Caf\xE9\\notes.txt", &ansi), 0);
    EXPECT_EQ(ansi.st_size, 5);
    EXPECT_EQ(ansi.st_mtime, st.st_mtime);

    errno = 0;
    EXPECT_EQ(_stat64(nullptr, &ansi), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(CrtFiles, FstatReadsTheOpenFile) {
    FILE* f = _wfopen(L"C:\\Data\\out.bin", L"wb");
    ASSERT_EQ(f, nullptr) << "no folder yet";
    ASSERT_EQ(_wmkdir(L"C:\\Data"), 0);
    f = _wfopen(L"C:\\Data\\out.bin", L"wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite("0123456789", 1, 10, f), 10u);
    ASSERT_EQ(std::fflush(f), 0);
    struct _stat64 st {};
    ASSERT_EQ(_fstat64(_fileno(f), &st), 0);
    EXPECT_EQ(st.st_size, 10);
    EXPECT_EQ(st.st_mode, _S_IFREG | 0666);
    struct _stat64 byPath {};
    ASSERT_EQ(_wstat64(L"C:\\Data\\out.bin", &byPath), 0);
    EXPECT_EQ(st.st_mtime, byPath.st_mtime);
    EXPECT_EQ(st.st_ctime, byPath.st_ctime) << "the creation time, as the path reports it";
    std::fclose(f);

    errno = 0;
    EXPECT_EQ(_fstat64(-1, &st), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(_fileno(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(CrtFiles, MkdirMakesOneFolderAndNamesWhyNot) {
    ASSERT_EQ(_mkdir("C:\\Caf\xE9"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(m_.Map(L"C:\\Caf\u00e9")));
    WriteBytes(m_.Map(L"C:\\Caf\u00e9\\file"), "");
    struct Case {
        const char* path;
        int error;
    };
    for (const auto& c : std::vector<Case>{
             {"C:\\caf\xC9", EEXIST},       // the folder, in another case
             {"C:\\Caf\xE9\\FILE", EEXIST}, // a file of that name
             {"C:\\Missing\\Sub", ENOENT},  // one level at a time
             {nullptr, EINVAL},
         }) {
        errno = 0;
        EXPECT_EQ(_mkdir(c.path), -1) << (c.path ? c.path : "null");
        EXPECT_EQ(errno, c.error) << (c.path ? c.path : "null");
    }
}
