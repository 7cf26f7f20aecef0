// The pair record: its values after creation, the stages, the Bluetooth record's resets, and whole
// copies and locked updates from several threads.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PairDevicesManager.h"
#include "child_process.h"
#include "SoftAPManager.h"

namespace {

PairDevicesManager& M() {
    return PairDevicesManager::GetInstance();
}

// The record as a process first finds it: in a process of its own, where nothing used it before.
TEST(PairDevicesManagerOtherProcess, AfterCreationEverythingIsAtItsStart) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP() << "child half";
    EXPECT_EQ(M().GetBuildStage(), BUILD_STAGE_IDLE);
    EXPECT_EQ(M().GetConnectStage(), CONNECT_STAGE_IDLE);
    DeviceSummary summary;
    summary.localId = "stale";
    EXPECT_FALSE(M().GetPairDevice(summary));
    EXPECT_TRUE(summary.localId.empty() && summary.peerId.empty() && summary.localIp.empty() &&
                summary.peerIp.empty() && summary.pinCode.empty());
    EXPECT_EQ(summary.originProfileXml, nullptr);
    ConnectType type;
    M().GetPairDevice(type);
    EXPECT_EQ(type.type, 2);
    EXPECT_EQ(type.value, -1);
    BluetoothDeviceSummary bt;
    EXPECT_FALSE(M().GetPairDevice(bt));
    EXPECT_EQ(bt.pairMode, 1);
    EXPECT_TRUE(bt.autoConnect);
    EXPECT_TRUE(bt.allowReconnect);
    SoftAPInfo ap;
    ap.ssid = "stale";
    M().GetHotSpotInfo(ap);
    EXPECT_TRUE(ap.ssid.empty());
    EXPECT_FALSE(ap.use5G);
}

TEST(PairDevicesManager, AfterCreationEverythingIsAtItsStart) {
    std::string output;
    EXPECT_EQ(platform::testing::RunSelf("PairDevicesManagerOtherProcess.AfterCreationEverythingIsAtItsStart",
                                         {}, &output),
              0)
        << output;
}

// The pair record's hosted network is the very record the Wi-Fi layer hosts a network from: one type
// in every program that links both libraries.
TEST(PairDevicesManager, TheHostedNetworkRecordIsTheWifiLayersRequest) {
    int (SoftAPManager::*create)(SoftAPInfo&) = &SoftAPManager::CreateSoftAP;
    EXPECT_NE(create, nullptr);
    SoftAPInfo info;
    info.ssid = "Tessary-Model-1234";
    info.passphrase = "123456789012";
    info.addressBytes.high = 7;
    info.addressBytes.low = 9;
    info.flagByte = 1;
    info.use5G = true;
    info.addressText = "192.168.137.1";
    M().SaveHotSpotInfo(info);
    SoftAPInfo back;
    M().GetHotSpotInfo(back);
    EXPECT_EQ(back.ssid, info.ssid);
    EXPECT_EQ(back.passphrase, info.passphrase);
    EXPECT_EQ(back.addressBytes.high, 7u);
    EXPECT_EQ(back.addressBytes.low, 9u);
    EXPECT_EQ(back.flagByte, 1);
    EXPECT_TRUE(back.use5G);
    EXPECT_EQ(back.addressText, info.addressText);
}

TEST(PairDevicesManager, APairedSummaryDoesNotMakeTheArgumentlessQueryTrue) {
    DeviceSummary summary;
    summary.paired = true;
    summary.peerIp = "192.168.137.1";
    EXPECT_TRUE(M().SavePairDevice(summary));
    DeviceSummary out;
    EXPECT_TRUE(M().GetPairDevice(out));
    EXPECT_EQ(out.peerIp, "192.168.137.1");
    EXPECT_FALSE(M().GetPairDevice()); // it answers for the Bluetooth record
}

TEST(PairDevicesManager, AnyStageValueIsStoredUnchanged) {
    for (int32_t value : {0, 4, 5, 6, 7, -1, INT32_MAX, INT32_MIN}) {
        M().SetBuildStage(static_cast<WIFI_BUILD_STAGE>(value));
        M().SetConnectStage(static_cast<WIFI_CONNECT_STAGE>(value));
        EXPECT_EQ(M().GetBuildStage(), value);
        EXPECT_EQ(M().GetConnectStage(), value);
    }
}

