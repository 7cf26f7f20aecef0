// The file stream end to end within one process: the old PC's sender and the new PC's receiver on one
// machine, the sender going through a proxy that cuts its connection where a test says.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "BasicApi.h"
#include "CargolineClient.h"
#include "ItemCodes.h"
#include "CargolineServer.h"
#include "ControlChannelManager.h"
#include "ControlMessages.h"
#include "PairDevicesManager.h"
#include "StreamTestKit.h"
#include "EngineMessages.h"
#include "child_process.h"
#include "machine_builder.h"
#include "fileapi.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "shlwapi.h"
#include "platform/testing.h"
#include "scoped_air.h"
#include "winbase_files.h"

namespace file_stream_test {

using namespace stream_test;
namespace air = platform::air;

namespace {

const char* HOSTED = "192.168.137.1";
const char* STATION = "192.168.137.23";
const char* PROXY = "192.168.137.50";
constexpr uint64_t MiB = 1 << 20;

// The new PC's item statuses as the old PC's handler took them.
std::mutex g_statusLock;
std::vector<nlohmann::json> g_statuses;
void KeepStatus(const char* data, unsigned int len) {
    CargolineClient::ResponseClientFileTransStatus(data, len);
    std::lock_guard<std::mutex> lock(g_statusLock);
    g_statuses.push_back(
        nlohmann::json::parse(std::string(data ? data : "", data ? len : 0), nullptr, false));
}
// Waits (bounded) until count statuses came; those that came.
std::vector<nlohmann::json> Statuses(size_t count) {
    for (int i = 0; i < 3000; ++i) {
        {
            std::lock_guard<std::mutex> lock(g_statusLock);
            if (g_statuses.size() >= count)
                return g_statuses;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(g_statusLock);
    return g_statuses;
}

// How long one stream of these cases may take, on the platform clock: far above what the largest needs
// on a loaded machine (two minutes, where it takes seconds alone), and half the test runner's limit for
// the part of the program that holds the case.
constexpr uint64_t STREAM_BOUND_MS = 300000;
// How long a side of a stream may take to end once it is cancelled.
constexpr uint64_t CANCELLED_BOUND_MS = 30000;

// Whether the side has ended (or never started) within CANCELLED_BOUND_MS of the platform clock.
template <class T> bool WaitBounded(std::future<T>& side) {
    return !side.valid() || platform::clock::WaitFor(side, std::chrono::milliseconds(CANCELLED_BOUND_MS)) ==
                                std::future_status::ready;
}

int CountLogged(const std::wstring& prefix) {
    int n = 0;
    for (const auto& l : platform::testing::CapturedTexts("logger"))
        n += l.rfind(prefix, 0) == 0;
    return n;
}

struct Cut {
    const char* what;
    uint64_t at;
};

} // namespace

class FileStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // What an earlier test left on the disk would take the names a test checks.
        machine_.emplace();
        air_.emplace();
        for (const char* a : {HOSTED, STATION, PROXY})
            ASSERT_EQ(air::AddAddress(*air::FromText(a)), 0);
        platform::testing::ClearCaptured("logger");
        DirTreeNode::selectedEmptyFolderNums_ = 0;
    }
    void TearDown() override {
        if (controlChannel_) {
            UnInitControlChannelClient();
            UnInitControlChannelServer();
        }
        CargolineClient::GetInstance().DropSession();
        CargolineServer::GetInstance().DropSession();
        // A test's cancel or result callbacks would act in the next test's run.
        CargolineServer::GetInstance().SetHostCallbacks(nullptr, nullptr, nullptr, nullptr);
        proxy_.reset();
        air_.reset();
        machine_.reset();
    }

    // The two sides of one stream, each on a thread of its own.
    struct Stream {
        std::future<bool> sent;     // the old PC's walk
        std::future<void> received; // the new PC's receive
    };

    // Connects the sender to the receiver, through the proxy when cuts are given, and starts one stream.
    void Start(Stream& stream, DirTreeNode* root, std::vector<uint64_t> cuts = {},
               const std::function<void()>& beforeStart = {}) {
        bool proxied = !cuts.empty();
        // A stream before this one may have left its proxy on the address.
        proxy_.reset();
        if (proxied)
            proxy_ = std::make_unique<CuttingProxy>(PROXY, HOSTED, cargoline::FileChannelPort, cuts);
        PairDevicesManager::GetInstance().UpdatePairDevice([&](DeviceSummary& d) {
            d.peerIp = proxied ? PROXY : HOSTED;
            d.localIp = HOSTED;
        });
        auto& server = CargolineServer::GetInstance();
        auto& client = CargolineClient::GetInstance();
        ASSERT_TRUE(server.StartListen(HOSTED, cargoline::FileChannelPort));
        server.InitCallBack();
        client.InitCallBack();
        server.NewRun()->ArmRun();
        client.ResetRun();
        if (beforeStart)
            beforeStart();
        stream.received = std::async(std::launch::async, [&server] {
            if (!server.GetSession())
                server.ReAccept();
            server.Run()->StartReceiveFiles();
        });
        if (!client.Connect(proxied ? PROXY : HOSTED, cargoline::FileChannelPort)) {
            ADD_FAILURE() << "The old PC could not connect to the new PC's file channel.";
            // Nothing comes: the cancel ends the receiver's accept.
            server.SetCancel(true);
            return;
        }
        stream.sent =
            std::async(std::launch::async, [&client, root] { return client.Run()->StartSendFiles(root); });
    }

    // Waits for both sides of the stream, bounded on the platform clock. A side still running at the
    // bound fails the case with what it waited for, and is cancelled, so that the case ends instead of
    // holding the whole program.
    void Finish(Stream& stream) {
        const auto bound = platform::clock::Deadline::Ms(STREAM_BOUND_MS);
        auto ended = [&](auto& side) {
            return !side.valid() || platform::clock::WaitFor(side, bound.Left()) == std::future_status::ready;
        };
        const char* waiting = nullptr;
        if (!ended(stream.sent))
            waiting = "the old PC's walk had not ended: it still sent, or reconnected to the new PC";
        else if (!ended(stream.received))
            waiting =
                "the new PC's receive had not ended although the old PC's walk had: it waited for the "
                "rest of the stream, or for the old PC to connect again (in a migration only its host's "
                "bound ends that wait)";
        if (waiting) {
            ADD_FAILURE() << "After " << STREAM_BOUND_MS / 1000 << " s of the platform clock " << waiting
                          << ".";
            CargolineClient::GetInstance().SetCancel(true);
            CargolineServer::GetInstance().CancelRun();
        }
        // After a cancel both sides end at once; one that does not would hold the process for ever.
        for (bool done : {WaitBounded(stream.sent), WaitBounded(stream.received)})
            if (!done) {
                std::fprintf(stderr, "A side of the stream did not end after its cancel.\n");
                std::abort();
            }
        if (stream.sent.valid()) {
            EXPECT_TRUE(stream.sent.get());
        }
        if (stream.received.valid())
            stream.received.get();
    }

    // Runs one stream to its end (see Start and Finish).
    void Run(DirTreeNode* root, std::vector<uint64_t> cuts = {},
             const std::function<void()>& beforeStart = {}) {
        Stream stream;
        Start(stream, root, std::move(cuts), beforeStart);
        Finish(stream);
    }

    // The old PC's walk ended with every write sent, and the new PC waits without a connection for the
    // old PC to connect again (what its host watches): the receive has not ended. Returns nothing before
    // Finish, which must still run.
    void ExpectWaitingForTheOldPc(Stream& stream) {
        EXPECT_TRUE(stream.sent.valid() &&
                    platform::clock::WaitFor(stream.sent, std::chrono::milliseconds(STREAM_BOUND_MS)) ==
                        std::future_status::ready)
            << "The old PC's walk had not ended.";
        EXPECT_TRUE(CargolineClient::GetInstance().Run()->GetSendFailedFiles().empty());
        auto& server = CargolineServer::GetInstance();
        const std::wstring reAccepting = L"[CARGO_LINE] Start re accept (ReceiveRun::Recv)";
        for (int i = 0; i < 3000 && (CountLogged(reAccepting) == 0 || !server.IsPeerGone()); ++i)
            platform::clock::SleepMs(10);
        EXPECT_GE(CountLogged(reAccepting), 1);
        EXPECT_TRUE(server.IsPeerGone());
        EXPECT_TRUE(stream.received.valid() &&
                    stream.received.wait_for(std::chrono::seconds(0)) != std::future_status::ready);
    }

    // The control channel beside the stream, as the two PCs have it: the new PC hears what the stream
    // cannot say, and the old PC's handler takes the new PC's item statuses (kept in g_statuses).
    void OpenControlChannel() {
        ASSERT_TRUE(InitControlChannelServer());
        ASSERT_TRUE(stream_test::PairControlChannelClient());
        controlChannel_ = true;
        ASSERT_TRUE(cargoline::RegisterServerCallback());
        ASSERT_TRUE(cargoline::RegisterClientCallback());
        RegisterClientProcessFunction(MSG_FILE_TRANS_STATUS, KeepStatus);
        // The stream's end would hand the old PC's record of failures to a run's result and empty it.
        RegisterClientProcessFunction(MSG_ALL_FILE_RECV_FINISH, [](const char*, unsigned int) {});
        stream_test::WaitUntilServerEndAnswers();
        std::lock_guard<std::mutex> lock(g_statusLock);
        g_statuses.clear();
    }

