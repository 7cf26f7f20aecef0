// Receive runs built by the test itself, not by the new PC's end of the file channel: each is given a
// link of its own on loopback, over which the test writes the old PC's stream, and the host's
// callbacks the test keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AppManager.h"
#include "BasicApi.h"
#include "CargolineServer.h"
#include "DERegistry.h"
#include "FileChannelSession.h"
#include "FileStreamFormat.h"
#include "HostCallbacks.h"
#include "ItemCodes.h"
#include "PairDevicesManager.h"
#include "ReceiveRun.h"
#include "RelocraDataReport.h"
#include "SettingsService.h"
#include "StreamTestKit.h"
#include "TransferBase.h"
#include "machine_builder.h"
#include "sqlite_pages.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "scoped_air.h"
#include "shlwapi.h"

namespace receive_run_test {

using cargoline::ReceiveRun;
namespace air = platform::air;

namespace {

const char* HOSTED = "192.168.137.1";
// How long one small stream may take on the platform clock: far above what it needs on a loaded machine.
constexpr uint64_t STREAM_BOUND_MS = 120000;

// The new PC's end of one link: it accepts one connection, which becomes the run's session.
class Link : public cargoline::TransferBase, public cargoline::IServerCallBack {
  public:
    Link() { server_ = new cargoline::TcpServerAsio(this); }
    ~Link() {
        SetCancel(true);
        server_->Stop();
        DropSession();
        delete server_;
    }
    bool Listen(int port) { return server_->Listen(HOSTED, port); }
    bool Accept() { return server_->SyncAccept() && GetSession(); }
    void OnNewConnection(std::shared_ptr<cargoline::ISession> session) override { SetSession(session); }
};

struct NoCallback : cargoline::ISessionCallBack {
    void OnDisConnect(std::shared_ptr<cargoline::ISession>) override {}
    void HandleRead(const char*) override {}
};

// One item of the old PC's stream: its header and, for a file, its content.
struct Item {
    char type;
    std::string source;
    std::string target;
    std::string content;
};

std::vector<char> StreamOf(const std::vector<Item>& items) {
    uint64_t total = 0;
    for (const auto& item : items)
        total += item.content.size();
    std::vector<char> stream = cargoline::EncodeTotalFileInfo(static_cast<uint32_t>(items.size()), total);
    for (const auto& item : items) {
        auto header =
            cargoline::EncodeFileItemHeader(item.type, 0, item.source, item.target, item.content.size());
        stream.insert(stream.end(), header.begin(), header.end());
        if (item.type == cargoline::ITEM_TYPE_FILE)
            stream.insert(stream.end(), item.content.begin(), item.content.end());
    }
    return stream;
}

// What the host was told at a run's end.
struct Result {
    int64_t placed = -1;
    int64_t failed = -1;
    int64_t bytes = -1;
};
Result g_results[2];
template <int N> void KeepResult(int64_t placed, int64_t failed, int64_t bytes, MapFailPariNode*) {
    g_results[N] = {placed, failed, bytes};
}

// A run of its own with the link and the host it was given.
struct OwnRun {
    Link link;
    cargoline::ReceiverCallbacks host;
    ReceiveRun run;

    // mailbox: the one a front gives its runs; none: the run keeps its own.
    explicit OwnRun(TransferResultCallback result, cargoline::ReceiveMailbox* mailbox = nullptr)
        : run(ReceiveRun::Ties{link, host, cargoline::ControlToOldPc(), *AppManager::GetInstance(),
                               RelocraBasicInfo::GetInstance(), CargolineServer::RecordFolder(), nullptr,
                               mailbox}) {
        host.result.store(result);
        run.InitCallBack();
        run.ArmRun();
    }
    // The old PC connects and writes the stream; the run takes it whole. False when a side did not end
    // within the bound.
    bool Receive(int port, const std::vector<Item>& items) {
        if (!link.Listen(port))
            return false;
        auto accepted = std::async(std::launch::async, [this] { return link.Accept(); });
        NoCallback none;
        auto oldPc = std::make_shared<cargoline::TcpSessionAsio>(&none);
        if (!oldPc->Connect(HOSTED, port) || !accepted.get())
            return false;
        auto received = std::async(std::launch::async, [this] { run.StartReceiveFiles(); });
        const std::vector<char> stream = StreamOf(items);
        const bool sent = oldPc->SyncSend(stream.data(), static_cast<int>(stream.size())) ==
                          static_cast<int>(stream.size());
        const bool ended = platform::clock::WaitFor(received, std::chrono::milliseconds(STREAM_BOUND_MS)) ==
                           std::future_status::ready;
        if (!ended) {
            // A cancel ends the run's reads at once.
            link.SetCancel(true);
            link.DropSession();
            received.wait();
        }
        oldPc->DisConnect();
        return sent && ended;
    }
};

class ReceiveRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_.emplace();
        air_.emplace();
        ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
        g_results[0] = g_results[1] = Result{};
    }
    void TearDown() override {
        air_.reset();
        machine_.reset();
        platform::clock::SetScale(1.0);
    }

    std::optional<platform::testing::ScopedMachine> machine_;
    std::optional<platform::testing::ScopedAir> air_;
};

// A run the test built places a folder and a file, keeps a received file beside the user's own of its
// name, and counts the item the old PC could not send as failed for the reason the old PC gave.
TEST_F(ReceiveRunTest, ARunOfItsOwnPlacesTheStreamAndCountsTheSendersFailure) {
    BasicApi::RecursiveDirectory(L"C:\\dst");
    BasicApi::FileWrite(L"C:\\dst\\kept.txt", const_cast<char*>("mine"), 4);
    OwnRun own(&KeepResult<0>);
    // The old PC names the item it could not send before the item comes.
    const std::string gone = R"({"failedItemIndex":3,"failedItemCode":9})";
    own.run.Mailbox().TakeReTransferInfo(gone.data(), static_cast<unsigned int>(gone.size()));

    ASSERT_TRUE(
        own.Receive(cargoline::FileChannelPort, {
                                                    {'0', "C:\\src\\empty", "C:\\dst\\empty", ""},
                                                    {'1', "C:\\src\\a.txt", "C:\\dst\\a.txt", "hello"},
                                                    {'1', "C:\\src\\kept.txt", "C:\\dst\\kept.txt", "new!"},
                                                    {'2', "C:\\src\\gone.txt", "C:\\dst\\gone.txt", ""},
                                                }));

    EXPECT_TRUE(PathIsDirectoryW(L"C:\\dst\\empty"));
    EXPECT_EQ(stream_test::ContentOf(L"C:\\dst\\a.txt"), "hello");
    EXPECT_EQ(stream_test::ContentOf(L"C:\\dst\\kept.txt"), "mine");
    const auto kept = own.run.GetKeptBeside();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].first, L"C:\\dst\\kept.txt");
    EXPECT_EQ(stream_test::ContentOf(kept[0].second), "new!");
    EXPECT_FALSE(stream_test::Exists(L"C:\\dst\\gone.txt"));
    const auto failed = own.run.GetFailedFiles();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0], std::make_pair(std::wstring(L"C:\\src\\gone.txt"), int{item_codes::GONE}));
    EXPECT_EQ(own.run.GetSuccessSize(), 5 + 4);
    EXPECT_EQ(own.run.GetNotMovedNum(), 0);
    EXPECT_EQ(own.run.GetStatus().totalSize, 5 + 4);
    EXPECT_EQ(g_results[0].placed, 2);
    EXPECT_EQ(g_results[0].failed, 1);
    EXPECT_EQ(g_results[0].bytes, 5 + 4);
}

