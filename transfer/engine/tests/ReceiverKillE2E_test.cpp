// The new PC's program killed at a point of the stream that a seeded schedule picks (a chunk of a file
// half written, a file written but not yet placed, a file placed but not yet reported, between two
// files), the old PC's program closed with its task unfinished, then both started again and the task
// taken up. Each round must end with every file there once, identical to its source, no second copy
// under another name, no temporary file left, and both PCs counting every file a success.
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
#include <random>
#include <set>
#include <thread>

#include "CargolineExports.h"
#include "ControlChannelManager.h"
#include "DataBaseManager.h"
#include "PairDevicesManager.h"
#include "StreamTestKit.h"
#include "TlvFrame.h"
#include "child_process.h"
#include "machine_builder.h"
#include "platform/air.h"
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

} // namespace

// Each round starts four processes; RELOCRA_KILL_ROUNDS makes a local shard shorter, RELOCRA_KILL_SEED
// repeats a shard's schedule.
class ReceiverKillE2E : public ::testing::TestWithParam<int> {};

TEST_P(ReceiverKillE2E, AKillAnywhereInTheStreamNeitherLosesNorDuplicatesAFile) {
    const uint64_t seed = ChosenSeed();
    std::cout << "RELOCRA_KILL_SEED=" << seed << "\n";
    std::mt19937_64 schedule(seed);
    // Progress call 0 is the stream's start; call n follows the n-th chunk written.
    std::uniform_int_distribution<size_t> killAt(0, Chunks());

    auto oldPc = platform::testing::MachineBuilder().ComputerName(L"OLD-PC").Build();
    for (const auto& file : kFiles) {
        fs::path path = OnDisk(oldPc, std::string("C:\\mig\\") + file.name);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << Content(file);
    }
    std::set<std::string> expectedNames;
    for (const auto& file : kFiles)
        expectedNames.insert(std::string(file.name));

    int rounds = ROUNDS / SHARDS;
    if (const char* text = std::getenv("RELOCRA_KILL_ROUNDS"))
        rounds = std::max(std::atoi(text), 1);
    for (int round = 0; round < rounds; ++round) {
        const size_t killChunk = killAt(schedule);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) +
                     ", killed at chunk " + std::to_string(killChunk));
        platform::testing::ScopedAir airScope;
        auto newPc = platform::testing::MachineBuilder().ComputerName(L"NEW-PC").Build();
        auto env = [&](const fs::path& machine, const char* phase) {
            return platform::testing::Environment{{"RELOCRA_KILL_PHASE", phase},
                                                  {"RELOCRA_KILL_AT", std::to_string(killChunk)},
                                                  {"RELOCRA_MACHINE", machine.string()},
                                                  {"RELOCRA_AIR", air::Root().string()}};
        };
        int newPipe = -1, oldPipe = -1;
        pid_t newFirst =
            platform::testing::StartSelf("ReceiverKillE2EPeer.NewPc", env(newPc, "first"), &newPipe);
        pid_t oldFirst =
            platform::testing::StartSelf("ReceiverKillE2EPeer.OldPc", env(oldPc, "first"), &oldPipe);
        std::string newOutput, oldOutput;
        const int newExit = platform::testing::WaitChild(newFirst, newPipe, &newOutput);
        // The old PC's program goes down with the task it was sending; what its task database holds
        // of the new PC's position is whatever it had written by then.
        kill(oldFirst, SIGKILL);
        platform::testing::WaitChild(oldFirst, oldPipe, &oldOutput);
        ASSERT_EQ(newExit, -1) << newOutput << oldOutput; // killed itself at the chosen chunk

        pid_t newSecond =
            platform::testing::StartSelf("ReceiverKillE2EPeer.NewPc", env(newPc, "resume"), &newPipe);
        pid_t oldSecond =
            platform::testing::StartSelf("ReceiverKillE2EPeer.OldPc", env(oldPc, "resume"), &oldPipe);
        EXPECT_EQ(platform::testing::WaitChild(oldSecond, oldPipe, &oldOutput), 0) << oldOutput;
        EXPECT_EQ(platform::testing::WaitChild(newSecond, newPipe, &newOutput), 0) << newOutput;

        // Both PCs count every file a success and nothing failed.
        const int files = static_cast<int>(std::size(kFiles));
        EXPECT_EQ(Field(oldOutput, "OLD VERDICT success"), files) << oldOutput;
        EXPECT_EQ(Field(oldOutput, "OLD VERDICT failed"), 0) << oldOutput;
        EXPECT_EQ(Field(newOutput, "NEW VERDICT success"), files) << newOutput;
        EXPECT_EQ(Field(newOutput, "NEW VERDICT failed"), 0) << newOutput;

        // Exactly the files sent, each once and whole: a file placed twice would have a second name.
        fs::path received = OnDisk(newPc, "C:\\mig");
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(received))
            if (entry.is_regular_file())
                names.insert(fs::relative(entry.path(), received).string());
        std::set<std::string> expected;
        for (auto name : expectedNames) {
            for (auto& c : name)
                if (c == '\\')
                    c = '/';
            expected.insert(name);
        }
        EXPECT_EQ(names, expected);
        for (const auto& file : kFiles) {
            std::string name = std::string("C:\\mig\\") + file.name;
            EXPECT_TRUE(ReadAll(OnDisk(newPc, name)) == Content(file)) << name;
        }
        std::error_code ignored;
        fs::remove_all(newPc, ignored);
        if (HasFailure())
            break;
    }
    std::error_code ignored;
    fs::remove_all(oldPc, ignored);
}

