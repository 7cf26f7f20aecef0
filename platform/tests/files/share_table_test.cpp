// The machine's share table when its file was left behind by processes that are gone, removed, replaced,
// cut short or written over, when a process has no descriptor to spare, and when many processes hold one
// file. The other processes are made by fork: they share nothing with the test's process but the machine.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"
#include "winnt_exceptions.h"

namespace share_table_test {

namespace fs = std::filesystem;
using platform::testing::ReadBytes;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;

namespace {

const DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
const wchar_t* kFile = L"C:\\held.txt";

// Bounds every wait on another process, so that a process that hangs fails its test rather than CI.
constexpr int kBoundMs = 60000;

// A process made by fork. Its body talks with the test on two pipes: it says lines, and waits to be told
// to go on.
class Child {
  public:
    class Side {
      public:
        void Say(const std::string& line) {
            std::string text = line + "\n";
            if (::write(out_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                _exit(5);
        }
        // Waits until the test tells it to go on; ends with the test.
        void Await() {
            char c = 0;
            if (::read(in_, &c, 1) != 1)
                _exit(6);
        }

      private:
        friend class Child;
        int in_ = -1, out_ = -1;
    };

    explicit Child(const std::function<void(Side&)>& body) {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            Side side;
            side.in_ = toChild[0];
            side.out_ = fromChild[1];
            body(side);
            _exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
    }
    ~Child() {
        End();
        if (in_ >= 0)
            ::close(in_);
        if (out_ >= 0)
            ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The child's next line; "" when it ended (or fell silent past the bound) without one.
    std::string Heard() {
        for (;;) {
            if (auto end = heard_.find('\n'); end != std::string::npos) {
                std::string line = heard_.substr(0, end);
                heard_.erase(0, end + 1);
                return line;
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, kBoundMs) != 1)
                return "";
            char buffer[256];
            ssize_t n = ::read(out_, buffer, sizeof(buffer));
            if (n <= 0)
                return "";
            heard_.append(buffer, static_cast<size_t>(n));
        }
    }
    void Tell() { (void)!::write(in_, "g", 1); }
    // How the child ended: its exit status, 128 + a signal, or -1 when it was still running at the bound
    // (it is killed then).
    int Ended() {
        for (int waited = 0; pid_ > 0; waited += 10) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (waited >= kBoundMs) {
                End();
                return -1;
            }
            ::usleep(10000);
        }
        return -1;
    }
    void End() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string heard_;
};

// An open of the file with this access and share mode, as a word: "opened" (the handle is kept) or the
// error.
std::string Open(DWORD access, DWORD share, HANDLE* kept = nullptr) {
    HANDLE h = CreateFileW(kFile, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::to_string(GetLastError());
    if (kept)
        *kept = h;
    else
        CloseHandle(h);
    return "opened";
}

std::string Delete() {
    return DeleteFileW(kFile) ? "deleted" : std::to_string(GetLastError());
}

const std::string kRefused = std::to_string(ERROR_SHARING_VIOLATION);

// A process that holds the file for reading and writing, sharing nothing, until it is told to close it;
// it says "closed" then and waits to be killed.
void Holds(Child::Side& side) {
    HANDLE h = nullptr;
    side.Say(Open(kReadWrite, 0, &h));
    side.Await();
    side.Say(CloseHandle(h) ? "closed" : "not closed");
    side.Await();
}

fs::path TableFile(const ScopedMachine& m) {
    return m.Root() / "objects" / "share-modes";
}

// glibc's pthread_mutex_t on x86-64: the lock word at 0, the owner at 8, the kind at 16; a robust
// process-shared mutex is of kind 0x90.
constexpr size_t kMutexKind = 16;
constexpr int kRobustShared = 0x90;

// Writes a thread id that no kernel gives (above the largest pid) into the lock word of every free robust
// mutex of a table, as a power cut or a copy of the machine leaves the word of a thread that was inside;
// how many.
int KillLockWords(std::string& bytes) {
    int written = 0;
    const int dead = 0x3ffffff0;
    for (size_t at = 0; at + 40 <= bytes.size(); at += 8) {
        int word[5];
        std::memcpy(word, bytes.data() + at, sizeof(word));
        if (word[kMutexKind / 4] != kRobustShared || word[0] != 0 || word[2] != 0)
            continue;
        std::memcpy(bytes.data() + at, &dead, sizeof(dead));
        std::memcpy(bytes.data() + at + 8, &dead, sizeof(dead));
        ++written;
    }
    return written;
}

int WriteDeadLockWords(const fs::path& file) {
    std::string bytes = ReadBytes(file);
    int written = KillLockWords(bytes);
    // In place, as the copy or the power cut left it: the same file.
    int fd = ::open(file.c_str(), O_WRONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    return written;
}

} // namespace

// Both tables of the machine (share modes and name guards) with a lock word in every mutex naming a thread
// that is gone: the next process to start sets them up afresh, and opens, creates and deletes.
TEST(ShareTable, DeadLockWordsLeftInTheTablesHangNoProcessStartedAfter) {
    ScopedMachine m;
    WriteBytes(m.Map(kFile), "x");
    {
        Child first([](Child::Side& side) {
            HANDLE made = CreateFileW(L"C:\\made.txt", kReadWrite, 0, nullptr, CREATE_NEW, 0, nullptr);
            side.Say(Open(kReadWrite, 0) + " " + (made != INVALID_HANDLE_VALUE ? "made" : "not made"));
            CloseHandle(made);
        });
        ASSERT_EQ(first.Heard(), "opened made");
        ASSERT_EQ(first.Ended(), 0);
    }
    int written = 0;
    for (const char* table : {"share-modes", "name-guards"})
        written += WriteDeadLockWords(m.Root() / "objects" / table);
    // Every stripe and every guard.
    ASSERT_GE(written, 4096 + 1024);

    Child next([](Child::Side& side) {
        HANDLE h = nullptr;
        std::string said = Open(kReadWrite, 0, &h);
        said += " " + Open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
        HANDLE made = CreateFileW(L"C:\\other.txt", kReadWrite, 0, nullptr, CREATE_NEW, 0, nullptr);
        said += made != INVALID_HANDLE_VALUE ? " made" : " not made";
        CloseHandle(made);
        CloseHandle(h);
        said += " " + Delete();
        side.Say(said);
    });
    EXPECT_EQ(next.Heard(), "opened " + kRefused + " made deleted");
    EXPECT_EQ(next.Ended(), 0) << "-1: it hung";
}

// The table file removed, replaced or cut short while a process holds a file sharing nothing: the holder
// goes on (closing its handle does not crash it), other processes are refused the file rather than let in,
// and once the holder has ended the table is set up afresh.
TEST(ShareTable, ATableFileRemovedReplacedOrCutShortUnderAHolderLetsNoOtherIn) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        bool filter = false;
    } cases[] = {
        {"removed", [](const fs::path& file) { fs::remove(file); }},
        {"replaced",
         [](const fs::path& file) {
             std::string copy = ReadBytes(file);
             WriteBytes(file.string() + ".new", copy);
             fs::rename(file.string() + ".new", file);
         }},
        {"cut short", [](const fs::path& file) { ::truncate(file.c_str(), 0); }},
        {"cut to its header", [](const fs::path& file) { ::truncate(file.c_str(), 64); }},
        // The product's processes install a filter for unhandled exceptions, which takes the fault signals.
        {"cut short under a process with an exception filter",
         [](const fs::path& file) { ::truncate(file.c_str(), 0); }, true},
        // The objects folder judged as the file: a folder made afresh would hold a second, empty table.
        {"its folder removed", [](const fs::path& file) { fs::remove_all(file.parent_path()); }},
        {"its folder replaced by an empty one",
         [](const fs::path& file) {
             fs::rename(file.parent_path(), file.parent_path().string() + ".old");
             fs::create_directories(file.parent_path());
         }},
        {"its folder replaced by a copy",
         [](const fs::path& file) {
             fs::path copy = file.parent_path().string() + ".copy";
             fs::copy(file.parent_path(), copy, fs::copy_options::recursive);
             fs::remove_all(file.parent_path());
             fs::rename(copy, file.parent_path());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedMachine m;
        WriteBytes(m.Map(kFile), "x");
        Child holder([&c](Child::Side& side) {
            HANDLE h = nullptr;
            side.Say(Open(kReadWrite, 0, &h));
            // Installed after the table was mapped: the filter's handler takes the fault signals now.
            if (c.filter)
                SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { _exit(9); });
            side.Await();
            side.Say(CloseHandle(h) ? "closed" : "not closed");
            side.Await();
        });
        ASSERT_EQ(holder.Heard(), "opened");
        c.change(TableFile(m));

        Child other([](Child::Side& side) {
            std::string said = Open(kReadWrite, 0);
            said += " " + Open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
            said += " " + Delete();
            side.Say(said);
        });
        EXPECT_EQ(other.Heard(), kRefused + " " + kRefused + " " + kRefused);
        EXPECT_EQ(other.Ended(), 0);
        EXPECT_EQ(ReadBytes(m.Map(kFile)), "x");

        holder.Tell();
        EXPECT_EQ(holder.Heard(), "closed");
        holder.End();

        Child after([](Child::Side& side) {
            std::string said = Open(kReadWrite, 0);
            side.Say(said + " " + Delete());
        });
        EXPECT_EQ(after.Heard(), "opened deleted");
        EXPECT_EQ(after.Ended(), 0);
    }
}

// The name guards' table replaced while a process uses it: the other processes cannot be kept off a name,
// so making, deleting and renaming names is refused (not done with guards of this process alone), and is
// done again once the process that used the old table has ended.
TEST(ShareTable, ANameGuardTableReplacedUnderAHolderRefusesNameMakers) {
    ScopedMachine m;
    WriteBytes(m.Map(kFile), "x");
    Child holder(Holds);
    ASSERT_EQ(holder.Heard(), "opened");
    const fs::path guards = m.Root() / "objects" / "name-guards";
    ASSERT_TRUE(fs::exists(guards));
    WriteBytes(guards.string() + ".new", ReadBytes(guards));
    fs::rename(guards.string() + ".new", guards);

    auto makers = [](Child::Side& side) {
        HANDLE h = CreateFileW(L"C:\\made.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        std::string said = h == INVALID_HANDLE_VALUE ? std::to_string(GetLastError()) : "made";
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        said += " " +
                std::string(CreateDirectoryW(L"C:\\dir", nullptr) ? "made" : std::to_string(GetLastError()));
        said += " " + std::string(MoveFileExW(L"C:\\other.txt", L"C:\\moved.txt", 0)
                                      ? "moved"
                                      : std::to_string(GetLastError()));
        side.Say(said);
    };
    WriteBytes(m.Map(L"C:\\other.txt"), "o");
    Child other(makers);
    EXPECT_EQ(other.Heard(), kRefused + " " + kRefused + " " + kRefused);
    EXPECT_EQ(other.Ended(), 0);
    EXPECT_FALSE(fs::exists(m.Map(L"C:\\made.txt")));

    holder.End();
    Child after(makers);
    EXPECT_EQ(after.Heard(), "made made moved");
    EXPECT_EQ(after.Ended(), 0);
}

// Bytes of the table written over while a process holds a file sharing nothing: the file is neither opened
// nor deleted by another process, and nothing hangs.
TEST(ShareTable, ATableWrittenOverUnderAHolderLetsNoOtherIn) {
    struct Case {
        const char* name;
        std::function<void(std::string& table, ino_t held)> damage;
    } cases[] = {
        {"all after the ready word",
         [](std::string& t, ino_t) { std::fill(t.begin() + 4, t.end(), '\xa5'); }},
        {"zeros after the ready word",
         [](std::string& t, ino_t) { std::fill(t.begin() + 4, t.end(), '\0'); }},
        {"the holder's entry zeroed",
         [](std::string& t, ino_t held) {
             // The entry begins with the file's device, then its inode.
             uint64_t inode = held;
             for (size_t at = 8; at + 48 <= t.size(); at += 8)
                 if (std::memcmp(t.data() + at, &inode, 8) == 0)
                     std::fill(t.begin() + static_cast<long>(at) - 8, t.begin() + static_cast<long>(at) + 48,
                               '\0');
         }},
        {"dead lock words", [](std::string& t, ino_t) { EXPECT_GE(KillLockWords(t), 4096); }},
        {"the holder's pid changed",
         [](std::string& t, ino_t held) {
             uint64_t inode = held;
             for (size_t at = 8; at + 48 <= t.size(); at += 8)
                 if (std::memcmp(t.data() + at, &inode, 8) == 0) {
                     int32_t gone = 0x3ffffff0;
                     std::memcpy(t.data() + at + 16, &gone, 4);
                 }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedMachine m;
        WriteBytes(m.Map(kFile), "x");
        Child holder(Holds);
        ASSERT_EQ(holder.Heard(), "opened");
        struct stat held {};
        ASSERT_EQ(::stat(m.Map(kFile).c_str(), &held), 0);
        std::string table = ReadBytes(TableFile(m));
        c.damage(table, held.st_ino);
        int fd = ::open(TableFile(m).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, table.data(), table.size(), 0), static_cast<ssize_t>(table.size()));
        ::close(fd);

        Child other([](Child::Side& side) {
            std::string said = Open(kReadWrite, 0);
            side.Say(said + " " + Delete());
        });
        std::string said = other.Heard();
        EXPECT_EQ(other.Ended(), 0) << "-1: it hung";
        EXPECT_EQ(said, kRefused + " " + kRefused);
        EXPECT_EQ(ReadBytes(m.Map(kFile)), "x");
        holder.Tell();
        EXPECT_EQ(holder.Heard(), "closed");
    }
}

// A table that cannot be mapped refuses opens, says why, and is tried again at the next open.
TEST(ShareTable, ATableThatCannotBeMappedRefusesOpensUntilItCanBe) {
    ScopedMachine m;
    WriteBytes(m.Map(kFile), "x");
    platform::testing::ClearCaptured("debug");
    fs::create_directories(TableFile(m)); // a folder where the table's file goes
    EXPECT_NE(Open(kReadWrite, 0), "opened");
    EXPECT_FALSE(DeleteFileW(kFile));
    EXPECT_EQ(ReadBytes(m.Map(kFile)), "x");
    bool said = false;
    for (const auto& line : platform::testing::CapturedTexts("debug"))
        said |= line.find(L"[Files]") == 0 && line.find(L"share-modes") != std::wstring::npos;
    EXPECT_TRUE(said);

    fs::remove(TableFile(m));
    HANDLE h = nullptr;
    ASSERT_EQ(Open(kReadWrite, 0, &h), "opened");
    Child other([](Child::Side& side) { side.Say(Open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE)); });
    EXPECT_EQ(other.Heard(), kRefused);
    CloseHandle(h);
    EXPECT_TRUE(DeleteFileW(kFile));
}

// A process whose open takes its last free descriptor: the open is refused cleanly or holds the file, and
// its close gives the file back; either way no entry outlives it, in this process or for the others.
TEST(ShareTable, AnOpenThatTakesTheLastDescriptorGivesTheFileBack) {
    for (bool makerUsedTheTable : {true, false})
        for (int spare = 1; spare <= 3; ++spare) {
            SCOPED_TRACE(std::string(makerUsedTheTable ? "made by a process that used the table"
                                                       : "the table's first user") +
                         ", descriptors to spare: " + std::to_string(spare));
            ScopedMachine m;
            WriteBytes(m.Map(kFile), "x");
            if (makerUsedTheTable) {
                ASSERT_EQ(Open(GENERIC_READ, FILE_SHARE_READ), "opened");
            }
            Child child([spare](Child::Side& side) {
                // All descriptors but the spare ones taken.
                rlimit limit{};
                ::getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1024);
                ::setrlimit(RLIMIT_NOFILE, &limit);
                std::vector<int> taken;
                for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                    taken.push_back(fd);
                if (taken.size() < static_cast<size_t>(spare))
                    _exit(7);
                for (int i = 0; i < spare; ++i) {
                    ::close(taken.back());
                    taken.pop_back();
                }
                HANDLE h = nullptr;
                std::string first = Open(kReadWrite, 0, &h);
                for (int fd : taken)
                    ::close(fd);
                side.Say(first);
                side.Await(); // the test looks while it holds the file
                if (h)
                    CloseHandle(h);
                side.Say(Open(kReadWrite, 0));
                side.Await();
            });
            std::string first = child.Heard();
            if (first == "opened") {
                EXPECT_EQ(Open(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE), kRefused);
            } else {
                EXPECT_EQ(first, std::to_string(ERROR_TOO_MANY_OPEN_FILES));
            }
            child.Tell();
            EXPECT_EQ(child.Heard(), "opened");
            EXPECT_EQ(Open(kReadWrite, 0), "opened");
        }
}

// 64 processes hold one file at once, each sharing reading only: all of them open it, a writer is refused
// while any of them holds it, and their places are free again once they have ended.
TEST(ShareTable, SixtyFourProcessesHoldOneFile) {
    ScopedMachine m;
    WriteBytes(m.Map(kFile), "x");
    constexpr int kHolders = 64;
    // The holders inherit this process's mapping of the table.
    ASSERT_EQ(Open(GENERIC_READ, FILE_SHARE_READ), "opened");
    std::vector<std::unique_ptr<Child>> holders;
    for (int i = 0; i < kHolders; ++i)
        holders.push_back(std::make_unique<Child>([](Child::Side& side) {
            HANDLE h = nullptr;
            side.Say(Open(GENERIC_READ, FILE_SHARE_READ, &h));
            side.Await();
        }));
    for (int i = 0; i < kHolders; ++i)
        ASSERT_EQ(holders[i]->Heard(), "opened") << "holder " << i;
    EXPECT_EQ(Open(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE), kRefused);
    for (int i = 0; i < kHolders - 1; ++i)
        holders[i]->End();
    EXPECT_EQ(Open(GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE), kRefused);
    holders.back()->End();
    EXPECT_EQ(Open(kReadWrite, 0), "opened");
}

} // namespace share_table_test