// The end of a cancelled run whose thread comes late, on a loaded new PC: the host heard of the cancel and
// asked for the re-accept, and the old PC's reconnect was taken, before the run's thread reached its end.
// The scene is held in that order: the connection comes after the cancel, then the run's thread ends.
// The run drops the link it was cancelled on, never the one that replaced it.
TEST_F(ReceiveRunTest, ACancelledRunEndingLateLeavesTheLinkTheOldPcMadeSinceTheCancel) {
    // The cancel's waits for the run pass on the platform clock.
    platform::clock::SetScale(0.01);
    OwnRun own(&KeepResult<0>);
    own.run.Cancel();
    ASSERT_TRUE(own.link.Listen(cargoline::FileChannelPort));
    auto accepted = std::async(std::launch::async, [&] { return own.link.Accept(); });
    NoCallback none;
    auto oldPc = std::make_shared<cargoline::TcpSessionAsio>(&none);
    ASSERT_TRUE(oldPc->Connect(HOSTED, cargoline::FileChannelPort));
    ASSERT_TRUE(accepted.get());
    const auto since = own.link.GetSession();

    own.run.Perform(nullptr);
    EXPECT_EQ(own.link.GetSession(), since);
    oldPc->DisConnect();
}

// Two runs in one process, the second after the first: each reports its own stream, and the second
// neither sees nor changes what the first placed, kept beside or failed.
TEST_F(ReceiveRunTest, TwoRunsInOneProcessKeepTheirOwnState) {
    BasicApi::RecursiveDirectory(L"C:\\one");
    BasicApi::FileWrite(L"C:\\one\\clash.txt", const_cast<char*>("mine"), 4);
    OwnRun first(&KeepResult<0>);
    OwnRun second(&KeepResult<1>);

    ASSERT_TRUE(first.Receive(cargoline::FileChannelPort,
                              {
                                  {'1', "C:\\src\\clash.txt", "C:\\one\\clash.txt", "first"},
                                  {'2', "C:\\src\\unreadable.txt", "C:\\one\\unreadable.txt", ""},
                              }));
    ASSERT_TRUE(second.Receive(cargoline::FileChannelPort + 1,
                               {
                                   {'1', "C:\\src\\b.txt", "C:\\two\\b.txt", "second run"},
                               }));

    EXPECT_EQ(stream_test::ContentOf(L"C:\\two\\b.txt"), "second run");
    EXPECT_EQ(first.run.GetKeptBeside().size(), 1u);
    EXPECT_TRUE(second.run.GetKeptBeside().empty());
    const auto failed = first.run.GetFailedFiles();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0],
              std::make_pair(std::wstring(L"C:\\src\\unreadable.txt"), int{item_codes::UNREADABLE}));
    EXPECT_TRUE(second.run.GetFailedFiles().empty());
    EXPECT_EQ(first.run.GetSuccessSize(), 5);
    EXPECT_EQ(second.run.GetSuccessSize(), 10);
    EXPECT_EQ(g_results[0].placed, 1);
    EXPECT_EQ(g_results[0].failed, 1);
    EXPECT_EQ(g_results[1].placed, 1);
    EXPECT_EQ(g_results[1].failed, 0);
    EXPECT_EQ(g_results[1].bytes, 10);
}

// Two runs one after the other take the old PC's word from one mailbox, as a front's runs do: what the
// old PC said of an item of the first task's stream is that run's; the second task's item at the same
// place fails for its own reason.
TEST_F(ReceiveRunTest, TheOldPcsWordAboutAnItemIsTheRunsOfItsTaskOnly) {
    cargoline::ReceiveMailbox mailbox(CargolineServer::RecordFolder());
    const std::string gone = R"({"failedItemIndex":0,"failedItemCode":9})";
    const unsigned char firstTask[16] = {1};
    mailbox.TakeTaskSession(reinterpret_cast<const char*>(firstTask), 16);
    mailbox.TakeReTransferInfo(gone.data(), static_cast<unsigned int>(gone.size()));
    OwnRun first(&KeepResult<0>, &mailbox);
    ASSERT_TRUE(
        first.Receive(cargoline::FileChannelPort, {{'2', "C:\\src\\gone.txt", "C:\\dst\\gone.txt", ""}}));

    const unsigned char secondTask[16] = {2};
    mailbox.TakeTaskSession(reinterpret_cast<const char*>(secondTask), 16);
    OwnRun second(&KeepResult<1>, &mailbox);
    ASSERT_TRUE(second.Receive(cargoline::FileChannelPort + 1,
                               {{'2', "C:\\src\\held.txt", "C:\\dst\\held.txt", ""}}));

    using Failure = std::pair<std::wstring, int>;
    EXPECT_EQ(first.run.GetFailedFiles(), (std::vector<Failure>{{L"C:\\src\\gone.txt", item_codes::GONE}}));
    EXPECT_EQ(second.run.GetFailedFiles(),
              (std::vector<Failure>{{L"C:\\src\\held.txt", item_codes::UNREADABLE}}));
    // A word that comes during the second task's stream is about its items: a run of the first task
    // hears nothing of it.
    mailbox.TakeReTransferInfo(gone.data(), static_cast<unsigned int>(gone.size()));
    ReceivedItems::Session firstSession{};
    firstSession[0] = 1;
    ReceivedItems::Session secondSession{};
    secondSession[0] = 2;
    EXPECT_EQ(mailbox.FailedItemCode(secondSession, 0), item_codes::GONE);
    EXPECT_EQ(mailbox.FailedItemCode(firstSession, 0), 0);
}