    std::optional<platform::testing::ScopedMachine> machine_;
    std::optional<platform::testing::ScopedAir> air_;
    std::unique_ptr<CuttingProxy> proxy_;
    bool controlChannel_ = false;
};

TEST_F(FileStreamTest, FilesFoldersAndClashesArriveWithoutABreak) {
    FileTree tree;
    tree.AddFile(L"C:\\src\\a.txt", 10);
    tree.AddFile(L"C:\\src\\sub\\b.bin", 65537);
    tree.AddFile(L"C:\\src\\sub\\zero.dat", 0);
    tree.AddFolder(L"C:\\src\\empty");
    tree.AddFile(L"C:\\src\\report.docx", 300);
    DirTreeNode* gone = tree.AddFile(L"C:\\src\\gone.txt", 5);
    DeleteFileW(L"C:\\src\\gone.txt");
    tree.SetTargets(L"C:\\src", L"C:\\dst");
    // A file already at the target keeps its place; the received one takes a free name.
    BasicApi::RecursiveDirectory(L"C:\\dst");
    BasicApi::FileWrite(L"C:\\dst\\report.docx", const_cast<char*>("old"), 3);

    Run(tree.Root());

    ASSERT_FALSE(Sha256Of(L"C:\\src\\sub\\b.bin").empty());
    for (const wchar_t* name : {L"a.txt", L"sub\\b.bin", L"sub\\zero.dat"})
        EXPECT_EQ(Sha256Of(std::wstring(L"C:\\dst\\") + name), Sha256Of(std::wstring(L"C:\\src\\") + name));
    EXPECT_EQ(Sha256Of(L"C:\\dst\\report.old.docx"), Sha256Of(L"C:\\src\\report.docx"));
    char* old = nullptr;
    uint64_t oldSize = 0;
    ASSERT_TRUE(BasicApi::FileRead(L"C:\\dst\\report.docx", &old, oldSize));
    EXPECT_EQ(std::string(old, oldSize), "old");
    delete[] old;
    EXPECT_TRUE(PathIsDirectoryW(L"C:\\dst\\empty"));
    EXPECT_FALSE(Exists(L"C:\\dst\\gone.txt"));
    // No temporary file is left.
    for (const auto& name : List(L"C:\\dst"))
        EXPECT_EQ(name.find(L"~relocra-"), std::wstring::npos);
    EXPECT_EQ(CargolineServer::GetInstance().Run()->GetSuccessSize(), 10 + 65537 + 0 + 300);
    // The deleted file goes out as type '2', and the sender records it itself as no longer here.
    const auto failed = CargolineClient::GetInstance().Run()->GetSendFailedFiles();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].sendFilePath, gone->path);
    EXPECT_EQ(failed[0].errCode, item_codes::GONE);
}

// A file of the user's, or a link, that happens to carry a name like the receiver's temporary files
// is no leftover of the receiver's: it stays as it was, and the received file arrives beside it.
TEST_F(FileStreamTest, AUsersFileNamedLikeAPartFileIsKept) {
    struct Own {
        const char* what;
        const wchar_t* folder;
        bool link;
    } owns[] = {
        {"a file", L"own-file", false},
        {"a link to nothing", L"own-link", true},
    };
    for (const auto& own : owns) {
        SCOPED_TRACE(own.what);
        std::wstring source = std::wstring(L"C:\\src-") + own.folder;
        std::wstring target = std::wstring(L"C:\\dst-") + own.folder;
        FileTree tree;
        tree.AddFile(source + L"\\a.txt", 4000);
        tree.SetTargets(source, target);
        ASSERT_TRUE(BasicApi::RecursiveDirectory(target));
        std::wstring part = target + L"\\a.txt.relocra-part";
        if (own.link)
            ASSERT_TRUE(CreateSymbolicLinkW(part.c_str(), (target + L"\\nowhere").c_str(), 0));
        else
            ASSERT_TRUE(BasicApi::FileWrite(part, const_cast<char*>("the user's"), 10));

        Run(tree.Root());

        ASSERT_FALSE(Sha256Of(source + L"\\a.txt").empty());
        EXPECT_EQ(Sha256Of(target + L"\\a.txt"), Sha256Of(source + L"\\a.txt"));
        auto names = List(target);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::wstring>{L"a.txt", L"a.txt.relocra-part"}));
        if (!own.link) {
            char* kept = nullptr;
            uint64_t keptSize = 0;
            ASSERT_TRUE(BasicApi::FileRead(part, &kept, keptSize));
            EXPECT_EQ(std::string(kept, keptSize), "the user's");
            delete[] kept;
        }
        CargolineClient::GetInstance().DropSession();
        CargolineServer::GetInstance().DropSession();
    }
}

TEST_F(FileStreamTest, CutsAnywhereInTheStreamLeaveEveryFileIdentical) {
    // Prologue 12 bytes; the first header is 1 + 4 + 2 + 16 + 2 + 16 + 8 = 49 bytes for
    // C:\src\big1.bin -> C:\dst\big1.bin; chunks of 65536 follow.
    const uint64_t firstContent = 12 + 49;
    const Cut cuts[] = {
        {"in the prologue", 5},
        {"in a header", 12 + 20},
        {"within 15 chunks", firstContent + 5 * 65536 + 100},
        {"after 16 chunks", firstContent + 20 * 65536 + 7},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.what);
        std::error_code ignored;
        std::filesystem::remove_all(*platform::MapPath(L"C:\\dst"), ignored);
        FileTree tree;
        tree.AddFile(L"C:\\src\\big1.bin", 3 * MiB + 5);
        tree.AddFile(L"C:\\src\\small.txt", 100);
        tree.AddFile(L"C:\\src\\zlast.bin", 12 * MiB);
        tree.SetTargets(L"C:\\src", L"C:\\dst");
        platform::testing::ClearCaptured("logger");
        Run(tree.Root(), {cut.at});
        for (const wchar_t* name : {L"big1.bin", L"small.txt", L"zlast.bin"})
            EXPECT_EQ(Sha256Of(std::wstring(L"C:\\dst\\") + name),
                      Sha256Of(std::wstring(L"C:\\src\\") + name))
                << std::wstring(name).size();
        EXPECT_GE(proxy_->Connections(), 2);
        EXPECT_TRUE(CargolineClient::GetInstance().Run()->GetSendFailedFiles().empty());
        auto names = List(L"C:\\dst");
        std::wstring all;
        for (const auto& n : names)
            all += n + L" ";
        EXPECT_EQ(names.size(), 3u) << std::string(all.begin(), all.end());
        for (const auto& name : List(L"C:\\dst"))
            EXPECT_EQ(name.find(L"~relocra-"), std::wstring::npos);
        CargolineClient::GetInstance().DropSession();
        CargolineServer::GetInstance().DropSession();
        // A test's cancel or result callbacks would act in the next test's run.
        CargolineServer::GetInstance().SetHostCallbacks(nullptr, nullptr, nullptr, nullptr);
        proxy_.reset();
    }
}

TEST_F(FileStreamTest, AResumeWithinAFileRestartsTenChunksBack) {
    FileTree tree;
    tree.AddFile(L"C:\\src\\a.bin", 100);
    tree.AddFile(L"C:\\src\\b.bin", 100);
    tree.AddFile(L"C:\\src\\c.bin", 100);
    tree.AddFile(L"C:\\src\\d.bin", 2 * MiB);
    tree.AddFile(L"C:\\src\\e.bin", 12 * MiB);
    tree.SetTargets(L"C:\\src", L"C:\\dst");
    // Three headers of 44 bytes with 100 bytes each, then d.bin's header and 20 chunks and a bit.
    const uint64_t header = 1 + 4 + 2 + 14 + 2 + 14 + 8;
    const uint64_t at = 12 + 3 * (header + 100) + header + 20 * 65536 + 1000;
    Run(tree.Root(), {at});
    EXPECT_EQ(Sha256Of(L"C:\\dst\\d.bin"), Sha256Of(L"C:\\src\\d.bin"));
    EXPECT_EQ(Sha256Of(L"C:\\dst\\e.bin"), Sha256Of(L"C:\\src\\e.bin"));
    EXPECT_EQ(CountLogged(L"[CARGO_LINE] Need restart send from new text index: 20"), 1);
    EXPECT_EQ(CountLogged(L"[CARGO_LINE] Need restart receive from new text index: 20"), 1);
}

namespace {

std::atomic<int64_t> g_successNum{-1};
std::atomic<int64_t> g_failedNum{-1};
void OnResult(int64_t successNum, int64_t failedNum, int64_t, MapFailPariNode*) {
    g_successNum = successNum;
    g_failedNum = failedNum;
}

std::atomic<bool> g_cancelStarted{false};
std::thread g_canceller;
void CancelOnceReceiving(const RecvTransferStatus* status) {
    if (status->recvSize > 2 * static_cast<int64_t>(MiB) && !g_cancelStarted.exchange(true))
        g_canceller = std::thread([] {
            // Both PCs cancel, as the cancel message carries it to the other one.
            CargolineClient::GetInstance().CancelTransferFile();
            CargolineServer::GetInstance().CancelRun();
        });
}

} // namespace

