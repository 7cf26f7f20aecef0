// CreateFileW when other threads and processes create the same name at the same time, positioned writes,
// the attributes an overwrite must repeat, and the device names no file may take.
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <chrono>
#include <csignal>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "machine_builder.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "windows.h"

namespace fs = std::filesystem;
using platform::testing::MachineBuilder;
using platform::testing::ReadBytes;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;

namespace {

HANDLE Create(const std::wstring& path, DWORD disposition, DWORD access = GENERIC_READ | GENERIC_WRITE,
              DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, attributes, nullptr);
}

size_t EntriesIn(const fs::path& dir) {
    size_t n = 0;
    for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it)
        ++n;
    return n;
}

// Two parties (threads, or processes on a shared mapping) meet at the start of each round. They spin, so
// that both leave within a moment of each other: a sleeping party woken by the other starts too late to
// meet it in a call.
struct SpinBarrier {
    std::atomic<uint32_t> arrived{0};
    std::atomic<uint32_t> generation{0};

    void Wait() {
        uint32_t now = generation.load();
        if (arrived.fetch_add(1) + 1 == 2) {
            arrived.store(0);
            generation.fetch_add(1);
            return;
        }
        // Bounded, so that a side left alone (its partner died) ends its test as a failure.
        for (long spins = 0; generation.load() == now && spins < 200000000; ++spins)
            if (spins % 1024 == 1023)
                std::this_thread::yield();
    }
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// Rounds in which two threads open the same file (two spellings of it when the case differs) at the same
// moment; what each got is kept per round.
struct Outcome {
    bool opened = false;
    DWORD error = 0; // the last error after the call
    bool Made() const { return opened && error == ERROR_SUCCESS; }
};

struct Race {
    int rounds;
    std::vector<Outcome> first, second;

    Race(int n, DWORD disposition, const std::wstring& a, const std::wstring& b)
        : rounds(n), first(n), second(n) {
        SpinBarrier start;
        auto side = [&](const std::wstring& spelling, std::vector<Outcome>& out) {
            for (int i = 0; i < rounds; ++i) {
                std::wstring path = L"C:\\race\\" + std::to_wstring(i) + spelling;
                start.Wait();
                HANDLE h = Create(path, disposition);
                out[i] = {h != INVALID_HANDLE_VALUE, GetLastError()};
                if (h != INVALID_HANDLE_VALUE)
                    CloseHandle(h);
            }
        };
        std::thread other(side, b, std::ref(second));
        side(a, first);
        other.join();
    }
};

} // namespace

class CreateRaces : public ::testing::Test {
  protected:
    CreateRaces() { fs::create_directories(m_.Map(L"C:\\race")); }
    ScopedMachine m_;
};

// Whoever creates the file first, the other's open of a disposition that takes an existing file opens it.
TEST_F(CreateRaces, OpenOrCreateNeverFailsBecauseTheFileAppeared) {
    for (DWORD disposition : {static_cast<DWORD>(OPEN_ALWAYS), static_cast<DWORD>(CREATE_ALWAYS)})
        for (const wchar_t* other : {L"x.txt", L"X.TXT"}) {
            fs::remove_all(m_.Map(L"C:\\race"));
            fs::create_directories(m_.Map(L"C:\\race"));
            Race race(300, disposition, L"x.txt", other);
            for (int i = 0; i < race.rounds; ++i) {
                ASSERT_TRUE(race.first[i].opened && race.second[i].opened)
                    << "round " << i << ", disposition " << disposition << ": " << race.first[i].error << " "
                    << race.second[i].error;
                // One made it, the other found it there.
                EXPECT_EQ(race.first[i].Made() + race.second[i].Made(), 1)
                    << "round " << i << " " << disposition;
            }
            // Both spellings opened one file.
            EXPECT_EQ(EntriesIn(m_.Map(L"C:\\race")), static_cast<size_t>(race.rounds)) << disposition;
        }
}