// A migration cut with an item failed, then more whole migrations of another old PC than the new PC
// keeps sessions, then the cut one resumed: the new PC still names its session, so the old PC offers
// it, and the resumed run finds what the first run placed and places it no second time.
TEST_F(ReceiveRunTest, AnOpenMigrationOutlastsMoreWholeMigrationsOfOthersThanSessionsAreKept) {
    cargoline::ReceiveMailbox mailbox(CargolineServer::RecordFolder());
    auto session = [](unsigned char first, unsigned char second) {
        ReceivedItems::Session s{};
        s[0] = first;
        s[1] = second;
        return s;
    };
    int port = cargoline::FileChannelPort;
    auto run = [&](const ReceivedItems::Session& current, const std::string& record,
                   const std::vector<Item>& items) {
        mailbox.TakeTaskSession(reinterpret_cast<const char*>(current.data()), 16);
        mailbox.TakeReTransferInfo(record.data(), static_cast<unsigned int>(record.size()));
        OwnRun own(&KeepResult<0>, &mailbox);
        own.run.ReTransfer() = mailbox.TakeRecord();
        const bool ended = own.Receive(port++, items);
        own.run.EndTaskSession();
        return std::make_pair(ended, own.run.GetKeptBeside().size());
    };
    const std::string fresh = R"({"isUserReTransfer":0})";
    const std::string gone = R"({"failedItemIndex":1,"failedItemCode":9})";
    const ReceivedItems::Session cut = session(0xc0, 1);
    mailbox.TakeTaskSession(reinterpret_cast<const char*>(cut.data()), 16);
    mailbox.TakeReTransferInfo(fresh.data(), static_cast<unsigned int>(fresh.size()));
    mailbox.TakeReTransferInfo(gone.data(), static_cast<unsigned int>(gone.size()));
    {
        OwnRun own(&KeepResult<0>, &mailbox);
        own.run.ReTransfer() = mailbox.TakeRecord();
        ASSERT_TRUE(own.Receive(port++, {{'1', "C:\\src\\a.txt", "C:\\dst\\a.txt", "first"},
                                         {'2', "C:\\src\\b.txt", "C:\\dst\\b.txt", ""}}));
        own.run.EndTaskSession();
        ASSERT_EQ(g_results[0].failed, 1);
    }
    for (unsigned char i = 0; i <= cargoline::ReceiveMailbox::SESSIONS_KEPT; ++i) {
        const std::string name = "C:\\other\\f" + std::to_string(i) + ".txt";
        const auto [ended, kept] = run(session(0x0e, i), fresh, {{'1', name, name, "other"}});
        ASSERT_TRUE(ended);
        ASSERT_EQ(g_results[0].failed, 0);
    }
    const auto named = mailbox.KeptSessions();
    ASSERT_NE(std::find(named.begin(), named.end(), cut), named.end()) << "the cut migration is not named";

    std::string hex;
    for (unsigned char c : cut) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    const std::string resumed = R"({"isUserReTransfer":1,"taskSessions":")" + hex + R"("})";
    const auto [ended, kept] = run(session(0xc0, 2), resumed,
                                   {{'1', "C:\\src\\a.txt", "C:\\dst\\a.txt", "first"},
                                    {'1', "C:\\src\\b.txt", "C:\\dst\\b.txt", "second"}});
    ASSERT_TRUE(ended);
    EXPECT_EQ(kept, 0u);
    EXPECT_EQ(g_results[0].failed, 0);
    EXPECT_EQ(stream_test::ContentOf(L"C:\\dst\\a.txt"), "first");
    EXPECT_EQ(stream_test::ContentOf(L"C:\\dst\\b.txt"), "second");
}

namespace {

// One old PC's migrations into the new PC as the mailbox hears of them: its task session, its record
// (its identity, and the sessions it resumes), the stream of its files.
struct OldPcOfTest {
    cargoline::ReceiveMailbox& mailbox;
    std::string identity; // 32 hexadecimal digits
    int& port;

    // kept: how many items were kept beside; false when the stream did not end within its bound.
    bool Migrate(const ReceivedItems::Session& session, const std::vector<Item>& items, size_t& kept,
                 const std::optional<ReceivedItems::Session>& resumes = std::nullopt) {
        const std::string record =
            resumes ? R"({"isUserReTransfer":1,"taskSessions":")" + cargoline::SessionHex(*resumes) +
                          R"(","oldPcIdentity":")" + identity + R"("})"
                    : R"({"isUserReTransfer":0,"oldPcIdentity":")" + identity + R"("})";
        mailbox.TakeTaskSession(reinterpret_cast<const char*>(session.data()), 16);
        mailbox.TakeReTransferInfo(record.data(), static_cast<unsigned int>(record.size()));
        OwnRun own(&KeepResult<0>, &mailbox);
        own.run.ReTransfer() = mailbox.TakeRecord();
        const bool ended = own.Receive(port++, items);
        own.run.EndTaskSession();
        kept = own.run.GetKeptBeside().size();
        return ended;
    }
};

ReceivedItems::Session SessionOf(unsigned char first, unsigned char second) {
    ReceivedItems::Session session{};
    session[0] = first;
    session[1] = second;
    return session;
}

} // namespace

// A migration whose files all arrived and whose settings (or applications) were cut, then more whole
// migrations of another old PC than the sessions kept beside open ones: the new PC still names the cut
// one, so its old PC offers it. The resumed run places none of its files a second time and holds what
// was left open of it until that ends; the cut session is no longer open then.
TEST_F(ReceiveRunTest, AMigrationOpenOnlyForItsSettingsOrApplicationsOutlastsWholeMigrationsOfOthers) {
    using Mailbox = cargoline::ReceiveMailbox;
    struct Case {
        const char* cut;
        uint32_t open; // what the cut left open
        unsigned char tag;
    };
    int port = cargoline::FileChannelPort;
    for (const Case& c : {Case{"settings", Mailbox::OPEN_SETTINGS, 0xa1},
                          Case{"applications", Mailbox::OPEN_APPLICATIONS, 0xa2}}) {
        SCOPED_TRACE(c.cut);
        Mailbox mailbox(CargolineServer::RecordFolder());
        OldPcOfTest first{mailbox, std::string(32, 'a'), port};
        OldPcOfTest other{mailbox, std::string(32, 'b'), port};
        const std::string file = std::string("C:\\src\\") + c.cut + ".txt";
        const std::string placed = std::string("C:\\dst\\") + c.cut + ".txt";
        const ReceivedItems::Session cut = SessionOf(c.tag, 1);
        size_t kept = 0;
        // The old PC says that its user chose applications before it begins the task.
        if (c.open == Mailbox::OPEN_APPLICATIONS)
            mailbox.NoteApplicationsChosen();
        ASSERT_TRUE(first.Migrate(cut, {{'1', file, placed, "first"}}, kept));
        ASSERT_EQ(g_results[0].failed, 0);
        // After its files it says whether settings come.
        if (c.open == Mailbox::OPEN_APPLICATIONS)
            mailbox.NoteCurrentClosed(Mailbox::OPEN_SETTINGS);
        // ... and the old PC is cut before this PC's answer reaches it.
        EXPECT_EQ(mailbox.OpenParts(cut), c.open);

        for (unsigned char i = 0; i <= Mailbox::SESSIONS_KEPT; ++i) {
            const std::string name = "C:\\other\\f" + std::to_string(i) + ".txt";
            ASSERT_TRUE(other.Migrate(SessionOf(0x0e, i), {{'1', name, name, "other"}}, kept));
            // Its settings were answered, and it chose no applications.
            mailbox.NoteCurrentClosed(Mailbox::OPEN_SETTINGS);
            ASSERT_EQ(g_results[0].failed, 0);
        }
        const auto named = mailbox.KeptSessions();
        ASSERT_NE(std::find(named.begin(), named.end(), cut), named.end())
            << "the cut migration is not named";
        EXPECT_LE(named.size(), Mailbox::SESSIONS_KEPT) << "ended sessions are kept beyond the room";

        const ReceivedItems::Session resumed = SessionOf(c.tag, 2);
        ASSERT_TRUE(first.Migrate(resumed, {{'1', file, placed, "first"}}, kept, cut));
        EXPECT_EQ(kept, 0u);
        EXPECT_EQ(g_results[0].failed, 0);
        EXPECT_EQ(stream_test::ContentOf(platform::Utf8ToWide(placed)), "first");
        EXPECT_EQ(mailbox.OpenParts(cut), 0u);
        EXPECT_EQ(mailbox.OpenParts(resumed) & c.open, c.open);
    }
}