TEST_F(FileStreamTest, HostileTargetsWriteNothingAndAttributesAreMasked) {
    FileTree tree;
    struct Hostile {
        const wchar_t* source;
        const wchar_t* target;
    } hostile[] = {
        {L"C:\\src\\h1", L"C:\\Windows\\System32\\evil.dll"},
        {L"C:\\src\\h2", L"C:\\dst\\..\\escaped.txt"},
        {L"C:\\src\\h3", L"\\\\?\\C:\\dst\\prefixed.txt"},
        {L"C:\\src\\h4", L"C:\\dst\\CON"},
        {L"C:\\src\\h5", L"C:\\dst\\a:stream"},
        {L"C:\\src\\h6", L"C:\\ProgramData\\evil.txt"},
        {L"C:\\src\\h7", L"nobackslash"},
    };
    for (const auto& h : hostile)
        tree.AddFile(h.source, 70000)->targetPath = h.target;
    DirTreeNode* folder = tree.AddFolder(L"C:\\src\\hf");
    folder->targetPath = L"C:\\Program Files\\evil";
    DirTreeNode* marked = tree.AddFile(L"C:\\src\\marked.txt", 10);
    marked->targetPath = L"C:\\dst\\marked.txt";
    ASSERT_TRUE(SetFileAttributesW(L"C:\\src\\marked.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY |
                                                               FILE_ATTRIBUTE_SYSTEM |
                                                               FILE_ATTRIBUTE_TEMPORARY));
    CargolineServer::GetInstance().SetHostCallbacks(nullptr, nullptr, OnResult, nullptr);
    Run(tree.Root());

    for (const wchar_t* gone :
         {L"C:\\Windows\\System32\\evil.dll", L"C:\\escaped.txt", L"C:\\dst\\prefixed.txt",
          L"C:\\ProgramData\\evil.txt", L"C:\\Program Files\\evil", L"C:\\dst\\CON"})
        EXPECT_FALSE(Exists(gone)) << std::wstring(gone).size();
    auto names = List(L"C:\\dst");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], L"marked.txt");
    EXPECT_EQ(GetFileAttributesW(L"C:\\dst\\marked.txt"),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
    EXPECT_EQ(g_successNum.load(), 1);
    EXPECT_EQ(g_failedNum.load(), 8);
    // The refused contents were read and dropped: the stream stayed aligned up to the last item.
    EXPECT_EQ(Sha256Of(L"C:\\dst\\marked.txt"), Sha256Of(L"C:\\src\\marked.txt"));
}

// Targets judged where they really lead: letters the file system folds to ASCII ones, links and
// junctions under a user's folder, and 8.3 aliases. Each is refused with nothing written anywhere.
TEST_F(FileStreamTest, TargetsThatLeadIntoSystemFoldersWriteNothing) {
    namespace fs = std::filesystem;
    ASSERT_TRUE(BasicApi::RecursiveDirectory(L"C:\\Users\\ana\\Documents"));
    ASSERT_TRUE(CreateSymbolicLinkW(L"C:\\Users\\ana\\Documents\\link", L"C:\\Windows\\System32",
                                    SYMBOLIC_LINK_FLAG_DIRECTORY));
    // A junction is a link to a folder without the symbolic-link mark.
    fs::create_directory_symlink(*platform::MapPath(L"C:\\Windows\\System32"),
                                 *platform::MapPath(L"C:\\Users\\ana\\Documents\\junction"));
    auto snapshot = [] {
        std::vector<std::string> all;
        for (const wchar_t* root : {L"C:\\Windows", L"C:\\Program Files"})
            for (auto& e : fs::recursive_directory_iterator(*platform::MapPath(root)))
                all.push_back(e.path().string());
        for (auto& e : fs::directory_iterator(*platform::MapPath(L"C:\\")))
            all.push_back(e.path().string());
        std::sort(all.begin(), all.end());
        return all;
    };
    FileTree tree;
    struct Case {
        const wchar_t* source;
        const wchar_t* target;
    } cases[] = {
        {L"C:\\src-real\\f1", L"C:\\wINDOWS\\System32\\evil1.dll"},
        {L"C:\\src-real\\f2", L"C:\\PROGRAM FILES\\evil2.exe"},
        {L"C:\\src-real\\f3", L"C:\\Users\\ana\\Documents\\link\\evil3.dll"},
        {L"C:\\src-real\\f4", L"C:\\Users\\ana\\Documents\\junction\\evil4.dll"},
        {L"C:\\src-real\\f5", L"C:\\Users\\ana\\Documents\\junction\\new\\evil5.dll"},
        {L"C:\\src-real\\f6", L"C:\\PROGRA~1\\evil6.exe"},
        {L"C:\\src-real\\f7", L"C:\\PROGRA~1\\new\\evil7.exe"},
    };
    for (const auto& c : cases)
        tree.AddFile(c.source, 70000)->targetPath = c.target;
    tree.AddFolder(L"C:\\src-real\\g1")->targetPath = L"C:\\Users\\ana\\Documents\\junction\\evildir";
    tree.AddFolder(L"C:\\src-real\\g2")->targetPath = L"C:\\WINDOWS\\evildir";
    DirTreeNode* fine = tree.AddFile(L"C:\\src-real\\ok.txt", 10);
    fine->targetPath = L"C:\\Users\\ana\\Documents\\ok.txt";
    auto before = snapshot();
    CargolineServer::GetInstance().SetHostCallbacks(nullptr, nullptr, OnResult, nullptr);

    Run(tree.Root());

    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(Sha256Of(L"C:\\Users\\ana\\Documents\\ok.txt"), Sha256Of(L"C:\\src-real\\ok.txt"));
    EXPECT_EQ(g_successNum.load(), 1);
    EXPECT_EQ(g_failedNum.load(), 9);
}

// A file that grew or shrank between the walk and its turn is not placed cut short or padded: it goes
// as a file that could not be read, and the stream goes on.
TEST_F(FileStreamTest, AFileWhoseSizeChangedSinceTheWalkFails) {
    FileTree tree;
    tree.AddFile(L"C:\\src-size\\grown.bin", 1000);
    tree.AddFile(L"C:\\src-size\\shrunk.bin", 70000);
    tree.AddFile(L"C:\\src-size\\same.txt", 300);
    tree.SetTargets(L"C:\\src-size", L"C:\\dst-size");
    // A log written to after the walk, and a file cut.
    std::string grown(2000, 'g');
    for (const wchar_t* name : {L"C:\\src-size\\grown.bin", L"C:\\src-size\\shrunk.bin"})
        ASSERT_TRUE(DeleteFileW(name));
    ASSERT_TRUE(BasicApi::FileWrite(L"C:\\src-size\\grown.bin", grown.data(), grown.size()));
    ASSERT_TRUE(BasicApi::FileWrite(L"C:\\src-size\\shrunk.bin", const_cast<char*>("tiny"), 4));
    CargolineServer::GetInstance().SetHostCallbacks(nullptr, nullptr, OnResult, nullptr);
    OpenControlChannel();

    Run(tree.Root());

    EXPECT_EQ(List(L"C:\\dst-size"), std::vector<std::wstring>{L"same.txt"});
    EXPECT_EQ(Sha256Of(L"C:\\dst-size\\same.txt"), Sha256Of(L"C:\\src-size\\same.txt"));
    EXPECT_EQ(g_successNum.load(), 1);
    EXPECT_EQ(g_failedNum.load(), 2);
    EXPECT_EQ(CountLogged(L"[CARGO_LINE] File size changed since the walk: 1000 -> 2000"), 1);
    EXPECT_EQ(CountLogged(L"[CARGO_LINE] File size changed since the walk: 70000 -> 4"), 1);
    // Both PCs name the change, not a file that could not be read: the old PC in its record, the new
    // PC in its statuses.
    auto failed = CargolineClient::GetInstance().Run()->GetSendFailedFiles();
    ASSERT_EQ(failed.size(), 2u);
    for (const auto& file : failed)
        EXPECT_EQ(file.errCode, item_codes::CHANGED) << file.sendFilePath.size();
    auto statuses = Statuses(3);
    ASSERT_EQ(statuses.size(), 3u);
    for (const auto& status : statuses) {
        std::string path = status.value("sendPath", std::string());
        EXPECT_EQ(status["errCode"], path.find("same.txt") != std::string::npos ? 0 : 7) << path;
    }
}

// A small file goes out with its header in one write; when its read fails it goes as an unreadable item
// instead: the new PC places nothing of it and counts it failed, the old PC records it as one it could
// not read, and the next one arrives.
TEST_F(FileStreamTest, ASmallFileThatCannotBeReadFailsAndTheStreamGoesOn) {
    FileTree tree;
    tree.AddFile(L"C:\\src-unread\\a-locked.txt", 5000);
    tree.AddFile(L"C:\\src-unread\\b-next.txt", 3000);
    tree.SetTargets(L"C:\\src-unread", L"C:\\dst-unread");
    CargolineServer::GetInstance().SetHostCallbacks(nullptr, nullptr, OnResult, nullptr);

    Run(tree.Root(), {}, [] { platform::testing::FailNext("ReadFile", ERROR_READ_FAULT); });

    EXPECT_EQ(Sha256Of(L"C:\\dst-unread\\b-next.txt"), Sha256Of(L"C:\\src-unread\\b-next.txt"));
    EXPECT_EQ(List(L"C:\\dst-unread"), std::vector<std::wstring>{L"b-next.txt"});
    EXPECT_EQ(g_successNum.load(), 1);
    EXPECT_EQ(g_failedNum.load(), 1);
    auto failed = CargolineClient::GetInstance().Run()->GetSendFailedFiles();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].sendFilePath, L"C:\\src-unread\\a-locked.txt");
    EXPECT_EQ(failed[0].errCode, 2);
}

