// The file stand-in's handles: dispositions, reads and writes, share modes within and between
// processes, and what an open answers for each spelling and kind of name.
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
            WriteBytes(m_.Map(L"C:\\d\\f.txt"), "old");
        HANDLE h = Open(L"C:\\d\\f.txt", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        EXPECT_EQ(GetLastError(), c.error) << c.disposition << " " << c.exists;
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.disposition << " " << c.exists;
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        if (c.content)
            EXPECT_EQ(ReadBytes(m_.Map(L"C:\\d\\f.txt")), c.content);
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

// A positioned read on a synchronous handle reads at the record's offset and leaves the file pointer
// after what it read; one that starts at or past the end fails with ERROR_HANDLE_EOF, where a read through
// the file pointer there succeeds with nothing.
TEST_F(Files, ReadFileAtAnOverlappedOffset) {
    HANDLE h = Open(L"D:\\at.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    OVERLAPPED at{};
    at.Offset = 4;
    char buf[4] = {};
    ASSERT_TRUE(ReadFile(h, buf, 3, &n, &at));
    EXPECT_EQ(std::string(buf, n), "456");
    ASSERT_TRUE(ReadFile(h, buf, 3, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "789");
    at.Offset = 8;
    ASSERT_TRUE(ReadFile(h, buf, 4, &n, &at)); // over the end: what is there
    EXPECT_EQ(std::string(buf, n), "89");
    for (DWORD offset : {10u, 11u, 0xFFFFFFFFu}) {
        at = OVERLAPPED{};
        at.Offset = offset;
        n = 7;
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(ReadFile(h, buf, 4, &n, &at)) << offset;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF)) << offset;
        EXPECT_EQ(n, 0u) << offset;
        EXPECT_EQ(at.InternalHigh, 0u) << offset;
        // Nothing asked for is no read at all.
        EXPECT_TRUE(ReadFile(h, buf, 0, &n, &at)) << offset;
    }
    // The file pointer at the end.
    ASSERT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), 10u);
    EXPECT_TRUE(ReadFile(h, buf, 4, &n, nullptr));
    EXPECT_EQ(n, 0u);
    CloseHandle(h);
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
    WriteBytes(m_.Map(L"C:\\s.txt"), "x");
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

// A plain read of an existing file opens the name as spelled before it looks: every other spelling and
// kind must still answer as the full look does.
TEST_F(Files, APlainReadAnswersForEverySpellingAndKind) {
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    WriteBytes(m_.Map(L"C:\\r\\File.txt"), "file");
    WriteBytes(m_.Map(L"C:\\r\\ro.txt"), "read-only mode");
    fs::permissions(m_.Map(L"C:\\r\\ro.txt"), fs::perms::owner_read | fs::perms::group_read);
    ASSERT_TRUE(CreateDirectoryW(L"C:\\r\\Dir", nullptr));
    fs::create_symlink(m_.Map(L"C:\\r\\File.txt"), m_.Map(L"C:\\r") / "link.txt");
    WriteBytes(m_.Map(L"C:\\r\\held.txt"), "held");
    HANDLE holder = Open(L"C:\\r\\held.txt", GENERIC_WRITE, 0);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    struct Case {
        const wchar_t* name;
        DWORD flags;
        const char* content; // nullptr: the open fails with error
        DWORD error;
    } cases[] = {
        {L"C:\\r\\File.txt", 0, "file", 0},
        {L"c:\\R\\FILE.TXT", 0, "file", 0},
        {L"C:\\r\\File.txt. ", 0, "file", 0},
        {L"\\\\?\\C:\\r\\file.txt", 0, "file", 0},
        {L"C:\\r\\ro.txt", 0, "read-only mode", 0},
        {L"C:\\r\\link.txt", 0, "file", 0},
        {L"C:\\r\\Dir", 0, nullptr, ERROR_ACCESS_DENIED},
        {L"C:\\r\\dir", FILE_FLAG_BACKUP_SEMANTICS, "", 0},
        {L"C:\\r\\none.txt", 0, nullptr, ERROR_FILE_NOT_FOUND},
        {L"C:\\r\\no\\none.txt", 0, nullptr, ERROR_PATH_NOT_FOUND},
        {L"C:\\r\\File.txt\\", 0, nullptr, ERROR_INVALID_NAME},
        {L"C:\\r\\HELD.txt", 0, nullptr, ERROR_SHARING_VIOLATION},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        HANDLE h = Open(c.name, GENERIC_READ, all, OPEN_EXISTING, c.flags);
        if (!c.content) {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE) << platform::WideToUtf8(c.name);
            EXPECT_EQ(GetLastError(), c.error) << platform::WideToUtf8(c.name);
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
            continue;
        }
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << platform::WideToUtf8(c.name) << " " << GetLastError();
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        char buf[32] = {};
        DWORD got = 0;
        if (c.flags & FILE_FLAG_BACKUP_SEMANTICS) {
            BY_HANDLE_FILE_INFORMATION info{};
            ASSERT_TRUE(GetFileInformationByHandle(h, &info));
            EXPECT_TRUE(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        } else {
            EXPECT_TRUE(ReadFile(h, buf, sizeof(buf) - 1, &got, nullptr)) << platform::WideToUtf8(c.name);
            EXPECT_EQ(std::string(buf, got), c.content) << platform::WideToUtf8(c.name);
        }
        CloseHandle(h);
    }
    CloseHandle(holder);
}

