// Both PCs' programs killed at points of the stream that a seeded schedule picks, then both started
// again and the task taken up. The schedule picks which PC dies first; the new PC dies at a chunk of a
// file half written or inside a worker's placing of a file (its temporary file made, written, its
// placing noted, renamed to its name), the old PC at a piece of the stream it has sent. Some targets are
// taken by the user's own files and some sources are hidden or read-only. Each round must end with every
// file there once, identical to its source and with its source's attributes, the user's files as they
// were, no temporary file left, and both PCs counting every file a success.
// RELOCRA_KILL_SEED replays a schedule; the seed in use is printed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "BasicApi.h"
#include "CargolineExports.h"
#include "CargolineServer.h"
#include "ControlChannelManager.h"
#include "DataBaseManager.h"
#include "PairDevicesManager.h"
#include "StreamTestKit.h"
#include "TlvFrame.h"
#include "child_process.h"
#include "fileapi.h"
#include "machine_builder.h"
#include "platform/air.h"
#include "platform/paths.h"
#include "scoped_air.h"

namespace air = platform::air;
namespace fs = std::filesystem;

namespace {

const char* HOSTED = "192.168.137.1";
const char* STATION = "192.168.137.40";
// Twenty rounds in all, in ten shards that CTest runs side by side: each shard stays short on a
// two-core machine.
constexpr int ROUNDS = 20;
constexpr int SHARDS = 10;
constexpr size_t CHUNK = 65536;
// The attribute bits a round gives sources and the user's files.
constexpr DWORD KEPT_BITS = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;

struct SourceFile {
    const char* name; // under C:\mig
    size_t size;
};
// Mostly small files, so that a kill lands near an item's end as often as in its middle; two files of
// several chunks, so that it also lands inside a write; an empty file, which has no chunk at all.
const SourceFile kFiles[] = {
    {"a01.txt", 10},      {"a02.txt", 700},    {"a03.txt", 1},        {"a04.txt", 4096},
    {"a05.txt", 65536},   {"a06.bin", 0},      {"a07.txt", 65537},    {"a08.txt", 333},
    {"a09.txt", 2048},    {"a10.txt", 5},      {"b\\b01.txt", 90},    {"b\\b02.bin", 200000},
    {"b\\b03.txt", 17},   {"b\\b04.txt", 999}, {"b\\b05.txt", 1234},  {"c\\c01.txt", 3},
    {"c\\c02.txt", 8000}, {"c\\c03.txt", 42},  {"c\\d\\d01.txt", 64}, {"c\\d\\d02.txt", 9},
};
constexpr int FILES = static_cast<int>(std::size(kFiles));
// The files placed whole by a worker (the others are placed in chunks by the receive thread).
constexpr int WHOLE_FILES = FILES - 2;

size_t Chunks() {
    size_t chunks = 0;
    for (const auto& file : kFiles)
        chunks += (file.size + CHUNK - 1) / CHUNK;
    return chunks;
}

std::string Content(const SourceFile& file) {
    std::string content(file.size, '\0');
    size_t salt = std::hash<std::string>()(file.name);
    for (size_t i = 0; i < file.size; ++i)
        content[i] = static_cast<char>((i * 2654435761u >> 11) + salt + i / 4096);
    return content;
}

std::string UsersContent(int file) {
    return std::string("the user's own ") + kFiles[file].name;
}

fs::path OnDisk(const fs::path& machine, const std::string& windowsPath) {
    // C:\x\y lives under <machine>/drives/C/x/y.
    std::string rest = windowsPath.substr(3);
    for (auto& c : rest)
        if (c == '\\')
            c = '/';
    return machine / "drives" / "C" / rest;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint64_t ChosenSeed() {
    if (const char* text = std::getenv("RELOCRA_KILL_SEED"))
        return std::strtoull(text, nullptr, 10);
    return std::random_device()();
}

int Field(const std::string& output, const std::string& key) {
    size_t at = output.find(key + "=");
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + key.size() + 1);
}

// A list of "index:bits" pairs, as the children read it.
std::string BitsText(const std::map<int, DWORD>& bits) {
    std::string text;
    for (const auto& [file, value] : bits)
        text += std::to_string(file) + ":" + std::to_string(value) + ",";
    return text;
}
std::map<int, DWORD> BitsFrom(const char* text) {
    std::map<int, DWORD> bits;
    std::istringstream in(text ? text : "");
    std::string pair;
    while (std::getline(in, pair, ','))
        if (size_t colon = pair.find(':'); colon != std::string::npos)
            bits[std::atoi(pair.c_str())] =
                static_cast<DWORD>(std::strtoul(pair.c_str() + colon + 1, nullptr, 10));
    return bits;
}

std::wstring WindowsName(int file) {
    std::string name = std::string("C:\\mig\\") + kFiles[file].name;
    return std::wstring(name.begin(), name.end());
}

// What the resumed new PC prints of every file under C:\mig: "ATTR <bits> <path below C:\mig>".
std::map<std::string, DWORD> AttributesFrom(const std::string& output) {
    std::map<std::string, DWORD> attributes;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("ATTR ", 0) == 0) {
            size_t blank = line.find(' ', 5);
            if (blank != std::string::npos)
                attributes[line.substr(blank + 1)] =
                    static_cast<DWORD>(std::strtoul(line.c_str() + 5, nullptr, 10));
        }
    return attributes;
}