INSTANTIATE_TEST_SUITE_P(Shard, ReceiverKillE2E, ::testing::Range(0, SHARDS));

// ---- The new PC ----

namespace {

std::promise<void> g_recvEnded;
std::atomic<bool> g_recvEndedSet{false};
std::atomic<bool> g_oldPcReady{false};
std::atomic<long> g_progressCalls{0};
long g_killAt = -1;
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
void OnNewResult(int64_t success, int64_t failed, int64_t, MapFailPariNode*) {
    g_newSuccess = success;
    g_newFailed = failed;
}

} // namespace

TEST(ReceiverKillE2EPeer, NewPc) {
    const char* phaseText = std::getenv("RELOCRA_KILL_PHASE");
    if (!platform::testing::RunsAsChild() || !phaseText)
        GTEST_SKIP() << "runs as the new PC of ReceiverKillE2E";
    const std::string phase = phaseText;
    g_killAt = std::atol(std::getenv("RELOCRA_KILL_AT"));
    ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.localIp = HOSTED; });
    ControlChannelManager::GetInstance().SetServerPeerAddress(STATION);
    ASSERT_TRUE(InitControlChannelServer());
    RegisterRecvFileCallback(&OnRecvEnd);
    ASSERT_TRUE(IntSocket(nullptr, nullptr, nullptr, 0));
    ASSERT_TRUE(RegisterServerProcessFunction(MSG_QUERY_USER_FOLDER_PATH, &OldPcReady));
    if (phase == "first") {
        ASSERT_TRUE(StartRecvFiles(&KillSelfAtChunk, 0, nullptr, nullptr, nullptr));
        if (g_recvEnded.get_future().wait_for(std::chrono::seconds(120)) == std::future_status::ready)
            FAIL() << "the stream ended before chunk " << g_killAt;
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
void OnSendEnd(uint64_t code, uint64_t) {
    if (code == 0 && !g_sendEndedSet.exchange(true))
        g_sendEnded.set_value();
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
    ASSERT_EQ(air::AddAddress(*air::FromText(STATION)), 0);
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.peerIp = HOSTED; });
    DataBaseManager::GetInstance()->InitInstance();
    ASSERT_TRUE(stream_test::PairControlChannelClient());
    RegisterSendFileCallback(&OnSendEnd);
    ASSERT_TRUE(IntSendSocket(&AcceptOffer, &OfferAccepted, nullptr));
    ASSERT_TRUE(stream_test::OpenTransferControlChannel());
    ASSERT_NE(stream_test::BuildOldPcTree(), nullptr);
    DirectoryTreeManager& tree = CargolineClient::GetInstance().TreeManager();

    if (phase == "first") {
        DirTreeNode* folder = tree.FindNodeByPath(L"C:\\mig");
        ASSERT_NE(folder, nullptr);
        folder->Select();
        ASSERT_TRUE(StartSendFiles(nullptr, 0, nullptr, &OnOldResult, nullptr));
        // Killed by the test once the new PC is gone.
        g_sendEnded.get_future().wait();
        FAIL() << "the old PC's run ended before it was killed";
        return;
    }
    // Said again until the offer comes: the new PC takes its handler of this message only once its
    // accept has returned.
    auto offerTaken = g_offerTaken.get_future();
    bool offered = false;
    for (int i = 0; i < 240 && !offered; ++i) {
        NotifyServerSendUserPath();
        offered = offerTaken.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready;
    }
    ASSERT_TRUE(offered);
    ASSERT_TRUE(StartSendFiles(nullptr, 0, nullptr, &OnOldResult, nullptr));
    ASSERT_EQ(g_sendEnded.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    std::cout << "OLD VERDICT success=" << g_oldSuccess.load() << " OLD VERDICT failed=" << g_oldFailed.load()
              << "\n";
}