// With POSIX semantics a new name is matched with its case: another spelling of it is another name, and
// the name as spelled is taken by whatever holds it, a folder or a link among them. Without the flag
// every spelling of a name is the one name.
TEST_F(Files, ANewNameWithPosixSemanticsIsMatchedAsSpelled) {
    WriteBytes(m_.Map(L"C:\\d\\Part.tmp"), "old");
    ASSERT_TRUE(CreateDirectoryW(L"C:\\d\\Sub", nullptr));
    fs::create_symlink(m_.Map(L"C:\\d") / "gone.tmp", m_.Map(L"C:\\d") / "dangling.tmp");
    struct Case {
        const wchar_t* name;
        DWORD flags;
        DWORD error;         // 0: the file is made
        const char* created; // the Linux name made in C:\d
    } cases[] = {
        {L"C:\\d\\new.tmp", FILE_FLAG_POSIX_SEMANTICS, 0, "new.tmp"},
        {L"C:\\d\\part.tmp", FILE_FLAG_POSIX_SEMANTICS, 0, "part.tmp"},
        {L"C:\\d\\Part.tmp", FILE_FLAG_POSIX_SEMANTICS, ERROR_FILE_EXISTS, nullptr},
        {L"C:\\d\\Sub", FILE_FLAG_POSIX_SEMANTICS, ERROR_FILE_EXISTS, nullptr},
        {L"C:\\d\\dangling.tmp", FILE_FLAG_POSIX_SEMANTICS, ERROR_FILE_EXISTS, nullptr},
        {L"C:\\D\\SUB\\Inner.tmp", FILE_FLAG_POSIX_SEMANTICS, 0, "Sub/Inner.tmp"},
        {L"C:\\D\\PART.TMP", FILE_FLAG_POSIX_SEMANTICS, 0, "PART.TMP"},
        {L"C:\\d\\trimmed.tmp. ", FILE_FLAG_POSIX_SEMANTICS, 0, "trimmed.tmp"},
        {L"C:\\d\\none\\x.tmp", FILE_FLAG_POSIX_SEMANTICS, ERROR_PATH_NOT_FOUND, nullptr},
        {L"C:\\d\\pART.tmp", 0, ERROR_FILE_EXISTS, nullptr},
        {L"C:\\d\\Part.tmp", 0, ERROR_FILE_EXISTS, nullptr},
        {L"C:\\d\\part.TMP. ", 0, ERROR_FILE_EXISTS, nullptr},
        {L"C:\\d\\sUB", 0, ERROR_FILE_EXISTS, nullptr},
        {L"C:\\d\\Dangling.tmp", 0, ERROR_FILE_NOT_FOUND, nullptr},
        {L"C:\\d\\none\\x.tmp", 0, ERROR_PATH_NOT_FOUND, nullptr},
        {L"C:\\D\\sub\\Other.tmp", 0, 0, "Sub/Other.tmp"},
        {L"C:\\d\\Other.tmp. ", 0, 0, "Other.tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.name));
        SetLastError(0);
        HANDLE h = Open(c.name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW, c.flags);
        if (c.error) {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
            continue;
        }
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD done = 0;
        EXPECT_TRUE(WriteFile(h, "new", 3, &done, nullptr));
        CloseHandle(h);
        EXPECT_EQ(ReadBytes(m_.Map(L"C:\\d") / c.created), "new");
    }
    // What was there is as it was.
    EXPECT_EQ(ReadBytes(m_.Map(L"C:\\d") / "Part.tmp"), "old");
    EXPECT_FALSE(fs::exists(m_.Map(L"C:\\d") / "gone.tmp"));
    EXPECT_TRUE(fs::is_directory(m_.Map(L"C:\\d") / "Sub"));
}

// A file's ID reads the same whichever read of its handle came first: the open's, the information's, or
// its own.
TEST_F(Files, AFilesIdIsTheSameByEveryRoute) {
    WriteBytes(m_.Map(L"C:\\id.txt"), "id");
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    auto byInformation = [&](DWORD access) {
        HANDLE h = Open(L"C:\\id.txt", access, all);
        BY_HANDLE_FILE_INFORMATION info{};
        EXPECT_TRUE(GetFileInformationByHandle(h, &info));
        CloseHandle(h);
        return (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    };
    auto byFileId = [&](DWORD access) {
        HANDLE h = Open(L"C:\\id.txt", access, all);
        FILE_ID_INFO id{};
        EXPECT_TRUE(GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof(id)));
        CloseHandle(h);
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value |= static_cast<uint64_t>(id.FileId.Identifier[i]) << (8 * i);
        return value;
    };
    const uint64_t index = byInformation(GENERIC_READ);
    EXPECT_NE(index >> 32, 0u); // the generation above the inode
    EXPECT_EQ(byInformation(0), index);
    EXPECT_EQ(byInformation(GENERIC_READ | GENERIC_WRITE), index);
    EXPECT_EQ(byFileId(0), index);
    EXPECT_EQ(byFileId(GENERIC_READ), index);
    EXPECT_EQ(byFileId(FILE_READ_ATTRIBUTES), index);
}

TEST_F(Files, AHandleFollowsItsFileWhenRenamed) {
    // Delete-on-close removes the file the handle was opened on, under its new name, and not what now
    // lies at the old one.
    HANDLE temp =
        Open(L"C:\\work.tmp", GENERIC_READ | GENERIC_WRITE | DELETE,
             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(temp, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(MoveFileExW(L"C:\\work.tmp", L"C:\\renamed.tmp", 0));
    WriteBytes(m_.Map(L"C:\\work.tmp"), "a new file under the old name");
    CloseHandle(temp);
    EXPECT_FALSE(fs::exists(m_.Map(L"C:\\renamed.tmp")));
    EXPECT_EQ(ReadBytes(m_.Map(L"C:\\work.tmp")), "a new file under the old name");
    // Deleted meanwhile and its name taken by another file: that file stays.
    temp = Open(L"C:\\work.tmp", GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(temp, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(DeleteFileW(L"C:\\work.tmp"));
    WriteBytes(m_.Map(L"C:\\work.tmp"), "newer");
    CloseHandle(temp);
    EXPECT_EQ(ReadBytes(m_.Map(L"C:\\work.tmp")), "newer");

    // Times are read and written on the renamed file.
    HANDLE h =
        Open(L"C:\\t1.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(MoveFileExW(L"C:\\t1.txt", L"C:\\t2.txt", 0));
    WriteBytes(m_.Map(L"C:\\t1.txt"), "other");
    WIN32_FILE_ATTRIBUTE_DATA before{};
    ASSERT_TRUE(GetFileAttributesExW(L"C:\\t1.txt", GetFileExInfoStandard, &before));
    SYSTEMTIME st{2003, 4, 0, 5, 6, 7, 8, 0};
    FILETIME written{}, created{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &written));
    st.wYear = 2002;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &created));
    ASSERT_TRUE(SetFileTime(h, &created, nullptr, &written));
    FILETIME c{}, a{}, w{};
    ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
    EXPECT_EQ(CompareFileTime(&w, &written), 0);
    EXPECT_EQ(CompareFileTime(&c, &created), 0);
    CloseHandle(h);
    WIN32_FILE_ATTRIBUTE_DATA moved{}, after{};
    ASSERT_TRUE(GetFileAttributesExW(L"C:\\t2.txt", GetFileExInfoStandard, &moved));
    EXPECT_EQ(CompareFileTime(&moved.ftLastWriteTime, &written), 0);
    EXPECT_EQ(CompareFileTime(&moved.ftCreationTime, &created), 0);
    ASSERT_TRUE(GetFileAttributesExW(L"C:\\t1.txt", GetFileExInfoStandard, &after));
    EXPECT_EQ(CompareFileTime(&after.ftLastWriteTime, &before.ftLastWriteTime), 0);
    EXPECT_EQ(CompareFileTime(&after.ftCreationTime, &before.ftCreationTime), 0);
}

TEST_F(Files, AFailedOpenLeavesTheFileAlone) {
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    struct Case {
        DWORD disposition, access, flags;
        DWORD holderShare; // a handle held meanwhile with these share modes, or ~0 for none
        DWORD error;
    } cases[] = {
        {TRUNCATE_EXISTING, GENERIC_READ, FILE_FLAG_DELETE_ON_CLOSE, ~0u, ERROR_ACCESS_DENIED},
        {TRUNCATE_EXISTING, GENERIC_READ, 0, ~0u, ERROR_ACCESS_DENIED},
        {TRUNCATE_EXISTING, GENERIC_READ | DELETE, 0, ~0u, ERROR_ACCESS_DENIED},
        {CREATE_NEW, GENERIC_WRITE | DELETE, FILE_FLAG_DELETE_ON_CLOSE, ~0u, ERROR_FILE_EXISTS},
        {OPEN_EXISTING, GENERIC_WRITE | DELETE, FILE_FLAG_DELETE_ON_CLOSE, FILE_SHARE_READ,
         ERROR_SHARING_VIOLATION},
        {TRUNCATE_EXISTING, GENERIC_WRITE, FILE_FLAG_DELETE_ON_CLOSE, FILE_SHARE_READ,
         ERROR_SHARING_VIOLATION},
    };
    for (const auto& c : cases) {
        WriteBytes(m_.Map(L"C:\\keep.txt"), "kept");
        HANDLE holder =
            c.holderShare == ~0u ? INVALID_HANDLE_VALUE : Open(L"C:\\keep.txt", GENERIC_READ, c.holderShare);
        HANDLE h = Open(L"C:\\keep.txt", c.access, all, c.disposition, c.flags);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.disposition << " " << std::hex << c.access;
        EXPECT_EQ(GetLastError(), c.error) << c.disposition << " " << std::hex << c.access;
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        if (holder != INVALID_HANDLE_VALUE)
            CloseHandle(holder);
        EXPECT_EQ(ReadBytes(m_.Map(L"C:\\keep.txt")), "kept") << c.disposition << " " << std::hex << c.access;
    }
    // With the right to write, truncating works.
    for (DWORD access : {static_cast<DWORD>(GENERIC_WRITE), static_cast<DWORD>(FILE_WRITE_DATA)}) {
        WriteBytes(m_.Map(L"C:\\keep.txt"), "kept");
        HANDLE h = Open(L"C:\\keep.txt", access, all, TRUNCATE_EXISTING);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
        EXPECT_EQ(ReadBytes(m_.Map(L"C:\\keep.txt")), "");
    }
}

// Asking for the file's deletion at the close is asking to delete it, whatever data access comes with it:
// a handle that does not share deletion, or the read-only attribute, refuses the open, and the file stays.
// Once open, such a handle is one that deletes: later opens must share deletion.
TEST_F(Files, DeleteOnCloseIsADeletion) {
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    struct Case {
        const char* what;
        DWORD holderShare; // a reader held meanwhile with these share modes, or ~0 for none
        bool readOnly;
        DWORD error;
    } cases[] = {
        {"held without delete sharing", FILE_SHARE_READ | FILE_SHARE_WRITE, false, ERROR_SHARING_VIOLATION},
        {"held by a reader that shares nothing", 0, false, ERROR_SHARING_VIOLATION},
        {"read-only", ~0u, true, ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        for (DWORD access : {static_cast<DWORD>(GENERIC_READ), static_cast<DWORD>(GENERIC_READ | DELETE)}) {
            WriteBytes(m_.Map(L"C:\\keep.txt"), "kept");
            if (c.readOnly) {
                ASSERT_TRUE(SetFileAttributesW(L"C:\\keep.txt", FILE_ATTRIBUTE_READONLY));
            }
            HANDLE holder = c.holderShare == ~0u ? INVALID_HANDLE_VALUE
                                                 : Open(L"C:\\keep.txt", GENERIC_READ, c.holderShare);
            HANDLE h = Open(L"C:\\keep.txt", access, all, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE);
            EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.what << " " << std::hex << access;
            EXPECT_EQ(GetLastError(), c.error) << c.what << " " << std::hex << access;
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
            if (holder != INVALID_HANDLE_VALUE)
                CloseHandle(holder);
            EXPECT_EQ(ReadBytes(m_.Map(L"C:\\keep.txt")), "kept") << c.what << " " << std::hex << access;
            SetFileAttributesW(L"C:\\keep.txt", FILE_ATTRIBUTE_NORMAL);
        }
    }
    // Open, it keeps out whoever does not share deletion, and takes the file with it at the close.
    HANDLE temp = Open(L"C:\\keep.txt", GENERIC_READ, all, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(temp, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(Open(L"C:\\keep.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(temp);
    EXPECT_FALSE(fs::exists(m_.Map(L"C:\\keep.txt")));
}

namespace {

constexpr int kOtherOpened = 200;

// The other process of the machine: opens (or deletes) the file it is told and ends with kOtherOpened
// or the error; told to, it ends without closing the handle, as a process that dies holding it.
TEST(FilesOtherProcess, OpensTheFile) {
    const char* path = std::getenv("RELOCRA_FILES_PATH");
    if (!platform::testing::RunsAsChild() || !path)
        GTEST_SKIP() << "runs as the second process of another test";
    std::wstring wide = platform::Utf8ToWide(path);
    if (std::getenv("RELOCRA_FILES_DELETE"))
        _exit(DeleteFileW(wide.c_str()) ? kOtherOpened : static_cast<int>(GetLastError()));
    DWORD access = std::strtoul(std::getenv("RELOCRA_FILES_ACCESS"), nullptr, 16);
    DWORD share = std::strtoul(std::getenv("RELOCRA_FILES_SHARE"), nullptr, 16);
    HANDLE h = CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        _exit(static_cast<int>(GetLastError()));
    if (!std::getenv("RELOCRA_FILES_DIE"))
        CloseHandle(h);
    _exit(kOtherOpened);
}

int OtherProcess(const char* path, DWORD access, DWORD share, const char* how = nullptr) {
    char a[16], s[16];
    std::snprintf(a, sizeof(a), "%x", access);
    std::snprintf(s, sizeof(s), "%x", share);
    platform::testing::Environment env = {
        {"RELOCRA_FILES_PATH", path}, {"RELOCRA_FILES_ACCESS", a}, {"RELOCRA_FILES_SHARE", s}};
    if (how)
        env.push_back({how, "1"});
    return platform::testing::RunSelf("FilesOtherProcess.OpensTheFile", env);
}

} // namespace

TEST_F(Files, ShareModesHoldBetweenProcesses) {
    WriteBytes(m_.Map(L"C:\\shared.txt"), "x");
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE reader = Open(L"C:\\shared.txt", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OtherProcess("C:\\shared.txt", GENERIC_WRITE, all), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(OtherProcess("C:\\SHARED.TXT", GENERIC_READ, all), kOtherOpened);
    EXPECT_EQ(OtherProcess("C:\\shared.txt", GENERIC_READ, FILE_SHARE_WRITE), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(OtherProcess("C:\\shared.txt", 0, 0, "RELOCRA_FILES_DELETE"), ERROR_SHARING_VIOLATION);
    CloseHandle(reader);
    EXPECT_EQ(OtherProcess("C:\\shared.txt", GENERIC_WRITE, all), kOtherOpened);

    // A process that ends holding a handle holds nothing afterwards.
    EXPECT_EQ(OtherProcess("C:\\shared.txt", GENERIC_READ, 0, "RELOCRA_FILES_DIE"), kOtherOpened);
    HANDLE writer = Open(L"C:\\shared.txt", GENERIC_WRITE, 0);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(writer);
}

} // namespace files_test