// The open migrations an old PC leaves behind end when it begins a new migration with this PC (a resume
// it declined ended the one it had); another old PC's stay open.
TEST_F(ReceiveRunTest, ANewMigrationOfAnOldPcEndsItsEarlierOnesOnly) {
    using Mailbox = cargoline::ReceiveMailbox;
    Mailbox mailbox(CargolineServer::RecordFolder());
    int port = cargoline::FileChannelPort;
    OldPcOfTest first{mailbox, std::string(32, 'a'), port};
    OldPcOfTest other{mailbox, std::string(32, 'b'), port};
    size_t kept = 0;
    ASSERT_TRUE(first.Migrate(SessionOf(1, 0), {{'1', "C:\\src\\a.txt", "C:\\dst\\a.txt", "a"}}, kept));
    ASSERT_TRUE(other.Migrate(SessionOf(2, 0), {{'1', "C:\\src\\b.txt", "C:\\dst\\b.txt", "b"}}, kept));
    EXPECT_NE(mailbox.OpenParts(SessionOf(1, 0)), 0u);
    ASSERT_TRUE(first.Migrate(SessionOf(3, 0), {{'1', "C:\\src\\c.txt", "C:\\dst\\c.txt", "c"}}, kept));
    EXPECT_EQ(mailbox.OpenParts(SessionOf(1, 0)), 0u);
    EXPECT_NE(mailbox.OpenParts(SessionOf(2, 0)), 0u);
    EXPECT_NE(mailbox.OpenParts(SessionOf(3, 0)), 0u);
    EXPECT_EQ(mailbox.KeptSessions(),
              (std::vector<ReceivedItems::Session>{SessionOf(3, 0), SessionOf(2, 0), SessionOf(1, 0)}));
}

// A new PC upgraded from the version that kept its sessions in TaskSessions.txt: the list is taken into
// the ledger once, an open migration of it is still named after more whole migrations of another old PC
// than sessions are kept, and its resume finds what its first run placed.
TEST_F(ReceiveRunTest, AnOpenMigrationOfTheEarlierTextRecordsIsOfferedAfterTheUpgrade) {
    using Mailbox = cargoline::ReceiveMailbox;
    const std::wstring folder = CargolineServer::RecordFolder();
    int port = cargoline::FileChannelPort;
    const ReceivedItems::Session cut = SessionOf(0xc1, 1), older = SessionOf(0xc1, 0),
                                 gone = SessionOf(0xc0, 0);
    using Sessions = std::vector<ReceivedItems::Session>;
    const std::string list = "last " + cargoline::SessionHex(cut) + "\nkept " + cargoline::SessionHex(older) +
                             "\nkept " + cargoline::SessionHex(gone) + "\nended " +
                             cargoline::SessionHex(gone) + "\n";
    const std::wstring listPath = folder + L"\\" + Mailbox::SESSIONS_FILE;
    const std::wstring ledgerPath = folder + L"\\" + NewPcLedger::FILE_NAME;
    BasicApi::RecursiveDirectory(folder);
    ASSERT_TRUE(BasicApi::FileWrite(listPath, const_cast<char*>(list.data()), list.size()));
    // Asked before it takes a task, the PC reads the list as it stands and makes nothing of its own.
    EXPECT_EQ(Mailbox(folder).KeptSessions(), (Sessions{cut, older, gone}));
    EXPECT_FALSE(PathFileExistsW(ledgerPath.c_str()));
    {
        // The earlier version's run: its record of placed items is the one this version reads.
        Mailbox earlier(std::wstring{});
        OldPcOfTest first{earlier, std::string(32, 'a'), port};
        size_t kept = 0;
        ASSERT_TRUE(first.Migrate(cut, {{'1', "C:\\src\\a.txt", "C:\\dst\\a.txt", "first"}}, kept));
    }
    ASSERT_TRUE(PathFileExistsW(listPath.c_str()));

    Mailbox mailbox(folder);
    EXPECT_EQ(mailbox.KeptSessions(), (Sessions{cut, older, gone}));
    EXPECT_EQ(mailbox.EndedSessions(), Sessions{gone});
    EXPECT_FALSE(PathFileExistsW(listPath.c_str())) << "the earlier list stays beside the ledger";
    // Taken in once: a list written again by an earlier version run since is not read.
    const std::string stray = "last " + cargoline::SessionHex(SessionOf(0x77, 0)) + "\n";
    ASSERT_TRUE(BasicApi::FileWrite(listPath, const_cast<char*>(stray.data()), stray.size()));
    EXPECT_EQ(Mailbox(folder).KeptSessions(), (Sessions{cut, older, gone}));
    DeleteFileW(listPath.c_str());

    OldPcOfTest first{mailbox, std::string(32, 'a'), port};
    OldPcOfTest other{mailbox, std::string(32, 'b'), port};
    size_t kept = 0;
    for (unsigned char i = 0; i <= Mailbox::SESSIONS_KEPT; ++i) {
        const std::string name = "C:\\other\\f" + std::to_string(i) + ".txt";
        ASSERT_TRUE(other.Migrate(SessionOf(0x0e, i), {{'1', name, name, "other"}}, kept));
        mailbox.NoteCurrentClosed(Mailbox::OPEN_SETTINGS);
    }
    const auto named = mailbox.KeptSessions();
    EXPECT_NE(std::find(named.begin(), named.end(), cut), named.end()) << "the open migration is not named";
    EXPECT_EQ(std::find(named.begin(), named.end(), gone), named.end()) << "an ended one outlasts newer ones";
    ASSERT_TRUE(first.Migrate(SessionOf(0xc1, 2),
                              {{'1', "C:\\src\\a.txt", "C:\\dst\\a.txt", "first"},
                               {'1', "C:\\src\\b.txt", "C:\\dst\\b.txt", "second"}},
                              kept, cut));
    EXPECT_EQ(kept, 0u);
    EXPECT_EQ(g_results[0].failed, 0);
    EXPECT_EQ(stream_test::ContentOf(L"C:\\dst\\a.txt"), "first");
    EXPECT_EQ(stream_test::ContentOf(L"C:\\dst\\b.txt"), "second");
    // The resume took the migration up: its first session is no longer open.
    EXPECT_EQ(mailbox.OpenParts(cut), 0u);
}

