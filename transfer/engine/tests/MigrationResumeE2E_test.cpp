// A run cut off by a killed program, taken up again: the killed side starts again on its own machine,
// the interrupted task is offered and accepted, and only what the old PC's task database records as
// not done travels again. Every file ends identical to its source with no partial file left.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "BasicApi.h"
#include "CargolineExports.h"
#include "ItemCodes.h"
#include "ControlChannelManager.h"
#include "DataBaseManager.h"
#include "PairDevicesManager.h"
#include "StreamTestKit.h"
#include "EngineMessages.h"
#include "child_process.h"
#include "machine_builder.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/testing.h"
#include "scoped_air.h"
#include "winreg.h"

#include <sqlite3.h>

namespace migration_resume_e2e_test {

using namespace stream_test;
namespace air = platform::air;

namespace {

const char* HOSTED = "192.168.137.1";
const char* STATION = "192.168.137.40";
constexpr size_t MiB = 1 << 20;

struct SourceFile {
    const wchar_t* path;
    size_t size;
};
// Walk order: a.txt, b.txt, big.bin, z.txt.
const SourceFile kFiles[] = {{L"C:\\mig\\a.txt", 1000},
                             {L"C:\\mig\\b.txt", 2000},
                             {L"C:\\mig\\big.bin", 24 * MiB},
                             {L"C:\\mig\\z.txt", 3000}};

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

void WriteSource(const std::wstring& path, size_t size) {
    BasicApi::RecursiveDirectory(path.substr(0, path.rfind(L'\\')));
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>((i * 2654435761u >> 11) + i / 4096);
    ASSERT_TRUE(BasicApi::FileWrite(path, content.data(), content.size()));
}

// ---- The new PC's host (this process) ----
std::promise<void> g_recvEnded;
std::atomic<bool> g_recvEndedSet{false};
std::atomic<bool> g_oldPcReady{false};
std::atomic<pid_t> g_victim{0};
std::atomic<bool> g_killed{false};

void OnRecvEnd(uint64_t code, uint64_t) {
    if (code == 0 && !g_recvEndedSet.exchange(true))
        g_recvEnded.set_value();
}
void ResetRecvEnd() {
    g_recvEnded = std::promise<void>();
    g_recvEndedSet = false;
}
void OldPcReady(const char*, unsigned int) {
    g_oldPcReady = true;
}
// The old PC's machine, whose task database a kill waits on.
std::filesystem::path g_oldPcMachine;

// Waits, a minute at most, until the task database on machine records at least bytes done for its newest
// task: a kill that comes after it cuts a run whose earlier items are on record, as the resumed run
// expects. The record is read as another program reads it, without the engine's own connection.
bool RecordHolds(const std::filesystem::path& machine, int64_t bytes) {
    const std::filesystem::path file =
        machine / "drives" / "C" / "ProgramData" / "Vaved" / "Relocra" / "relocra.db";
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        int64_t recorded = -1;
        sqlite3* db = nullptr;
        if (std::filesystem::exists(file) &&
            sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 1000);
            sqlite3_stmt* query = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT completeSize FROM TransferTask ORDER BY taskID DESC LIMIT 1",
                                   -1, &query, nullptr) == SQLITE_OK &&
                sqlite3_step(query) == SQLITE_ROW)
                recorded = sqlite3_column_int64(query, 0);
            sqlite3_finalize(query);
        }
        sqlite3_close(db);
        if (recorded >= bytes)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Kills the old PC once a few megabytes of the large file have arrived and its task rows record the two
// small files done before it.
void KillOldPcMidFile(const RecvTransferStatus* status) {
    if (status && status->recvSize > static_cast<int64_t>(4 * MiB) && !g_killed.exchange(true)) {
        EXPECT_TRUE(RecordHolds(g_oldPcMachine, 3000)) << "the old PC never recorded the small files";
        // 0 would kill this process's whole group, ctest's run of it included.
        if (const pid_t victim = g_victim.load(); victim > 0)
            kill(victim, SIGKILL);
    }
}

int Finish(pid_t pid, int pipe, std::string& output) {
    return platform::testing::WaitChild(pid, pipe, &output);
}

// The new PC's address and its control channel's server, as the new PC's host has them.
void HostNewPc() {
    ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.localIp = HOSTED; });
    ControlChannelManager::GetInstance().SetServerPeerAddress(STATION);
    ASSERT_TRUE(InitControlChannelServer());
}

// A peer runs on its own machine and in the test's air; the phase variable tells it which run it is.
platform::testing::Environment PeerEnv(const char* phaseVariable, const std::filesystem::path& machine,
                                       const char* phase) {
    return platform::testing::Environment{
        {phaseVariable, phase}, {"RELOCRA_MACHINE", machine.string()}, {"RELOCRA_AIR", air::Root().string()}};
}