// One round's schedule.
struct Schedule {
    bool oldDiesFirst = false;
    // The new PC: at a progress call (chunk), or at the n-th time its placing reaches a step.
    long progressCall = -1;
    int step = -1;
    long stepCount = 0;
    // The old PC: at a progress call of its sending.
    long oldProgressCall = -1;
    std::map<int, DWORD> taken;   // targets that hold a user's file, with its attributes
    std::map<int, DWORD> sources; // attributes given to the sources (the others are normal)

    std::string Describe() const {
        std::ostringstream out;
        if (oldDiesFirst)
            out << "old PC dies first at its progress call " << oldProgressCall;
        else if (step >= 0)
            out << "new PC dies at placing step " << step << " the " << stepCount << ". time";
        else
            out << "new PC dies at progress call " << progressCall;
        out << ", taken " << BitsText(taken) << " sources " << BitsText(sources);
        return out.str();
    }
};

Schedule Draw(std::mt19937_64& random) {
    Schedule s;
    auto below = [&](long n) { return static_cast<long>(random() % static_cast<uint64_t>(n)); };
    s.oldDiesFirst = below(4) == 0;
    if (s.oldDiesFirst) {
        s.oldProgressCall = below(static_cast<long>(Chunks()) + 1);
    } else if (below(2) == 0) {
        // Progress call 0 is the stream's start; call n follows the n-th chunk written.
        s.progressCall = below(static_cast<long>(Chunks()) + 1);
    } else {
        s.step = static_cast<int>(below(4));
        // Each file placed whole is made and written by a worker; every file is noted and renamed.
        s.stepCount = 1 + below(s.step == CargolineServer::PLACE_CREATED ? WHOLE_FILES : FILES);
    }
    const DWORD choices[] = {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY,
                             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY};
    for (int file = 0; file < FILES; ++file) {
        if (below(4) == 0)
            s.taken[file] = choices[below(4)];
        if (below(4) == 0)
            s.sources[file] = choices[1 + below(3)];
    }
    return s;
}

fs::path BuildOldPc() {
    auto oldPc = platform::testing::MachineBuilder().ComputerName(L"OLD-PC").Build();
    for (const auto& file : kFiles) {
        fs::path path = OnDisk(oldPc, std::string("C:\\mig\\") + file.name);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << Content(file);
    }
    return oldPc;
}

