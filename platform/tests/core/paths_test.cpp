#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "machine_builder.h"
#include "platform/paths.h"
#include "windows.h"

namespace fs = std::filesystem;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;

namespace {

class PathMapping : public ::testing::Test {
  protected:
    PathMapping() : machine_(platform::testing::MachineBuilder().Drive('D')) {}
    void SetUp() override {
        std::filesystem::create_directories(machine_.Root() / "drives/C/Users/Alice/Documents");
        std::ofstream(machine_.Root() / "drives/C/Users/Alice/Documents/Report.TXT") << "x";
        ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\Users\\Alice"));
    }
    ScopedMachine machine_;
};

TEST_F(PathMapping, WindowsPathsLandInTheMachinesDrives) {
    struct Case {
        const wchar_t* windows;
        const char* linux; // relative to the machine root
    } cases[] = {
        {L"C:\\Users\\Alice\\Documents\\Report.TXT", "drives/C/Users/Alice/Documents/Report.TXT"},
        {L"c:/users/ALICE/documents/report.txt", "drives/C/Users/Alice/Documents/Report.TXT"},
        {L"\\\\?\\C:\\Users\\Alice\\Documents", "drives/C/Users/Alice/Documents"},
        {L"C:\\\\Users\\\\\\Alice//Documents\\", "drives/C/Users/Alice/Documents"},
        {L"C:\\Users\\.\\Alice\\..\\Alice\\Documents", "drives/C/Users/Alice/Documents"},
        {L"C:\\..\\..\\Users", "drives/C/Users"},
        {L"Documents\\report.txt", "drives/C/Users/Alice/Documents/Report.TXT"},
        {L"..\\alice\\DOCUMENTS", "drives/C/Users/Alice/Documents"},
        {L"\\Windows\\System32", "drives/C/Windows/System32"},
        {L"C:\\Users\\Alice\\New Folder\\Sub", "drives/C/Users/Alice/New Folder/Sub"},
        {L"d:\\Data\\x.bin", "drives/D/Data/x.bin"},
        {L"C:\\Users\\\u4e2d\u6587\\\xD83D\xDE00.txt",
         "drives/C/Users/\xe4\xb8\xad\xe6\x96\x87/\xf0\x9f\x98\x80.txt"},
    };
    for (const auto& c : cases) {
        auto mapped = platform::MapPath(c.windows);
        ASSERT_TRUE(mapped.has_value()) << c.windows;
        EXPECT_EQ(*mapped, machine_.Root() / c.linux) << c.windows;
    }
}

TEST_F(PathMapping, BadPathsAreRefusedWithWindowsErrors) {
    struct Case {
        std::wstring path;
        DWORD error;
        bool limit;
    } cases[] = {
        {L"", ERROR_PATH_NOT_FOUND, false},
        {L"C:\\a<b", ERROR_INVALID_NAME, false},
        {L"C:\\a\\b?", ERROR_INVALID_NAME, false},
        {L"\\\\server\\share\\x", ERROR_BAD_NETPATH, false},
        {L"\\\\?\\UNC\\server\\share\\x", ERROR_BAD_NETPATH, false},
        {L"\\\\?\\unc\\server", ERROR_BAD_NETPATH, false},
        // After the long-path prefix only a drive is a file path; any other name is an object of the
        // device namespace, never a name under the current folder.
        {L"\\\\?\\Documents", ERROR_FILE_NOT_FOUND, false},
        {L"\\\\?\\Documents\\Report.TXT", ERROR_PATH_NOT_FOUND, false},
        {L"C:\\" + std::wstring(MAX_PATH, L'a'), ERROR_FILENAME_EXCED_RANGE, true},
    };
    for (const auto& c : cases) {
        DWORD error = 0;
        EXPECT_FALSE(platform::MapPath(c.path, &error, {c.limit}).has_value()) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
    // The long-path prefix lifts the limit.
    EXPECT_TRUE(
        platform::MapPath(L"\\\\?\\C:\\" + std::wstring(MAX_PATH, L'a'), nullptr, {true}).has_value());
}

TEST_F(PathMapping, FullPathAndReverseMapping) {
    EXPECT_EQ(platform::FullWindowsPath(L"c:/a//b/./c/..").value(), L"C:\\a\\b");
    // A path already full is taken whole; one that differs from its full form anywhere is not.
    struct Case {
        const wchar_t* given;
        const wchar_t* full;
    } cases[] = {
        {L"c:\\a\\b.txt", L"C:\\a\\b.txt"}, {L"\\\\?\\c:\\a\\b", L"\\\\?\\C:\\a\\b"},
        {L"C:\\a\\b\\", L"C:\\a\\b"},       {L"C:\\a\\\\b", L"C:\\a\\b"},
        {L"C:\\a/b", L"C:\\a\\b"},          {L"C:\\.a\\..b\\c", L"C:\\.a\\..b\\c"},
        {L"C:\\a\\b\\.", L"C:\\a\\b"},      {L"C:\\a\\b\\..", L"C:\\a"},
        {L"C:\\a\\b:c", L"<none>"},         {L"C:\\a\\b\x01", L"<none>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::FullWindowsPath(c.given).value_or(L"<none>"), c.full) << c.given;
    EXPECT_EQ(platform::FullWindowsPath(L"x.txt").value(), L"C:\\Users\\Alice\\x.txt");
    auto linux = machine_.Root() / "drives/C/Users/Alice/Documents/Report.TXT";
    EXPECT_EQ(platform::UnmapPath(linux).value(), L"C:\\Users\\Alice\\Documents\\Report.TXT");
    EXPECT_FALSE(platform::UnmapPath("/etc/passwd").has_value());
    // A name as the kernel gives it is read as it stands; any other is made plain first.
    struct Unmapped {
        std::string linux; // relative to the machine root
        const wchar_t* windows;
    } unmapped[] = {
        {"drives/C", L"C:\\"},
        {"drives/d/x", L"D:\\x"},
        {"drives/C/a/\xe4\xb8\xad/b c.txt", L"C:\\a\\\u4e2d\\b c.txt"},
        {"drives/C/a/./b", L"C:\\a\\b"},
        {"drives/C/a/../b", L"C:\\b"},
        {"drives/C/a//b/", L"C:\\a\\b"},
        {"drives/C/..", L"<none>"},
        {"drives/.", L"<none>"},
        {"drives/./C/x", L"C:\\x"},
        {"drives/CD/x", L"<none>"},
        {"drives", L"<none>"},
        {"drivesX/C/x", L"<none>"},
    };
    for (const auto& c : unmapped)
        EXPECT_EQ(platform::UnmapPath(machine_.Root() / c.linux).value_or(L"<none>"), c.windows) << c.linux;
}

TEST_F(PathMapping, CurrentDirectory) {
    WCHAR buffer[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, buffer);
    EXPECT_EQ(std::wstring(buffer, n), L"C:\\Users\\Alice");
    EXPECT_EQ(GetCurrentDirectoryW(3, buffer), n + 1); // too small: the size needed
    EXPECT_FALSE(SetCurrentDirectoryW(L"C:\\Nowhere"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PathMapping, TrailingDotsAndSpacesAreDroppedButNotUnderTheLongPathPrefix) {
    struct Case {
        const wchar_t* given;
        const wchar_t* full;
    } cases[] = {
        {L"C:\\dir\\name.txt. . ", L"C:\\dir\\name.txt"},
        {L"C:\\dir.\\x", L"C:\\dir\\x"},
        {L"C:\\dir.\\", L"C:\\dir"},
        {L"C:\\dir \\x", L"C:\\dir \\x"},     // a space ends an inner name as it stands
        {L"C:\\dir. \\x", L"C:\\dir. \\x"},   // and so does a dot before a space
        {L"C:\\a\\...\\x", L"C:\\a\\...\\x"}, // three dots are a name
        {L"C:\\a\\b\\...", L"C:\\a\\b"},      // but end a path as the folder itself
        {L"C:\\a\\b\\. .", L"C:\\a\\b"},
        {L"C:\\a\\b\\..", L"C:\\a"},
        {L"C:\\a\\.\\b\\..\\c. ", L"C:\\a\\c"},
        {L"name.txt..", L"C:\\Users\\Alice\\name.txt"},
        {L"\\\\?\\C:\\dir.\\name. ", L"\\\\?\\C:\\dir.\\name. "}, // and the prefix stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::FullWindowsPath(c.given).value_or(L"<none>"), c.full) << c.given;

    struct Mapped {
        const wchar_t* windows;
        const char* linux; // relative to the machine root
    } mapped[] = {
        {L"C:\\Users\\Alice\\Documents\\report.txt. . ", "drives/C/Users/Alice/Documents/Report.TXT"},
        {L"C:\\Users\\Alice\\Documents.\\Report.TXT", "drives/C/Users/Alice/Documents/Report.TXT"},
        {L"\\\\?\\C:\\Users\\Alice\\Documents\\Report.TXT.", "drives/C/Users/Alice/Documents/Report.TXT."},
    };
    for (const auto& c : mapped)
        EXPECT_EQ(platform::MapPath(c.windows).value_or(""), machine_.Root() / c.linux) << c.windows;

    // The current folder keeps a long-path name as given: names under it are not trimmed again.
    fs::create_directories(machine_.Root() / "drives/C/odd.");
    ASSERT_TRUE(SetCurrentDirectoryW(L"\\\\?\\C:\\odd."));
    EXPECT_EQ(platform::MapPath(L"x").value_or(""), machine_.Root() / "drives/C/odd./x");
}

// Names are looked up without regard to case through an index of each folder; these tests change
// folders behind its back and expect every lookup to see the folder as it is.
fs::path Mapped(const std::wstring& windows) {
    return platform::MapPath(windows).value_or("");
}

TEST_F(PathMapping, CreatingManyNamesReadsTheFolderOnce) {
    ASSERT_TRUE(CreateDirectoryW(L"C:\\Many", nullptr));
    uint64_t before = platform::FolderReadsForLookup();
    for (int i = 0; i < 2000; ++i) {
        std::wstring name = L"C:\\Many\\File" + std::to_wstring(i) + L".txt";
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
        CloseHandle(h);
    }
    EXPECT_LE(platform::FolderReadsForLookup() - before, 1u);
    fs::path dir = machine_.Root() / "drives/C/Many";
    EXPECT_EQ(Mapped(L"c:\\many\\FILE1999.TXT"), dir / "File1999.txt");
    EXPECT_EQ(Mapped(L"c:\\many\\file0.TXT"), dir / "File0.txt");
    EXPECT_EQ(Mapped(L"c:\\many\\file2000.TXT"), dir / "file2000.TXT");
}

TEST_F(PathMapping, LinuxSideChangesAreSeen) {
    fs::path data = machine_.Root() / "drives/C/Data";
    WriteBytes(data / "First.txt", "1");
    struct Step {
        std::function<void()> change;
        const wchar_t* lookup;
        fs::path expected; // relative to C:\Data
    } steps[] = {
        {[] {}, L"C:\\data\\first.TXT", "First.txt"},
        {[&] { WriteBytes(data / "Second.Log", "2"); }, L"C:\\DATA\\SECOND.LOG", "Second.Log"},
        {[&] { fs::rename(data / "Second.Log", data / "Third.Log"); }, L"C:\\data\\second.log", "second.log"},
        {[] {}, L"C:\\data\\THIRD.log", "Third.Log"},
        {[&] { fs::remove(data / "First.txt"); }, L"C:\\data\\FIRST.TXT", "FIRST.TXT"},
        {[&] { fs::create_directory(data / "Sub"); }, L"C:\\data\\sub\\x", "Sub/x"},
        // The folder replaced by another of the same name.
        {[&] {
             fs::rename(data, data.parent_path() / "Old");
             WriteBytes(data / "Fourth.bin", "4");
         },
         L"C:\\data\\fourth.BIN", "Fourth.bin"},
        {[] {}, L"C:\\data\\third.log", "third.log"},
        {[&] {
             fs::remove_all(data);
             WriteBytes(data / "Fifth.txt", "5");
         },
         L"C:\\data\\FIFTH.TXT", "Fifth.txt"},
        {[] {}, L"C:\\data\\fourth.bin", "fourth.bin"},
    };
    for (const auto& s : steps) {
        s.change();
        EXPECT_EQ(Mapped(s.lookup), data / s.expected) << s.lookup;
    }
}

TEST_F(PathMapping, ABurstOfChangesBetweenTwoLookupsIsSeen) {
    // More new names than the kernel queues notifications for (its limit where it tells it).
    int burst = 20000;
    std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
    if (int queued = 0; limit >> queued && queued < 200000)
        burst = queued + 100;
    fs::path dir = machine_.Root() / "drives/C/Burst";
    WriteBytes(dir / "Seed.txt", "");
    EXPECT_EQ(Mapped(L"C:\\burst\\seed.TXT"), dir / "Seed.txt");
    for (int i = 0; i < burst; ++i) {
        const fs::path name = (dir / "n").concat(std::to_string(i));
        int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    WriteBytes(dir / "Last.Txt", "");
    EXPECT_EQ(Mapped(L"C:\\burst\\LAST.TXT"), dir / "Last.Txt");
    EXPECT_EQ(Mapped(L"C:\\burst\\N0"), dir / "n0");
}

// The other process of the machine: renames, deletes and creates names in C:\Shared.
TEST(PathsOtherProcess, ChangesASharedFolder) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP() << "runs as the second process of another test";
    ASSERT_TRUE(MoveFileW(L"C:\\Shared\\before.txt", L"C:\\Shared\\After.TXT"));
    ASSERT_TRUE(DeleteFileW(L"C:\\Shared\\GONE.txt"));
    HANDLE h = CreateFileW(L"C:\\Shared\\Fresh.Dat", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST_F(PathMapping, ChangesByAnotherProcessAreSeen) {
    fs::path shared = machine_.Root() / "drives/C/Shared";
    WriteBytes(shared / "Before.txt", "b");
    WriteBytes(shared / "Gone.txt", "g");
    EXPECT_EQ(Mapped(L"C:\\SHARED\\before.txt"), shared / "Before.txt");
    EXPECT_EQ(Mapped(L"C:\\Shared\\gone.TXT"), shared / "Gone.txt");
    ASSERT_EQ(platform::testing::RunSelf("PathsOtherProcess.ChangesASharedFolder", {}), 0);
    EXPECT_EQ(Mapped(L"C:\\Shared\\BEFORE.TXT"), shared / "BEFORE.TXT");
    EXPECT_EQ(Mapped(L"C:\\Shared\\after.txt"), shared / "After.TXT");
    EXPECT_EQ(Mapped(L"C:\\Shared\\gone.txt"), shared / "gone.txt");
    EXPECT_EQ(Mapped(L"C:\\Shared\\FRESH.DAT"), shared / "Fresh.Dat");
}

TEST_F(PathMapping, ThreadsCreatingInOneFolderSeeEachOthersNames) {
    ASSERT_TRUE(CreateDirectoryW(L"C:\\Shared", nullptr));
    std::vector<std::thread> threads;
    std::vector<int> failures(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 300; ++i) {
                std::wstring name =
                    L"C:\\Shared\\T" + std::to_wstring(t) + L"_" + std::to_wstring(i) + L".Txt";
                HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
                if (h == INVALID_HANDLE_VALUE) {
                    ++failures[t];
                    continue;
                }
                CloseHandle(h);
                // The same name in other case is the file just made: a second one is refused.
                std::wstring other =
                    L"c:\\shared\\t" + std::to_wstring(t) + L"_" + std::to_wstring(i) + L".TXT";
                h = CreateFileW(other.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
                if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
                    ++failures[t];
                if (h != INVALID_HANDLE_VALUE)
                    CloseHandle(h);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    size_t count = 0;
    for (auto it = fs::directory_iterator(machine_.Root() / "drives/C/Shared");
         it != fs::directory_iterator(); ++it)
        ++count;
    EXPECT_EQ(count, 1200u);
}

// A name one thread made is found, in other case, by another thread that looks right after, while more
// threads keep looking in the same folder and reading the same notifications.
TEST_F(PathMapping, ANameOneThreadMadeIsFoundByAnotherThatLooksRightAfter) {
    ASSERT_TRUE(CreateDirectoryW(L"C:\\Handed", nullptr));
    const fs::path dir = machine_.Root() / "drives/C/Handed";
    constexpr int kNames = 400;
    std::atomic<int> handed{-1}; // the name the maker made last, for the looker
    std::atomic<bool> done{false};
    int failedMakes = 0, missed = 0;
    std::vector<std::thread> others;
    for (int t = 0; t < 4; ++t)
        others.emplace_back([&, t] {
            std::wstring absent = L"C:\\Handed\\absent" + std::to_wstring(t);
            while (!done.load())
                Mapped(absent);
        });
    std::thread looker([&] {
        for (int i = 0; i < kNames; ++i) {
            while (handed.load(std::memory_order_acquire) < i)
                std::this_thread::yield();
            std::wstring upper = L"c:\\HANDED\\NAME" + std::to_wstring(i) + L".DAT";
            if (Mapped(upper) != dir / ("Name" + std::to_string(i) + ".Dat"))
                ++missed;
            handed.store(-2 - i, std::memory_order_release); // looked: the maker goes on
        }
    });
    for (int i = 0; i < kNames; ++i) {
        std::wstring path = L"C:\\Handed\\Name" + std::to_wstring(i) + L".Dat";
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            ++failedMakes;
        else
            CloseHandle(h);
        handed.store(i, std::memory_order_release);
        while (handed.load(std::memory_order_acquire) != -2 - i)
            std::this_thread::yield();
    }
    looker.join();
    done = true;
    for (auto& t : others)
        t.join();
    EXPECT_EQ(failedMakes, 0);
    EXPECT_EQ(missed, 0) << "of " << kNames;
}

// Threads that look in one folder at once, each right after it made or renamed a name there through
// Linux alone: every look sees the change made before it, whichever thread drained what.
TEST_F(PathMapping, ThreadsLookingAtOnceEachSeeTheNameMadeOutsideRightBefore) {
    ASSERT_TRUE(CreateDirectoryW(L"C:\\Busy", nullptr));
    const fs::path dir = machine_.Root() / "drives/C/Busy";
    constexpr int kThreads = 6, kNames = 300;
    std::vector<int> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kNames; ++i) {
                const std::string made = "Out" + std::to_string(t) + "_" + std::to_string(i) + ".Dat";
                const std::wstring upper = L"C:\\BUSY\\OUT" + std::to_wstring(t) + L"_" + std::to_wstring(i);
                int fd = ::open((dir / made).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
                if (fd < 0) {
                    ++failures[t];
                    continue;
                }
                ::close(fd);
                // Another spelling of a name just made is taken.
                HANDLE h =
                    CreateFileW((upper + L".DAT").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
                if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
                    ++failures[t];
                if (h != INVALID_HANDLE_VALUE)
                    CloseHandle(h);
                // Renamed away, its old name is free in every spelling and its new one found in any.
                const std::string moved = "Moved" + made;
                if (::rename((dir / made).c_str(), (dir / moved).c_str()) != 0 ||
                    Mapped(upper + L".dat") != dir / ("OUT" + made.substr(3, made.size() - 7) + ".dat") ||
                    Mapped(L"c:\\busy\\moved" + upper.substr(8) + L".dAT") != dir / moved)
                    ++failures[t];
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

} // namespace
