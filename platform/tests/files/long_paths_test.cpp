// Every file function that takes a path, given a \\?\ path of 300 characters: the prefix lifts the
// length limit all the way down to the file system, whichever way the function normalises the path.
// (The runtime's _wstat64 refuses any path with a '?' before it looks, the prefix's too, as on Windows.)
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/paths.h"
#include "platform/testing.h"
#include "crt_wide.h"
#include "direct.h"
#include "shlwapi.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

// A folder whose own path is exactly `length` characters (without the prefix): C:\deep\ then names of
// 100 characters at most.
std::wstring DeepFolder(size_t length) {
    std::wstring path = L"C:\\deep";
    while (path.size() < length) {
        size_t name = std::min<size_t>(100, length - path.size() - 1);
        if (name == 0) {
            path += L"x";
            continue;
        }
        path += L"\\" + std::wstring(name, L'd');
    }
    return path;
}

bool MakeFolders(const std::wstring& folder) {
    for (size_t at = folder.find(L'\\', 3); at != std::wstring::npos; at = folder.find(L'\\', at + 1))
        CreateDirectoryW((L"\\\\?\\" + folder.substr(0, at)).c_str(), nullptr);
    return CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool WriteSmallFile(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(h, "abc", 3, &written, nullptr) && written == 3;
    CloseHandle(h);
    return ok;
}

} // namespace

TEST(LongPaths, EveryFileFunctionTakesAPrefixedPathOf300Characters) {
    ScopedMachine machine(MachineBuilder{});
    const std::wstring folder = DeepFolder(300);
    ASSERT_EQ(folder.size(), 300u);
    const std::wstring dir = L"\\\\?\\" + folder;
    ASSERT_TRUE(MakeFolders(folder));
    const std::wstring file = dir + L"\\file.txt";
    ASSERT_TRUE(WriteSmallFile(file));

    // Each row does one thing through one function and says whether it worked; every row starts
    // from the folder holding file.txt alone.
    struct Row {
        const char* function;
        std::function<bool()> call;
    };
    std::vector<Row> rows = {
        {"CreateFileW",
         [&] {
             HANDLE h =
                 CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
             if (h == INVALID_HANDLE_VALUE)
                 return false;
             CloseHandle(h);
             return true;
         }},
        {"GetFileAttributesW (folder)",
         [&] {
             DWORD a = GetFileAttributesW(dir.c_str());
             return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
         }},
        {"GetFileAttributesExW",
         [&] {
             WIN32_FILE_ATTRIBUTE_DATA data{};
             return GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data) &&
                    data.nFileSizeLow == 3;
         }},
        {"SetFileAttributesW",
         [&] {
             return SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN) &&
                    (GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN) &&
                    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
         }},
        {"FindFirstFileW (folder\\*)",
         [&] {
             WIN32_FIND_DATAW data{};
             HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &data);
             if (h == INVALID_HANDLE_VALUE)
                 return false;
             bool seen = false;
             do
                 seen = seen || std::wstring(data.cFileName) == L"file.txt";
             while (FindNextFileW(h, &data));
             FindClose(h);
             return seen;
         }},
        {"FindFirstFileW (the file)",
         [&] {
             WIN32_FIND_DATAW data{};
             HANDLE h = FindFirstFileW(file.c_str(), &data);
             if (h == INVALID_HANDLE_VALUE)
                 return false;
             FindClose(h);
             return std::wstring(data.cFileName) == L"file.txt";
         }},
        {"CreateDirectoryW and RemoveDirectoryW",
         [&] {
             std::wstring sub = dir + L"\\sub";
             return CreateDirectoryW(sub.c_str(), nullptr) && RemoveDirectoryW(sub.c_str());
         }},
        {"CopyFileW and DeleteFileW",
         [&] {
             std::wstring copy = dir + L"\\copy.txt";
             return CopyFileW(file.c_str(), copy.c_str(), TRUE) && DeleteFileW(copy.c_str());
         }},
        {"MoveFileExW",
         [&] {
             std::wstring moved = dir + L"\\moved.txt";
             return MoveFileExW(file.c_str(), moved.c_str(), 0) && MoveFileW(moved.c_str(), file.c_str());
         }},
        {"GetDiskFreeSpaceExW",
         [&] {
             ULARGE_INTEGER free{}, total{}, totalFree{};
             return GetDiskFreeSpaceExW((dir + L"\\").c_str(), &free, &total, &totalFree) != FALSE;
         }},
        {"GetLongPathNameW",
         [&] {
             std::vector<WCHAR> out(1024);
             DWORD n = GetLongPathNameW(file.c_str(), out.data(), static_cast<DWORD>(out.size()));
             return n == file.size() && std::wstring(out.data(), n) == file;
         }},
        {"PathFileExistsW", [&] { return PathFileExistsW(file.c_str()) != FALSE; }},
        {"PathIsDirectoryW", [&] { return PathIsDirectoryW(dir.c_str()) != FALSE; }},
        {"_wfopen",
         [&] {
             FILE* f = _wfopen(file.c_str(), L"rb");
             if (!f)
                 return false;
             char text[4] = {};
             bool read = std::fread(text, 1, 3, f) == 3 && std::string(text) == "abc";
             std::fclose(f);
             return read;
         }},
        {"_wmkdir",
         [&] {
             return _wmkdir((dir + L"\\made").c_str()) == 0 && RemoveDirectoryW((dir + L"\\made").c_str());
         }},
        {"_wrename and _wremove",
         [&] {
             std::wstring other = dir + L"\\other.txt";
             return CopyFileW(file.c_str(), (dir + L"\\gone.txt").c_str(), TRUE) &&
                    _wrename((dir + L"\\gone.txt").c_str(), other.c_str()) == 0 &&
                    _wremove(other.c_str()) == 0;
         }},
        {"GetFileVersionInfoSizeW (reaches the file)",
         [&] {
             DWORD handle = 0;
             // A file without a version resource: found, but it has none.
             return GetFileVersionInfoSizeW(file.c_str(), &handle) == 0 &&
                    GetLastError() == static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND);
         }},
    };
    for (const Row& row : rows) {
        SetLastError(ERROR_SUCCESS);
        bool done = row.call();
        EXPECT_TRUE(done) << row.function << " failed with " << GetLastError();
    }

    // The same folder without the prefix is past the limit, as on Windows.
    EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST(LongPaths, TheFullPathOfAPrefixedPathKeepsThePrefix) {
    ScopedMachine machine(MachineBuilder{});
    const std::wstring folder = DeepFolder(300);
    EXPECT_EQ(platform::FullWindowsPath(L"\\\\?\\" + folder + L"\\.\\x").value_or(L"<none>"),
              L"\\\\?\\" + folder + L"\\x");
    EXPECT_EQ(platform::FullWindowsPath(L"\\\\?\\c:\\a\\b. ").value_or(L"<none>"), L"\\\\?\\C:\\a\\b. ");
    EXPECT_EQ(platform::WithoutLongPathPrefix(L"\\\\?\\C:\\a"), L"C:\\a");
    EXPECT_EQ(platform::WithoutLongPathPrefix(L"C:\\a"), L"C:\\a");
    // A root searched under the prefix lists no "." and "..", as any root.
    ASSERT_TRUE(CreateDirectoryW(L"C:\\only", nullptr));
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileW(L"\\\\?\\C:\\*", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do
        EXPECT_NE(data.cFileName[0], L'.') << "a root has no dot entries";
    while (FindNextFileW(h, &data));
    FindClose(h);
}