namespace {

ReceivedItems::Session SessionStarting(unsigned char first) {
    ReceivedItems::Session session{};
    session[0] = first;
    session[15] = 0x5e;
    return session;
}

// Every connection a run left to the ledger closed, as between two programs: the settings' (the
// applications' share it, and went with their run), so that the file's WAL is written into it and goes.
void CloseTheRunsLedger() {
    SettingsService::Prefsync::GetInstance().Forget();
}

void TellSession(cargoline::ReceiveMailbox& mailbox, const ReceivedItems::Session& session) {
    mailbox.TakeTaskSession(reinterpret_cast<const char*>(session.data()), 16);
}

bool SetRegistrySessions(const wchar_t* value, const std::vector<ReceivedItems::Session>& sessions) {
    std::vector<unsigned char> bytes;
    for (const auto& session : sessions)
        bytes.insert(bytes.end(), session.begin(), session.end());
    return DE::Registry::SetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Relocra", value, bytes.data(),
                                  static_cast<int>(bytes.size()), 0xF003F);
}

} // namespace

// Two new PCs in one process, each with the folder of its own records, keep the sessions of their own
// tasks: neither names the other's to an old PC, and each names its own again after a restart. Without
// a folder the sessions last as long as the mailbox.
TEST_F(ReceiveRunTest, EachNewPcKeepsTheSessionsOfItsTasksBesideItsOwnRecords) {
    using Sessions = std::vector<ReceivedItems::Session>;
    const auto s = SessionStarting;
    for (const std::wstring& base : {std::wstring(L"C:\\pcs"), std::wstring()}) {
        SCOPED_TRACE(platform::WideToUtf8(base.empty() ? L"no folder" : base));
        const std::wstring firstFolder = base.empty() ? base : base + L"\\first";
        const std::wstring secondFolder = base.empty() ? base : base + L"\\second";
        {
            cargoline::ReceiveMailbox first(firstFolder), second(secondFolder);
            TellSession(first, s(1));
            TellSession(second, s(2));
            TellSession(first, s(3));
            EXPECT_EQ(first.KeptSessions(), (Sessions{s(3), s(1)}));
            EXPECT_EQ(second.KeptSessions(), (Sessions{s(2)}));
            first.NoteEnded({s(1)});
            EXPECT_EQ(first.EndedSessions(), Sessions{s(1)});
            EXPECT_TRUE(second.EndedSessions().empty());
            // The task that follows may continue the last one this PC took, not the other PC's.
            TellSession(second, s(4));
            EXPECT_EQ(second.TaskSessions().continued, Sessions{s(2)});
        }
        cargoline::ReceiveMailbox again(firstFolder);
        if (base.empty()) {
            EXPECT_EQ(again.KeptSessions(), Sessions{ReceivedItems::Session{}});
            continue;
        }
        EXPECT_EQ(again.KeptSessions(), (Sessions{s(3), s(1)}));
        EXPECT_EQ(again.EndedSessions(), Sessions{s(1)});
    }
}

// A new PC whose sessions an earlier version kept in the machine's registry names them, the last one
// first, until it keeps its own list; from then on what the registry holds is nobody's.
TEST_F(ReceiveRunTest, SessionsKeptInTheRegistryByAnEarlierVersionAreNamedUntilThePcKeepsItsOwn) {
    using Sessions = std::vector<ReceivedItems::Session>;
    const auto s = SessionStarting;
    ASSERT_TRUE(SetRegistrySessions(L"session", {s(7)}));
    ASSERT_TRUE(SetRegistrySessions(L"sessions", {s(7), s(6)}));
    ASSERT_TRUE(SetRegistrySessions(L"endedSessions", {s(6)}));
    cargoline::ReceiveMailbox mailbox(L"C:\\pcs\\upgraded");
    EXPECT_EQ(mailbox.KeptSessions(), (Sessions{s(7), s(6)}));
    EXPECT_EQ(mailbox.EndedSessions(), Sessions{s(6)});
    TellSession(mailbox, s(8));
    EXPECT_EQ(mailbox.TaskSessions().continued, Sessions{s(7)});
    EXPECT_EQ(mailbox.KeptSessions(), (Sessions{s(8), s(7), s(6)}));
    EXPECT_EQ(mailbox.EndedSessions(), Sessions{s(6)});

    ASSERT_TRUE(SetRegistrySessions(L"session", {s(9)}));
    ASSERT_TRUE(SetRegistrySessions(L"sessions", {s(9)}));
    EXPECT_EQ(cargoline::ReceiveMailbox(L"C:\\pcs\\upgraded").KeptSessions(), (Sessions{s(8), s(7), s(6)}));
}

// A damaged ledger kept aside leaves a new one that has taken nothing in. The earlier version's list, when
// it is still beside it (its removal after the first taking-in did not happen), is taken in again, so that
// a migration it holds open is still offered; the registry's lists, taken over for good before, are not
// read again, so a migration they name that later ended is not offered as open.
TEST_F(ReceiveRunTest, ANewLedgerAfterDamageTakesInTheEarlierListStillBesideItButNotTheRegistrys) {
    using Mailbox = cargoline::ReceiveMailbox;
    using Sessions = std::vector<ReceivedItems::Session>;
    const auto s = SessionStarting;
    const std::wstring folder = L"C:\\pcs\\damaged";
    const std::wstring listPath = folder + L"\\" + Mailbox::SESSIONS_FILE;
    const std::filesystem::path ledgerFile = *platform::MapPath(folder + L"\\" + NewPcLedger::FILE_NAME);
    ASSERT_TRUE(SetRegistrySessions(L"session", {s(1)}));
    ASSERT_TRUE(SetRegistrySessions(L"sessions", {s(1)}));
    {
        Mailbox upgraded(folder);
        TellSession(upgraded, s(2));
        EXPECT_EQ(upgraded.KeptSessions(), (Sessions{s(2), s(1)}));
    }
    platform::testing::WriteBytes(ledgerFile, std::string(8192, 'x'));
    EXPECT_EQ(Mailbox(folder).KeptSessions(), Sessions{ReceivedItems::Session{}});

    const std::string list = "last " + cargoline::SessionHex(s(3)) + "\n";
    ASSERT_TRUE(BasicApi::FileWrite(listPath, const_cast<char*>(list.data()), list.size()));
    platform::testing::WriteBytes(ledgerFile, std::string(8192, 'y'));
    {
        Mailbox mailbox(folder);
        EXPECT_EQ(mailbox.KeptSessions(), Sessions{s(3)});
        EXPECT_FALSE(PathFileExistsW(listPath.c_str()));
        TellSession(mailbox, s(4));
        EXPECT_EQ(mailbox.KeptSessions(), (Sessions{s(4), s(3)}));
    }
    EXPECT_EQ(Mailbox(folder).KeptSessions(), (Sessions{s(4), s(3)}));
    size_t aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ledgerFile.parent_path()))
        if (entry.path().filename().string().rfind("Ledger.db.damaged-", 0) == 0 &&
            !entry.path().filename().string().ends_with("-wal") &&
            !entry.path().filename().string().ends_with("-shm"))
            ++aside;
    EXPECT_EQ(aside, 2u);
}

