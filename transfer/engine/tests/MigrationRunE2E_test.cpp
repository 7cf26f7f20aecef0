// Two PCs, two processes, one air: this process plays the new PC's host through the exports (it sets up
// the pair record and the control channel as pairing leaves them, then IntSocket and StartRecvFiles);
// the old PC's host is this program run again on a machine of its own (IntSendSocket,
// InitControlChannel, the tree, StartSendFiles). Each test is one whole migration run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <future>
#include <climits>
#include <fcntl.h>
#include <iostream>
#include <iomanip>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <sstream>
#include <thread>
#include <vector>

#include "BasicApi.h"
#include "CargolineExports.h"
#include "CargolineServer.h"
#include "ItemCodes.h"
#include "ControlChannelManager.h"
#include "DataBaseManager.h"
#include "PairDevicesManager.h"
#include "StreamTestKit.h"
#include "EngineMessages.h"
#include "child_process.h"
#include "machine_builder.h"
#include "oleauto.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/testing.h"
#include "scoped_air.h"
#include "shlwapi.h"
#include "user_rights.h"
#include "winreg.h"

namespace migration_run_e2e_test {

using namespace stream_test;
namespace air = platform::air;

namespace {

const char* HOSTED = "192.168.137.1";
const char* STATION = "192.168.137.40";

// ---- What each side's host saw, in the order it saw it ----
std::mutex g_lock;
std::vector<std::string> g_events;
struct Result {
    int64_t success = -1, failed = -1, bytes = -1;
    std::vector<std::pair<std::wstring, int>> files; // sendFilePath, errCode
};
std::vector<Result> g_results;
std::promise<void> g_ended;
std::atomic<bool> g_endedSet{false};

void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_events.push_back(what);
}

void OnResult(int64_t success, int64_t failed, int64_t bytes, MapFailPariNode* nodes) {
    Result r{success, failed, bytes, {}};
    for (int64_t i = 0; nodes && i < failed; ++i) {
        std::u16string path(nodes[i].sendFilePath);
        r.files.emplace_back(std::wstring(path.begin(), path.end()), nodes[i].errCode);
    }
    std::lock_guard<std::mutex> lock(g_lock);
    g_results.push_back(r);
    g_events.push_back("result");
}

void OnEnd(uint64_t code, uint64_t arg) {
    Note("end " + std::to_string(code) + "," + std::to_string(arg));
    if (code == 0 && !g_endedSet.exchange(true))
        g_ended.set_value();
}

bool WaitEnd(int seconds = 120) {
    return g_ended.get_future().wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
}

std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_events;
}

std::string Joined(const std::vector<std::string>& events) {
    std::string all;
    for (const auto& e : events)
        all += e + "; ";
    return all;
}

std::string Hex(const unsigned char* bytes, size_t n) {
    std::ostringstream out;
    for (size_t i = 0; i < n; ++i)
        out << std::hex << std::setw(2) << std::setfill('0') << int(bytes[i]);
    return out.str();
}

// The value the child prints as "KEY=value" on a line of its own.
std::string Printed(const std::string& output, const std::string& key) {
    size_t at = output.find(key + "=");
    if (at == std::string::npos)
        return "";
    size_t end = output.find('\n', at);
    return output.substr(at + key.size() + 1, end - at - key.size() - 1);
}

void WriteFile(const std::wstring& path, size_t size, char fill) {
    std::wstring folder = path.substr(0, path.rfind(L'\\'));
    BasicApi::RecursiveDirectory(folder);
    std::string content(size, fill);
    for (size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>(fill + i % 23);
    ASSERT_TRUE(BasicApi::FileWrite(path, content.data(), content.size()));
}

// ---- The old PC's fixture: what it holds under C:\src ----
struct FixtureFile {
    const wchar_t* path;
    size_t size;
};
const FixtureFile kTree[] = {{L"C:\\src\\a.txt", 10},
                             {L"C:\\src\\report.docx", 300},
                             {L"C:\\src\\d1\\b.bin", 70000},
                             {L"C:\\src\\d1\\d2\\c.txt", 5},
                             {L"C:\\src\\gone.txt", 20}};
const int64_t kDeliveredBytes = 10 + 300 + 70000 + 5;

// A folder of exactly 300 characters under C:\src\deep, written without the long-path prefix.
std::wstring DeepFolder() {
    std::wstring path = L"C:\\src\\deep";
    while (path.size() < 300) {
        size_t name = std::min<size_t>(100, 300 - path.size() - 1);
        path += L"\\" + std::wstring(name, L'd');
    }
    return path;
}
// What the long scenario adds to the tree: files and an empty folder in the 300-character folder,
// and one file on the way there (below the limit).
std::vector<FixtureFile> LongTree() {
    static const std::wstring deep = DeepFolder();
    static const std::wstring names[] = {deep + L"\\f1.txt", deep + L"\\f2.bin", L"C:\\src\\deep\\mid.txt"};
    return {{names[0].c_str(), 10}, {names[1].c_str(), 70000}, {names[2].c_str(), 7}};
}
const int64_t kLongBytes = 10 + 70000 + 7;

void ResetEnd() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_ended = std::promise<void>();
    g_endedSet = false;
}