// Two names that differ only in case are one name: one of two creators gets it.
TEST_F(CreateRaces, CreateNewOfTwoSpellingsCreatesOneFile) {
    Race race(400, CREATE_NEW, L"x.txt", L"X.TXT");
    for (int i = 0; i < race.rounds; ++i) {
        ASSERT_EQ(race.first[i].Made() + race.second[i].Made(), 1) << "round " << i;
        const Outcome& lost = race.first[i].Made() ? race.second[i] : race.first[i];
        EXPECT_FALSE(lost.opened);
        EXPECT_EQ(lost.error, static_cast<DWORD>(ERROR_FILE_EXISTS)) << "round " << i;
    }
    EXPECT_EQ(EntriesIn(m_.Map(L"C:\\race")), static_cast<size_t>(race.rounds));
}

// A name that becomes a link while its attributes are set: the link's target, here a file outside the
// machine, keeps its mode. The attribute set saw a regular file a moment before.
TEST_F(CreateRaces, ALinkSwappedInDuringAnAttributeSetLeavesItsTargetAlone) {
    const fs::path race = m_.Map(L"C:\\race");
    const fs::path outside = m_.Root().parent_path() / (m_.Root().filename().string() + "-outside");
    WriteBytes(outside, "secret");
    ::chmod(outside.c_str(), 0640);
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (int i = 0; i < 4000; ++i) {
            WriteBytes(race / "file.tmp", "x");
            ::rename((race / "file.tmp").c_str(), (race / "a.txt").c_str());
            ::symlink(outside.c_str(), (race / "link.tmp").c_str());
            ::rename((race / "link.tmp").c_str(), (race / "a.txt").c_str());
        }
        done = true;
    });
    while (!done)
        SetFileAttributesW(L"C:\\race\\a.txt", FILE_ATTRIBUTE_HIDDEN);
    swapper.join();
    struct stat st {};
    ASSERT_EQ(::lstat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    char bits[32];
    EXPECT_LT(::getxattr(outside.c_str(), "user.relocra.attrs", bits, sizeof(bits)), 0);
    fs::remove(outside);
}