// A migration run again as a new one from the same old PC, as it names itself: a file this PC placed and
// nobody changed since is replaced by the arriving one, whatever the spelling of its path; a file its
// user changed (its content, even at the same size with its last write set back, or its last write), or
// turned into a folder, keeps its name and the arriving file is kept beside. One whose user changed only
// its attributes keeps them, and the same bytes arriving again leave it as it is, without a second copy.
// A second old PC with the same paths and the same adapter address replaces nothing, nor does an old PC
// that names no identity.
TEST_F(ReceiveRunTest, AMigrationRunAgainReplacesOnlyTheFilesThisPcPlacedUnchangedFromTheSameOldPc) {
    cargoline::ReceiveMailbox mailbox(CargolineServer::RecordFolder());
    int port = cargoline::FileChannelPort;
    unsigned char task = 0;
    // Every old PC here names the same adapter address at its pairing.
    PairDevicesManager::GetInstance().UpdatePairDevice(
        [&](DeviceSummary& pair) { pair.peerId = "0a:0b:0c:00:00:01"; });
    // identity: the old PC's 32 hexadecimal digits; empty: an old PC of an earlier version, naming none.
    auto migrate = [&](const std::string& identity, const std::vector<Item>& items) {
        unsigned char session[16] = {0x5a, ++task};
        mailbox.TakeTaskSession(reinterpret_cast<const char*>(session), 16);
        const std::string fresh = identity.empty()
                                      ? std::string(R"({"isUserReTransfer":0})")
                                      : R"({"isUserReTransfer":0,"oldPcIdentity":")" + identity + R"("})";
        mailbox.TakeReTransferInfo(fresh.data(), static_cast<unsigned int>(fresh.size()));
        OwnRun own(&KeepResult<0>, &mailbox);
        own.run.ReTransfer() = mailbox.TakeRecord();
        EXPECT_TRUE(own.Receive(port++, items));
        own.run.EndTaskSession();
        std::vector<std::wstring> kept;
        for (const auto& [target, at] : own.run.GetKeptBeside())
            kept.push_back(target);
        return kept;
    };
    const std::string first = "00112233445566778899aabbccddeeff", second = "ffeeddccbbaa99887766554433221100";
    enum Outcome { REPLACED, KEPT_BESIDE, LEFT_AS_IS };
    struct Case {
        const char* name;
        // What the new PC's user does to the placed file between the two migrations.
        void (*meanwhile)(const std::wstring& path);
        // How the second migration spells the file's source and target, and what it brings.
        const char* sourceAgain;
        const char* targetAgain;
        const char* contentAgain;
        Outcome outcome;
        // An attribute the user's file keeps.
        DWORD attribute = 0;
    };
    const Case cases[] = {
        {"same.txt", nullptr, "C:\\src\\same.txt", "C:\\dst\\same.txt", "again", REPLACED},
        {"Spelled.txt", nullptr, "c:/SRC/SPELLED.txt", "C:\\DST\\spelled.TXT", "again", REPLACED},
        {"edited.txt",
         [](const std::wstring& path) {
             HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             DWORD written = 0;
             WriteFile(file, "the user's", 10, &written, nullptr);
             CloseHandle(file);
         },
         "C:\\src\\edited.txt", "C:\\dst\\edited.txt", "again", KEPT_BESIDE},
        // A tagger that keeps the file's date writes into its padding: same size, last write set back.
        {"retagged.txt",
         [](const std::wstring& path) {
             HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       0, nullptr);
             FILETIME created{}, accessed{}, written{};
             ASSERT_TRUE(GetFileTime(file, &created, &accessed, &written));
             DWORD done = 0;
             WriteFile(file, "FIRST", 5, &done, nullptr);
             ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
             CloseHandle(file);
         },
         "C:\\src\\retagged.txt", "C:\\dst\\retagged.txt", "again", KEPT_BESIDE},
        {"touched.txt",
         [](const std::wstring& path) {
             HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             FILETIME when{0x12345678, 0x01d00000};
             SetFileTime(file, nullptr, nullptr, &when);
             CloseHandle(file);
         },
         "C:\\src\\touched.txt", "C:\\dst\\touched.txt", "again", KEPT_BESIDE},
        // Only made read-only, or hidden, by the user: the same bytes arriving leave the file as it is.
        {"readonly.txt",
         [](const std::wstring& path) {
             ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
         },
         "C:\\src\\readonly.txt", "C:\\dst\\readonly.txt", "first", LEFT_AS_IS, FILE_ATTRIBUTE_READONLY},
        {"hidden.txt",
         [](const std::wstring& path) {
             ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
         },
         "C:\\src\\hidden.txt", "C:\\dst\\hidden.txt", "first", LEFT_AS_IS, FILE_ATTRIBUTE_HIDDEN},
        // Other bytes arriving are kept beside it.
        {"hidden-other.txt",
         [](const std::wstring& path) {
             ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
         },
         "C:\\src\\hidden-other.txt", "C:\\dst\\hidden-other.txt", "again", KEPT_BESIDE,
         FILE_ATTRIBUTE_HIDDEN},
        // Held open by a program of the new PC, unshared, while the file arrives again.
        {"held.txt", nullptr, "C:\\src\\held.txt", "C:\\dst\\held.txt", "again", KEPT_BESIDE},
        {"folder.txt",
         [](const std::wstring& path) {
             DeleteFileW(path.c_str());
             CreateDirectoryW(path.c_str(), nullptr);
         },
         "C:\\src\\folder.txt", "C:\\dst\\folder.txt", "again", KEPT_BESIDE},
    };
    // A file larger than a chunk is placed while it arrives, the others once whole.
    std::vector<Item> firstItems{{'1', "C:\\src\\big.bin", "C:\\dst\\big.bin", std::string(70000, 'f')}};
    std::vector<Item> again{{'1', "C:\\src\\big.bin", "C:\\dst\\big.bin", std::string(70000, 'a')}};
    for (const Case& c : cases) {
        firstItems.push_back(
            {'1', std::string("C:\\src\\") + c.name, std::string("C:\\dst\\") + c.name, "first"});
        again.push_back({'1', c.sourceAgain, c.targetAgain, c.contentAgain});
    }
    ASSERT_TRUE(migrate(first, firstItems).empty());
    for (const Case& c : cases)
        if (c.meanwhile)
            c.meanwhile(L"C:\\dst\\" + platform::Utf8ToWide(c.name));

    HANDLE held = CreateFileW(L"C:\\dst\\held.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::vector<std::wstring> kept = migrate(first, again);
    CloseHandle(held);
    for (const Case& c : cases) {
        const std::wstring path = L"C:\\dst\\" + platform::Utf8ToWide(c.name);
        const bool keptBeside = std::find_if(kept.begin(), kept.end(), [&](const std::wstring& k) {
                                    return platform::EqualsNoCase(k, path);
                                }) != kept.end();
        EXPECT_EQ(keptBeside, c.outcome == KEPT_BESIDE) << c.name;
        if (c.outcome == REPLACED)
            EXPECT_EQ(stream_test::ContentOf(path), "again") << c.name;
        else if (std::string(c.name) != "folder.txt")
            EXPECT_NE(stream_test::ContentOf(path), "again") << c.name;
        else
            EXPECT_TRUE(PathIsDirectoryW(path.c_str()));
        if (c.attribute) {
            EXPECT_NE(GetFileAttributesW(path.c_str()) & c.attribute, 0u) << c.name;
        }
    }
    EXPECT_EQ(stream_test::ContentOf(L"C:\\dst\\retagged.txt"), "FIRST");
    EXPECT_EQ(stream_test::ContentOf(L"C:\\dst\\big.bin"), std::string(70000, 'a'));
    EXPECT_EQ(stream_test::List(L"C:\\dst").size(), std::size(cases) + 1 + kept.size());

    // Another old PC with the same source paths and the same adapter address: its file is kept beside
    // this PC's own, as it is by an old PC that names no identity, even for a file it placed itself.
    const std::vector<std::wstring> other =
        migrate(second, {{'1', "C:\\src\\same.txt", "C:\\dst\\same.txt", "other"}});
    EXPECT_EQ(other, std::vector<std::wstring>{L"C:\\dst\\same.txt"});
    EXPECT_EQ(stream_test::ContentOf(L"C:\\dst\\same.txt"), "again");
    ASSERT_TRUE(migrate("", {{'1', "C:\\src\\plain.txt", "C:\\dst\\plain.txt", "plain"}}).empty());
    EXPECT_EQ(migrate("", {{'1', "C:\\src\\plain.txt", "C:\\dst\\plain.txt", "plain"}}),
              std::vector<std::wstring>{L"C:\\dst\\plain.txt"});
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& pair) { pair.peerId.clear(); });
}