// The new PC's side: the pair record and control channel as pairing leaves them, then the host's calls
// for `runs` runs on one connection. Returns the old PC's exit status.
int RunNewPc(const std::string& scenario, std::string& output, RecvProgressCallback progress = nullptr,
             ServerTransferCancelCallback cancel = nullptr, int runs = 1) {
    const std::string message = "{\"C:\":1234}";
    EXPECT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.localIp = HOSTED; });
    ControlChannelManager::GetInstance().SetServerPeerAddress(STATION);
    EXPECT_TRUE(InitControlChannelServer());
    auto oldPc = platform::testing::MachineBuilder().ComputerName(L"OLD-PC").Build();
    platform::testing::Environment env = {{"RELOCRA_RUN_SCENARIO", scenario},
                                          {"RELOCRA_MACHINE", oldPc.string()},
                                          {"RELOCRA_AIR", air::Root().string()}};
    // The verdict table's late verdict comes seven seconds after the stream; on half time the table
    // takes half as long.
    if (scenario == "verdicts")
        env.push_back({"RELOCRA_TIME_SCALE", "0.5"});
    auto child = std::async(std::launch::async, [&] {
        return platform::testing::RunSelf("MigrationRunE2EPeer.OldPc", env, &output);
    });
    RegisterRecvFileCallback(&OnEnd);
    std::atomic<bool> connected{false};
    static std::atomic<bool>* connectedFlag;
    connectedFlag = &connected;
    EXPECT_TRUE(IntSocket([] { *connectedFlag = true; }, nullptr, nullptr, 7));
    EXPECT_TRUE(connected);
    EXPECT_TRUE(SendMsgToOldMachine(message.c_str()));
    for (int run = 0; run < runs; ++run) {
        if (run > 0)
            ResetEnd();
        EXPECT_TRUE(StartRecvFiles(progress, 0, nullptr, &OnResult, cancel));
        EXPECT_TRUE(WaitEnd()) << Joined(Events());
    }
    int status = child.get();
    std::error_code ignored;
    std::filesystem::remove_all(oldPc, ignored);
    return status;
}

} // namespace

TEST_IN_A_FRESH_PROCESS(MigrationRunE2E, AFullRunEndsWithBothSidesResultsAndTheTaskRecorded) {
    platform::testing::ScopedAir airScope;
    // A file of that name is already on the new PC: the received one takes another name.
    WriteFile(L"C:\\src\\report.docx", 3, 'o');
    std::string output;
    int status = RunNewPc("full", output);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;

    // Every delivered file is byte-identical (the child printed its hashes), the clash kept both.
    for (const auto& file : kTree) {
        std::wstring path = file.path;
        if (path == L"C:\\src\\gone.txt") {
            EXPECT_FALSE(Exists(path));
            continue;
        }
        std::string key(path.begin(), path.end());
        std::string expected = Printed(output, "SHA " + key);
        ASSERT_FALSE(expected.empty()) << key;
        if (path == L"C:\\src\\report.docx")
            continue;
        EXPECT_EQ(Sha256Of(path), expected) << key;
    }
    std::string reportSha = Printed(output, "SHA C:\\src\\report.docx");
    int copies = 0;
    for (const auto& name : List(L"C:\\src"))
        if (name != L"report.docx" && name.find(L"report") == 0) {
            ++copies;
            EXPECT_EQ(Sha256Of(L"C:\\src\\" + name), reportSha);
        }
    EXPECT_EQ(copies, 1);
    // The clash is told to the host: the name asked for and the one kept under, by the name rule.
    BSTR kept = nullptr;
    EXPECT_EQ(GetRecvKeptBesideFiles(&kept), 1);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::wstring(kept, SysStringLen(kept)), L"C:\\src\\report.docx\tC:\\src\\report.old.docx\n");
    SysFreeString(kept);
    EXPECT_TRUE(PathIsDirectoryW(L"C:\\src\\empty"));
    for (const auto& name : List(L"C:\\src"))
        EXPECT_EQ(name.find(L"~relocra-"), std::wstring::npos);

    // The new PC's host: one result, then the receive end (0, 0).
    auto events = Events();
    ASSERT_EQ(g_results.size(), 1u) << Joined(events);
    EXPECT_EQ(g_results[0].success, 4);
    // Only the unreadable file failed; the empty folder was created.
    EXPECT_EQ(g_results[0].failed, 1);
    EXPECT_EQ(g_results[0].bytes, kDeliveredBytes);
    EXPECT_EQ(events.back(), "end 0,0") << Joined(events);

    // The new PC keeps the old PC's session of this task, byte for byte, the last one it took.
    const auto sessions = CargolineServer::GetInstance().Mailbox().KeptSessions();
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(Hex(sessions[0].data(), 16), Printed(output, "SESSION"));
}

