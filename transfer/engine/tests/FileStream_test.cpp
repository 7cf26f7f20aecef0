// The file stream end to end within one process: the old PC's sender and the new PC's receiver on one
// machine, the sender going through a proxy that cuts its connection where a test says.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "BasicApi.h"
#include "CargolineClient.h"
#include "CargolineServer.h"
#include "PairDevicesManager.h"
#include "StreamTestKit.h"
#include "fileapi.h"
#include "platform/air.h"
#include "platform/paths.h"
#include "shlwapi.h"
#include "platform/testing.h"
#include "scoped_air.h"

using namespace stream_test;
namespace air = platform::air;

namespace {

const char* HOSTED = "192.168.137.1";
const char* STATION = "192.168.137.23";
const char* PROXY = "192.168.137.50";
constexpr uint64_t MiB = 1 << 20;

int CountLogged(const std::wstring& prefix) {
    int n = 0;
    for (const auto& l : platform::testing::CapturedTexts("logger"))
        n += l.rfind(prefix, 0) == 0;
    return n;
}

class FileStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        air_.emplace();
        for (const char* a : {HOSTED, STATION, PROXY})
            ASSERT_EQ(air::AddAddress(*air::FromText(a)), 0);
        platform::testing::ClearCaptured("logger");
        DirTreeNode::selectedEmptyFolderNums_ = 0;
    }
    void TearDown() override {
        CargolineClient::GetInstance().DropSession();
        CargolineServer::GetInstance().DropSession();
        proxy_.reset();
        air_.reset();
    }

    // Connects the sender to the receiver, through the proxy when cuts are given, and runs one stream.
    void Run(DirTreeNode* root, std::vector<uint64_t> cuts = {}) {
        bool proxied = !cuts.empty();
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
        server.ResetForReceive();
        client.ResetRun();
        auto received = std::async(std::launch::async, [&] {
            if (!server.GetSession())
                server.ReAccept();
            server.StartReceiveFiles();
        });
        ASSERT_TRUE(client.Connect(proxied ? PROXY : HOSTED, cargoline::FileChannelPort));
        EXPECT_TRUE(client.StartSendFiles(root));
        received.get();
    }

    std::optional<platform::testing::ScopedAir> air_;
    std::unique_ptr<CuttingProxy> proxy_;
};

struct Cut {
    const char* what;
    uint64_t at;
};

} // namespace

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
        EXPECT_EQ(name.find(L".relocra-part"), std::wstring::npos);
    EXPECT_EQ(CargolineServer::GetInstance().GetSuccessSize(), 10 + 65537 + 0 + 300);
    // The unreadable file goes out as type '2' and the sender records nothing for it itself.
    EXPECT_TRUE(CargolineClient::GetInstance().GetSendFailedFiles().empty());
    (void)gone;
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
        EXPECT_TRUE(CargolineClient::GetInstance().GetSendFailedFiles().empty());
        auto names = List(L"C:\\dst");
        std::wstring all;
        for (const auto& n : names)
            all += n + L" ";
        EXPECT_EQ(names.size(), 3u) << std::string(all.begin(), all.end());
        for (const auto& name : List(L"C:\\dst"))
            EXPECT_EQ(name.find(L".relocra-part"), std::wstring::npos);
        CargolineClient::GetInstance().DropSession();
        CargolineServer::GetInstance().DropSession();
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