// A file of several chunks whose read fails after its header went: the part already on its way is
// never placed. The link is broken, the new PC asks for the item's header again (it had fewer than 16
// chunks), and the item comes as unreadable.
TEST_F(FileStreamTest, ALargerFileThatCannotBeReadWholeIsNeverPlaced) {
    FileTree tree;
    tree.AddFile(L"C:\\src-unread2\\a-locked.bin", 900 * 1024);
    tree.AddFile(L"C:\\src-unread2\\b-next.bin", 3 * MiB + 1);
    tree.SetTargets(L"C:\\src-unread2", L"C:\\dst-unread2");
    CargolineServer::GetInstance().SetHostCallbacks(nullptr, nullptr, OnResult, nullptr);

    Run(tree.Root(), {}, [] { platform::testing::FailNext("ReadFile", ERROR_READ_FAULT); });

    EXPECT_EQ(Sha256Of(L"C:\\dst-unread2\\b-next.bin"), Sha256Of(L"C:\\src-unread2\\b-next.bin"));
    EXPECT_EQ(List(L"C:\\dst-unread2"), std::vector<std::wstring>{L"b-next.bin"});
    EXPECT_EQ(g_successNum.load(), 1);
    EXPECT_EQ(g_failedNum.load(), 1);
    auto failed = CargolineClient::GetInstance().Run()->GetSendFailedFiles();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].sendFilePath, L"C:\\src-unread2\\a-locked.bin");
    EXPECT_EQ(failed[0].errCode, 2);
}

// A file with a part another program locked: it fails as held by another program, a failure the user
// can mend, on both PCs alike, not as one that could not be read; the next one arrives.
TEST_F(FileStreamTest, AFileLockedByAnotherProgramFailsAsHeldOnBothPcs) {
    FileTree tree;
    tree.AddFile(L"C:\\src-held\\a-locked.txt", 5000);
    tree.AddFile(L"C:\\src-held\\b-next.txt", 3000);
    tree.SetTargets(L"C:\\src-held", L"C:\\dst-held");
    CargolineServer::GetInstance().SetHostCallbacks(nullptr, nullptr, OnResult, nullptr);
    OpenControlChannel();

    Run(tree.Root(), {}, [] { platform::testing::FailNext("ReadFile", ERROR_LOCK_VIOLATION); });

    EXPECT_EQ(List(L"C:\\dst-held"), std::vector<std::wstring>{L"b-next.txt"});
    EXPECT_EQ(g_successNum.load(), 1);
    EXPECT_EQ(g_failedNum.load(), 1);
    auto failed = CargolineClient::GetInstance().Run()->GetSendFailedFiles();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].errCode, item_codes::LOCK_VIOLATION);
    EXPECT_TRUE(item_codes::IsMendable(failed[0].errCode));
    auto statuses = Statuses(2);
    ASSERT_EQ(statuses.size(), 2u);
    for (const auto& status : statuses) {
        std::string path = status.value("sendPath", std::string());
        EXPECT_EQ(status["errCode"],
                  path.find("a-locked") != std::string::npos ? item_codes::LOCK_VIOLATION : 0)
            << path;
    }
}

namespace {
// What a file changed while it was sent leaves, whichever way it changed: it fails as changed on both
// PCs, nothing of it is placed, and next.bin, sent after it, arrives whole.
void ExpectOnlyTheChangedFileFailed(const std::wstring& src, const std::wstring& dst,
                                    const std::wstring& changed) {
    EXPECT_EQ(Sha256Of(dst + L"\\next.bin"), Sha256Of(src + L"\\next.bin"));
    EXPECT_EQ(List(dst), std::vector<std::wstring>{L"next.bin"});
    EXPECT_EQ(g_successNum.load(), 1);
    EXPECT_EQ(g_failedNum.load(), 1);
    auto statuses = Statuses(2);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0]["errCode"], 7);
    EXPECT_EQ(statuses[1]["errCode"], 0);
    auto failed = CargolineClient::GetInstance().Run()->GetSendFailedFiles();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].sendFilePath, changed);
    EXPECT_EQ(failed[0].errCode, item_codes::CHANGED);
}

std::atomic<bool> g_shrunk{false};
void ShrinkTheSourceOnce(const RecvTransferStatus* status) {
    if (status->recvSize >= static_cast<int64_t>(MiB) && !g_shrunk.exchange(true))
        std::filesystem::resize_file(*platform::MapPath(L"C:\\src-shrink\\big.bin"), 20 * MiB + 3);
}
} // namespace

// A file that shrinks after its header went out, while its content is read ahead of the socket, with
// many chunks already at the new PC: the old PC tells the new PC of the item over the control channel
// and breaks the link, the new PC asks for the item's header again instead of its next chunks, and the
// item comes as unreadable. Nothing of it is placed, both PCs count it failed, and the file after it
// arrives whole.
TEST_F(FileStreamTest, AFileThatShrinksWhileItIsSentFailsAndTheStreamGoesOn) {
    FileTree tree;
    tree.AddFile(L"C:\\src-shrink\\big.bin", 32 * MiB);
    tree.AddFile(L"C:\\src-shrink\\next.bin", 3 * MiB + 1);
    tree.SetTargets(L"C:\\src-shrink", L"C:\\dst-shrink");
    g_shrunk = false;
    CargolineServer::GetInstance().SetHostCallbacks(ShrinkTheSourceOnce, nullptr, OnResult, nullptr);
    OpenControlChannel();

    Run(tree.Root());

    ASSERT_TRUE(g_shrunk.load());
    // Its size is no longer the walked one: both PCs name it changed while it was sent.
    ExpectOnlyTheChangedFileFailed(L"C:\\src-shrink", L"C:\\dst-shrink", L"C:\\src-shrink\\big.bin");
}

namespace {
std::atomic<bool> g_grown{false};
void GrowTheSourceOnce(const RecvTransferStatus* status) {
    if (status->recvSize >= static_cast<int64_t>(MiB) && !g_grown.exchange(true)) {
        // A log written to while it is sent.
        std::ofstream(*platform::MapPath(L"C:\\src-grow\\big.log"), std::ios::binary | std::ios::app)
            << std::string(100000, 'x');
    }
}
} // namespace

// A file of many chunks that grows while it is sent: its first part (the walked size) is never placed
// as the file. It fails as changed while it was sent, on both PCs, its temporary file goes, and the
// file after it arrives whole.
TEST_F(FileStreamTest, AFileThatGrowsWhileItIsSentIsNeverPlacedCutShort) {
    FileTree tree;
    tree.AddFile(L"C:\\src-grow\\big.log", 32 * MiB);
    tree.AddFile(L"C:\\src-grow\\next.bin", 3 * MiB + 1);
    tree.SetTargets(L"C:\\src-grow", L"C:\\dst-grow");
    g_grown = false;
    CargolineServer::GetInstance().SetHostCallbacks(GrowTheSourceOnce, nullptr, OnResult, nullptr);
    OpenControlChannel();

    Run(tree.Root());

    ASSERT_TRUE(g_grown.load());
    ExpectOnlyTheChangedFileFailed(L"C:\\src-grow", L"C:\\dst-grow", L"C:\\src-grow\\big.log");
    EXPECT_EQ(CargolineServer::GetInstance().Run()->GetSuccessSize(), static_cast<int64_t>(3 * MiB + 1));
}

// A file and a file of many chunks replaced by folders after the walk: neither arrives as an empty
// folder under the file's name; both fail on both PCs as having changed kind, and the good file
// arrives.
TEST_F(FileStreamTest, AFileThatBecameAFolderSinceTheWalkFails) {
    FileTree tree;
    tree.AddFile(L"C:\\src-swap\\a-small.txt", 500);
    tree.AddFile(L"C:\\src-swap\\b-large.bin", 3 * MiB);
    tree.AddFile(L"C:\\src-swap\\c-good.txt", 300);
    tree.SetTargets(L"C:\\src-swap", L"C:\\dst-swap");
    for (const wchar_t* name : {L"C:\\src-swap\\a-small.txt", L"C:\\src-swap\\b-large.bin"}) {
        ASSERT_TRUE(DeleteFileW(name));
        ASSERT_TRUE(CreateDirectoryW(name, nullptr));
    }
    CargolineServer::GetInstance().SetHostCallbacks(nullptr, nullptr, OnResult, nullptr);
    OpenControlChannel();

    Run(tree.Root());

    EXPECT_EQ(List(L"C:\\dst-swap"), std::vector<std::wstring>{L"c-good.txt"});
    EXPECT_EQ(g_successNum.load(), 1);
    EXPECT_EQ(g_failedNum.load(), 2);
    auto statuses = Statuses(3);
    ASSERT_EQ(statuses.size(), 3u);
    for (const auto& status : statuses) {
        std::string path = status.value("sendPath", std::string());
        EXPECT_EQ(status["errCode"], path.find("c-good") != std::string::npos ? 0 : item_codes::KIND_CHANGED)
            << path;
    }
    auto failed = CargolineClient::GetInstance().Run()->GetSendFailedFiles();
    ASSERT_EQ(failed.size(), 2u);
    for (const auto& file : failed)
        EXPECT_EQ(file.errCode, item_codes::KIND_CHANGED);
}

namespace {
std::atomic<bool> g_failuresArmed{false};
void FailTheNextWriteAndItsCleanUp(const RecvTransferStatus* status) {
    if (status->recvSize >= 65536 && !g_failuresArmed.exchange(true)) {
        platform::testing::FailNext("WriteFile", ERROR_DISK_FULL);
        platform::testing::FailNext("DeleteFileW", ERROR_ACCESS_DENIED);
    }
}
} // namespace