// One round: both PCs started, killed as the schedule says, started again, and every check made.
void RunRound(const Schedule& schedule, const fs::path& oldPc) {
    {
        platform::testing::ScopedAir airScope;
        auto newPc = platform::testing::MachineBuilder().ComputerName(L"NEW-PC").Build();
        auto env = [&](const fs::path& machine, const char* phase) {
            return platform::testing::Environment{
                {"RELOCRA_KILL_PHASE", phase},
                {"RELOCRA_KILL_AT", std::to_string(schedule.oldDiesFirst ? -1 : schedule.progressCall)},
                {"RELOCRA_KILL_STEP", std::to_string(schedule.step)},
                {"RELOCRA_KILL_STEP_COUNT", std::to_string(schedule.stepCount)},
                {"RELOCRA_KILL_OLD_AT", std::to_string(schedule.oldProgressCall)},
                {"RELOCRA_KILL_TAKEN", BitsText(schedule.taken)},
                {"RELOCRA_KILL_SOURCES", BitsText(schedule.sources)},
                {"RELOCRA_MACHINE", machine.string()},
                {"RELOCRA_AIR", air::Root().string()}};
        };
        int newPipe = -1, oldPipe = -1;
        pid_t newFirst =
            platform::testing::StartSelf("ReceiverKillE2EPeer.NewPc", env(newPc, "first"), &newPipe);
        pid_t oldFirst =
            platform::testing::StartSelf("ReceiverKillE2EPeer.OldPc", env(oldPc, "first"), &oldPipe);
        std::string newOutput, oldOutput;
        if (schedule.oldDiesFirst) {
            const int oldExit = platform::testing::WaitChild(oldFirst, oldPipe, &oldOutput);
            // The new PC goes down a moment later, whatever it is doing by then.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(newFirst, SIGKILL);
            platform::testing::WaitChild(newFirst, newPipe, &newOutput);
            ASSERT_EQ(oldExit, -1) << oldOutput << newOutput; // killed itself at the chosen point
        } else {
            const int newExit = platform::testing::WaitChild(newFirst, newPipe, &newOutput);
            // The old PC's program goes down with the task it was sending; what its task database
            // holds of the new PC's position is whatever it had written by then.
            kill(oldFirst, SIGKILL);
            platform::testing::WaitChild(oldFirst, oldPipe, &oldOutput);
            ASSERT_EQ(newExit, -1) << newOutput << oldOutput; // killed itself at the chosen point
        }

        pid_t newSecond =
            platform::testing::StartSelf("ReceiverKillE2EPeer.NewPc", env(newPc, "resume"), &newPipe);
        pid_t oldSecond =
            platform::testing::StartSelf("ReceiverKillE2EPeer.OldPc", env(oldPc, "resume"), &oldPipe);
        EXPECT_EQ(platform::testing::WaitChild(oldSecond, oldPipe, &oldOutput), 0) << oldOutput;
        EXPECT_EQ(platform::testing::WaitChild(newSecond, newPipe, &newOutput), 0) << newOutput;

        // Both PCs count every file a success and nothing failed.
        EXPECT_EQ(Field(oldOutput, "OLD VERDICT success"), FILES) << oldOutput;
        EXPECT_EQ(Field(oldOutput, "OLD VERDICT failed"), 0) << oldOutput;
        EXPECT_EQ(Field(newOutput, "NEW VERDICT success"), FILES) << newOutput;
        EXPECT_EQ(Field(newOutput, "NEW VERDICT failed"), 0) << newOutput;

        // Exactly the files sent, each once and whole, and the user's files as they were: a file
        // placed twice would have a second name, one lost none, and no temporary file stays.
        fs::path received = OnDisk(newPc, "C:\\mig");
        const auto attributes = AttributesFrom(newOutput);
        std::map<std::string, std::vector<std::string>> byContent; // content -> names holding it
        for (const auto& entry : fs::recursive_directory_iterator(received))
            if (entry.is_regular_file())
                byContent[ReadAll(entry.path())].push_back(fs::relative(entry.path(), received).string());
        size_t listed = 0;
        for (const auto& [content, names] : byContent)
            listed += names.size();
        EXPECT_EQ(listed, static_cast<size_t>(FILES) + schedule.taken.size());
        for (int file = 0; file < FILES; ++file) {
            std::string name = kFiles[file].name;
            for (auto& c : name)
                if (c == '\\')
                    c = '/';
            SCOPED_TRACE(name);
            const auto copies = byContent.find(Content(kFiles[file]));
            ASSERT_NE(copies, byContent.end()) << "lost";
            ASSERT_EQ(copies->second.size(), 1u) << "placed " << copies->second.size() << " times";
            const std::string& copy = copies->second.front();
            const auto source = schedule.sources.find(file);
            const DWORD sourceBits = source == schedule.sources.end() ? 0 : source->second & KEPT_BITS;
            ASSERT_TRUE(attributes.count(copy)) << newOutput;
            EXPECT_EQ(attributes.at(copy) & KEPT_BITS, sourceBits);
            const auto taken = schedule.taken.find(file);
            if (taken == schedule.taken.end()) {
                EXPECT_EQ(copy, name);
                continue;
            }
            // The user's file keeps its name, its content and its own attributes; the copy lies
            // beside it.
            EXPECT_NE(copy, name);
            EXPECT_EQ(fs::path(copy).parent_path(), fs::path(name).parent_path());
            EXPECT_TRUE(ReadAll(received / name) == UsersContent(file));
            ASSERT_TRUE(attributes.count(name)) << newOutput;
            EXPECT_EQ(attributes.at(name) & KEPT_BITS, taken->second & KEPT_BITS);
        }
        std::error_code ignored;
        fs::remove_all(newPc, ignored);
    }
}

} // namespace

