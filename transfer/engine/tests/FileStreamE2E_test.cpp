// Two PCs, two processes, one air: this process is the new PC and receives; the old PC's process (this
// program run again) sends through a proxy of its own that cuts the link where the test says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <iomanip>
#include <openssl/evp.h>
#include <sstream>

#include "CargolineClient.h"
#include "CargolineServer.h"
#include "PairDevicesManager.h"
#include "StreamTestKit.h"
#include "child_process.h"
#include "machine_builder.h"
#include "platform/air.h"
#include "platform/paths.h"
#include "platform/testing.h"
#include "scoped_air.h"

namespace file_stream_e2e_test {

using namespace stream_test;
namespace air = platform::air;

namespace {

const char* HOSTED = "192.168.137.1";
constexpr uint64_t MiB = 1 << 20;

struct SentFile {
    const wchar_t* name;
    uint64_t size;
};
const SentFile kFiles[] = {{L"big1.bin", 3 * MiB + 5}, {L"small.txt", 100}, {L"zlast.bin", 12 * MiB}};

// The SHA-256 of the pattern FileTree writes for a file of this size.
std::string PatternSha(uint64_t size) {
    std::string content(size, '\0');
    for (uint64_t i = 0; i < size; ++i)
        content[i] = static_cast<char>((i * 2654435761u >> 13) + i / 65536);
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr);
    std::ostringstream hex;
    for (unsigned i = 0; i < length; ++i)
        hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(digest[i]);
    return hex.str();
}

} // namespace

TEST_IN_A_FRESH_PROCESS(FileStreamE2E, FilesArriveIdenticalAfterCutsInTheOldPcsProcess) {
    platform::testing::ScopedAir airScope;
    ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.localIp = HOSTED; });
    auto& server = CargolineServer::GetInstance();
    ASSERT_TRUE(server.StartListen(HOSTED, cargoline::FileChannelPort));
    server.InitCallBack();
    // Prologue 12 bytes, the first header 49 bytes, then chunks of 65536.
    const uint64_t firstContent = 12 + 49;
    const struct {
        const char* what;
        uint64_t at;
    } cuts[] = {{"in the prologue", 5},
                {"in a header", 12 + 20},
                {"within 15 chunks", firstContent + 5 * 65536 + 100},
                {"after 16 chunks", firstContent + 20 * 65536 + 7}};
    int round = 0;
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.what);
        std::error_code ignored;
        std::filesystem::remove_all(*platform::MapPath(L"C:\\dst"), ignored);
        auto oldPc = platform::testing::MachineBuilder().ComputerName(L"OLD-PC").Build();
        server.NewRun()->ArmRun();
        auto received = std::async(std::launch::async, [&] {
            server.ReAccept();
            server.Run()->StartReceiveFiles();
        });
        std::string output;
        // Each old PC takes addresses of its own in the air.
        ++round;
        int status = platform::testing::RunSelf(
            "FileStreamE2EPeer.OldPcSends",
            {{"RELOCRA_STREAM_CUT", std::to_string(cut.at)},
             {"RELOCRA_STREAM_STATION", "192.168.137." + std::to_string(20 + round)},
             {"RELOCRA_STREAM_PROXY", "192.168.137." + std::to_string(60 + round)},
             {"RELOCRA_MACHINE", oldPc.string()},
             {"RELOCRA_AIR", air::Root().string()}},
            &output);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        // A sender that never came must not hold the receiver: the cancel ends its accept.
        if (received.wait_for(std::chrono::seconds(status == 0 ? 60 : 0)) != std::future_status::ready)
            server.SetCancel(true);
        received.get();
        server.DropSession();
        for (const auto& file : kFiles)
            EXPECT_EQ(Sha256Of(std::wstring(L"C:\\dst\\") + file.name), PatternSha(file.size));
        auto names = List(L"C:\\dst");
        std::wstring all;
        for (const auto& n : names)
            all += n + L" ";
        EXPECT_EQ(names.size(), 3u) << std::string(all.begin(), all.end());
        std::filesystem::remove_all(oldPc, ignored);
    }
}

// The old PC's side, run only as the other process of the test above.
TEST(FileStreamE2EPeer, OldPcSends) {
    const char* cutText = std::getenv("RELOCRA_STREAM_CUT");
    if (!platform::testing::RunsAsChild() || !cutText)
        GTEST_SKIP() << "runs as the old PC of FileStreamE2E";
    const std::string station = std::getenv("RELOCRA_STREAM_STATION");
    const std::string proxyAddress = std::getenv("RELOCRA_STREAM_PROXY");
    ASSERT_EQ(air::AddAddress(*air::FromText(station)), 0);
    ASSERT_EQ(air::AddAddress(*air::FromText(proxyAddress)), 0);
    FileTree tree;
    for (const auto& file : kFiles)
        tree.AddFile(std::wstring(L"C:\\src\\") + file.name, file.size);
    tree.SetTargets(L"C:\\src", L"C:\\dst");
    CuttingProxy proxy(proxyAddress, HOSTED, cargoline::FileChannelPort, {std::stoull(cutText)});
    PairDevicesManager::GetInstance().UpdatePairDevice([&](DeviceSummary& d) { d.peerIp = proxyAddress; });
    auto& client = CargolineClient::GetInstance();
    client.InitCallBack();
    client.ResetRun();
    ASSERT_TRUE(client.Connect(proxyAddress, cargoline::FileChannelPort));
    EXPECT_TRUE(client.Run()->StartSendFiles(tree.Root()));
    EXPECT_GE(proxy.Connections(), 2);
    EXPECT_TRUE(client.Run()->GetSendFailedFiles().empty());
    // The old PC waits for the new PC's verdict before it lets go of the link; here the proxy's last
    // bytes are forwarded before the process ends.
    client.DropSession();
    proxy.Drain();
}

} // namespace file_stream_e2e_test
