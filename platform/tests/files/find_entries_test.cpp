// What a listing reports of each entry: the same attributes, times and sizes as the entry's own
// query, whether its kept bits and creation time live on the file, in the table (links) or nowhere.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "windows.h"

namespace {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

TEST(FindEntries, ReportWhatEachEntryKeeps) {
    ScopedMachine machine(MachineBuilder().WithoutConfig());
    platform::testing::WriteBytes(machine.Map(L"C:\\L\\plain.txt"), "12345");
    platform::testing::WriteBytes(machine.Map(L"C:\\L\\hidden.txt"), "1");
    ASSERT_TRUE(SetFileAttributesW(L"C:\\L\\hidden.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    HANDLE h = CreateFileW(L"C:\\L\\dated.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SYSTEMTIME st{1999, 12, 0, 31, 23, 59, 58, 0};
    FILETIME created{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &created));
    ASSERT_TRUE(SetFileTime(h, &created, nullptr, nullptr));
    CloseHandle(h);
    std::filesystem::create_directories(machine.Map(L"C:\\L\\Sub"));
    ASSERT_TRUE(CreateSymbolicLinkW(L"C:\\L\\link", L"C:\\L\\Sub", SYMBOLIC_LINK_FLAG_DIRECTORY));
    ASSERT_TRUE(SetFileAttributesW(L"C:\\L\\link", FILE_ATTRIBUTE_HIDDEN));

    std::map<std::wstring, WIN32_FIND_DATAW> listed;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(L"C:\\L\\*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do
        listed[data.cFileName] = data;
    while (FindNextFileW(find, &data));
    FindClose(find);
    ASSERT_EQ(listed.size(), 7u); // ".", ".." and the five entries
    for (const wchar_t* name : {L"plain.txt", L"hidden.txt", L"dated.txt", L"Sub", L"link"}) {
        std::string label(name, name + wcslen(name));
        ASSERT_EQ(listed.count(name), 1u) << label;
        WIN32_FILE_ATTRIBUTE_DATA own{};
        ASSERT_TRUE(
            GetFileAttributesExW((std::wstring(L"C:\\L\\") + name).c_str(), GetFileExInfoStandard, &own));
        const WIN32_FIND_DATAW& entry = listed[name];
        EXPECT_EQ(entry.dwFileAttributes, own.dwFileAttributes) << label;
        EXPECT_EQ(entry.nFileSizeLow, own.nFileSizeLow) << label;
        EXPECT_EQ(CompareFileTime(&entry.ftCreationTime, &own.ftCreationTime), 0) << label;
        EXPECT_EQ(CompareFileTime(&entry.ftLastWriteTime, &own.ftLastWriteTime), 0) << label;
    }
    EXPECT_EQ(listed[L"hidden.txt"].dwFileAttributes,
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(
        listed[L"link"].dwFileAttributes,
        static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    EXPECT_EQ(CompareFileTime(&listed[L"dated.txt"].ftCreationTime, &created), 0);
    EXPECT_EQ(listed[L"plain.txt"].nFileSizeLow, 5u);
    // Names in NTFS order: without regard to case.
    std::vector<std::wstring> order;
    find = FindFirstFileW(L"C:\\L\\*", &data);
    do
        order.push_back(data.cFileName);
    while (FindNextFileW(find, &data));
    FindClose(find);
    EXPECT_EQ(order, (std::vector<std::wstring>{L".", L"..", L"dated.txt", L"hidden.txt", L"link",
                                                L"plain.txt", L"Sub"}));
}

// A folder larger than one read of its entries, with names that are not ASCII (and one that is not even
// UTF-8) and names that differ only in case, as a Linux tool may leave them: every entry is listed once,
// with its name and size, in NTFS order.
TEST(FindEntries, ALargeFolderListsEveryEntryOnceInOrder) {
    ScopedMachine machine(MachineBuilder().WithoutConfig());
    std::filesystem::path folder = machine.Map(L"C:\\Big");
    std::filesystem::create_directories(folder);
    std::map<std::string, size_t> written; // Linux name -> size
    for (int i = 0; i < 1500; ++i)
        written["entry-with-a-rather-long-name-" + std::to_string(i) + ".dat"] = static_cast<size_t>(i % 37);
    for (const char* name :
         {"\xc3\x84rger.txt", "\xe6\x97\xa5\xe6\x9c\xac.doc", "b.txt", "B.txt", "bad-\xff.bin"})
        written[name] = std::string(name).size();
    for (const auto& [name, size] : written)
        platform::testing::WriteBytes(folder / name, std::string(size, 'x'));
    std::filesystem::create_directories(folder / "Sub");

    std::vector<std::wstring> order;
    std::map<std::wstring, unsigned long long> sizes;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(L"C:\\Big\\*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
        order.push_back(data.cFileName);
        sizes[data.cFileName] =
            (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    } while (FindNextFileW(find, &data));
    FindClose(find);

    std::vector<std::wstring> expected;
    for (const auto& [name, size] : written) {
        std::wstring wide = platform::ComponentFromLinux(name);
        expected.push_back(wide);
        EXPECT_EQ(sizes[wide], size) << name;
    }
    expected.push_back(L"Sub");
    std::sort(expected.begin(), expected.end(), [](const std::wstring& a, const std::wstring& b) {
        std::wstring ua = platform::Upcase(a), ub = platform::Upcase(b);
        return ua != ub ? ua < ub : a < b;
    });
    expected.insert(expected.begin(), {L".", L".."});
    EXPECT_EQ(order, expected);
    EXPECT_EQ(sizes[L"Sub"], 0u);
}

// What a folder lists of each entry, by name.
std::map<std::wstring, WIN32_FIND_DATAW> ListFolder(const wchar_t* search) {
    std::map<std::wstring, WIN32_FIND_DATAW> listed;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(search, &data);
    if (find == INVALID_HANDLE_VALUE)
        return listed;
    do
        listed[data.cFileName] = data;
    while (FindNextFileW(find, &data));
    FindClose(find);
    return listed;
}

FILETIME Created(WORD year) {
    SYSTEMTIME st{year, 6, 0, 15, 8, 30, 0, 0};
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

// A file as a Linux program leaves it: nothing of the layer's own on it.
bool Written(const ScopedMachine& m, const wchar_t* path) {
    platform::testing::WriteBytes(m.Map(path), "abc");
    return true;
}

bool GiveCreationTime(const wchar_t* path, const FILETIME& created) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = SetFileTime(h, &created, nullptr, nullptr);
    return CloseHandle(h) && ok;
}

// Kept bits and a kept creation time reach a file by every function that writes them, and by the renames
// that carry them along; a listing reports each as the file's own query does.
TEST(FindEntries, KeptAttributesListFromEveryWayOfWritingThem) {
    ScopedMachine machine(MachineBuilder().WithoutConfig());
    constexpr DWORD kHidden = FILE_ATTRIBUTE_HIDDEN;
    constexpr DWORD kSystem = FILE_ATTRIBUTE_SYSTEM;
    constexpr DWORD kReadOnly = FILE_ATTRIBUTE_READONLY;
    constexpr DWORD kArchive = FILE_ATTRIBUTE_ARCHIVE;
    const FILETIME kNoTime{};
    struct Case {
        const wchar_t* name;
        DWORD attributes;
        FILETIME created; // zero: the file's own
        bool (*write)(const ScopedMachine&);
    };
    static const FILETIME k1999 = Created(1999), k2005 = Created(2005), k2011 = Created(2011);
    const Case cases[] = {
        {L"set.txt", kHidden | kSystem | kReadOnly, kNoTime,
         [](const ScopedMachine& m) {
             return Written(m, L"C:\\L\\set.txt") &&
                    SetFileAttributesW(L"C:\\L\\set.txt", kHidden | kSystem | kReadOnly);
         }},
        {L"created.txt", kHidden | kSystem | kArchive, kNoTime,
         [](const ScopedMachine&) {
             HANDLE h = CreateFileW(L"C:\\L\\created.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    kHidden | kSystem, nullptr);
             return h != INVALID_HANDLE_VALUE && CloseHandle(h);
         }},
        {L"recreated.txt", kHidden | kReadOnly | kArchive, kNoTime,
         [](const ScopedMachine& m) {
             if (!Written(m, L"C:\\L\\recreated.txt") ||
                 !SetFileAttributesW(L"C:\\L\\recreated.txt", kHidden))
                 return false;
             HANDLE h = CreateFileW(L"C:\\L\\recreated.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    kHidden | kReadOnly, nullptr);
             return h != INVALID_HANDLE_VALUE && CloseHandle(h);
         }},
        {L"dated.txt", kArchive, k1999,
         [](const ScopedMachine& m) {
             return Written(m, L"C:\\L\\dated.txt") && GiveCreationTime(L"C:\\L\\dated.txt", k1999);
         }},
        {L"copied.txt", kHidden | kReadOnly | kArchive, kNoTime,
         [](const ScopedMachine& m) {
             return Written(m, L"C:\\Other\\source.txt") &&
                    SetFileAttributesW(L"C:\\Other\\source.txt", kHidden | kReadOnly) &&
                    CopyFileW(L"C:\\Other\\source.txt", L"C:\\L\\copied.txt", TRUE);
         }},
        {L"moved.txt", kHidden | kSystem, k2005,
         [](const ScopedMachine& m) {
             return Written(m, L"C:\\Other\\moved.txt") &&
                    SetFileAttributesW(L"C:\\Other\\moved.txt", kHidden | kSystem) &&
                    GiveCreationTime(L"C:\\Other\\moved.txt", k2005) &&
                    MoveFileW(L"C:\\Other\\moved.txt", L"C:\\L\\moved.txt");
         }},
        {L"renamed.txt", kArchive, k2011,
         [](const ScopedMachine& m) {
             return Written(m, L"C:\\L\\before.txt") && GiveCreationTime(L"C:\\L\\before.txt", k2011) &&
                    MoveFileExW(L"C:\\L\\before.txt", L"C:\\L\\renamed.txt", 0);
         }},
        {L"linux-renamed.txt", kSystem, kNoTime,
         [](const ScopedMachine& m) {
             return Written(m, L"C:\\L\\linux-before.txt") &&
                    SetFileAttributesW(L"C:\\L\\linux-before.txt", kSystem) &&
                    ::rename(m.Map(L"C:\\L\\linux-before.txt").c_str(),
                             m.Map(L"C:\\L\\linux-renamed.txt").c_str()) == 0;
         }},
        {L"cleared.txt", FILE_ATTRIBUTE_NORMAL, kNoTime,
         [](const ScopedMachine& m) {
             return Written(m, L"C:\\L\\cleared.txt") && SetFileAttributesW(L"C:\\L\\cleared.txt", kHidden) &&
                    SetFileAttributesW(L"C:\\L\\cleared.txt", FILE_ATTRIBUTE_NORMAL);
         }},
        {L"plain.txt", kArchive, kNoTime,
         [](const ScopedMachine& m) { return Written(m, L"C:\\L\\plain.txt"); }},
    };
    std::filesystem::create_directories(machine.Map(L"C:\\L"));
    std::filesystem::create_directories(machine.Map(L"C:\\Other"));
    for (const Case& c : cases) {
        std::string label(c.name, c.name + wcslen(c.name));
        ASSERT_TRUE(c.write(machine)) << label << " " << GetLastError();
    }

    auto listed = ListFolder(L"C:\\L\\*");
    EXPECT_EQ(listed.size(), std::size(cases) + 2); // with "." and ".."
    for (const Case& c : cases) {
        std::string label(c.name, c.name + wcslen(c.name));
        ASSERT_EQ(listed.count(c.name), 1u) << label;
        const WIN32_FIND_DATAW& entry = listed[c.name];
        WIN32_FILE_ATTRIBUTE_DATA own{};
        ASSERT_TRUE(
            GetFileAttributesExW((std::wstring(L"C:\\L\\") + c.name).c_str(), GetFileExInfoStandard, &own));
        EXPECT_EQ(entry.dwFileAttributes, c.attributes) << label;
        EXPECT_EQ(own.dwFileAttributes, c.attributes) << label;
        EXPECT_EQ(CompareFileTime(&entry.ftCreationTime, &own.ftCreationTime), 0) << label;
        // And through an open handle.
        HANDLE h = CreateFileW((std::wstring(L"C:\\L\\") + c.name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << label;
        BY_HANDLE_FILE_INFORMATION opened{};
        EXPECT_TRUE(GetFileInformationByHandle(h, &opened)) << label;
        CloseHandle(h);
        EXPECT_EQ(opened.dwFileAttributes, c.attributes) << label;
        EXPECT_EQ(CompareFileTime(&opened.ftCreationTime, &own.ftCreationTime), 0) << label;
        EXPECT_EQ(opened.nFileSizeLow, own.nFileSizeLow) << label;
        EXPECT_EQ(opened.nNumberOfLinks, 1u) << label;
        if (c.created.dwLowDateTime || c.created.dwHighDateTime) {
            EXPECT_EQ(CompareFileTime(&entry.ftCreationTime, &c.created), 0) << label;
        }
    }
}

// A file of another owner may carry the layer's attributes that this process wrote (it may write to the
// file without owning it): its listing reads them.
TEST(FindEntries, AnotherOwnersFileListsWithItsKeptAttributes) {
    ScopedMachine machine(MachineBuilder().WithoutConfig());
    std::filesystem::path file = machine.Map(L"C:\\L\\theirs.txt");
    platform::testing::WriteBytes(file, "abc");
    ::chmod(file.c_str(), 0666);
    if (::chown(file.c_str(), ::geteuid() + 1000, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "giving a file away needs a privilege this run does not have";
    const char bits[] = "2"; // hidden, as the layer writes it
    ASSERT_EQ(::setxattr(file.c_str(), "user.relocra.attrs", bits, std::strlen(bits), 0), 0);
    auto listed = ListFolder(L"C:\\L\\*");
    ASSERT_EQ(listed.count(L"theirs.txt"), 1u);
    EXPECT_EQ(listed[L"theirs.txt"].dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributesW(L"C:\\L\\theirs.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
}

// "." is the listed folder itself, and ".." its parent, with their kept bits and creation times.
TEST(FindEntries, DotEntriesReportTheFolderAndItsParent) {
    ScopedMachine machine(MachineBuilder().WithoutConfig());
    std::filesystem::create_directories(machine.Map(L"C:\\Outer\\Inner"));
    platform::testing::WriteBytes(machine.Map(L"C:\\Outer\\Inner\\file.txt"), "x");
    ASSERT_TRUE(SetFileAttributesW(L"C:\\Outer", FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(SetFileAttributesW(L"C:\\Outer\\Inner", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    const FILETIME created = Created(2003);
    HANDLE h = CreateFileW(L"C:\\Outer\\Inner", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(h, &created, nullptr, nullptr));
    CloseHandle(h);
    // Reached through a link too: "." is still the folder the link leads to.
    ASSERT_TRUE(CreateSymbolicLinkW(L"C:\\Via", L"C:\\Outer\\Inner", SYMBOLIC_LINK_FLAG_DIRECTORY));

    // The parent is the one the path names: through the link, the folder that holds the link.
    const std::pair<const wchar_t*, const wchar_t*> searches[] = {{L"C:\\Outer\\Inner\\*", L"C:\\Outer"},
                                                                  {L"C:\\outer\\INNER\\*", L"C:\\Outer"},
                                                                  {L"C:\\Via\\*", L"C:\\"}};
    EXPECT_NE(GetFileAttributesW(L"C:\\Outer"), GetFileAttributesW(L"C:\\"));
    for (const auto& [search, parent] : searches) {
        std::string label(search, search + wcslen(search));
        auto listed = ListFolder(search);
        ASSERT_EQ(listed.size(), 3u) << label;
        EXPECT_EQ(
            listed[L"."].dwFileAttributes,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY))
            << label;
        EXPECT_EQ(CompareFileTime(&listed[L"."].ftCreationTime, &created), 0) << label;
        WIN32_FILE_ATTRIBUTE_DATA own{};
        ASSERT_TRUE(GetFileAttributesExW(L"C:\\Outer\\Inner", GetFileExInfoStandard, &own));
        EXPECT_EQ(CompareFileTime(&listed[L"."].ftLastWriteTime, &own.ftLastWriteTime), 0) << label;
        EXPECT_EQ(listed[L".."].dwFileAttributes, GetFileAttributesW(parent)) << label;
    }
    EXPECT_EQ(GetFileAttributesW(L"C:\\Outer"),
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM));
}

// A folder that cannot be opened is no empty folder: with every descriptor taken the listing fails for
// that reason, and lists again once one is free. Run in a process of its own, whose descriptors it may
// use up.
TEST(FindEntries, AFolderOpenedWithNoDescriptorLeftFailsForThatReason) {
    ScopedMachine machine(MachineBuilder().WithoutConfig());
    for (int i = 0; i < 5; ++i)
        platform::testing::WriteBytes(machine.Map(L"C:\\Five\\f" + std::to_wstring(i) + L".txt"), "x");
    pid_t pid = ::fork();
    if (pid == 0) {
        rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(90);
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
            taken.push_back(fd);
        WIN32_FIND_DATAW data{};
        HANDLE find = FindFirstFileW(L"C:\\Five\\*", &data);
        if (find != INVALID_HANDLE_VALUE)
            _exit(91); // listed as if it held nothing but "." and ".."
        if (GetLastError() != ERROR_TOO_MANY_OPEN_FILES)
            _exit(92);
        for (int fd : taken)
            ::close(fd);
        find = FindFirstFileW(L"C:\\Five\\*", &data);
        if (find == INVALID_HANDLE_VALUE)
            _exit(93);
        int files = 0;
        do
            files += (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : 1;
        while (FindNextFileW(find, &data));
        FindClose(find);
        _exit(files == 5 ? 0 : 94);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    for (int waited = 0; !ended && waited < 60000; waited += 10) {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(ended && WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "91: listed as empty, 92: another error, 93/94: no listing after";
}

} // namespace