// A temporary file that could not be removed when its file failed (as after a kill) is removed at the
// end of the run, and nothing else is.
TEST_F(FileStreamTest, ATemporaryFileThatStayedBehindIsRemovedAtTheEnd) {
    FileTree tree;
    tree.AddFile(L"C:\\src-left\\big.bin", 200000);
    tree.AddFile(L"C:\\src-left\\later.txt", 10);
    tree.SetTargets(L"C:\\src-left", L"C:\\dst-left");
    ASSERT_TRUE(BasicApi::RecursiveDirectory(L"C:\\dst-left"));
    // The user's own file of the same pattern is no leftover of the receiver's.
    std::wstring own = L"C:\\dst-left\\~relocra-00000000000000000000000000000000.part";
    ASSERT_TRUE(BasicApi::FileWrite(own, const_cast<char*>("mine"), 4));
    // An earlier case armed the failures already and left its count: this run arms its own.
    g_failuresArmed = false;
    g_successNum = -1;
    CargolineServer::GetInstance().SetHostCallbacks(FailTheNextWriteAndItsCleanUp, nullptr, OnResult,
                                                    nullptr);

    Run(tree.Root());

    ASSERT_TRUE(g_failuresArmed.load());
    auto names = List(L"C:\\dst-left");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::wstring>{L"later.txt", L"~relocra-00000000000000000000000000000000.part"}));
    EXPECT_EQ(g_successNum.load(), 1);
}

// A write the new PC's full disk refuses fails its file with the code that says so, which the old PC
// receives as it is: the user is told to make room, not that a write failed for no said reason.
TEST_F(FileStreamTest, AFullDiskOnTheNewPcIsReportedAsSuch) {
    FileTree tree;
    tree.AddFile(L"C:\\src-room\\big.bin", 200000);
    tree.AddFile(L"C:\\src-room\\later.txt", 10);
    tree.SetTargets(L"C:\\src-room", L"C:\\dst-room");
    g_failuresArmed = false;
    CargolineServer::GetInstance().SetHostCallbacks(FailTheNextWriteAndItsCleanUp, nullptr, OnResult,
                                                    nullptr);
    OpenControlChannel();

    Run(tree.Root());

    ASSERT_TRUE(g_failuresArmed.load());
    auto statuses = Statuses(2);
    ASSERT_EQ(statuses.size(), 2u);
    for (const auto& status : statuses) {
        std::string path = status.value("sendPath", std::string());
        EXPECT_EQ(status["errCode"],
                  path.find("big.bin") != std::string::npos ? item_codes::NEW_PC_DISK_FULL : 0)
            << path;
    }
    EXPECT_EQ(List(L"C:\\dst-room"), std::vector<std::wstring>{L"later.txt"});
}

// The old PC's record of where the new PC stood lags behind what the new PC placed (it is written
// every 200 ms, and a kill can come at any moment): the task sent again from that record brings items
// the new PC has already. They are taken as done and not written a second time; a new task of the
// same files still makes copies of its own.
TEST_F(FileStreamTest, ATaskSentAgainNeverWritesAPlacedItemTwice) {
    FileTree tree;
    const uint64_t sizes[] = {100, 70000, 5, 300};
    const wchar_t* names[] = {L"a.txt", L"b.bin", L"c.txt", L"d.txt"};
    for (int i = 0; i < 4; ++i)
        tree.AddFile(std::wstring(L"C:\\src-again\\") + names[i], sizes[i]);
    tree.SetTargets(L"C:\\src-again", L"C:\\dst-again");
    auto& server = CargolineServer::GetInstance();
    auto& client = CargolineClient::GetInstance();
    server.SetHostCallbacks(nullptr, nullptr, OnResult, nullptr);
    const unsigned char first[16] = {1}, again[16] = {2}, fresh[16] = {3};
    CargolineServer::RequestServerCurTaskSession(reinterpret_cast<const char*>(first), 16);
    Run(tree.Root());
    ASSERT_EQ(List(L"C:\\dst-again").size(), 4u);
    CargolineClient::GetInstance().DropSession();
    CargolineServer::GetInstance().DropSession();

    // Sent again from a record that knows of the first item only.
    CargolineServer::RequestServerCurTaskSession(reinterpret_cast<const char*>(again), 16);
    ReTransferInfo lagging;
    lagging.isUserReTransfer = 1;
    lagging.lastTaskSuccessSize = 100;
    lagging.lastTaskSuccessNum = 1;
    lagging.lastTaskCompleteNum = 1;
    Run(tree.Root(), {}, [&] {
        server.Run()->ReTransfer() = lagging;
        client.Run()->ReTransfer() = lagging;
    });
    client.Run()->ReTransfer() = ReTransferInfo{};
    auto listed = List(L"C:\\dst-again");
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::wstring>{L"a.txt", L"b.bin", L"c.txt", L"d.txt"}));
    for (const wchar_t* name : names)
        EXPECT_EQ(Sha256Of(std::wstring(L"C:\\dst-again\\") + name),
                  Sha256Of(std::wstring(L"C:\\src-again\\") + name));
    EXPECT_EQ(g_successNum.load(), 4);
    EXPECT_EQ(g_failedNum.load(), 0);
    EXPECT_EQ(server.Run()->GetSuccessSize(), 100 + 70000 + 5 + 300);
    CargolineClient::GetInstance().DropSession();
    CargolineServer::GetInstance().DropSession();

    // A new task is no continuation: its files arrive as copies beside the ones there.
    CargolineServer::RequestServerCurTaskSession(reinterpret_cast<const char*>(fresh), 16);
    Run(tree.Root());
    EXPECT_EQ(List(L"C:\\dst-again").size(), 8u);
}

// A new task's old PC sends its ready before its task session, and it may come before this PC's
// receive thread has begun its preparation (the old PC's user chose before the new PC got there): the
// preparation still takes it, and goes on once the task session and its record follow.
TEST_F(FileStreamTest, AReadyThatCameBeforeThePreparationIsKept) {
    auto& server = CargolineServer::GetInstance();
    // Armed as a receive arms its run: a cancel an earlier case left would end the preparation at once.
    server.NewRun()->ArmRun();
    CargolineServer::RequestServerReadyRecvFile("", 0);
    std::promise<void> done;
    std::future<void> prepared = done.get_future();
    std::thread preparation([&] {
        server.Run()->ServerDataPrepare();
        done.set_value();
    });
    // The task session and its record come once the preparation has asked for the last session.
    for (int i = 0; i < 3000 && CountLogged(L"[CARGO_LINE] Start server data prepare.") == 0; ++i)
        platform::clock::SleepMs(10);
    platform::clock::SleepMs(200);
    const unsigned char session[16] = {9};
    CargolineServer::RequestServerCurTaskSession(reinterpret_cast<const char*>(session), 16);
    const std::string record = R"({"isUserReTransfer":0})";
    CargolineServer::RequestServerUserReTransferInfo(record.data(), static_cast<unsigned int>(record.size()));
    const bool ended = prepared.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended)
        server.Mailbox().SignalReady(); // lets the thread end so that the failure is reported
    preparation.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(CountLogged(L"[CARGO_LINE] End server data prepare."), 1);
    // No stream follows here: the run ends as a receive's does, its task session no longer counting.
    server.Run()->EndTaskSession();
}

TEST_F(FileStreamTest, ACancelDuringAFileLeavesNoPartOfIt) {
    FileTree tree;
    tree.AddFile(L"C:\\src\\first.txt", 100);
    tree.AddFile(L"C:\\src\\huge.bin", 48 * MiB);
    tree.AddFile(L"C:\\src\\later.txt", 100);
    tree.SetTargets(L"C:\\src", L"C:\\dst");
    g_cancelStarted = false;
    CargolineServer::GetInstance().SetHostCallbacks(CancelOnceReceiving, nullptr, OnResult, nullptr);
    Run(tree.Root());
    if (g_canceller.joinable())
        g_canceller.join();
    ASSERT_TRUE(g_cancelStarted.load());
    auto names = List(L"C:\\dst");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], L"first.txt");
    // The file cut short and the one after it are the sender's failures with the cancel's code.
    auto failed = CargolineClient::GetInstance().Run()->GetSendFailedFiles();
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.back().sendFilePath, L"C:\\src\\later.txt");
    EXPECT_EQ(failed.back().errCode, 6);
    EXPECT_EQ(g_successNum.load(), 1);
}

TEST_F(FileStreamTest, TheRawMessageTravelsFromTheNewPcToTheOldOne) {
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.peerIp = HOSTED; });
    auto& server = CargolineServer::GetInstance();
    auto& client = CargolineClient::GetInstance();
    ASSERT_TRUE(server.StartListen(HOSTED, cargoline::FileChannelPort));
    auto accepted = std::async(std::launch::async, [&] { server.ReAccept(); });
    ASSERT_TRUE(client.Connect(HOSTED, cargoline::FileChannelPort));
    accepted.get();
    for (size_t size : {size_t{9}, size_t{70000}}) {
        std::string text(size, 'd');
        text[0] = 'C';
        auto sent = std::async(std::launch::async, [&] { server.SendMessageW(text); });
        std::string message;
        client.ReceiveMessage(message);
        sent.get();
        EXPECT_EQ(message, text);
    }
    // An empty message sends nothing.
    server.SendMessageW("");
    // A length beyond 1 MiB is refused before anything is read for it.
    const char head[8] = {0, 0x20, 0, 1, 0, 0, 0, 0};
    ASSERT_EQ(server.GetSession()->SyncSend(head, 8), 8);
    std::string message = "x";
    client.ReceiveMessage(message);
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(CountLogged(L"[CARGO_LINE] ReceiveMessage new fail."), 1);
}

