// Receive runs built by the test itself, not by the new PC's end of the file channel: each is given a
// link of its own on loopback, over which the test writes the old PC's stream, and the host's
// callbacks the test keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AppManager.h"
#include "BasicApi.h"
#include "CargolineServer.h"
#include "FileChannelSession.h"
#include "FileStreamFormat.h"
#include "HostCallbacks.h"
#include "ItemCodes.h"
#include "ReceiveRun.h"
#include "RelocraDataReport.h"
#include "StreamTestKit.h"
#include "TransferBase.h"
#include "machine_builder.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/testing.h"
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
        const bool ended =
            received.wait_for(platform::clock::ToRealMs(STREAM_BOUND_MS)) == std::future_status::ready;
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
    cargoline::ReceiveMailbox mailbox;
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
    cargoline::ReceiveMailbox mailbox;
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

} // namespace
} // namespace receive_run_test