// The old PC's control channel is up before the new PC's preparation sends the last task's session.
bool WaitOldPcReady() {
    for (int i = 0; i < 6000 && !g_oldPcReady; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return g_oldPcReady.load();
}

// The old PC's run, killed by the given progress callback, which the new PC's host then gives up: its
// first run, or (resumed) its program started again with its task offered and accepted. The flags start
// unset so that each run is told apart from a run before it.
void KillOldPcRun(const char* peer, const platform::testing::Environment& env, RecvProgressCallback killOldPc,
                  bool resumed) {
    g_killed = false;
    g_oldPcReady = false;
    if (resumed)
        ReAcceptSocket();
    else
        ResetRecvEnd();
    for (const auto& [name, value] : env)
        if (name == "RELOCRA_MACHINE" && value)
            g_oldPcMachine = *value;
    int pipe = -1;
    pid_t pid = platform::testing::StartSelf(peer, env, &pipe);
    g_victim = pid;
    if (resumed) {
        ASSERT_TRUE(WaitOldPcReady());
        ResetRecvEnd();
    } else {
        RegisterRecvFileCallback(&OnRecvEnd);
        ASSERT_TRUE(IntSocket(nullptr, nullptr, nullptr, 0));
        ASSERT_TRUE(RegisterServerProcessFunction(MSG_QUERY_USER_FOLDER_PATH, &OldPcReady));
    }
    ASSERT_TRUE(StartRecvFiles(killOldPc, 0, nullptr, nullptr, nullptr));
    std::string output;
    EXPECT_EQ(Finish(pid, pipe, output), -1) << output; // killed
    ASSERT_TRUE(g_killed.load());
    // The new PC's host gives up this run and waits for the next one.
    CancelRecv();
    ASSERT_EQ(g_recvEnded.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

void RunOldPcUntilKilled(const char* peer, const platform::testing::Environment& env,
                         RecvProgressCallback killOldPc) {
    KillOldPcRun(peer, env, killOldPc, false);
}

void CutResumedOldPc(const char* peer, const platform::testing::Environment& env,
                     RecvProgressCallback killOldPc) {
    KillOldPcRun(peer, env, killOldPc, true);
}

// The old PC's program started again on its machine, its task offered and accepted and run to the end;
// output is what the old PC printed.
void ResumeOldPc(const char* peer, const platform::testing::Environment& env, RecvProgressCallback progress,
                 std::string& output) {
    // Set by the run before when it was a resume too: the preparation would then begin before this
    // old PC has its tree, and the task it names would be dropped there.
    g_oldPcReady = false;
    ReAcceptSocket();
    int pipe = -1;
    pid_t second = platform::testing::StartSelf(peer, env, &pipe);
    ASSERT_TRUE(WaitOldPcReady());
    ResetRecvEnd();
    ASSERT_TRUE(StartRecvFiles(progress, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(g_recvEnded.get_future().wait_for(std::chrono::seconds(240)), std::future_status::ready);
    EXPECT_EQ(Finish(second, pipe, output), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

} // namespace

TEST_IN_A_FRESH_PROCESS(MigrationResumeE2E, AKilledOldPcTakesUpItsTaskFromTheRecordedPosition) {
    platform::testing::ScopedAir airScope;
    ASSERT_NO_FATAL_FAILURE(HostNewPc());
    auto oldPc = platform::testing::MachineBuilder().ComputerName(L"OLD-PC").Build();
    const char* peer = "MigrationResumeE2EPeer.OldPc";

    // First run: the old PC is killed in the middle of the large file.
    ASSERT_NO_FATAL_FAILURE(
        RunOldPcUntilKilled(peer, PeerEnv("RELOCRA_RESUME_PHASE", oldPc, "first"), &KillOldPcMidFile));
    for (const auto& name : List(L"C:\\mig"))
        EXPECT_EQ(name.find(L"~relocra-"), std::wstring::npos) << Narrow(name);

    // The old PC's program starts again on its machine; the task is offered and accepted.
    std::string output2;
    ASSERT_NO_FATAL_FAILURE(
        ResumeOldPc(peer, PeerEnv("RELOCRA_RESUME_PHASE", oldPc, "resume"), nullptr, output2));

    // Every file identical to its source (the old PC printed its hashes); the files done before the
    // kill were not sent again (a second copy would have taken another name).
    for (const auto& file : kFiles) {
        std::string key = "SHA " + Narrow(file.path) + "=";
        size_t at = output2.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        std::string expected = output2.substr(at + key.size(), 64);
        EXPECT_EQ(Sha256Of(file.path), expected) << Narrow(file.path);
    }
    auto names = List(L"C:\\mig");
    EXPECT_EQ(names.size(), std::size(kFiles));
    for (const auto& name : names)
        EXPECT_EQ(name.find(L"~relocra-"), std::wstring::npos) << Narrow(name);
    UnInitControlChannelServer();
    std::error_code ignored;
    std::filesystem::remove_all(oldPc, ignored);
}

// A resumed run cut inside the large file, its first item, before any status of its own came: the task
// keeps what the first run recorded, and the third run passes over the two files placed before.
TEST_IN_A_FRESH_PROCESS(MigrationResumeE2E, AResumedRunCutInItsFirstItemKeepsTheTasksRecord) {
    platform::testing::ScopedAir airScope;
    ASSERT_NO_FATAL_FAILURE(HostNewPc());
    auto oldPc = platform::testing::MachineBuilder().ComputerName(L"OLD-PC").Build();
    const char* peer = "MigrationResumeE2EPeer.OldPc";
    ASSERT_NO_FATAL_FAILURE(
        RunOldPcUntilKilled(peer, PeerEnv("RELOCRA_RESUME_PHASE", oldPc, "first"), &KillOldPcMidFile));
    ASSERT_NO_FATAL_FAILURE(
        CutResumedOldPc(peer, PeerEnv("RELOCRA_RESUME_PHASE", oldPc, "resume-cut"), &KillOldPcMidFile));
    // The third run finds the record of the first (its old PC checks it) and completes the task.
    std::string output;
    ASSERT_NO_FATAL_FAILURE(
        ResumeOldPc(peer, PeerEnv("RELOCRA_RESUME_PHASE", oldPc, "resume"), nullptr, output));
    auto names = List(L"C:\\mig");
    EXPECT_EQ(names.size(), std::size(kFiles));
    UnInitControlChannelServer();
    std::error_code ignored;
    std::filesystem::remove_all(oldPc, ignored);
}

// ---- The old PC ----

namespace {
std::promise<void> g_offerTaken;
std::atomic<int> g_offers{0};
bool AcceptOffer() {
    ++g_offers;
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
std::atomic<int64_t> g_resultSuccess{-1};
std::atomic<int64_t> g_resultFailed{-1};
void OnResult(int64_t success, int64_t failed, int64_t, MapFailPariNode*) {
    g_resultSuccess = success;
    g_resultFailed = failed;
}
std::atomic<uint64_t> g_sentThisRun{0};
std::atomic<uint64_t> g_firstReported{UINT64_MAX};
void OnProgress(const TransferStatus* status) {
    if (!status)
        return;
    uint64_t expected = UINT64_MAX;
    g_firstReported.compare_exchange_strong(expected, status->sentSize);
    g_sentThisRun = status->sentSize;
}

// The old PC as pairing leaves it: its address, its task database and the control channel's client.
void PairOldPc() {
    ASSERT_EQ(air::AddAddress(*air::FromText(STATION)), 0);
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.peerIp = HOSTED; });
    DataBaseManager::GetInstance()->InitInstance();
    ASSERT_TRUE(stream_test::PairControlChannelClient());
}
} // namespace

TEST(MigrationResumeE2EPeer, OldPc) {
    const char* phaseText = std::getenv("RELOCRA_RESUME_PHASE");
    if (!platform::testing::RunsAsChild() || !phaseText)
        GTEST_SKIP() << "runs as the old PC of MigrationResumeE2E";
    const std::string phase = phaseText;
    ASSERT_NO_FATAL_FAILURE(PairOldPc());
    auto* db = DataBaseManager::GetInstance();
    if (phase == "first")
        for (const auto& file : kFiles)
            WriteSource(file.path, file.size);
    for (const auto& file : kFiles)
        std::cout << "SHA " << Narrow(file.path) << "=" << Sha256Of(file.path) << "\n" << std::flush;

    ASSERT_NO_FATAL_FAILURE(stream_test::OpenOldPcHost(&OnSendEnd, &AcceptOffer, &OfferAccepted));
    DirectoryTreeManager& tree = CargolineClient::GetInstance().TreeManager();

    if (phase == "first") {
        DirTreeNode* folder = tree.FindNodeByPath(L"C:\\mig");
        ASSERT_NE(folder, nullptr);
        folder->Select();
        ASSERT_TRUE(StartSendFiles(&OnProgress, 0, nullptr, &OnResult, nullptr));
        // Killed by the new PC's test during the large file.
        std::this_thread::sleep_for(std::chrono::minutes(5));
        FAIL() << "the old PC was not killed";
        return;
    }

    // The new PC's preparation offers the task (its last session is this PC's unfinished task). The
    // new PC's host takes its own handler of this message only once its accept has returned, which can
    // be after a first message has come, so it is said again until the offer comes.
    auto offerTaken = g_offerTaken.get_future();
    bool offered = stream_test::SayUntilOffered(offerTaken);
    if (!offered) {
        TransferTask newest;
        db->GetLastUnCompleteTask(newest);
        FAIL() << "no offer; tree built " << tree.IsAllDiskBuildFinish() << ", newest task " << newest.taskID
               << " status " << newest.status;
    }
    EXPECT_EQ(g_offers.load(), 1);
    const int32_t task = db->GetMaxTaskID();
    int32_t doneBefore = 0, emptyFolders = 0;
    int64_t bytesBefore = 0;
    db->QueryTaskCompleteInfoByID(task, doneBefore, bytesBefore, emptyFolders);
    std::cout << "DONE BEFORE=" << doneBefore << " BYTES BEFORE=" << bytesBefore << "\n";
    // The kill came after the two small files were recorded, before the large one ended.
    EXPECT_EQ(doneBefore, 2);
    EXPECT_EQ(bytesBefore, 3000);
    ASSERT_TRUE(StartSendFiles(&OnProgress, 0, nullptr, &OnResult, nullptr));
    if (phase == "resume-cut") {
        // Killed by the new PC's test during the large file again.
        std::this_thread::sleep_for(std::chrono::minutes(5));
        FAIL() << "the old PC was not killed";
        return;
    }
    ASSERT_EQ(g_sendEnded.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    // The same task, now finished; all four files done, nothing failed.
    EXPECT_EQ(db->GetMaxTaskID(), task);
    TransferTask row;
    db->GetLastUnCompleteTask(row);
    EXPECT_EQ(row.status, 1);
    EXPECT_EQ(g_resultSuccess.load(), 4);
    EXPECT_EQ(g_resultFailed.load(), 0);
    // The passed-over items count as sent from the start; the rest went on the wire.
    EXPECT_EQ(g_firstReported.load(), 0u);
    EXPECT_EQ(g_sentThisRun.load(), 1000u + 2000u + 24 * MiB + 3000u);
}

// The new PC's program is killed in the middle of the large file and the old PC's program is closed
// with its task unfinished; both start again on their machines.
TEST(MigrationResumeE2E, AKilledNewPcTakesUpTheTaskWithTheOldPcStartedAgain) {
    platform::testing::ScopedAir airScope;
    auto oldPc = platform::testing::MachineBuilder().ComputerName(L"OLD-PC").Build();
    auto newPc = platform::testing::MachineBuilder().ComputerName(L"NEW-PC").Build();
    auto env = [](const std::filesystem::path& machine, const char* phase) {
        return PeerEnv("RELOCRA_RESUME_PHASE", machine, phase);
    };
    int newPipe = -1, oldPipe = -1;
    platform::testing::Environment newFirstEnv = env(newPc, "first");
    newFirstEnv.emplace_back("RELOCRA_OLD_PC_MACHINE", oldPc.string());
    pid_t newFirst = platform::testing::StartSelf("MigrationResumeE2EPeer.NewPc", newFirstEnv, &newPipe);
    pid_t oldFirst =
        platform::testing::StartSelf("MigrationResumeE2EPeer.OldPc", env(oldPc, "first"), &oldPipe);
    std::string newOutput, oldOutput;
    EXPECT_EQ(Finish(newFirst, newPipe, newOutput), -1) << newOutput; // killed itself mid-file
    kill(oldFirst, SIGKILL);
    Finish(oldFirst, oldPipe, oldOutput);

    pid_t newSecond =
        platform::testing::StartSelf("MigrationResumeE2EPeer.NewPc", env(newPc, "resume"), &newPipe);
    pid_t oldSecond =
        platform::testing::StartSelf("MigrationResumeE2EPeer.OldPc", env(oldPc, "resume"), &oldPipe);
    EXPECT_EQ(Finish(oldSecond, oldPipe, oldOutput), 0) << oldOutput;
    EXPECT_NE(oldOutput.find("[  PASSED  ] 1 test"), std::string::npos) << oldOutput;
    EXPECT_EQ(Finish(newSecond, newPipe, newOutput), 0) << newOutput;
    EXPECT_NE(newOutput.find("[  PASSED  ] 1 test"), std::string::npos) << newOutput;
    // Both printed every file's hash: the source's and the received copy's.
    for (const auto& file : kFiles) {
        std::string key = "SHA " + Narrow(file.path) + "=";
        size_t atOld = oldOutput.find(key);
        size_t atNew = newOutput.find("RECEIVED " + key);
        ASSERT_NE(atOld, std::string::npos) << key;
        ASSERT_NE(atNew, std::string::npos) << key;
        EXPECT_EQ(newOutput.substr(atNew + 9 + key.size(), 64), oldOutput.substr(atOld + key.size(), 64))
            << key;
    }
    std::error_code ignored;
    std::filesystem::remove_all(oldPc, ignored);
    std::filesystem::remove_all(newPc, ignored);
}

namespace {
void KillSelfMidFile(const RecvTransferStatus* status) {
    if (status && status->recvSize > static_cast<int64_t>(4 * MiB) && !g_killed.exchange(true)) {
        // The old PC has recorded the small files the new PC confirmed before it goes down.
        const char* oldPc = std::getenv("RELOCRA_OLD_PC_MACHINE");
        if (!oldPc || !RecordHolds(oldPc, 3000))
            std::cout << "the old PC never recorded the small files\n" << std::flush;
        raise(SIGKILL);
    }
}
} // namespace

TEST(MigrationResumeE2EPeer, NewPc) {
    const char* phaseText = std::getenv("RELOCRA_RESUME_PHASE");
    if (!platform::testing::RunsAsChild() || !phaseText)
        GTEST_SKIP() << "runs as the new PC of MigrationResumeE2E";
    const std::string phase = phaseText;
    ASSERT_NO_FATAL_FAILURE(HostNewPc());
    RegisterRecvFileCallback(&OnRecvEnd);
    ASSERT_TRUE(IntSocket(nullptr, nullptr, nullptr, 0));
    ASSERT_TRUE(RegisterServerProcessFunction(MSG_QUERY_USER_FOLDER_PATH, &OldPcReady));
    if (phase == "first") {
        ASSERT_TRUE(StartRecvFiles(&KillSelfMidFile, 0, nullptr, nullptr, nullptr));
        std::this_thread::sleep_for(std::chrono::minutes(5));
        FAIL() << "the new PC did not reach the large file";
        return;
    }
    ASSERT_TRUE(WaitOldPcReady());
    ASSERT_TRUE(StartRecvFiles(nullptr, 0, nullptr, nullptr, nullptr));
    ASSERT_EQ(g_recvEnded.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    for (const auto& file : kFiles)
        std::cout << "RECEIVED SHA " << Narrow(file.path) << "=" << Sha256Of(file.path) << "\n";
    auto names = List(L"C:\\mig");
    EXPECT_EQ(names.size(), std::size(kFiles));
    for (const auto& name : names)
        EXPECT_EQ(name.find(L"~relocra-"), std::wstring::npos) << Narrow(name);
}

// ---- The rate of a resumed run, as both PCs time it ----

namespace {

// Many small files placed before the cut make the new PC's record of placed items long, so that taking
// it up costs time while the old PC already sends; the large file is what the resumed run moves.
constexpr int kRateSmallFiles = 1200;
constexpr size_t kRateSmallSize = 512;
const wchar_t* const kRateBig = L"C:\\rate\\zz-big.bin";
constexpr size_t kRateBigSize = 64 * MiB;

std::wstring RateSmall(int i) {
    wchar_t name[64];
    std::swprintf(name, 64, L"C:\\rate\\s%05d.txt", i);
    return name;
}

// A host's rate as it takes it, on the platform clock: from the first progress that counted bytes to the
// last that added some.
struct Span {
    std::mutex lock;
    bool started = false;
    uint64_t first = 0, last = 0;
    uint64_t firstAtMs = 0, lastAtMs = 0;
    void Note(uint64_t done) {
        const uint64_t now = platform::clock::NowMs();
        std::lock_guard<std::mutex> guard(lock);
        if (!started) {
            if (done == 0)
                return;
            started = true;
            first = last = done;
            firstAtMs = lastAtMs = now;
        } else if (done > last) {
            last = done;
            lastAtMs = now;
        }
    }
};
Span g_newPcSpan;
void NoteReceived(const RecvTransferStatus* status) {
    if (status)
        g_newPcSpan.Note(static_cast<uint64_t>(std::max<int64_t>(status->recvSize, 0)));
}

uint64_t NumberAfter(const std::string& text, const std::string& key) {
    size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + key.size()));
}

// Kills the old PC once the small files and a few megabytes of the large one have arrived.
void KillOldPcInTheBigFile(const RecvTransferStatus* status) {
    const int64_t small = static_cast<int64_t>(kRateSmallFiles * kRateSmallSize);
    if (status && status->recvSize > small + static_cast<int64_t>(8 * MiB) && !g_killed.exchange(true)) {
        EXPECT_TRUE(RecordHolds(g_oldPcMachine, small)) << "the old PC never recorded the small files";
        // 0 would kill this process's whole group, ctest's run of it included.
        if (const pid_t victim = g_victim.load(); victim > 0)
            kill(victim, SIGKILL);
    }
}

} // namespace

// A run taken up again after a cut: the new PC's rate is timed over the same bytes and the same span as
// the old PC's, so the two agree. The new PC's first count comes before it takes up what it placed
// before, while the old PC already sends: it names only the earlier runs' bytes, so that every byte of
// this run falls inside its span, and its last count ends the span with the run's last byte. No figure
// is compared with a tolerance: what the spans measure is checked, not how fast this machine is.
TEST_IN_A_FRESH_PROCESS(MigrationResumeE2E, AResumedRunsRateIsTheSameOnBothPcs) {
    platform::testing::ScopedAir airScope;
    ASSERT_NO_FATAL_FAILURE(HostNewPc());
    auto oldPc = platform::testing::MachineBuilder().ComputerName(L"OLD-PC").Build();
    const char* peer = "MigrationResumeE2EPeer.OldPcRate";

    ASSERT_NO_FATAL_FAILURE(
        RunOldPcUntilKilled(peer, PeerEnv("RELOCRA_RATE_PHASE", oldPc, "first"), &KillOldPcInTheBigFile));
    std::string output2;
    ASSERT_NO_FATAL_FAILURE(
        ResumeOldPc(peer, PeerEnv("RELOCRA_RATE_PHASE", oldPc, "resume"), &NoteReceived, output2));

    // Both PCs count the whole selection's bytes, the earlier run's included. The old PC's first count
    // comes with its first write of this run; the new PC's must come before its first byte of this run
    // and name only what the earlier run placed (the small files: the large one is sent again whole).
    // Both end their span with the selection's last byte.
    const uint64_t earlier = static_cast<uint64_t>(kRateSmallFiles) * kRateSmallSize;
    const uint64_t oldFirst = NumberAfter(output2, "OLD PC FIRST=");
    const uint64_t oldLast = NumberAfter(output2, "OLD PC LAST=");
    const uint64_t oldMs = NumberAfter(output2, "OLD PC MS=");
    ASSERT_EQ(oldLast, earlier + kRateBigSize) << output2;
    EXPECT_GT(oldFirst, earlier) << output2;
    std::lock_guard<std::mutex> guard(g_newPcSpan.lock);
    const Span& span = g_newPcSpan;
    ASSERT_TRUE(span.started);
    EXPECT_EQ(span.first, earlier);
    EXPECT_EQ(span.last, oldLast);
    // A rate needs a span: each PC's last count came after its first.
    EXPECT_GT(span.lastAtMs, span.firstAtMs);
    EXPECT_GT(oldMs, 0u);
    std::cout << "old PC " << (oldLast - oldFirst) / MiB << " MiB in " << oldMs << " ms, new PC "
              << (span.last - span.first) / MiB << " MiB in " << span.lastAtMs - span.firstAtMs << " ms\n";
    UnInitControlChannelServer();
    std::error_code ignored;
    std::filesystem::remove_all(oldPc, ignored);
}

namespace {
Span g_oldPcSpan;
void NoteSent(const TransferStatus* status) {
    if (status)
        g_oldPcSpan.Note(status->sentSize);
}
} // namespace

TEST(MigrationResumeE2EPeer, OldPcRate) {
    const char* phaseText = std::getenv("RELOCRA_RATE_PHASE");
    if (!platform::testing::RunsAsChild() || !phaseText)
        GTEST_SKIP() << "runs as the old PC of MigrationResumeE2E.AResumedRunsRateIsTheSameOnBothPcs";
    const std::string phase = phaseText;
    ASSERT_NO_FATAL_FAILURE(PairOldPc());
    if (phase == "first") {
        for (int i = 0; i < kRateSmallFiles; ++i)
            WriteSource(RateSmall(i), kRateSmallSize);
        WriteSource(kRateBig, kRateBigSize);
    }

    ASSERT_NO_FATAL_FAILURE(stream_test::OpenOldPcHost(&OnSendEnd, &AcceptOffer, &OfferAccepted));
    DirectoryTreeManager& tree = CargolineClient::GetInstance().TreeManager();
    if (phase == "first") {
        DirTreeNode* folder = tree.FindNodeByPath(L"C:\\rate");
        ASSERT_NE(folder, nullptr);
        folder->Select();
        ASSERT_TRUE(StartSendFiles(nullptr, 0, nullptr, nullptr, nullptr));
        std::this_thread::sleep_for(std::chrono::minutes(5));
        FAIL() << "the old PC was not killed";
        return;
    }
    auto offerTaken = g_offerTaken.get_future();
    bool offered = stream_test::SayUntilOffered(offerTaken);
    ASSERT_TRUE(offered);
    ASSERT_TRUE(StartSendFiles(&NoteSent, 0, nullptr, &OnResult, nullptr));
    ASSERT_EQ(g_sendEnded.get_future().wait_for(std::chrono::seconds(180)), std::future_status::ready);
    EXPECT_EQ(g_resultFailed.load(), 0);
    std::lock_guard<std::mutex> guard(g_oldPcSpan.lock);
    std::cout << "OLD PC FIRST=" << g_oldPcSpan.first << "\nOLD PC LAST=" << g_oldPcSpan.last
              << "\nOLD PC MS=" << g_oldPcSpan.lastAtMs - g_oldPcSpan.firstAtMs << "\n"
              << std::flush;
}

// ---- Failed rows past the new PC's confirmed position ----

namespace {

// The task an earlier run left open: the new PC confirmed a.txt placed and b.txt failed (its disk
// refused it), then its position stopped. The old PC's rows also name c.txt failed with a link-lost
// code (as an earlier build wrote an item the cut caught) and d.txt failed unreadable (the old PC read
// it failing after the item the new PC dropped). The resumed run sends c.txt and d.txt again.
struct RowFile {
    const wchar_t* path;
    size_t size;
    int failedCode; // 0: no failed row
};
const RowFile kRowFiles[] = {{L"C:\\rows\\a.txt", 1000, 0},
                             {L"C:\\rows\\b.txt", 2000, 3},
                             {L"C:\\rows\\c.txt", 3000, 510054},
                             {L"C:\\rows\\d.txt", 4000, 2}};
constexpr int32_t kRowsPosition = 2;
const unsigned char kRowsSession[16] = {0x5e, 0x55, 0x10, 0x4e, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// How the resumed run finds d.txt, and what the task holds at its end: a.txt placed by the earlier
// run, c.txt by the resumed one, and d.txt placed by it or failed again with its new reason.
struct RowsCase {
    const char* phase;
    std::vector<std::wstring> onNewPc;
    int64_t moved, bytes;
    std::vector<std::pair<std::u16string, int>> failedRows;
};
const RowsCase kReadable{
    "readable", {L"a.txt", L"c.txt", L"d.txt"}, 3, 1000 + 3000 + 4000, {{u"C:\\rows\\b.txt", 3}}};
const RowsCase kNowAFolder{"folder",
                           {L"a.txt", L"c.txt"},
                           2,
                           1000 + 3000,
                           {{u"C:\\rows\\b.txt", 3}, {u"C:\\rows\\d.txt", item_codes::KIND_CHANGED}}};
const RowsCase& RowsCaseOf(const std::string& phase) {
    return phase == kReadable.phase ? kReadable : kNowAFolder;
}

std::atomic<int64_t> g_newPcSuccess{-1}, g_newPcFailed{-1}, g_newPcBytes{-1};
void OnNewPcResult(int64_t success, int64_t failed, int64_t bytes, MapFailPariNode*) {
    g_newPcSuccess = success;
    g_newPcFailed = failed;
    g_newPcBytes = bytes;
}

// The new PC as the earlier run left it: the task's session kept, a.txt placed.
void NewPcAfterTheEarlierRun() {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Relocra", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, L"session", 0, REG_BINARY, kRowsSession, sizeof(kRowsSession)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_NO_FATAL_FAILURE(WriteSource(kRowFiles[0].path, kRowFiles[0].size));
}

// The new PC's side of a case: the old PC takes up the task, and both PCs' figures are what this PC's
// disk holds.
void ResumeTaskWithFailedRows(const RowsCase& expected) {
    platform::testing::ScopedAir airScope;
    ASSERT_NO_FATAL_FAILURE(HostNewPc());
    ASSERT_NO_FATAL_FAILURE(NewPcAfterTheEarlierRun());
    auto oldPc = platform::testing::MachineBuilder().ComputerName(L"OLD-PC").Build();

    g_oldPcReady = false;
    ResetRecvEnd();
    int pipe = -1;
    pid_t child = platform::testing::StartSelf("MigrationResumeE2EPeer.OldPcWithFailedRows",
                                               PeerEnv("RELOCRA_ROWS_PHASE", oldPc, expected.phase), &pipe);
    RegisterRecvFileCallback(&OnRecvEnd);
    ASSERT_TRUE(IntSocket(nullptr, nullptr, nullptr, 0));
    ASSERT_TRUE(RegisterServerProcessFunction(MSG_QUERY_USER_FOLDER_PATH, &OldPcReady));
    ASSERT_TRUE(WaitOldPcReady());
    ASSERT_TRUE(StartRecvFiles(nullptr, 0, nullptr, &OnNewPcResult, nullptr));
    EXPECT_EQ(g_recvEnded.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    std::string output;
    EXPECT_EQ(Finish(child, pipe, output), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;

    // The new PC's disk: what was placed, each identical to its source; b.txt, which failed before
    // the position, was not sent again.
    auto names = List(L"C:\\rows");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected.onNewPc);
    int64_t onDisk = 0;
    for (const auto& name : names) {
        std::wstring path = L"C:\\rows\\" + name;
        std::string key = "SHA " + Narrow(path) + "=";
        size_t at = output.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_EQ(Sha256Of(path), output.substr(at + key.size(), 64)) << Narrow(path);
        onDisk += static_cast<int64_t>(std::filesystem::file_size(*platform::MapPath(path)));
    }
    EXPECT_EQ(onDisk, expected.bytes);
    // The new PC's figures are the same.
    EXPECT_EQ(g_newPcSuccess.load(), expected.moved);
    EXPECT_EQ(g_newPcFailed.load(), static_cast<int64_t>(expected.failedRows.size()));
    EXPECT_EQ(g_newPcBytes.load(), expected.bytes);
    EXPECT_EQ(GetRecvNotMovedNum(), 0);
    UnInitControlChannelServer();
    std::error_code ignored;
    std::filesystem::remove_all(oldPc, ignored);
}

} // namespace

// Rows the old PC's task database holds failed for items past the new PC's confirmed position are
// items the resumed run sends again: its own result decides them, so each is counted once, and both
// PCs and the history name what the new PC's disk holds. A failure the new PC confirmed before its
// position stays failed and is not sent again.
TEST_IN_A_FRESH_PROCESS(MigrationResumeE2E, FailedRowsPastTheConfirmedPositionAreSentAgainAndCountedOnce) {
    ResumeTaskWithFailedRows(kReadable);
}

// An item sent again that fails again is failed once, for the reason this run found.
TEST_IN_A_FRESH_PROCESS(MigrationResumeE2E, AFailedRowSentAgainThatFailsAgainIsFailedOnceForItsNewReason) {
    ResumeTaskWithFailedRows(kNowAFolder);
}

namespace {
std::atomic<int64_t> g_resultBytes{-1};
void OnRowsResult(int64_t success, int64_t failed, int64_t bytes, MapFailPariNode*) {
    g_resultSuccess = success;
    g_resultFailed = failed;
    g_resultBytes = bytes;
}

// The old PC's task database as the earlier run left it.
void SeedEarlierRun(DirectoryTreeManager& tree) {
    auto* db = DataBaseManager::GetInstance();
    DirTreeNode* folder = tree.FindNodeByPath(L"C:\\rows");
    DirTreeNode* root = tree.FindNodeByPath(L"/");
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(root, nullptr);
    folder->Select();
    db->InsertOneTask(static_cast<int32_t>(root->selectedNum), kRowsSession, 0);
    const int32_t task = db->GetMaxTaskID();
    db->InsertFileInfo(root, task);
    ASSERT_TRUE(db->UpdateTaskCompleteInfoById(task, kRowsPosition, 1000, 0));
    std::vector<SendFailedFileInfo> failed;
    for (const auto& file : kRowFiles)
        if (file.failedCode) {
            SendFailedFileInfo row;
            row.sendFilePath = file.path;
            row.fileName = std::wstring(file.path).substr(std::wstring(file.path).rfind(L'\\') + 1);
            row.errCode = file.failedCode;
            failed.push_back(row);
        }
    db->UpdateFailFileInfo(failed, task);
    ASSERT_EQ(db->QueryFailNumByID(task), 3);
    // The program started again has nothing chosen: the resume chooses the task's items.
    folder->UnSelect();
}
} // namespace

TEST(MigrationResumeE2EPeer, OldPcWithFailedRows) {
    const char* phase = std::getenv("RELOCRA_ROWS_PHASE");
    if (!platform::testing::RunsAsChild() || !phase)
        GTEST_SKIP() << "runs as the old PC of MigrationResumeE2E's cases of failed rows";
    const RowsCase& expected = RowsCaseOf(phase);
    ASSERT_NO_FATAL_FAILURE(PairOldPc());
    auto* db = DataBaseManager::GetInstance();
    for (const auto& file : kRowFiles) {
        WriteSource(file.path, file.size);
        std::cout << "SHA " << Narrow(file.path) << "=" << Sha256Of(file.path) << "\n" << std::flush;
    }
    ASSERT_NO_FATAL_FAILURE(stream_test::OpenOldPcHost(&OnSendEnd, &AcceptOffer, &OfferAccepted));
    ASSERT_NO_FATAL_FAILURE(SeedEarlierRun(CargolineClient::GetInstance().TreeManager()));
    const int32_t task = db->GetMaxTaskID();
    if (&expected == &kNowAFolder) {
        // Replaced by a folder since the tree was built: the run finds the file no longer there.
        std::filesystem::path d = *platform::MapPath(kRowFiles[3].path);
        ASSERT_TRUE(std::filesystem::remove(d));
        ASSERT_TRUE(std::filesystem::create_directory(d));
    }

    auto offerTaken = g_offerTaken.get_future();
    ASSERT_TRUE(stream_test::SayUntilOffered(offerTaken));
    ASSERT_TRUE(StartSendFiles(nullptr, 0, nullptr, &OnRowsResult, nullptr));
    ASSERT_EQ(g_sendEnded.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);

    // The old PC's figures are the new PC's disk.
    EXPECT_EQ(db->GetMaxTaskID(), task);
    EXPECT_EQ(g_resultSuccess.load(), expected.moved);
    EXPECT_EQ(g_resultFailed.load(), static_cast<int64_t>(expected.failedRows.size()));
    EXPECT_EQ(g_resultBytes.load(), expected.bytes);
    EXPECT_EQ(CargolineClient::GetInstance().Run()->GetNotMovedNum(), 0);
    // The history reads the task's rows: finished, what was moved with its bytes, and each failure
    // once.
    TransferTask row;
    db->GetLastUnCompleteTask(row);
    EXPECT_EQ(row.status, 1);
    int32_t complete = 0, folders = 0;
    int64_t bytes = 0;
    db->QueryTaskCompleteInfoByID(task, complete, bytes, folders);
    EXPECT_EQ(complete, expected.moved);
    EXPECT_EQ(bytes, expected.bytes);
    TaskHistoryRecord history;
    ASSERT_TRUE(db->ReadTaskHistory(task, history));
    EXPECT_EQ(history.fileStatus, PHASE_ENDED);
    const int failedRows = db->QueryFailNumByID(task);
    ASSERT_EQ(failedRows, static_cast<int>(expected.failedRows.size()));
    std::vector<MapFailPariNode> nodes(static_cast<size_t>(failedRows));
    db->QueryFailFileInfoByID(nodes.data(), task, failedRows);
    std::vector<std::pair<std::u16string, int>> listed;
    for (const auto& node : nodes)
        listed.emplace_back(node.sendFilePath, node.errCode);
    EXPECT_EQ(listed, expected.failedRows);
}

} // namespace migration_resume_e2e_test