// Each round starts four processes; RELOCRA_KILL_ROUNDS makes a local shard shorter, RELOCRA_KILL_SEED
// repeats a shard's schedule.
class ReceiverKillE2E : public ::testing::TestWithParam<int> {};

TEST_P(ReceiverKillE2E, AKillAnywhereInTheStreamNeitherLosesNorDuplicatesAFile) {
    const uint64_t seed = ChosenSeed();
    std::cout << "RELOCRA_KILL_SEED=" << seed << "\n";
    std::mt19937_64 random(seed);
    const fs::path oldPc = BuildOldPc();
    int rounds = ROUNDS / SHARDS;
    if (const char* text = std::getenv("RELOCRA_KILL_ROUNDS"))
        rounds = std::max(std::atoi(text), 1);
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        const Schedule schedule = Draw(random);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", " +
                     schedule.Describe());
        RunRound(schedule, oldPc);
    }
    std::error_code ignored;
    fs::remove_all(oldPc, ignored);
}

INSTANTIATE_TEST_SUITE_P(Shard, ReceiverKillE2E, ::testing::Range(0, SHARDS));

// Every target taken by a hidden, read-only file of the user's, and the new PC killed right after its
// first placing was noted, before the rename that finds the name taken: the item is placed again
// beside the user's file, which stays as it was.
TEST(ReceiverKillE2ETaken, AKillBeforeTheRenameOntoATakenNameLosesNoFile) {
    Schedule schedule;
    schedule.step = CargolineServer::PLACE_NOTED;
    schedule.stepCount = 1;
    for (int file = 0; file < FILES; ++file)
        schedule.taken[file] = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;
    schedule.sources[0] = FILE_ATTRIBUTE_HIDDEN;
    const fs::path oldPc = BuildOldPc();
    SCOPED_TRACE(schedule.Describe());
    RunRound(schedule, oldPc);
    std::error_code ignored;
    fs::remove_all(oldPc, ignored);
}

// ---- The new PC ----

