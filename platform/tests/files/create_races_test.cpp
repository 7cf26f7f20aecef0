// CreateFileW when other threads and processes create or open the same name at the same time, a name
// swapped for a link while its attributes are set, the attributes an overwrite must repeat, and the device
// names no file may take.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "machine_builder.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "race_kit.h"
#include "windows.h"

namespace fs = std::filesystem;
using platform::testing::ReadBytes;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;
using races::Create;
using races::EntriesIn;
using races::Outcome;
using races::SpinBarrier;
using races::SpinBarrierOf;

namespace {

// Rounds in which two threads open the same file (two spellings of it when the case differs) at the same
// moment; what each got is kept per round.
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

class CreateRaces : public races::RaceMachine {};

// Whoever creates the file first, the other's open of a disposition that takes an existing file opens it.
TEST_P(CreateRaces, OpenOrCreateNeverFailsBecauseTheFileAppeared) {
    for (DWORD disposition : {static_cast<DWORD>(OPEN_ALWAYS), static_cast<DWORD>(CREATE_ALWAYS)})
        for (const wchar_t* other : {L"x.txt", L"X.TXT"}) {
            fs::remove_all(m_.Map(L"C:\\race"));
            fs::create_directories(m_.Map(L"C:\\race"));
            Race race(races::Rounds(300), disposition, L"x.txt", other);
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
TEST_P(CreateRaces, CreateNewOfTwoSpellingsCreatesOneFile) {
    Race race(races::Rounds(400), CREATE_NEW, L"x.txt", L"X.TXT");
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
TEST_P(CreateRaces, ALinkSwappedInDuringAnAttributeSetLeavesItsTargetAlone) {
    const fs::path race = m_.Map(L"C:\\race");
    const fs::path outside = m_.Root().parent_path() / (m_.Root().filename().string() + "-outside");
    WriteBytes(outside, "secret");
    ::chmod(outside.c_str(), 0640);
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (int i = 0, rounds = races::Rounds(4000); i < rounds; ++i) {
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

// Both processes read the count from the machine they share.
int ProcessRounds() {
    return races::Rounds(300);
}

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
    for (int i = 0, rounds = ProcessRounds(); i < rounds; ++i) {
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
TEST_P(CreateRaces, TwoProcessesCreateEachNameOnce) {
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
        ASSERT_EQ(mine.size(), static_cast<size_t>(ProcessRounds()));
        ASSERT_EQ(theirs.size(), static_cast<size_t>(ProcessRounds()));
        for (int i = 0, rounds = ProcessRounds(); i < rounds; ++i) {
            EXPECT_NE(mine[i], '!') << "round " << i << ", disposition " << disposition;
            EXPECT_NE(theirs[i], '!') << "round " << i << ", disposition " << disposition;
            EXPECT_EQ((mine[i] == '1') + (theirs[i] == '1'), 1)
                << "round " << i << ", disposition " << disposition;
        }
        EXPECT_EQ(EntriesIn(m_.Map(L"C:\\race")), static_cast<size_t>(ProcessRounds()));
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
TEST_P(CreateRaces, KilledCreatorBlocksNoName) {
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

namespace {

// Makes and closes files that are deleted when closed, as the receiver's temporary files and downloads are,
// until stop is set or C:\race\stop exists (a minute at most).
void MakeDeleteOnCloseFiles(const wchar_t* prefix, const std::atomic<bool>& stop) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (int i = 0; !stop && std::chrono::steady_clock::now() < until; ++i) {
        if (i % 256 == 0 && GetFileAttributesW(L"C:\\race\\stop") != INVALID_FILE_ATTRIBUTES)
            return;
        std::wstring name = L"C:\\race\\" + std::wstring(prefix) + std::to_wstring(i % 64);
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                               FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
}

// Creates on the disk meet each inode number again and again; memory never gives one twice.
int DeleteOnCloseRounds(races::Place place) {
    return place == races::Place::Disk ? 800 : 200;
}

} // namespace

TEST(CreateRacesOtherProcess, MakesDeleteOnCloseFiles) {
    if (!platform::testing::RunsAsChild() || !std::getenv("RELOCRA_DELETE_ON_CLOSE"))
        GTEST_SKIP() << "runs as the second process of another test";
    std::atomic<bool> stop{false};
    MakeDeleteOnCloseFiles(L"p", stop);
    _exit(0);
}

// A closed handle gives its share entry back before its file's inode can go to another file: a create that
// is given the inode of a delete-on-close file closed a moment before, in this process or another, never
// meets that file's entry (it would fail with a sharing violation and delete the file it made).
TEST_P(CreateRaces, ACreateNeverMeetsTheEntryOfAClosedDeleteOnCloseFile) {
    pid_t child = platform::testing::StartSelf("CreateRacesOtherProcess.MakesDeleteOnCloseFiles",
                                               {{"RELOCRA_DELETE_ON_CLOSE", "1"}});
    ASSERT_GT(child, 0);
    std::atomic<bool> stop{false};
    std::thread temporaries(MakeDeleteOnCloseFiles, L"t", std::cref(stop));
    int refused = 0;
    DWORD otherError = 0;
    const int rounds = DeleteOnCloseRounds(GetParam());
    for (int i = 0; i < rounds; ++i) {
        std::wstring name = L"C:\\race\\n" + std::to_wstring(i % 64);
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if (error == ERROR_SHARING_VIOLATION)
                ++refused;
            else
                otherError = error;
            continue;
        }
        CloseHandle(h);
        DeleteFileW(name.c_str());
    }
    stop = true;
    temporaries.join();
    CloseHandle(Create(L"C:\\race\\stop", CREATE_ALWAYS));
    int output = -1;
    EXPECT_EQ(platform::testing::WaitChild(child, output), 0);
    EXPECT_EQ(refused, 0) << "creates refused with a sharing violation, of " << rounds;
    EXPECT_EQ(otherError, 0u);
}

// An overwrite must name the hidden and system attributes the file has, or it is refused and the file
// stays as it was.
TEST_P(CreateRaces, CreateAlwaysOverAHiddenOrSystemFile) {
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
TEST_P(CreateRaces, DeviceNamesAreNoFiles) {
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

namespace {

// Rounds of a creator making a new name with CREATE_NEW, sharing nothing, against openers that try to open
// the name, sharing nothing as well, from the start of the round until the creator is done. Whoever opens
// it writes its mark over the first byte and notes itself as the last writer before it closes: sharing
// nothing keeps them one at a time, so the file ends with the last writer's mark.
constexpr int kOpenRounds = 1000; // at most: the disk's variant runs fewer
constexpr char kCreatorMark = 'C';

struct OpenRace {
    SpinBarrierOf<4> start; // the creator and three openers
    std::atomic<uint32_t> creatorError[kOpenRounds];
    std::atomic<uint32_t> creatorDone[kOpenRounds];
    std::atomic<char> lastWriter[kOpenRounds];
};
static_assert(std::atomic<char>::is_always_lock_free);

std::wstring OpenRaceName(int round) {
    return L"C:\\race\\o" + std::to_wstring(round);
}

bool WriteMark(HANDLE h, char mark, std::atomic<char>& lastWriter) {
    DWORD n = 0;
    bool written = WriteFile(h, &mark, 1, &n, nullptr) && n == 1;
    if (written)
        lastWriter = mark;
    CloseHandle(h);
    return written;
}

void Creator(OpenRace& race) {
    for (int i = 0, rounds = races::Rounds(kOpenRounds); i < rounds; ++i) {
        race.start.Wait();
        HANDLE h = CreateFileW(OpenRaceName(i).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            race.creatorError[i] = GetLastError();
        else if (!WriteMark(h, kCreatorMark, race.lastWriter[i]))
            race.creatorError[i] = ERROR_WRITE_FAULT;
        race.creatorDone[i] = 1;
    }
}

void Opener(OpenRace& race, char mark) {
    for (int i = 0, rounds = races::Rounds(kOpenRounds); i < rounds; ++i) {
        race.start.Wait();
        // Bounded, so that an opener left alone ends its round.
        for (long tries = 0; tries < 1000000; ++tries) {
            bool last = race.creatorDone[i] != 0;
            HANDLE h = CreateFileW(OpenRaceName(i).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                WriteMark(h, mark, race.lastWriter[i]);
                break;
            }
            if (last)
                break;
        }
    }
}

// The creator made every name, and the last writer's byte is on the disk after its close.
void ExpectCreatorsAndWritersKept(OpenRace& race, const ScopedMachine& m) {
    int lost = 0;
    for (int i = 0, rounds = races::Rounds(kOpenRounds); i < rounds; ++i) {
        EXPECT_EQ(race.creatorError[i].load(), 0u) << "round " << i;
        std::error_code ec;
        fs::path file = m.Map(OpenRaceName(i));
        if (!fs::exists(file, ec) || ReadBytes(file) != std::string(1, race.lastWriter[i].load()))
            ++lost;
    }
    EXPECT_EQ(lost, 0) << "rounds whose last writer's byte is not on the disk";
}

std::unique_ptr<OpenRace> NewOpenRace() {
    auto race = std::make_unique<OpenRace>();
    for (int i = 0; i < kOpenRounds; ++i) {
        race->creatorError[i] = 0;
        race->creatorDone[i] = 0;
        race->lastWriter[i] = 0;
    }
    return race;
}

} // namespace

// A create that created holds its file: an opener that finds the name a moment after it was made never
// wins the file from its creator, and the creator never deletes a file another handle holds.
TEST_P(CreateRaces, CreatorHoldsWhatItCreatedAgainstOpeners) {
    auto race = NewOpenRace();
    std::vector<std::thread> openers;
    for (char mark : {'a', 'b', 'c'})
        openers.emplace_back(Opener, std::ref(*race), mark);
    Creator(*race);
    for (auto& opener : openers)
        opener.join();
    ExpectCreatorsAndWritersKept(*race, m_);
}

TEST(CreateRacesOtherProcess, OpensWhatIsCreated) {
    if (!platform::testing::RunsAsChild() || !std::getenv("RELOCRA_OPEN_RACE"))
        GTEST_SKIP() << "runs as the second process of another test";
    DWORD error = 0;
    auto root = platform::MapPath(L"C:\\", &error, {});
    int fd = ::open((*root / "openrace").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* shared = ::mmap(nullptr, sizeof(OpenRace), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(shared, MAP_FAILED);
    auto* race = static_cast<OpenRace*>(shared);
    std::thread other(Opener, std::ref(*race), 'y');
    Opener(*race, 'z');
    other.join();
    _exit(0);
}

// The same when the openers are other processes of the machine.
TEST_P(CreateRaces, CreatorHoldsWhatItCreatedAgainstOtherProcesses) {
    WriteBytes(m_.Map(L"C:\\openrace"), std::string(sizeof(OpenRace), '\0'));
    int fd = ::open(m_.Map(L"C:\\openrace").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* shared = ::mmap(nullptr, sizeof(OpenRace), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(shared, MAP_FAILED);
    auto* race = static_cast<OpenRace*>(shared);
    int output = -1;
    pid_t child = platform::testing::StartSelf("CreateRacesOtherProcess.OpensWhatIsCreated",
                                               {{"RELOCRA_OPEN_RACE", "1"}});
    ASSERT_GT(child, 0);
    std::thread opener(Opener, std::ref(*race), 'x');
    Creator(*race);
    opener.join();
    ASSERT_EQ(platform::testing::WaitChild(child, output), 0);
    ExpectCreatorsAndWritersKept(*race, m_);
    ::munmap(shared, sizeof(OpenRace));
}

RACES_ON_BOTH_PLACES(CreateRaces);