// A user's folders nest past 260 characters: the walk lists them under the long-path prefix, and the
// files and the empty folder at 300 characters arrive with the rest, counted on both PCs.
TEST_IN_A_FRESH_PROCESS(MigrationRunE2E, FoldersPastTheLengthLimitArriveWhole) {
    platform::testing::ScopedAir airScope;
    std::string output;
    ASSERT_EQ(RunNewPc("long", output), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    for (const auto& file : LongTree()) {
        std::wstring path = file.path;
        std::string key(path.begin(), path.end());
        std::string expected = Printed(output, "SHA " + key);
        ASSERT_FALSE(expected.empty()) << key;
        EXPECT_EQ(Sha256Of(path), expected) << key;
    }
    EXPECT_TRUE(PathIsDirectoryW((L"\\\\?\\" + DeepFolder() + L"\\empty").c_str()));
    ASSERT_EQ(g_results.size(), 1u) << Joined(Events());
    EXPECT_EQ(g_results[0].success, 4 + 3);
    EXPECT_EQ(g_results[0].failed, 1);
    EXPECT_EQ(g_results[0].bytes, kDeliveredBytes + kLongBytes);
}

// Folders inside the selection that cannot be listed, one this user may not read and one past the length
// of path the machine's file system takes, are items that failed with their reasons, counted on both PCs:
// none is taken for an empty folder.
TEST_IN_A_FRESH_PROCESS(MigrationRunE2E, FoldersThatCannotBeListedFailWithTheirReasons) {
    platform::testing::ScopedAir airScope;
    std::string output;
    ASSERT_EQ(RunNewPc("unlisted", output), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    ASSERT_EQ(g_results.size(), 1u) << Joined(Events());
    EXPECT_EQ(g_results[0].success, 4);
    // gone.txt and the two folders.
    EXPECT_EQ(g_results[0].failed, 3);
    EXPECT_EQ(g_results[0].bytes, kDeliveredBytes);
    EXPECT_FALSE(PathFileExistsW(L"C:\\src\\locked"));
}

TEST_IN_A_FRESH_PROCESS(MigrationRunE2E, NothingSelectedStillRunsEveryStep) {
    platform::testing::ScopedAir airScope;
    std::string output;
    ASSERT_EQ(RunNewPc("nothing", output), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    ASSERT_EQ(g_results.size(), 1u);
    EXPECT_EQ(g_results[0].success, 0);
    EXPECT_EQ(g_results[0].failed, 0);
    EXPECT_EQ(g_results[0].bytes, 0);
    EXPECT_EQ(Events().back(), "end 0,0");
}

// The old PC's verdict arrives as it should, unreadable, or long after the stream's end (the new PC
// slow to place what it holds): its host sees exactly one result each time, with what the new PC
// confirmed. A late verdict is waited for while the link lives, not counted over on this PC.
TEST_IN_A_FRESH_PROCESS(MigrationRunE2E, EveryWayTheVerdictArrivesGivesExactlyOneResult) {
    platform::testing::ScopedAir airScope;
    // The old PC runs the table (final, invalid, late) one run per row on one connection.
    std::string output;
    ASSERT_EQ(RunNewPc("verdicts", output, nullptr, nullptr, 3), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

namespace {
std::atomic<bool> g_cancelStarted{false};
std::thread g_cancelThread;
void CancelFromNewPc(const RecvTransferStatus* status) {
    if (status && status->recvSize > (1 << 20) && !g_cancelStarted.exchange(true))
        g_cancelThread = std::thread([] { CancelRecv(); });
}
void NewPcCancelled() {
    Note("cancel");
}
} // namespace

TEST_IN_A_FRESH_PROCESS(MigrationRunE2E, CancelFromTheNewPcGivesOneResultAndEndsTheRun) {
    platform::testing::ScopedAir airScope;
    std::string output;
    // The new PC's host cancels once a megabyte has arrived; the old PC's host checks its side.
    ASSERT_EQ(RunNewPc("cancel-new", output, &CancelFromNewPc, &NewPcCancelled), 0) << output;
    if (g_cancelThread.joinable())
        g_cancelThread.join();
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    auto events = Events();
    // The cancel callback ends the cancel; the receive thread then ends with (0, 0).
    ASSERT_GE(events.size(), 2u) << Joined(events);
    EXPECT_EQ(std::count(events.begin(), events.end(), "cancel"), 1) << Joined(events);
    EXPECT_EQ(events.back(), "end 0,0") << Joined(events);
    EXPECT_EQ(g_results.size(), 1u);
}

TEST_IN_A_FRESH_PROCESS(MigrationRunE2E, CancelFromTheOldPcGivesOneResultAndEndsTheRun) {
    platform::testing::ScopedAir airScope;
    std::string output;
    ASSERT_EQ(RunNewPc("cancel-old", output, nullptr, &NewPcCancelled), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    auto events = Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "cancel"), 1) << Joined(events);
    EXPECT_EQ(events.back(), "end 0,0") << Joined(events);
}

namespace {
// The old PC's result as it printed it: "OLD RESULT success=.. failed=.. bytes=..".
int64_t OldResult(const std::string& output, const std::string& key) {
    std::string text = Printed(output, "OLD RESULT " + key);
    return text.empty() ? -1 : std::atoll(text.c_str());
}

// What lies under a folder of this PC: its files (none of them a temporary one) and their bytes.
std::pair<int64_t, int64_t> FilesAndBytesUnder(const std::wstring& folder) {
    auto root = platform::MapPath(folder);
    int64_t files = 0, bytes = 0;
    std::error_code ignored;
    if (root && std::filesystem::exists(*root, ignored))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(*root))
            if (entry.is_regular_file()) {
                EXPECT_EQ(entry.path().filename().string().find("~relocra-"), std::string::npos);
                ++files;
                bytes += static_cast<int64_t>(entry.file_size());
            }
    return {files, bytes};
}
} // namespace

// A file the new PC refuses (a file of the user's stands where its folder would be) beside a good one:
// neither PC counts the refused file's bytes as moved, and the new PC names it as the old PC does.
TEST_IN_A_FRESH_PROCESS(MigrationRunE2E, ARefusedFilesBytesAreNotCountedAsMoved) {
    platform::testing::ScopedAir airScope;
    WriteFile(L"C:\\refused\\blocked", 5, 'u');
    std::string output;
    ASSERT_EQ(RunNewPc("refused", output), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    ASSERT_EQ(g_results.size(), 1u) << Joined(Events());
    EXPECT_EQ(g_results[0].success, 1);
    EXPECT_EQ(g_results[0].failed, 1);
    EXPECT_EQ(g_results[0].bytes, 1000);
    EXPECT_EQ(OldResult(output, "success"), 1) << output;
    EXPECT_EQ(OldResult(output, "failed"), 1) << output;
    EXPECT_EQ(OldResult(output, "bytes"), 1000) << output;
    BSTR failed = nullptr;
    EXPECT_EQ(GetRecvFailedFiles(&failed), 1);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(std::wstring(failed, SysStringLen(failed)), L"C:\\refused\\blocked\\big.bin\t4\n");
    SysFreeString(failed);
}

namespace {
std::atomic<bool> g_manyCancelStarted{false};
std::thread g_manyCancelThread;
void CancelAmongManyFiles(const RecvTransferStatus* status) {
    if (status && status->recvSize > 1500 * 1000 && !g_manyCancelStarted.exchange(true))
        g_manyCancelThread = std::thread([] { CancelRecv(); });
}
} // namespace

// A cancel at the new PC among 4,000 small files, with items still queued for placing: what both PCs
// count as moved, and its bytes, is what lies on the new PC's disk; what was dropped is not moved.
TEST_IN_A_FRESH_PROCESS(MigrationRunE2E, ACancelAmongManySmallFilesCountsWhatIsOnTheDisk) {
    platform::testing::ScopedAir airScope;
    std::string output;
    ASSERT_EQ(RunNewPc("cancel-many", output, &CancelAmongManyFiles, &NewPcCancelled), 0) << output;
    if (g_manyCancelThread.joinable())
        g_manyCancelThread.join();
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    ASSERT_EQ(g_results.size(), 1u) << Joined(Events());
    const auto [files, bytes] = FilesAndBytesUnder(L"C:\\many");
    EXPECT_GT(files, 0);
    EXPECT_LT(files, 4000);
    EXPECT_EQ(g_results[0].success, files);
    EXPECT_EQ(g_results[0].bytes, bytes);
    EXPECT_EQ(g_results[0].failed, 0);
    EXPECT_EQ(GetRecvNotMovedNum(), 4000 - files);
    EXPECT_EQ(OldResult(output, "success"), files) << output;
    EXPECT_EQ(OldResult(output, "bytes"), bytes) << output;
    EXPECT_EQ(OldResult(output, "notmoved"), 4000 - files) << output;
}

// ---- The old PC ----

// The folder of the "unlisted" scenario past the file system's limit.
std::wstring g_tooDeep;

// Folders of 200-character names below top, one in the other, until the machine's file system cannot
// take the path of the last (more than 4,096 bytes), made through the open folder above each; the
// Windows path of the first folder whose path the file system cannot take, or "" when they could not be
// made.
std::wstring MakeFoldersPastTheFileSystemsLimit(const std::wstring& top) {
    auto linux = platform::MapPath(top);
    if (!linux || !std::filesystem::create_directories(*linux))
        return {};
    int fd = ::open(linux->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t length = linux->native().size();
    std::wstring path = top;
    const std::string name(200, 'f');
    while (fd >= 0) {
        if (::mkdirat(fd, name.c_str(), 0777) != 0)
            break;
        int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        length += 1 + name.size();
        path += L"\\" + std::wstring(name.begin(), name.end());
        if (length >= PATH_MAX) {
            ::close(fd);
            return path;
        }
    }
    if (fd >= 0)
        ::close(fd);
    return {};
}

// Removes those folders again, through the open folder above each: a path walk cannot reach the last.
void RemoveFoldersPastTheFileSystemsLimit(const std::wstring& top) {
    auto linux = platform::MapPath(top);
    if (!linux)
        return;
    const std::string name(200, 'f');
    std::vector<int> folders{::open(linux->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    while (folders.back() >= 0)
        folders.push_back(::openat(folders.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    folders.pop_back();
    for (size_t i = folders.size(); i-- > 0;) {
        if (i + 1 < folders.size())
            ::unlinkat(folders[i], name.c_str(), AT_REMOVEDIR);
        ::close(folders[i]);
    }
    std::error_code ignored;
    std::filesystem::remove_all(*linux, ignored);
}

namespace {

std::atomic<bool> g_oldCancelSent{false};
void CancelFromOldPc(const TransferStatus* status) {
    Note("progress");
    if (status && status->sentSize > (1 << 20) && !g_oldCancelSent.exchange(true))
        CancelSend();
}
void OldPcCancelled(CargolineClient*) {
    Note("cancel");
}
void CountProgress(const TransferStatus*) {}

// The new PC cancels once a megabyte has arrived. Loopback's socket buffers can take the rest of
// big.bin before its cancel message is read here, and the run would then move past big.bin before it
// stops; the send thread waits at the second megabyte for the cancel instead, so big.bin is always
// the file in flight.
void HoldForTheNewPcsCancel(const TransferStatus* status) {
    if (!status || status->sentSize <= (2u << 20))
        return;
    for (int waited = 0; waited < 30000 && !CargolineClient::GetInstance().IsCancelled(); waited += 5)
        platform::clock::SleepMs(5);
}

// Replaces the verdict handler: the row of the table decides what reaches the real one.
std::string g_verdict;
void ScriptedVerdict(const char* data, unsigned int len) {
    if (g_verdict == "verdict-final") {
        CargolineClient::ResponseClientAllFileTransFinish(data, len);
    } else if (g_verdict == "verdict-invalid") {
        CargolineClient::ResponseClientAllFileTransFinish("{not json", 9);
    } else if (g_verdict == "verdict-late") {
        std::string copy(data, len);
        std::thread([copy] {
            // After the old PC's own count has been reported.
            platform::clock::SleepMs(7000);
            Note("late verdict handled");
            CargolineClient::ResponseClientAllFileTransFinish(copy.data(),
                                                              static_cast<unsigned int>(copy.size()));
        }).detach();
    }
}

DirTreeNode* BuildAndSelect(const std::wstring& folder) {
    DirTreeNode* root = stream_test::BuildOldPcTree();
    if (!root)
        return nullptr;
    DirectoryTreeManager& tree = CargolineClient::GetInstance().TreeManager();
    if (!folder.empty())
        if (DirTreeNode* node = tree.FindNodeByPath(folder))
            node->Select();
    return root;
}

} // namespace

TEST(MigrationRunE2EPeer, OldPc) {
    const char* scenarioText = std::getenv("RELOCRA_RUN_SCENARIO");
    if (!platform::testing::RunsAsChild() || !scenarioText)
        GTEST_SKIP() << "runs as the old PC of MigrationRunE2E";
    const std::string scenario = scenarioText;
    ASSERT_EQ(air::AddAddress(*air::FromText(STATION)), 0);
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.peerIp = HOSTED; });
    DataBaseManager::GetInstance()->InitInstance();
    // Pairing leaves the control channel's client connected.
    ASSERT_TRUE(stream_test::PairControlChannelClient());

    const bool own = scenario == "refused" || scenario == "cancel-many";
    if (scenario != "nothing" && !own) {
        for (const auto& file : kTree)
            WriteFile(file.path, file.size, 'a');
        BasicApi::RecursiveDirectory(L"C:\\src\\empty");
    }
    if (scenario == "refused") {
        WriteFile(L"C:\\refused\\good.txt", 1000, 'g');
        WriteFile(L"C:\\refused\\blocked\\big.bin", 3 << 20, 'r');
    }
    if (scenario == "cancel-many")
        for (int i = 0; i < 4000; ++i) {
            wchar_t name[64];
            std::swprintf(name, 64, L"C:\\many\\d%02d\\f%04d.txt", i / 100, i);
            WriteFile(name, 1000, static_cast<char>('a' + i % 20));
        }
    if (scenario == "cancel-old" || scenario == "cancel-new")
        WriteFile(L"C:\\src\\big.bin", 16 << 20, 'b');
    if (scenario == "unlisted") {
        WriteFile(L"C:\\src\\locked\\secret.txt", 5, 's');
        ASSERT_EQ(::chmod(platform::MapPath(L"C:\\src\\locked")->c_str(), 0), 0);
        g_tooDeep = MakeFoldersPastTheFileSystemsLimit(L"C:\\src\\far");
        ASSERT_FALSE(g_tooDeep.empty());
        // A user's process; the walk's threads are started after this.
        static platform::testing::WithoutFilePermissionOverride asUser;
        ASSERT_TRUE(asUser.Holds());
    }
    if (scenario == "long") {
        for (const auto& file : LongTree())
            WriteFile(BasicApi::AddLongPathPrefix(file.path), file.size, 'l');
        ASSERT_TRUE(BasicApi::RecursiveDirectory(L"\\\\?\\" + DeepFolder() + L"\\empty"));
    }
    RegisterSendFileCallback(&OnEnd);
    ASSERT_TRUE(IntSendSocket(nullptr, nullptr, nullptr));
    EXPECT_TRUE(ConnectNewMachineStatus());
    ASSERT_TRUE(stream_test::OpenTransferControlChannel());
    // The new PC's disk message comes before the run.
    char* message = RecvMsgFromNewMachine("disk:");
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, "disk:{\"C:\":1234}");
    delete[] message;

    if (own) {
        DirTreeNode* root = BuildAndSelect(scenario == "refused" ? L"C:\\refused" : L"C:\\many");
        ASSERT_NE(root, nullptr);
        ASSERT_TRUE(StartSendFiles(scenario == "refused" ? &CountProgress : &HoldForTheNewPcsCancel, 0,
                                   nullptr, &OnResult, scenario == "refused" ? nullptr : &OldPcCancelled));
        ASSERT_TRUE(WaitEnd());
        ASSERT_EQ(g_results.size(), 1u) << Joined(Events());
        const Result& result = g_results[0];
        std::cout << "OLD RESULT success=" << result.success << "\nOLD RESULT failed=" << result.failed
                  << "\nOLD RESULT bytes=" << result.bytes << "\nOLD RESULT notmoved=" << GetSendNotMovedNum()
                  << "\n";
        for (const auto& [path, code] : result.files)
            std::cout << "OLD FAILED " << std::string(path.begin(), path.end()) << " " << code << "\n";
        return;
    }
    DirTreeNode* root = BuildAndSelect(scenario == "nothing" ? L"" : L"C:\\src");
    ASSERT_NE(root, nullptr);
    // Deleted after the tree was built: both PCs name it no longer on the old PC.
    if (scenario != "nothing")
        DeleteFileW(L"C:\\src\\gone.txt");
    for (const auto& file : kTree)
        if (std::wstring(file.path) != L"C:\\src\\gone.txt" && scenario != "nothing") {
            std::wstring p = file.path;
            std::cout << "SHA " << std::string(p.begin(), p.end()) << "=" << Sha256Of(p) << "\n";
        }
    if (scenario == "long")
        for (const auto& file : LongTree()) {
            std::wstring p = file.path;
            std::cout << "SHA " << std::string(p.begin(), p.end()) << "=" << Sha256Of(p) << "\n";
        }

    if (scenario == "verdicts") {
        // One run per row on the same connection and control channel.
        const char* rows[] = {"verdict-final", "verdict-invalid", "verdict-late"};
        RegisterClientProcessFunction(MSG_ALL_FILE_RECV_FINISH, &ScriptedVerdict);
        for (const char* row : rows) {
            SCOPED_TRACE(row);
            g_verdict = row;
            {
                std::lock_guard<std::mutex> lock(g_lock);
                g_results.clear();
                g_events.clear();
            }
            ResetEnd();
            ASSERT_TRUE(StartSendFiles(&CountProgress, 0, nullptr, &OnResult, nullptr));
            ASSERT_TRUE(WaitEnd());
            auto events = Events();
            ASSERT_EQ(g_results.size(), 1u) << Joined(events);
            // The late verdict was waited for; the unreadable one leaves the count to the new PC's
            // statuses, which confirmed the same files and bytes.
            EXPECT_EQ(g_results[0].success, 4);
            EXPECT_EQ(g_results[0].bytes, kDeliveredBytes);
            EXPECT_TRUE(IsSendResultConfirmed());
            EXPECT_EQ(GetSendNotMovedNum(), 0);
            if (std::string(row) == "verdict-late") {
                EXPECT_NE(std::find(events.begin(), events.end(), "late verdict handled"), events.end())
                    << Joined(events);
            }
            std::cout << "ROW " << row << " success " << g_results[0].success << "\n";
        }
        return;
    }

    TransferProgressCallback progress = &CountProgress;
    TransferCancelCallback cancel = nullptr;
    if (scenario == "cancel-old") {
        progress = &CancelFromOldPc;
        cancel = &OldPcCancelled;
    }
    if (scenario == "cancel-new") {
        progress = &HoldForTheNewPcsCancel;
        cancel = &OldPcCancelled;
    }
    ASSERT_TRUE(StartSendFiles(progress, 0, nullptr, &OnResult, cancel));
    ASSERT_TRUE(WaitEnd());
    auto events = Events();
    ASSERT_EQ(g_results.size(), 1u) << Joined(events);
    const Result& result = g_results[0];
    EXPECT_EQ(events.back(), "end 0,0");

    auto* db = DataBaseManager::GetInstance();
    int32_t taskId = db->GetMaxTaskID();
    EXPECT_EQ(taskId, CargolineClient::GetInstance().Run()->GetTaskId());
    TransferTask task;
    db->GetLastUnCompleteTask(task);
    EXPECT_EQ(task.status, 1) << "confirmed: " << IsSendResultConfirmed()
                              << ", not moved: " << GetSendNotMovedNum() << ", failed: " << result.failed
                              << ", moved: " << result.success;
    std::cout << "SESSION=" << Hex(task.session, 16) << "\n";

    if (scenario == "nothing") {
        EXPECT_EQ(result.failed, 0);
        EXPECT_TRUE(result.files.empty());
        return;
    }
    std::vector<TransferFileInfo> rows;
    db->GetTaskFileInfo(taskId, rows);
    if (scenario == "unlisted") {
        // The folders went as failed items with this PC's reasons; the new PC counted them failed.
        EXPECT_EQ(result.success, 4);
        EXPECT_EQ(result.failed, 3);
        std::map<std::wstring, int> failed;
        for (const auto& [path, code] : result.files)
            // The record keeps the start of a long path.
            failed[g_tooDeep.compare(0, path.size(), path) == 0 ? g_tooDeep : path] = code;
        EXPECT_EQ(failed.size(), 3u);
        EXPECT_EQ(failed[L"C:\\src\\gone.txt"], item_codes::GONE);
        EXPECT_EQ(failed[L"C:\\src\\locked"], item_codes::OTHER_BASE + ERROR_ACCESS_DENIED);
        EXPECT_EQ(failed[g_tooDeep], item_codes::OTHER_BASE + ERROR_FILENAME_EXCED_RANGE);
        EXPECT_EQ(db->QueryFailNumByID(taskId), 3);
        RemoveFoldersPastTheFileSystemsLimit(L"C:\\src\\far");
        return;
    }
    if (scenario == "long") {
        // Every file of the deep folders counted and sent, the empty one made; only gone.txt failed.
        EXPECT_EQ(result.success, 4 + 3);
        EXPECT_EQ(result.bytes, kDeliveredBytes + kLongBytes);
        ASSERT_EQ(result.files.size(), 1u);
        EXPECT_EQ(result.files[0].first, L"C:\\src\\gone.txt");
        int32_t completeNums = 0, emptyFolders = 0;
        int64_t completeSize = 0;
        db->QueryTaskCompleteInfoByID(taskId, completeNums, completeSize, emptyFolders);
        EXPECT_EQ(completeNums, 4 + 3);
        EXPECT_EQ(emptyFolders, 2);
        EXPECT_EQ(rows.size(), 6u + 4u);
        EXPECT_EQ(db->QueryFailNumByID(taskId), 1);
        return;
    }
    if (scenario == "full") {
        EXPECT_EQ(result.success, 4);
        EXPECT_EQ(result.bytes, kDeliveredBytes);
        ASSERT_EQ(result.files.size(), 1u);
        EXPECT_EQ(result.files[0].first, L"C:\\src\\gone.txt");
        EXPECT_EQ(result.files[0].second, item_codes::GONE);
        int32_t completeNums = 0, emptyFolders = 0;
        int64_t completeSize = 0;
        db->QueryTaskCompleteInfoByID(taskId, completeNums, completeSize, emptyFolders);
        EXPECT_EQ(completeNums, 4);
        EXPECT_EQ(completeSize, kDeliveredBytes);
        EXPECT_EQ(emptyFolders, 1);
        // One row per selected item (the empty folder too); only the deleted file failed, with its code.
        EXPECT_EQ(rows.size(), 6u);
        for (const auto& row : rows) {
            std::string name(row.filePath.begin(), row.filePath.end());
            EXPECT_EQ(row.status == 0, row.filePath == L"C:\\src\\gone.txt") << name;
        }
        ASSERT_EQ(db->QueryFailNumByID(taskId), 1);
        MapFailPariNode failedRow{};
        db->QueryFailFileInfoByID(&failedRow, taskId, 1);
        EXPECT_EQ(std::u16string(failedRow.sendFilePath), u"C:\\src\\gone.txt");
        EXPECT_EQ(failedRow.errCode, item_codes::GONE);
        // The new PC's clash reached this PC's host and the task's rows.
        EXPECT_EQ(GetSendKeptBesideFiles(nullptr), 1);
        std::vector<std::pair<std::wstring, std::wstring>> kept;
        db->QueryKeptFileInfoByID(taskId, kept);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].first, L"C:\\src\\report.docx");
        EXPECT_EQ(kept[0].second, L"C:\\src\\report.old.docx");
        return;
    }
    // A cancelled run: the callbacks come cancel, result, end; the file in flight and every file after
    // it are recorded as cut by the cancel (6) in the result and in the task's rows.
    auto cancelAt = std::find(events.begin(), events.end(), "cancel");
    auto resultAt = std::find(events.begin(), events.end(), "result");
    ASSERT_NE(cancelAt, events.end()) << Joined(events);
    EXPECT_LT(cancelAt - events.begin(), resultAt - events.begin()) << Joined(events);
    EXPECT_EQ(std::count(events.begin(), events.end(), "cancel"), 1);
    int sixes = 0;
    for (const auto& [path, code] : result.files)
        if (code == 6)
            ++sixes;
    // Walk order: C:\src's files by name (a.txt, big.bin, gone.txt, report.docx), then the empty
    // folder, then d1's files: big.bin is in flight, 4 files follow it (gone.txt is deleted but still
    // selected).
    EXPECT_EQ(sixes, 5) << result.files.size();
    int failedCount = db->QueryFailNumByID(taskId);
    std::vector<MapFailPariNode> failedRows(static_cast<size_t>(std::max(failedCount, 0)));
    db->QueryFailFileInfoByID(failedRows.data(), taskId, failedCount);
    int rowSixes = 0;
    for (const auto& row : failedRows)
        if (row.errCode == 6)
            ++rowSixes;
    EXPECT_EQ(rowSixes, 5);
}

} // namespace migration_run_e2e_test