namespace {

std::promise<void> g_recvEnded;
std::atomic<bool> g_recvEndedSet{false};
std::atomic<bool> g_oldPcReady{false};
std::atomic<long> g_progressCalls{0};
long g_killAt = -1;
int g_killStep = -1;
std::atomic<long> g_stepsLeft{0};
std::atomic<int64_t> g_newSuccess{-1}, g_newFailed{-1};

void OnRecvEnd(uint64_t code, uint64_t) {
    if (code == 0 && !g_recvEndedSet.exchange(true))
        g_recvEnded.set_value();
}
void OldPcReady(const char*, unsigned int) {
    g_oldPcReady = true;
}
void KillSelfAtChunk(const RecvTransferStatus*) {
    if (g_progressCalls++ == g_killAt)
        raise(SIGKILL);
}
// Runs on the thread that places the file: a worker's for a file placed whole.
void KillSelfAtStep(int step, const wchar_t*) {
    if (step == g_killStep && --g_stepsLeft == 0)
        raise(SIGKILL);
}
void OnNewResult(int64_t success, int64_t failed, int64_t, MapFailPariNode*) {
    g_newSuccess = success;
    g_newFailed = failed;
}

// The user's own files at the targets the round takes, with their attributes.
void PutUsersFiles() {
    for (const auto& [file, bits] : BitsFrom(std::getenv("RELOCRA_KILL_TAKEN"))) {
        std::wstring path = WindowsName(file);
        ASSERT_TRUE(BasicApi::RecursiveDirectory(path.substr(0, path.find_last_of(L'\\'))));
        std::string content = UsersContent(file);
        ASSERT_TRUE(BasicApi::FileWrite(path, content.data(), content.size()));
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), bits));
    }
}

void PrintAttributes() {
    auto root = platform::MapPath(L"C:\\mig");
    ASSERT_TRUE(root.has_value());
    for (const auto& entry : fs::recursive_directory_iterator(*root)) {
        if (!entry.is_regular_file())
            continue;
        std::string relative = fs::relative(entry.path(), *root).string();
        std::string windows = "C:\\mig\\" + relative;
        for (auto& c : windows)
            if (c == '/')
                c = '\\';
        std::cout << "ATTR " << GetFileAttributesW(std::wstring(windows.begin(), windows.end()).c_str())
                  << " " << relative << "\n";
    }
}

} // namespace