// A receiver that answers a reconnect with a position outside the stream is refused; the attempt
// counts and the next connection's valid position is taken.
TEST_F(FileStreamTest, AResumePositionOutsideTheStreamIsRefused) {
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.peerIp = HOSTED; });
    FileTree tree;
    tree.AddFile(L"C:\\src\\only.bin", 8 * MiB);
    tree.SetTargets(L"C:\\src", L"C:\\dst");
    struct Fake : cargoline::IServerCallBack {
        std::vector<std::shared_ptr<cargoline::ISession>> sessions;
        void OnNewConnection(std::shared_ptr<cargoline::ISession> s) override { sessions.push_back(s); }
    } fake;
    cargoline::TcpServerAsio listener(&fake);
    ASSERT_TRUE(listener.Listen(HOSTED, cargoline::FileChannelPort));
    auto peer = std::async(std::launch::async, [&] {
        listener.SyncAccept();
        fake.sessions[0]->DisConnect();
        listener.SyncAccept();
        auto bad = cargoline::EncodeResumePosition(1, 0); // one item only: index 1 does not exist
        fake.sessions[1]->SyncSend(bad.data(), 8);
        listener.SyncAccept();
        auto good = cargoline::EncodeResumePosition(-1, -1);
        fake.sessions[2]->SyncSend(good.data(), 8);
        std::vector<char> sink(65536);
        uint64_t total = 0;
        int n;
        while ((n = fake.sessions[2]->SyncRecv(sink.data(), 65536)) > 0)
            total += static_cast<uint64_t>(n);
        return total;
    });
    auto& client = CargolineClient::GetInstance();
    client.InitCallBack();
    client.ResetRun();
    ASSERT_TRUE(client.Connect(HOSTED, cargoline::FileChannelPort));
    EXPECT_TRUE(client.Run()->StartSendFiles(tree.Root()));
    client.DropSession();
    // The whole stream again after the valid position: prologue, header and content.
    EXPECT_EQ(peer.get(), 12u + 1 + 4 + 2 + 15 + 2 + 15 + 8 + 8 * MiB);
    EXPECT_EQ(CountLogged(L"[CARGO_LINE] Refused resume position: 1, 0"), 1);
    EXPECT_EQ(CountLogged(L"[CARGO_LINE] Start re connect, remain retry time: 600"), 1);
    EXPECT_EQ(CountLogged(L"[CARGO_LINE] Start re connect, remain retry time: 599"), 1);
    EXPECT_TRUE(client.Run()->GetSendFailedFiles().empty());
}

// A receiver that is gone for good: the 600 reconnects are used up and the walk stops. The file in
// progress and every one after it never reached the new PC: none of them failed, all are not moved,
// for the resumed run to send.
TEST_F(FileStreamTest, WhenEveryReconnectFailsTheRestOfTheWalkIsNotMoved) {
    platform::clock::SetScale(0.001);
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.peerIp = HOSTED; });
    FileTree tree;
    tree.AddFile(L"C:\\src\\a.bin", 8 * MiB);
    tree.AddFile(L"C:\\src\\b.txt", 10);
    tree.AddFile(L"C:\\src\\c.txt", 10);
    tree.SetTargets(L"C:\\src", L"C:\\dst");
    struct Once : cargoline::IServerCallBack {
        std::shared_ptr<cargoline::ISession> session;
        void OnNewConnection(std::shared_ptr<cargoline::ISession> s) override { session = s; }
    } once;
    auto listener = std::make_unique<cargoline::TcpServerAsio>(&once);
    ASSERT_TRUE(listener->Listen(HOSTED, cargoline::FileChannelPort));
    auto accepted = std::async(std::launch::async, [&] { return listener->SyncAccept(); });
    auto& client = CargolineClient::GetInstance();
    client.InitCallBack();
    client.ResetRun();
    ASSERT_TRUE(client.Connect(HOSTED, cargoline::FileChannelPort));
    ASSERT_TRUE(accepted.get());
    listener.reset();
    once.session->DisConnect();
    EXPECT_TRUE(client.Run()->StartSendFiles(tree.Root()));
    platform::clock::SetScale(1);
    EXPECT_TRUE(client.Run()->GetSendFailedFiles().empty());
    EXPECT_TRUE(client.Run()->TakeDbFailedFiles().empty());
    client.Run()->CountNotMoved();
    EXPECT_EQ(client.Run()->GetNotMovedNum(), 3);
    EXPECT_EQ(CountLogged(L"[CARGO_LINE] Start re connect, remain retry time: 1 (SendRun::Resume)"), 1);
    EXPECT_EQ(CountLogged(L"[CARGO_LINE] Start re connect, remain retry time: 0"), 0);
    EXPECT_GE(CountLogged(L"[CARGO_LINE] Re connect time out."), 1);
}

namespace {

// Many small files over a few folders, each of its own size: the file workers are kept busy.
struct SmallFiles {
    std::vector<std::wstring> names; // relative to the source and target folders
    void Build(FileTree& tree, const std::wstring& source, int count) {
        for (int i = 0; i < count; ++i) {
            std::wstring name = L"f" + std::to_wstring(i % 4) + L"\\n" + std::to_wstring(i) + L".bin";
            tree.AddFile(source + L"\\" + name, 1024 + static_cast<uint64_t>(i) * 37 % 15360);
            names.push_back(name);
        }
    }
};

// Every file the target holds is its source's, once, and nothing half written is left.
void ExpectOnlyWholeFiles(const std::wstring& source, const std::wstring& target, const SmallFiles& files,
                          int& present) {
    present = 0;
    for (const auto& name : files.names) {
        std::wstring placed = target + L"\\" + name;
        if (!Exists(placed))
            continue;
        ++present;
        EXPECT_EQ(Sha256Of(placed), Sha256Of(source + L"\\" + name)) << std::string(name.begin(), name.end());
    }
    int listed = 0;
    for (int f = 0; f < 4; ++f) {
        std::wstring folder = target + L"\\f" + std::to_wstring(f);
        if (!Exists(folder))
            continue;
        for (const auto& name : List(folder)) {
            EXPECT_EQ(name.find(L"~relocra-"), std::wstring::npos);
            EXPECT_EQ(name.find(L".old"), std::wstring::npos) << "placed twice";
            ++listed;
        }
    }
    EXPECT_EQ(listed, present);
}

std::atomic<int64_t> g_stopAt{0};
std::atomic<bool> g_diskFull{false};
void FillTheDiskOnce(const RecvTransferStatus* status) {
    if (status->recvSize >= g_stopAt.load() && !g_diskFull.exchange(true))
        for (int i = 0; i < 100000; ++i)
            platform::testing::FailNext("WriteFile", ERROR_DISK_FULL);
}
void CancelOnce(const RecvTransferStatus* status) {
    if (status->recvSize >= g_stopAt.load() && !g_cancelStarted.exchange(true))
        g_canceller = std::thread([] {
            CargolineClient::GetInstance().CancelTransferFile();
            CargolineServer::GetInstance().CancelRun();
        });
}

} // namespace

// Links cut in the middle of small files, while earlier ones are still being placed: the stream resumes
// from the first file not placed, and every file arrives once.
TEST_F(FileStreamTest, CutsAmongSmallFilesLeaveEveryFileOnce) {
    FileTree tree;
    SmallFiles files;
    files.Build(tree, L"C:\\src-many", 400);
    // The small files hold 3.3 MB: a new PC slower than the old one (a loaded machine) lets the old PC
    // hand all of them to its socket before a cut, and a cut then breaks none of its writes. A large last
    // file keeps it writing past each cut.
    tree.AddFile(L"C:\\src-many\\zz\\tail.bin", 8 * MiB);
    tree.SetTargets(L"C:\\src-many", L"C:\\dst-many");
    CargolineServer::GetInstance().SetHostCallbacks(nullptr, nullptr, OnResult, nullptr);
    // A cut about a third of the way into the small files, and another in the connection after it.
    Run(tree.Root(), {1300000 + 5, 1000000 + 7});
    int present = 0;
    ExpectOnlyWholeFiles(L"C:\\src-many", L"C:\\dst-many", files, present);
    EXPECT_EQ(present, 400);
    EXPECT_EQ(Sha256Of(L"C:\\dst-many\\zz\\tail.bin"), Sha256Of(L"C:\\src-many\\zz\\tail.bin"));
    EXPECT_GE(proxy_->Connections(), 3);
    EXPECT_EQ(g_successNum.load(), 401);
    EXPECT_EQ(g_failedNum.load(), 0);
    EXPECT_TRUE(CargolineClient::GetInstance().Run()->GetSendFailedFiles().empty());
}

namespace {

// The stream's length for files of one folder whose names are all as long (a prologue of 12 bytes, then
// per file a header of type, attributes, two lengths, two paths and a size, and the content).
uint64_t StreamLength(const std::vector<uint64_t>& sizes, uint64_t pathBytes) {
    uint64_t total = 12;
    for (uint64_t size : sizes)
        total += 1 + 4 + 2 + pathBytes + 2 + pathBytes + 8 + size;
    return total;
}

} // namespace