// The record of placed files an earlier version kept is taken into the ledger once and removed; its
// entries, known only by an adapter address, make no later migration replace a file, and its damaged
// lines are passed over.
TEST_F(ReceiveRunTest, TheEarlierRecordOfPlacedFilesIsTakenInOnceAndReplacesNothing) {
    cargoline::ReceiveMailbox mailbox(CargolineServer::RecordFolder());
    const std::wstring record = CargolineServer::RecordFolder() + L"\\PlacedFiles.txt";
    ASSERT_TRUE(BasicApi::RecursiveDirectory(CargolineServer::RecordFolder()));
    ASSERT_TRUE(BasicApi::RecursiveDirectory(L"C:\\dst"));
    ASSERT_TRUE(BasicApi::FileWrite(L"C:\\dst\\old.txt", const_cast<char*>("old"), 3));
    // The entry of C:\src\old.txt at C:\dst\old.txt from the old PC of address "0a", as the earlier
    // version wrote it, then damaged lines: cut, not hexadecimal, of another layout, bytes of no text.
    HANDLE file =
        CreateFileW(L"C:\\dst\\old.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::string id = ReceivedItems::FileIdOf(file);
    CloseHandle(file);
    auto hex = [](const std::string& text) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    const std::string text =
        "F " + hex("0a") + " " + hex("C:\\SRC\\OLD.TXT") + " " + hex("C:\\dst\\old.txt") + " " + id +
        " 3 1\n" + "F 3a3a 433a\nF zz 41 42 43 44 45\n\xff\xfe\x01\n" + "F 30 31 32 33 34 35 36 37\nF\n";
    ASSERT_TRUE(BasicApi::FileWrite(record, const_cast<char*>(text.data()), text.size()));
    unsigned char session[16] = {0x6b, 1};
    mailbox.TakeTaskSession(reinterpret_cast<const char*>(session), 16);
    const std::string fresh = R"({"isUserReTransfer":0,"oldPcIdentity":"0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a"})";
    mailbox.TakeReTransferInfo(fresh.data(), static_cast<unsigned int>(fresh.size()));
    OwnRun own(&KeepResult<0>, &mailbox);
    own.run.ReTransfer() = mailbox.TakeRecord();
    ASSERT_TRUE(
        own.Receive(cargoline::FileChannelPort, {{'1', "C:\\src\\old.txt", "C:\\dst\\old.txt", "new"}}));
    own.run.EndTaskSession();
    EXPECT_FALSE(stream_test::Exists(record));
    EXPECT_EQ(stream_test::ContentOf(L"C:\\dst\\old.txt"), "old");
    ASSERT_EQ(own.run.GetKeptBeside().size(), 1u);
    NewPcLedger ledger(CargolineServer::RecordFolder() + L"\\" + NewPcLedger::FILE_NAME);
    EXPECT_TRUE(ledger.WasTakenIn("PlacedFiles.txt"));
}

// The part files a cut run left are removed by the next run's start: those the ledger names as being
// written, and those the record an earlier version kept named so (taken in once and removed; a record
// written again after that is not read). A file that record names as not made, or in a line cut short,
// is not this PC's and stays, as does every file no record names.
TEST_F(ReceiveRunTest, ThePartFilesACutLeftAreRemovedByTheNextRunAndNoOtherFile) {
    using Mailbox = cargoline::ReceiveMailbox;
    const std::wstring folder = CargolineServer::RecordFolder();
    const std::wstring record = folder + L"\\ReceivingParts.txt";
    ASSERT_TRUE(BasicApi::RecursiveDirectory(folder));
    ASSERT_TRUE(BasicApi::RecursiveDirectory(L"C:\\dst"));
    auto part = [](wchar_t c) { return L"C:\\dst\\~relocra-" + std::wstring(32, c) + L".part"; };
    auto line = [&](char sign, wchar_t c) { return sign + platform::WideToUtf8(part(c)); };
    struct Left {
        wchar_t name;
        const char* what;
        bool removed;
    };
    const Left left[] = {
        {L'a', "noted in the ledger", true},
        {L'b', "named made by the earlier record", true},
        {L'c', "named made, then not made, by the earlier record", false},
        {L'd', "named in a line cut short", false},
        {L'e', "named by no record", false},
    };
    for (const Left& l : left)
        ASSERT_TRUE(BasicApi::FileWrite(part(l.name), const_cast<char*>("left"), 4));
    {
        NewPcLedger ledger(folder + L"\\" + NewPcLedger::FILE_NAME);
        ASSERT_NE(ledger.NotePart(part(L'a'), true), 0u);
        ASSERT_TRUE(ledger.Flush());
    }
    const std::string text =
        line('+', L'b') + "\n" + line('+', L'c') + "\n" + line('-', L'c') + "\n" + line('+', L'd');
    ASSERT_TRUE(BasicApi::FileWrite(record, const_cast<char*>(text.data()), text.size()));
    int port = cargoline::FileChannelPort;
    Mailbox mailbox(folder);
    OldPcOfTest oldPc{mailbox, std::string(32, 'a'), port};
    size_t kept = 0;
    ASSERT_TRUE(oldPc.Migrate(SessionOf(0x9a, 1), {{'1', "C:\\src\\p.txt", "C:\\dst\\p.txt", "p"}}, kept));
    for (const Left& l : left)
        EXPECT_EQ(stream_test::Exists(part(l.name)), !l.removed) << l.what;
    EXPECT_FALSE(stream_test::Exists(record));
    {
        NewPcLedger ledger(folder + L"\\" + NewPcLedger::FILE_NAME);
        EXPECT_TRUE(ledger.WasTakenIn("ReceivingParts.txt"));
        EXPECT_EQ(ledger.Parts(), std::vector<std::wstring>{}) << "a part row outlasted its file";
    }

    // An earlier version's record written again since is not read, and goes.
    const std::string stray = line('+', L'e') + "\n";
    ASSERT_TRUE(BasicApi::FileWrite(record, const_cast<char*>(stray.data()), stray.size()));
    ASSERT_TRUE(oldPc.Migrate(SessionOf(0x9a, 2), {{'1', "C:\\src\\q.txt", "C:\\dst\\q.txt", "q"}}, kept));
    EXPECT_TRUE(stream_test::Exists(part(L'e')));
    EXPECT_FALSE(stream_test::Exists(record));
}

// A ledger damaged between two migrations of the same old PC, as bytes that are no database, as a real
// ledger cut short mid-page, or with a right header and a damaged page: the next migration keeps the
// damaged file aside and records into a new ledger, and since that knows nothing this PC placed before,
// every file already at a target keeps its name and bytes and the arriving one takes a free name.
TEST_F(ReceiveRunTest, AMigrationAfterTheLedgerWasDamagedReplacesNothingAndRecordsAgain) {
    using Mailbox = cargoline::ReceiveMailbox;
    const std::wstring folder = CargolineServer::RecordFolder();
    const std::filesystem::path ledgerFile = *platform::MapPath(folder + L"\\" + NewPcLedger::FILE_NAME);
    struct Case {
        const char* what;
        std::string (*damage)(const std::string& bytes, long long pageSize, long long placedRoot);
    };
    const Case cases[] = {
        {"bytes that are no database",
         [](const std::string&, long long, long long) { return std::string(8192, 'x'); }},
        {"a real ledger cut short mid-page",
         [](const std::string& bytes, long long pageSize, long long) {
             return bytes.substr(0, bytes.size() / 2 + static_cast<size_t>(pageSize) / 2);
         }},
        {"a right header and a damaged page",
         [](const std::string& bytes, long long pageSize, long long placedRoot) {
             std::string damaged = bytes;
             std::fill_n(damaged.begin() + (placedRoot - 1) * pageSize, pageSize, '\xa5');
             return damaged;
         }},
    };
    int port = cargoline::FileChannelPort;
    unsigned char tag = 0x40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++tag;
        const std::string identity(32, static_cast<char>('a' + (tag & 3)));
        const std::string dst = "C:\\dst" + std::to_string(tag) + "\\";
        std::vector<Item> first, again;
        for (int i = 0; i < 40; ++i) {
            const std::string name = "file" + std::to_string(i) + ".txt";
            first.push_back({'1', "C:\\src\\" + name, dst + name, "first " + std::to_string(i)});
            again.push_back({'1', "C:\\src\\" + name, dst + name, "again"});
        }
        size_t kept = 0;
        {
            Mailbox mailbox(folder);
            OldPcOfTest oldPc{mailbox, identity, port};
            ASSERT_TRUE(oldPc.Migrate(SessionOf(tag, 1), first, kept));
            ASSERT_EQ(kept, 0u);
        }
        CloseTheRunsLedger();
        const auto [pageSize, placedRoot] = platform::testing::FirstPageOf(ledgerFile, "PlacedItem");
        ASSERT_GT(placedRoot, 0);
        const std::string damaged = c.damage(platform::testing::ReadBytes(ledgerFile), pageSize, placedRoot);
        platform::testing::WriteBytes(ledgerFile, damaged);

        {
            Mailbox mailbox(folder);
            OldPcOfTest oldPc{mailbox, identity, port};
            ASSERT_TRUE(oldPc.Migrate(SessionOf(tag, 2), again, kept));
            EXPECT_EQ(kept, again.size()) << "a file at a target was replaced";
            EXPECT_EQ(g_results[0].failed, 0);
            for (const Item& item : first)
                EXPECT_EQ(stream_test::ContentOf(platform::Utf8ToWide(item.target)), item.content);
            EXPECT_EQ(stream_test::List(platform::Utf8ToWide(dst)).size(), 2 * first.size());
            const auto named = mailbox.KeptSessions();
            EXPECT_NE(std::find(named.begin(), named.end(), SessionOf(tag, 2)), named.end())
                << "the migration is not recorded";
        }
        CloseTheRunsLedger();
        // Recorded again: the new ledger knows the file placed under its free name.
        {
            NewPcLedger ledger(folder + L"\\" + NewPcLedger::FILE_NAME);
            std::string bytes;
            for (size_t i = 0; i < identity.size(); i += 2)
                bytes += static_cast<char>(std::stoi(identity.substr(i, 2), nullptr, 16));
            const int64_t pc = ledger.MeetOldPc(bytes);
            ASSERT_GT(pc, 0);
            const auto placed = ledger.FindPlaced(pc, PlacedFiles::Folded(L"C:\\src\\file0.txt"));
            ASSERT_TRUE(placed.has_value()) << "the placed file is not recorded";
            EXPECT_NE(PlacedFiles::Folded(placed->target),
                      PlacedFiles::Folded(platform::Utf8ToWide(dst + "file0.txt")));
            EXPECT_EQ(stream_test::ContentOf(placed->target), "again");
        }
        // The damaged ledger is kept aside, as it was.
        size_t aside = 0;
        for (const auto& entry : std::filesystem::directory_iterator(ledgerFile.parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("Ledger.db.damaged-", 0) == 0 && !name.ends_with("-wal") &&
                !name.ends_with("-shm") && platform::testing::ReadBytes(entry.path()) == damaged)
                ++aside;
        }
        EXPECT_EQ(aside, 1u) << "the damaged ledger was not kept aside";
    }
}

} // namespace
} // namespace receive_run_test