namespace {

constexpr int kProcessRounds = 300;

// One side of the race between processes: meets the other at each round on the barrier mapped from the
// machine's file, creates the round's name in its spelling and writes "1" (made it) or "0" (found it there)
// per round to its result file.
void CreateSide(const std::wstring& spelling, DWORD disposition, const fs::path& barrierFile,
                const fs::path& results) {
    int fd = ::open(barrierFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* shared = ::mmap(nullptr, sizeof(SpinBarrier), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(shared, MAP_FAILED);
    auto* start = static_cast<SpinBarrier*>(shared);
    std::string made;
    for (int i = 0; i < kProcessRounds; ++i) {
        start->Wait();
        HANDLE h = Create(L"C:\\race\\" + std::to_wstring(i) + spelling, disposition);
        DWORD error = GetLastError();
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        if (h == INVALID_HANDLE_VALUE)
            made += disposition == CREATE_NEW && error == ERROR_FILE_EXISTS ? '0' : '!';
        else
            made += error == ERROR_ALREADY_EXISTS ? '0' : '1';
    }
    ::munmap(shared, sizeof(SpinBarrier));
    WriteBytes(results, made);
}

} // namespace

TEST(CreateRacesOtherProcess, CreatesTheNames) {
    const char* disposition = std::getenv("RELOCRA_RACE_DISPOSITION");
    if (!platform::testing::RunsAsChild() || !disposition)
        GTEST_SKIP() << "runs as the second process of another test";
    DWORD error = 0;
    auto root = platform::MapPath(L"C:\\", &error, {});
    CreateSide(L"X.TXT", std::strtoul(disposition, nullptr, 10), *root / "barrier", *root / "child.txt");
    _exit(0);
}

// The same between two processes of the machine: each name is created by exactly one of them, and the
// other opened the file that was there.
TEST_F(CreateRaces, TwoProcessesCreateEachNameOnce) {
    for (DWORD disposition : {static_cast<DWORD>(CREATE_NEW), static_cast<DWORD>(OPEN_ALWAYS)}) {
        fs::remove_all(m_.Map(L"C:\\race"));
        fs::create_directories(m_.Map(L"C:\\race"));
        // A fresh barrier, all zeros.
        WriteBytes(m_.Map(L"C:\\barrier"), std::string(sizeof(SpinBarrier), '\0'));
        int output = -1;
        pid_t child =
            platform::testing::StartSelf("CreateRacesOtherProcess.CreatesTheNames",
                                         {{"RELOCRA_RACE_DISPOSITION", std::to_string(disposition)}});
        ASSERT_GT(child, 0);
        CreateSide(L"x.txt", disposition, m_.Map(L"C:\\barrier"), m_.Map(L"C:\\parent.txt"));
        ASSERT_EQ(platform::testing::WaitChild(child, output), 0);
        std::string mine = ReadBytes(m_.Map(L"C:\\parent.txt"));
        std::string theirs = ReadBytes(m_.Map(L"C:\\child.txt"));
        ASSERT_EQ(mine.size(), static_cast<size_t>(kProcessRounds));
        ASSERT_EQ(theirs.size(), static_cast<size_t>(kProcessRounds));
        for (int i = 0; i < kProcessRounds; ++i) {
            EXPECT_NE(mine[i], '!') << "round " << i << ", disposition " << disposition;
            EXPECT_NE(theirs[i], '!') << "round " << i << ", disposition " << disposition;
            EXPECT_EQ((mine[i] == '1') + (theirs[i] == '1'), 1)
                << "round " << i << ", disposition " << disposition;
        }
        EXPECT_EQ(EntriesIn(m_.Map(L"C:\\race")), static_cast<size_t>(kProcessRounds));
    }
}

TEST(CreateRacesOtherProcess, CreatesUntilKilled) {
    if (!platform::testing::RunsAsChild() || !std::getenv("RELOCRA_CREATE_UNTIL_KILLED"))
        GTEST_SKIP() << "runs as the second process of another test";
    for (int round = 0;; ++round) {
        for (int i = 0; i < 64; ++i) {
            std::wstring name = L"C:\\race\\k" + std::to_wstring(i);
            HANDLE h = Create(name, CREATE_NEW);
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
            DeleteFileW(name.c_str());
        }
        if (round == 0)
            CloseHandle(Create(L"C:\\started", CREATE_ALWAYS));
    }
}

// A process killed while it creates names leaves no name blocked for the others.
TEST_F(CreateRaces, KilledCreatorBlocksNoName) {
    for (int child = 0; child < 3; ++child) {
        DeleteFileW(L"C:\\started");
        pid_t pid = platform::testing::StartSelf("CreateRacesOtherProcess.CreatesUntilKilled",
                                                 {{"RELOCRA_CREATE_UNTIL_KILLED", "1"}});
        ASSERT_GT(pid, 0);
        bool started = false;
        for (int spins = 0; !started && spins < 60000; ++spins) {
            started = GetFileAttributesW(L"C:\\started") != INVALID_FILE_ATTRIBUTES;
            if (!started)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(started);
        for (int i = 0; i < 64; ++i) {
            std::wstring name = L"C:\\race\\K" + std::to_wstring(i);
            DeleteFileW(name.c_str());
            HANDLE h = Create(name, CREATE_NEW);
            ASSERT_NE(h, INVALID_HANDLE_VALUE) << i << " " << GetLastError();
            CloseHandle(h);
            DeleteFileW(name.c_str());
        }
    }
}

TEST_F(CreateRaces, WriteFileAtAnOverlappedOffset) {
    WriteBytes(m_.Map(L"C:\\at.bin"), "0123456789");
    HANDLE h = Create(L"C:\\at.bin", OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    OVERLAPPED at{};
    at.Offset = 2;
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "AB", 2, &n, &at));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(at.InternalHigh, 2u);
    // The file pointer is left after what was written.
    ASSERT_TRUE(WriteFile(h, "c", 1, &n, nullptr));
    // Both halves of the offset all ones: the end of the file.
    at.Offset = at.OffsetHigh = 0xFFFFFFFF;
    ASSERT_TRUE(WriteFile(h, "Z", 1, &n, &at));
    CloseHandle(h);
    EXPECT_EQ(ReadBytes(m_.Map(L"C:\\at.bin")), "01ABc56789Z");
}

// Positioned writes of two threads through one handle each land where they were aimed.
TEST_F(CreateRaces, PositionedWritesOfTwoThreads) {
    constexpr int kBlocks = 400;
    HANDLE h = Create(L"C:\\blocks.bin", CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto writer = [h](char mark, int parity) {
        std::string block(16, mark);
        for (int i = parity; i < kBlocks; i += 2) {
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(i * block.size());
            DWORD n = 0;
            EXPECT_TRUE(WriteFile(h, block.data(), static_cast<DWORD>(block.size()), &n, &at));
        }
    };
    std::thread other(writer, 'b', 1);
    writer('a', 0);
    other.join();
    CloseHandle(h);
    std::string content = ReadBytes(m_.Map(L"C:\\blocks.bin"));
    ASSERT_EQ(content.size(), kBlocks * 16u);
    for (int i = 0; i < kBlocks; ++i)
        ASSERT_EQ(content.substr(i * 16, 16), std::string(16, i % 2 ? 'b' : 'a')) << "block " << i;
}

// An overwrite must name the hidden and system attributes the file has, or it is refused and the file
// stays as it was.
TEST_F(CreateRaces, CreateAlwaysOverAHiddenOrSystemFile) {
    struct Case {
        DWORD has;
        DWORD given;
        bool opens;
    } cases[] = {
        {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_NORMAL, false},
        {FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_NORMAL, false},
        {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN, true},
        {FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE, true},
        {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN, false},
        {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, true},
        {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_HIDDEN, true},
    };
    for (const auto& c : cases) {
        WriteBytes(m_.Map(L"C:\\kept.txt"), "old");
        ASSERT_TRUE(SetFileAttributesW(L"C:\\kept.txt", c.has));
        HANDLE h = Create(L"C:\\KEPT.txt", CREATE_ALWAYS, GENERIC_WRITE, c.given);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << std::hex << c.has << " " << c.given;
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            EXPECT_EQ(ReadBytes(m_.Map(L"C:\\kept.txt")), "");
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
            EXPECT_EQ(ReadBytes(m_.Map(L"C:\\kept.txt")), "old");
            EXPECT_EQ(GetFileAttributesW(L"C:\\kept.txt"), c.has);
        }
        // Opening what is there, or emptying it, does not restate the attributes.
        HANDLE open = Create(L"C:\\kept.txt", OPEN_ALWAYS);
        EXPECT_NE(open, INVALID_HANDLE_VALUE);
        CloseHandle(open);
        HANDLE truncated = Create(L"C:\\kept.txt", TRUNCATE_EXISTING);
        EXPECT_NE(truncated, INVALID_HANDLE_VALUE);
        CloseHandle(truncated);
        ASSERT_TRUE(SetFileAttributesW(L"C:\\kept.txt", FILE_ATTRIBUTE_NORMAL));
        ASSERT_TRUE(DeleteFileW(L"C:\\kept.txt"));
    }
}

// The names of devices stay devices in every folder, whatever follows them; a \\?\ path names a file.
TEST_F(CreateRaces, DeviceNamesAreNoFiles) {
    const wchar_t* devices[] = {L"C:\\con",        L"C:\\race\\aux.txt", L"C:\\NUL",
                                L"C:\\prn.tar.gz", L"C:\\com1",          L"C:\\race\\LPT9.log",
                                L"C:\\con .txt",   L"C:\\Aux ",          L"C:\\race\\nul."};
    for (const wchar_t* device : devices) {
        HANDLE h = Create(device, CREATE_ALWAYS);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << platform::WideToUtf8(device);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        EXPECT_FALSE(CreateDirectoryW(device, nullptr)) << platform::WideToUtf8(device);
    }
    EXPECT_EQ(EntriesIn(m_.Map(L"C:\\race")), 0u);
    for (const auto& entry : fs::directory_iterator(m_.Map(L"C:\\")))
        EXPECT_NE(platform::Utf8ToWide(entry.path().filename().string()).substr(0, 3), L"con")
            << entry.path();

    // Names that only begin like a device are files.
    for (const wchar_t* file :
         {L"C:\\race\\console.txt", L"C:\\race\\com10", L"C:\\race\\lpt", L"C:\\race\\nul_"}) {
        HANDLE h = Create(file, CREATE_NEW);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << platform::WideToUtf8(file);
        CloseHandle(h);
    }
    HANDLE literal = Create(L"\\\\?\\C:\\race\\aux.txt", CREATE_NEW);
    EXPECT_NE(literal, INVALID_HANDLE_VALUE);
    CloseHandle(literal);
}