// The link cut after the old PC's last write: the old PC's walk ends without a failed write, and the new
// PC, short of the end of the stream, waits for the old PC to connect again, for as long as it takes:
// only its host's bound ends that wait. The host's cancel at that bound ends the receive: the item cut
// short is not placed and counts as not moved, not failed, for a resumed run to send; what came before
// it stays whole.
TEST_F(FileStreamTest, ACutAfterTheOldPcsLastWriteWaitsForTheNewPcsHost) {
    FileTree tree;
    tree.AddFile(L"C:\\src-end\\a.txt", 1000);
    tree.AddFile(L"C:\\src-end\\b.txt", 1000);
    tree.AddFile(L"C:\\src-end\\c.txt", 5000);
    tree.SetTargets(L"C:\\src-end", L"C:\\dst-end");
    auto& server = CargolineServer::GetInstance();
    server.SetHostCallbacks(nullptr, nullptr, OnResult, nullptr);
    g_successNum = g_failedNum = -1;
    Stream stream;
    // The cut falls in c.txt's last write.
    Start(stream, tree.Root(), {StreamLength({1000, 1000, 5000}, 16) - 100});
    ExpectWaitingForTheOldPc(stream);

    // What the new PC's host does at its bound.
    CancelRecv();
    Finish(stream);

    auto names = List(L"C:\\dst-end");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a.txt", L"b.txt"}));
    for (const wchar_t* name : {L"a.txt", L"b.txt"})
        EXPECT_EQ(Sha256Of(std::wstring(L"C:\\dst-end\\") + name),
                  Sha256Of(std::wstring(L"C:\\src-end\\") + name));
    EXPECT_EQ(g_successNum.load(), 2);
    EXPECT_EQ(g_failedNum.load(), 0);
    EXPECT_EQ(server.Run()->GetNotMovedNum(), 1);
    EXPECT_TRUE(server.Run()->GetFailedFiles().empty());
}

// After such a cut the old PC goes on with the settings, whose frames a new connection would carry into
// the new PC's waiting stream: as the header of the item cut short (a small last file), or as the rest of
// its content (a large one, then placed with the settings' bytes in it and counted moved). The old PC
// opens no connection for them until the new PC said its stream ended; the item stays not moved.
TEST_F(FileStreamTest, SettingsAfterACutAtTheStreamsEndNeverReachTheStream) {
    struct Case {
        const char* what;
        uint64_t lastSize;
    } cases[] = {
        {"a small last file", 5000},
        {"a large last file", 2 * MiB},
    };
    auto& server = CargolineServer::GetInstance();
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Folders of one name length, so that every path has 17 bytes.
        std::wstring source = L"C:\\src-set" + std::to_wstring(round);
        std::wstring target = L"C:\\dst-set" + std::to_wstring(round++);
        FileTree tree;
        tree.AddFile(source + L"\\a.txt", 1000);
        tree.AddFile(source + L"\\z.bin", c.lastSize);
        tree.SetTargets(source, target);
        server.SetHostCallbacks(nullptr, nullptr, OnResult, nullptr);
        g_successNum = g_failedNum = -1;
        platform::testing::ClearCaptured("logger");
        Stream stream;
        Start(stream, tree.Root(), {StreamLength({1000, c.lastSize}, 17) - 100});
        ExpectWaitingForTheOldPc(stream);

        // The settings library's reconnect after its first failed write, and its frames: whether a
        // file follows, the map of setting files, and a wallpaper of 3 MiB.
        CargolineClient::OldReConnectSocketSync();
        auto& client = CargolineClient::GetInstance();
        const std::string map = R"({"wallpaper":["C:\\Users\\ana\\Pictures\\w.jpg"]})";
        const std::string wallpaper(3 * MiB, 'w');
        client.SendTlvData(1, "1", 1);
        client.SendTlvData(2, map.data(), static_cast<uint32_t>(map.size()));
        client.SendTlvData(3, wallpaper.data(), static_cast<uint32_t>(wallpaper.size()));
        EXPECT_EQ(
            CountLogged(L"[CARGO_LINE] The new PC has not said that its stream ended: no new connection "
                        L"for the settings."),
            1);
        EXPECT_EQ(proxy_->Connections(), 1);
        EXPECT_TRUE(stream.received.valid() &&
                    stream.received.wait_for(std::chrono::seconds(0)) != std::future_status::ready);

        CancelRecv();
        Finish(stream);

        EXPECT_EQ(List(target), std::vector<std::wstring>{L"a.txt"});
        EXPECT_EQ(Sha256Of(target + L"\\a.txt"), Sha256Of(source + L"\\a.txt"));
        EXPECT_EQ(g_successNum.load(), 1);
        EXPECT_EQ(g_failedNum.load(), 0);
        EXPECT_EQ(server.Run()->GetNotMovedNum(), 1);
        client.DropSession();
        server.DropSession();
    }
}

namespace {
// The stop of a case below comes once some files are placed, however far the stream ran ahead of them.
constexpr int kPlacedBeforeTheStop = 20;
std::atomic<int> g_placedSoFar{0};
std::atomic<void (*)()> g_stopOnce{nullptr};
void StopOnceSomeArePlaced(int step, const wchar_t*) {
    if (step == cargoline::ReceiveRun::PLACE_RENAMED && ++g_placedSoFar == kPlacedBeforeTheStop)
        if (auto stop = g_stopOnce.exchange(nullptr))
            stop();
}
void StartTheCancel() {
    g_cancelStarted = true;
    g_canceller = std::thread([] {
        CargolineClient::GetInstance().CancelTransferFile();
        CargolineServer::GetInstance().CancelRun();
    });
}
void FillTheDisk() {
    g_diskFull = true;
    for (int i = 0; i < 100000; ++i)
        platform::testing::FailNext("WriteFile", ERROR_DISK_FULL);
}
} // namespace

// A cancel while the workers place small files, and a disk that fills up meanwhile: what was placed is
// whole and counted, nothing else is left behind.
TEST_F(FileStreamTest, ACancelOrAFullDiskAmongSmallFilesLeavesOnlyWholeFiles) {
    struct Case {
        const char* what;
        void (*stop)();
    } cases[] = {
        {"cancel", StartTheCancel},
        {"disk full", FillTheDisk},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring source = L"C:\\src-stop" + std::to_wstring(round);
        std::wstring target = L"C:\\dst-stop" + std::to_wstring(round++);
        FileTree tree;
        SmallFiles files;
        files.Build(tree, source, 400);
        tree.SetTargets(source, target);
        g_cancelStarted = false;
        g_diskFull = false;
        g_successNum = -1;
        g_placedSoFar = 0;
        g_stopOnce = c.stop;
        cargoline::ReceiveRun::SetPlaceStepHook(StopOnceSomeArePlaced);
        CargolineServer::GetInstance().SetHostCallbacks(nullptr, nullptr, OnResult, nullptr);
        Run(tree.Root());
        cargoline::ReceiveRun::SetPlaceStepHook(nullptr);
        if (g_canceller.joinable())
            g_canceller.join();
        platform::testing::ClearFailures();
        ASSERT_TRUE(g_cancelStarted.load() || g_diskFull.load());
        int present = 0;
        ExpectOnlyWholeFiles(source, target, files, present);
        EXPECT_GT(present, 0);
        EXPECT_LT(present, 400);
        EXPECT_EQ(g_successNum.load(), present);
        CargolineClient::GetInstance().DropSession();
        CargolineServer::GetInstance().DropSession();
        CargolineClient::GetInstance().SetCancel(false);
    }
}

// A full disk while a large file's blocks are written beside the stream: the file fails, nothing of it
// stays, and what came before it stays whole.
TEST_F(FileStreamTest, AFullDiskDuringALargeFileLeavesNoPartOfIt) {
    FileTree tree;
    tree.AddFile(L"C:\\src-full\\a-first.txt", 100);
    tree.AddFile(L"C:\\src-full\\big.bin", 6 * MiB + 7);
    tree.SetTargets(L"C:\\src-full", L"C:\\dst-full");
    g_stopAt = static_cast<int64_t>(MiB);
    g_diskFull = false;
    g_successNum = g_failedNum = -1;
    CargolineServer::GetInstance().SetHostCallbacks(FillTheDiskOnce, nullptr, OnResult, nullptr);

    Run(tree.Root());
    platform::testing::ClearFailures();

    ASSERT_TRUE(g_diskFull.load());
    EXPECT_EQ(List(L"C:\\dst-full"), std::vector<std::wstring>{L"a-first.txt"});
    EXPECT_EQ(Sha256Of(L"C:\\dst-full\\a-first.txt"), Sha256Of(L"C:\\src-full\\a-first.txt"));
    EXPECT_EQ(g_successNum.load(), 1);
    EXPECT_EQ(g_failedNum.load(), 1);
}

// Items of one name, in whatever case, are placed one after the other in the stream's order: the first
// takes the name, the next a free one beside it.
TEST_F(FileStreamTest, ItemsOfOneNameLandOneAfterTheOther) {
    constexpr int PAIRS = 40;
    FileTree tree;
    // Each pair is adjacent in the stream.
    for (int i = 0; i < PAIRS; ++i) {
        std::wstring pair = L"C:\\src-name\\p" + std::to_wstring(100 + i);
        DirTreeNode* first = tree.AddFile(pair + L"\\1.txt", 100 + static_cast<uint64_t>(i));
        DirTreeNode* second = tree.AddFile(pair + L"\\2.txt", 2000 + static_cast<uint64_t>(i));
        first->targetPath = L"C:\\dst-name\\same" + std::to_wstring(i) + L".txt";
        second->targetPath = L"C:\\dst-name\\SAME" + std::to_wstring(i) + L".TXT";
    }
    CargolineServer::GetInstance().SetHostCallbacks(nullptr, nullptr, OnResult, nullptr);
    Run(tree.Root());
    EXPECT_EQ(List(L"C:\\dst-name").size(), 2u * PAIRS);
    for (int i = 0; i < PAIRS; ++i) {
        std::wstring name = L"same" + std::to_wstring(i);
        std::wstring pair = L"C:\\src-name\\p" + std::to_wstring(100 + i);
        EXPECT_EQ(Sha256Of(L"C:\\dst-name\\" + name + L".txt"), Sha256Of(pair + L"\\1.txt"));
        EXPECT_EQ(Sha256Of(L"C:\\dst-name\\SAME" + std::to_wstring(i) + L".old.TXT"),
                  Sha256Of(pair + L"\\2.txt"));
    }
    EXPECT_EQ(g_successNum.load(), 2 * PAIRS);
}