TEST(ReceiverKillE2EPeer, NewPc) {
    const char* phaseText = std::getenv("RELOCRA_KILL_PHASE");
    if (!platform::testing::RunsAsChild() || !phaseText)
        GTEST_SKIP() << "runs as the new PC of ReceiverKillE2E";
    const std::string phase = phaseText;
    g_killAt = std::atol(std::getenv("RELOCRA_KILL_AT"));
    g_killStep = std::atoi(std::getenv("RELOCRA_KILL_STEP"));
    g_stepsLeft = std::atol(std::getenv("RELOCRA_KILL_STEP_COUNT"));
    ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.localIp = HOSTED; });
    ControlChannelManager::GetInstance().SetServerPeerAddress(STATION);
    ASSERT_TRUE(InitControlChannelServer());
    RegisterRecvFileCallback(&OnRecvEnd);
    ASSERT_TRUE(IntSocket(nullptr, nullptr, nullptr, 0));
    ASSERT_TRUE(RegisterServerProcessFunction(MSG_QUERY_USER_FOLDER_PATH, &OldPcReady));
    if (phase == "first") {
        PutUsersFiles();
        if (g_killStep >= 0)
            CargolineServer::SetPlaceStepHook(&KillSelfAtStep);
        ASSERT_TRUE(StartRecvFiles(&KillSelfAtChunk, 0, nullptr, nullptr, nullptr));
        // Killed by itself, or by the test once the old PC is gone.
        if (g_recvEnded.get_future().wait_for(std::chrono::seconds(120)) == std::future_status::ready)
            FAIL() << "the stream ended before the kill";
        else
            FAIL() << "no stream came";
        return;
    }
    // The old PC's control channel is up before the preparation sends the last task's session.
    for (int i = 0; i < 6000 && !g_oldPcReady; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(g_oldPcReady.load());
    ASSERT_TRUE(StartRecvFiles(nullptr, 0, nullptr, &OnNewResult, nullptr));
    ASSERT_EQ(g_recvEnded.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    std::cout << "NEW VERDICT success=" << g_newSuccess.load() << " NEW VERDICT failed=" << g_newFailed.load()
              << "\n";
    PrintAttributes();
}

// ---- The old PC ----

namespace {

std::promise<void> g_offerTaken;
bool AcceptOffer() {
    return true;
}
void OfferAccepted() {
    g_offerTaken.set_value();
}
std::promise<void> g_sendEnded;
std::atomic<bool> g_sendEndedSet{false};
bool g_oldDiesFirst = false;
void OnSendEnd(uint64_t code, uint64_t) {
    // A PC that was to die first and came to the end before its point dies there.
    if (g_oldDiesFirst)
        raise(SIGKILL);
    if (code == 0 && !g_sendEndedSet.exchange(true))
        g_sendEnded.set_value();
}
std::atomic<long> g_oldProgressCalls{0};
long g_oldKillAt = -1;
void KillSelfAtPiece(const TransferStatus*) {
    if (g_oldProgressCalls++ == g_oldKillAt)
        raise(SIGKILL);
}
std::atomic<int64_t> g_oldSuccess{-1}, g_oldFailed{-1};
void OnOldResult(int64_t success, int64_t failed, int64_t, MapFailPariNode*) {
    g_oldSuccess = success;
    g_oldFailed = failed;
}

} // namespace

TEST(ReceiverKillE2EPeer, OldPc) {
    const char* phaseText = std::getenv("RELOCRA_KILL_PHASE");
    if (!platform::testing::RunsAsChild() || !phaseText)
        GTEST_SKIP() << "runs as the old PC of ReceiverKillE2E";
    const std::string phase = phaseText;
    g_oldKillAt = std::atol(std::getenv("RELOCRA_KILL_OLD_AT"));
    ASSERT_EQ(air::AddAddress(*air::FromText(STATION)), 0);
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.peerIp = HOSTED; });
    DataBaseManager::GetInstance()->InitInstance();
    if (phase == "first") {
        // The sources' attributes of this round, before the tree reads them.
        auto sources = BitsFrom(std::getenv("RELOCRA_KILL_SOURCES"));
        for (int file = 0; file < FILES; ++file) {
            auto bits = sources.find(file);
            ASSERT_TRUE(SetFileAttributesW(WindowsName(file).c_str(),
                                           bits == sources.end() ? FILE_ATTRIBUTE_NORMAL : bits->second));
        }
    }
    ASSERT_TRUE(stream_test::PairControlChannelClient());
    ASSERT_NO_FATAL_FAILURE(stream_test::OpenOldPcHost(&OnSendEnd, &AcceptOffer, &OfferAccepted));
    DirectoryTreeManager& tree = CargolineClient::GetInstance().TreeManager();

    if (phase == "first") {
        DirTreeNode* folder = tree.FindNodeByPath(L"C:\\mig");
        ASSERT_NE(folder, nullptr);
        folder->Select();
        g_oldDiesFirst = g_oldKillAt >= 0;
        ASSERT_TRUE(
            StartSendFiles(g_oldDiesFirst ? &KillSelfAtPiece : nullptr, 0, nullptr, &OnOldResult, nullptr));
        // Killed by itself, or by the test once the new PC is gone.
        g_sendEnded.get_future().wait();
        FAIL() << "the old PC's run ended before it was killed";
        return;
    }
    // Said again until the offer comes: the new PC takes its handler of this message only once its
    // accept has returned.
    auto offerTaken = g_offerTaken.get_future();
    ASSERT_TRUE(stream_test::SayUntilOffered(offerTaken));
    ASSERT_TRUE(StartSendFiles(nullptr, 0, nullptr, &OnOldResult, nullptr));
    ASSERT_EQ(g_sendEnded.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    std::cout << "OLD VERDICT success=" << g_oldSuccess.load() << " OLD VERDICT failed=" << g_oldFailed.load()
              << "\n";
}