TEST(PairDevicesManager, ClearingResetsOnlyTheBluetoothRecord) {
    DeviceSummary summary;
    summary.localId = "RELOCRA-1234";
    summary.paired = true;
    M().SavePairDevice(summary);
    SoftAPInfo ap;
    ap.ssid = "RELOCRA-1234";
    ap.passphrase = "123456789012";
    ap.use5G = true;
    M().SaveHotSpotInfo(ap);
    M().SetBuildStage(BUILD_STAGE_TRANSFER);
    M().SetConnectStage(CONNECT_STAGE_RESULT);
    BluetoothDeviceSummary bt;
    bt.paired = true;
    bt.bluetoothName = "old";
    bt.pairMode = 9;
    bt.allowReconnect = false;
    bt.connectType = {4, 7};
    M().SavePairDevice(bt);
    M().SaveBluetoothName("named");
    EXPECT_TRUE(M().GetPairDevice());

    EXPECT_TRUE(M().ClearPairDevice());

    BluetoothDeviceSummary reset;
    EXPECT_FALSE(M().GetPairDevice(reset));
    EXPECT_TRUE(reset.bluetoothName.empty());
    EXPECT_EQ(reset.pairMode, 1);
    EXPECT_FALSE(reset.allowReconnect); // the one member a reset keeps
    EXPECT_EQ(reset.connectType.type, 2);
    EXPECT_EQ(reset.connectType.value, -1);
    DeviceSummary out;
    EXPECT_TRUE(M().GetPairDevice(out));
    EXPECT_EQ(out.localId, "RELOCRA-1234");
    SoftAPInfo apOut;
    M().GetHotSpotInfo(apOut);
    EXPECT_EQ(apOut.passphrase, "123456789012");
    EXPECT_TRUE(apOut.use5G);
    EXPECT_EQ(M().GetBuildStage(), BUILD_STAGE_TRANSFER);
    EXPECT_EQ(M().GetConnectStage(), CONNECT_STAGE_RESULT);

    // InitPairDevice hands the reset record out as well.
    M().SaveBluetoothName("again");
    BluetoothDeviceSummary initOut;
    initOut.bluetoothName = "caller";
    M().InitPairDevice(initOut);
    EXPECT_TRUE(initOut.bluetoothName.empty());
    EXPECT_EQ(initOut.connectType.type, 2);
    M().InitAndClearPairDevice();
    EXPECT_TRUE(M().SavePairDeviceVersion(0));
    EXPECT_TRUE(M().SavePairDeviceVersion(UINT32_MAX));
}

TEST(PairDevicesManager, ACopyKeepsTheProfileBufferItPointsAt) {
    static wchar_t profile[] = L"<WLANProfile/>";
    DeviceSummary summary;
    summary.originProfileXml = profile;
    summary.originNetwork.dot11Ssid.uSSIDLength = 4;
    M().SavePairDevice(summary);
    DeviceSummary out;
    M().GetPairDevice(out);
    M().SavePairDevice(out);
    DeviceSummary again;
    M().GetPairDevice(again);
    EXPECT_EQ(again.originProfileXml, profile);
    EXPECT_EQ(again.originNetwork.dot11Ssid.uSSIDLength, 4u);
    M().SavePairDevice(DeviceSummary());
}

TEST(PairDevicesManager, ThreadsUpdatingDifferentFieldsLoseNothing) {
    DeviceSummary start;
    start.localId = start.localIp = start.peerIp = start.pinCode = "0";
    M().SavePairDevice(start);
    constexpr int kRounds = 3000;
    std::atomic<bool> torn{false};
    std::atomic<bool> done{false};
    // Readers see whole values: localId and localIp are always changed together.
    std::thread reader([&] {
        while (!done) {
            DeviceSummary s;
            M().GetPairDevice(s);
            if (s.localId != s.localIp)
                torn = true;
        }
    });
    // Each writer counts in a field of its own; a change undone by another thread shows as a lost count.
    auto plusOne = [](std::string& counter) { counter = std::to_string(std::stoi(counter) + 1); };
    std::vector<std::thread> writers;
    writers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i)
            M().UpdatePairDevice([&](DeviceSummary& s) {
                plusOne(s.localId);
                s.localIp = s.localId;
            });
    });
    writers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i)
            M().UpdatePairDevice([&](DeviceSummary& s) { plusOne(s.peerIp); });
    });
    writers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i)
            M().UpdatePairDevice([&](DeviceSummary& s) { plusOne(s.pinCode); });
    });
    writers.emplace_back([&] {
        for (int i = 0; i <= kRounds; ++i)
            M().UpdatePairDevice([&](DeviceSummary& s) { s.paired = i % 2 == 0; });
    });
    for (auto& w : writers)
        w.join();
    done = true;
    reader.join();
    DeviceSummary s;
    EXPECT_TRUE(M().GetPairDevice(s));
    EXPECT_EQ(s.localId, std::to_string(kRounds));
    EXPECT_EQ(s.peerIp, std::to_string(kRounds));
    EXPECT_EQ(s.pinCode, std::to_string(kRounds));
    EXPECT_FALSE(torn);
}

} // namespace

// A notification thread may still read the record while the process ends (the WLAN service tells of
// the disconnect then): the record outlives the process's exit handlers.
void ReadTheRecordAtExit() {
    DeviceSummary summary;
    PairDevicesManager::GetInstance().GetPairDevice(summary);
    std::printf("AT EXIT %s\n", summary.peerId.c_str());
    std::fflush(stdout);
}

TEST(PairDevicesManagerOtherProcess, ReadsTheRecord) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP() << "runs as the second process of another test";
    // Registered before the record is made: it runs after what was registered with the record.
    std::atexit(ReadTheRecordAtExit);
    DeviceSummary summary;
    summary.peerId = "a peer id longer than a short string";
    summary.paired = true;
    M().SavePairDevice(summary);
    std::exit(0);
}

TEST(PairDevicesManager, TheRecordCanBeReadWhileTheProcessEnds) {
    std::string output;
    EXPECT_EQ(platform::testing::RunSelf("PairDevicesManagerOtherProcess.ReadsTheRecord", {}, &output), 0)
        << output;
    EXPECT_NE(output.find("AT EXIT a peer id longer than a short string"), std::string::npos) << output;
}