// A received file ends with the kept bits of its source's attributes, or as normal when none is left,
// whether the placing had to set them or a new file has them anyway.
TEST_F(FileStreamTest, AReceivedFileEndsWithItsKeptAttributes) {
    struct Case {
        const wchar_t* name;
        DWORD source, expected;
    } cases[] = {
        {L"archive.txt", FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},
        {L"normal.txt", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
        {L"temporary.txt", FILE_ATTRIBUTE_TEMPORARY, FILE_ATTRIBUTE_NORMAL},
        {L"readonly.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY,
         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
        {L"hidden.bin", FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
    };
    FileTree tree;
    for (const auto& c : cases) {
        std::wstring source = std::wstring(L"C:\\src-attr\\") + c.name;
        tree.AddFile(source, 100);
        ASSERT_TRUE(SetFileAttributesW(source.c_str(), c.source));
    }
    tree.SetTargets(L"C:\\src-attr", L"C:\\dst-attr");
    Run(tree.Root());
    for (const auto& c : cases)
        EXPECT_EQ(GetFileAttributesW((std::wstring(L"C:\\dst-attr\\") + c.name).c_str()), c.expected)
            << std::wstring(c.name).size();
}

namespace {

// The folder that a link takes the place of once the first file is placed there.
const wchar_t* const SWAPPED = L"C:\\dst-swap\\photos";
std::atomic<bool> g_swapped{false};
void SwapInALinkAfterTheFirstFile(int step, const wchar_t*) {
    if (step != cargoline::ReceiveRun::PLACE_RENAMED || g_swapped.exchange(true))
        return;
    // What any user may do to a folder of their own: move it away and put a link in its place.
    ASSERT_TRUE(MoveFileExW(SWAPPED, L"C:\\dst-swap\\photos-moved", 0));
    ASSERT_TRUE(CreateSymbolicLinkW(SWAPPED, L"C:\\Windows\\System32", SYMBOLIC_LINK_FLAG_DIRECTORY));
}

} // namespace

// A folder checked for the first file is moved away and a link to the system's folder put in its place:
// nothing more is written through it, and every later item of it fails as a file that could not be
// created.
TEST_F(FileStreamTest, AFolderSwappedForALinkMidStreamTakesNoFurtherFile) {
    constexpr int LATER = 20;
    FileTree tree;
    // The first file is large: it is placed before any later item is read.
    tree.AddFile(L"C:\\src-swap\\photos\\a-first.bin", 200000);
    for (int i = 0; i < LATER; ++i)
        tree.AddFile(L"C:\\src-swap\\photos\\p" + std::to_wstring(i) + L".jpg",
                     1000 + static_cast<uint64_t>(i));
    tree.SetTargets(L"C:\\src-swap", L"C:\\dst-swap");
    ASSERT_TRUE(BasicApi::RecursiveDirectory(L"C:\\Windows\\System32"));
    const auto systemBefore = List(L"C:\\Windows\\System32");
    g_swapped = false;
    cargoline::ReceiveRun::SetPlaceStepHook(SwapInALinkAfterTheFirstFile);
    CargolineServer::GetInstance().SetHostCallbacks(nullptr, nullptr, OnResult, nullptr);

    Run(tree.Root());
    cargoline::ReceiveRun::SetPlaceStepHook(nullptr);

    ASSERT_TRUE(g_swapped.load());
    EXPECT_EQ(List(L"C:\\Windows\\System32"), systemBefore);
    EXPECT_EQ(List(L"C:\\dst-swap\\photos-moved"), std::vector<std::wstring>{L"a-first.bin"});
    // Each later item failed as one whose file could not be created: those the workers had begun found
    // the folder changed, the others found it refused.
    const int changed = CountLogged(L"[CARGO_LINE] Target folder changed since its check: ");
    EXPECT_GE(changed, 1);
    EXPECT_EQ(changed + CountLogged(L"[CARGO_LINE] Target folder refused: "), LATER);
    EXPECT_EQ(g_successNum.load(), 1);
    EXPECT_EQ(g_failedNum.load(), LATER);
}

namespace {

std::wstring g_cancelTarget;
std::mutex g_heardLock;
std::condition_variable g_heardChanged;
bool g_cancelHeard = false;
std::vector<std::wstring> g_placedWhenHeard;

std::vector<std::wstring> PlacedUnder(const std::wstring& target) {
    std::vector<std::wstring> placed;
    for (int f = 0; f < 4; ++f) {
        std::wstring folder = target + L"\\f" + std::to_wstring(f);
        if (Exists(folder))
            for (const auto& name : List(folder))
                if (name.find(L"~relocra-") == std::wstring::npos)
                    placed.push_back(folder + L"\\" + name);
    }
    std::sort(placed.begin(), placed.end());
    return placed;
}
void NoteTheCancelHeard() {
    auto placed = PlacedUnder(g_cancelTarget);
    std::lock_guard<std::mutex> lock(g_heardLock);
    g_placedWhenHeard = std::move(placed);
    g_cancelHeard = true;
    g_heardChanged.notify_all();
}
// A worker slower than the cancel: it comes to its rename only once the host has heard of the cancel.
void HoldPlacingUntilTheCancelIsHeard(int step, const wchar_t*) {
    if (step != cargoline::ReceiveRun::PLACE_WRITTEN || !g_cancelStarted.load())
        return;
    std::unique_lock<std::mutex> lock(g_heardLock);
    g_heardChanged.wait_for(lock, std::chrono::seconds(5), [] { return g_cancelHeard; });
}

} // namespace

// After a cancel the items still waiting for the workers are dropped, and no file reaches its name once
// the host has heard of the cancel.
TEST_F(FileStreamTest, NoFileIsPlacedAfterTheHostHeardOfACancel) {
    FileTree tree;
    SmallFiles files;
    files.Build(tree, L"C:\\src-heard", 400);
    tree.SetTargets(L"C:\\src-heard", L"C:\\dst-heard");
    g_cancelTarget = L"C:\\dst-heard";
    g_stopAt = 1000000;
    g_cancelStarted = false;
    g_cancelHeard = false;
    g_successNum = -1;
    cargoline::ReceiveRun::SetPlaceStepHook(HoldPlacingUntilTheCancelIsHeard);
    CargolineServer::GetInstance().SetHostCallbacks(CancelOnce, nullptr, OnResult, NoteTheCancelHeard);

    Run(tree.Root());
    if (g_canceller.joinable())
        g_canceller.join();
    cargoline::ReceiveRun::SetPlaceStepHook(nullptr);
    CargolineServer::GetInstance().SetHostCallbacks(nullptr, nullptr, nullptr, nullptr);

    ASSERT_TRUE(g_cancelStarted.load());
    {
        std::lock_guard<std::mutex> lock(g_heardLock);
        ASSERT_TRUE(g_cancelHeard);
        EXPECT_EQ(PlacedUnder(L"C:\\dst-heard"), g_placedWhenHeard);
    }
    int present = 0;
    ExpectOnlyWholeFiles(L"C:\\src-heard", L"C:\\dst-heard", files, present);
    EXPECT_LT(present, 400);
    EXPECT_EQ(g_successNum.load(), present);
    CargolineClient::GetInstance().SetCancel(false);
}

namespace {

// The stream of the receive below: held until the process ends, then a run of no items.
std::atomic<bool> g_streamAsked{false};
std::atomic<bool> g_streamReleased{false};
std::atomic<bool> g_receiveEnded{false};
std::vector<char> g_endingStream;
size_t g_endingStreamAt = 0;

// Registered before the server is made, so it runs after whatever ends with the server: it lets the
// receive thread go on as the process ends and waits, bounded, for its run to end.
void ReleaseTheStreamAtExit() {
    g_streamReleased = true;
    for (int i = 0; i < 1000 && !g_receiveEnded; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("AT EXIT the receive %s\n", g_receiveEnded ? "ended" : "was still running");
    std::fflush(stdout);
}

} // namespace

// The host ends (the user closed it, or the old PC went) while the receive thread still takes the
// stream: the thread's server stays whole until the process is gone.
TEST(FileStreamOtherProcess, ReceivesWhileTheProcessEnds) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP() << "runs as the second process of another test";
    std::atexit(ReleaseTheStreamAtExit);
    CargolineServer& server = CargolineServer::GetInstance();
    server.NewRun()->ArmRun();
    g_endingStream = cargoline::EncodeTotalFileInfo(0, 0);
    server.Run()->SetStreamSource([](char* out, int len) {
        g_streamAsked = true;
        for (int i = 0; i < 3000 && !g_streamReleased; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        size_t take = std::min(static_cast<size_t>(len), g_endingStream.size() - g_endingStreamAt);
        std::memcpy(out, g_endingStream.data() + g_endingStreamAt, take);
        g_endingStreamAt += take;
        return static_cast<int>(take);
    });
    std::thread([&server] {
        server.Run()->StartReceiveFiles();
        g_receiveEnded = true;
    }).detach();
    for (int i = 0; i < 3000 && !g_streamAsked; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(g_streamAsked);
    std::exit(0);
}

TEST(FileStream, AReceiveThatOutlivesTheHostsEndFindsItsServerWhole) {
    std::string output;
    EXPECT_EQ(platform::testing::RunSelf("FileStreamOtherProcess.ReceivesWhileTheProcessEnds", {}, &output),
              0)
        << output;
    EXPECT_NE(output.find("AT EXIT the receive ended"), std::string::npos) << output;
}
} // namespace file_stream_test
