// The host's exports in one process: callback sides, the log pass-through, the scan slots, the Wi-Fi
// and machine facts, the history queries, the new PC's name and PIN blocks, the hosted-network
// rebuild and the start-up without administrator rights.
#include "PairServiceTestKit.h"

#include <cstring>

#include "ConnectMgrImp.h"
#include "ConnectTestKit.h"
#include "DataBaseManager.h"
#include "HistoryExports.h"
#include "PairDevicesManager.h"
#include "ReportExports.h"
#include "ScanSlots.h"
#include "ServiceExports.h"
#include "WifiNetworkService.h"
#include "WifiConnecter.h"
#include "combaseapi.h"
#include "child_process.h"
#include "machine_builder.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "scoped_air.h"
#include "scoped_state.h"
#include "winrt/radios.h"

using namespace pair_test;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
namespace air = platform::air;

namespace {

TEST(ServiceExports, CallbackSidesReachOnlyTheirPairService) {
    struct Case {
        int side;
        bool oldPc, newPc;
    };
    const Case cases[] = {
        {PAIR_SIDE_OLD_PC, true, false}, {PAIR_SIDE_NEW_PC, false, true}, {2, false, false}};
    for (const auto& c : cases) {
        TandemClientPairService::GetInstance().RegisterClientPairCallback(nullptr);
        TandemServerPairService::GetInstance().RegisterServerPairCallback(nullptr);
        HostCodes::Instance().Clear();
        platform::testing::ClearCaptured("logger");
        RegisterPairCallBack(HostCallback, c.side);
        TandemClientPairService::GetInstance().Report(PAIR_EVENT_HIGH_WIFI_CONNECTED);
        TandemServerPairService::GetInstance().Report(PAIR_EVENT_PIN_RESET, "135790");
        std::vector<long> expected;
        if (c.oldPc)
            expected.push_back(PAIR_EVENT_HIGH_WIFI_CONNECTED);
        if (c.newPc)
            expected.push_back(PAIR_EVENT_PIN_RESET);
        EXPECT_EQ(HostCodes::Instance().Codes(), expected) << c.side;
        EXPECT_EQ(LoggedCount(L"regist fail, type is none"), c.oldPc || c.newPc ? 0 : 1) << c.side;
    }
    EXPECT_EQ(HostCodes::Instance().Text(PAIR_EVENT_PIN_RESET), "");
    RegisterPairCallBack(HostCallback, PAIR_SIDE_NEW_PC);
    TandemServerPairService::GetInstance().Report(PAIR_EVENT_PIN_RESET, "135790");
    EXPECT_EQ(HostCodes::Instance().Text(PAIR_EVENT_PIN_RESET), "135790");
    TandemServerPairService::GetInstance().RegisterServerPairCallback(nullptr);
}

TEST(ServiceExports, LogWritesTypesTwoAndThreeWithoutTheLibraryTag) {
    struct Case {
        int type;
        const char* text;
        int level; // 0: nothing written
    };
    const Case cases[] = {{1, "host line one", 0}, {2, "host line two", 3}, {3, "host line three", 4}};
    for (const auto& c : cases) {
        platform::testing::ClearCaptured("logger");
        Log(c.type, c.text);
        std::wstring text(c.text, c.text + std::strlen(c.text));
        std::vector<platform::testing::CapturedLine> lines;
        for (const auto& line : platform::testing::Captured("logger"))
            if (line.text.find(text) != std::wstring::npos)
                lines.push_back(line);
        if (c.level == 0) {
            EXPECT_TRUE(lines.empty()) << c.type;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.type;
        EXPECT_NE(lines[0].text.find(text + L"(Log)"), std::wstring::npos) << lines[0].text;
        EXPECT_EQ(lines[0].text.find(L"[SERVICES]"), std::wstring::npos) << lines[0].text;
        EXPECT_EQ(lines[0].level, c.level) << lines[0].text;
    }
    StopLogger();
}

// The host's buffer, filled with a marker so untouched bytes show.
struct ScanBuffer {
    std::vector<char> bytes = std::vector<char>(PAIR_SCAN_SLOTS_MAX * PAIR_SCAN_SLOT_SIZE, 'Z');
    char* Slot(int i) { return bytes.data() + i * PAIR_SCAN_SLOT_SIZE; }
    bool Untouched(int from) {
        for (size_t i = static_cast<size_t>(from) * PAIR_SCAN_SLOT_SIZE; i < bytes.size(); ++i)
            if (bytes[i] != 'Z')
                return false;
        return true;
    }
};

TEST(ServiceExports, ScanSlotsHoldWhatFitsAndNeverMore) {
    std::string fits(511, 'a');
    std::string tooLong(512, 'b');
    std::vector<std::string> many;
    for (int i = 0; i < PAIR_SCAN_SLOTS_MAX + 6; ++i)
        many.push_back("QuarionRelocra-" + std::to_string(i));
    struct Case {
        const char* name;
        std::vector<std::string> names;
        int written;
    };
    const Case cases[] = {
        {"no names", {}, 0},
        {"511 bytes", {"Tessary-1", fits}, 2},
        {"512 bytes", {"Tessary-1", tooLong, "Tessary-3"}, 1},
        {"more names than slots", many, PAIR_SCAN_SLOTS_MAX},
    };
    for (const auto& c : cases) {
        platform::testing::ClearCaptured("logger");
        ScanBuffer buffer;
        int written = service_exports::FillScanSlots(c.names, buffer.bytes.data());
        EXPECT_EQ(written, c.written) << c.name;
        for (int i = 0; i < written; ++i) {
            EXPECT_STREQ(buffer.Slot(i), c.names[i].c_str()) << c.name;
            EXPECT_EQ(buffer.Slot(i)[PAIR_SCAN_SLOT_SIZE - 1], '\0') << c.name;
        }
        bool stoppedByLength = written < static_cast<int>(c.names.size()) && written < PAIR_SCAN_SLOTS_MAX;
        if (stoppedByLength) {
            // The slot of the name that did not fit is zero-filled; nothing after it is touched.
            EXPECT_EQ(std::count(buffer.Slot(written), buffer.Slot(written + 1), '\0'), PAIR_SCAN_SLOT_SIZE);
            EXPECT_TRUE(buffer.Untouched(written + 1)) << c.name;
            EXPECT_EQ(LoggedCount(L"name memcpy_s error"), 1) << c.name;
        } else if (written < PAIR_SCAN_SLOTS_MAX) {
            EXPECT_TRUE(buffer.Untouched(written)) << c.name;
        }
        EXPECT_EQ(LoggedCount(L"dropped 6"), c.names.size() > PAIR_SCAN_SLOTS_MAX ? 1 : 0) << c.name;
    }
}

TEST(ServiceExports, ScanListsThePairingNetworksInReach) {
    platform::testing::ScopedCurrentMachine current;
    platform::testing::ScopedAir air;
    auto newPc = MachineBuilder().ComputerName(L"NEW-PC").Build();
    auto oldPc = MachineBuilder().ComputerName(L"OLD-PC").Build();
    platform::Machine::Use(oldPc);
    ScanBuffer buffer;
    int count = -7;
    SacnTargetDevice(buffer.bytes.data(), &count);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(buffer.Untouched(0));

    platform::Machine::Use(newPc);
    air::NetworkSettings settings;
    settings.ssid = "QuarionRelocra-NEW-7788";
    settings.passphrase = "pass-word-1";
    ASSERT_EQ(air::Publish(settings), 0);
    platform::Machine::Use(oldPc);
    ASSERT_TRUE(WaitUntil([&] {
        SacnTargetDevice(buffer.bytes.data(), &count);
        return count == 1;
    }));
    EXPECT_STREQ(buffer.Slot(0), "QuarionRelocra-NEW-7788");
    EXPECT_TRUE(buffer.Untouched(1));
    std::error_code ec;
    std::filesystem::remove_all(newPc, ec);
    std::filesystem::remove_all(oldPc, ec);
}

TEST(ServiceExports, MachineFactsFromTheHardwareAndNetworkTypeLibraries) {
    struct Case {
        const char* name;
        MachineBuilder machine;
        bool quarion, toB, sim;
    };
    std::vector<Case> cases;
    cases.push_back({"manufacturer in other case", MachineBuilder().SmBios("manufacturer", L"quarion"), true,
                     false, false});
    cases.push_back(
        {"other manufacturer", MachineBuilder().SmBios("manufacturer", L"Quarion Ltd"), false, false, false});
    cases.push_back({"business model",
                     MachineBuilder().SmBios("manufacturer", L"Other").SmBios("productName", L"vrn-qx27"),
                     false, true, false});
    cases.push_back({"no SMBIOS", MachineBuilder().WithoutSmBios(), false, false, false});
    cases.push_back({"SIM modem",
                     MachineBuilder().SmBios("manufacturer", L"Other").Fact("/internet/connectType", 1),
                     false, false, true});
    cases.push_back({"other connection type",
                     MachineBuilder().SmBios("manufacturer", L"Other").Fact("/internet/connectType", 2),
                     false, false, false});
    for (auto& c : cases) {
        ScopedMachine machine(c.machine);
        EXPECT_EQ(IsQuarionDevice(), c.quarion) << c.name;
        EXPECT_EQ(IsConsumerTypeToB(), c.toB) << c.name;
        EXPECT_EQ(IsSupportSimMechine(), c.sim) << c.name;
    }
}

TEST(ServiceExports, RadioResults) {
    ScopedMachine machine;
    platform::radios::Forget(); // the process's radio is made anew, from this machine's facts
    platform::testing::ScopedClockScale fast(0.01);
    EXPECT_TRUE(IsWifiOn());
    EXPECT_TRUE(EnableWifi(true)); // already on
    EXPECT_TRUE(EnableWifi(false));
    EXPECT_TRUE(WaitUntil([] { return !IsWifiOn(); }));
    EXPECT_TRUE(EnableWifi(true));
    EXPECT_TRUE(WaitUntil([] { return IsWifiOn(); }));
    EXPECT_EQ(ResetWifi(), 0);
    EXPECT_TRUE(WaitUntil([] { return IsWifiOn(); }));
}

TEST(ServiceExports, HistoryQueriesGiveTheDatabasesAnswers) {
    ScopedMachine machine;
    DataBaseManager* db = DataBaseManager::GetInstance();
    db->InitInstance();
    TransferTask task;
    task.transferFileNums = 7;
    task.transferAppNums = 2;
    db->InsertOneTask(task);
    int id = db->GetMaxTaskID();
    ASSERT_GT(id, 0);
    std::vector<SendAppInfo> apps(2);
    apps[0].appName = L"Writer";
    apps[1].appName = L"Sheets";
    db->InsertAppInfo(apps, id);
    EXPECT_EQ(QueryAppNumByID(id), 2);
    EXPECT_EQ(QueryFailNumByID(id), db->QueryFailNumByID(id));
    EXPECT_EQ(QueryAppNumByID(id + 1), 0);
    EXPECT_EQ(GetMigrationConsumerTime(), db->GetMigrationConsumerTime());
    std::vector<TaskInfoNode> tasks(4);
    EXPECT_EQ(GetAllTaskInfo(tasks.data(), 4), db->GetAllTaskInfo(tasks.data(), 4));
    EXPECT_EQ(tasks[0].taskId, id);
    EXPECT_EQ(tasks[0].transferFileNums, 7);
    std::vector<AppInfoPariNode> appNodes(2);
    QueryAppInfoByID(appNodes.data(), id, 2);
    EXPECT_EQ(std::u16string(appNodes[0].appName) + u"," + appNodes[1].appName, u"Writer,Sheets");
    std::vector<MapFailPariNode> exported(1), direct(1);
    QueryFailFileInfoByID(exported.data(), id, 1);
    db->QueryFailFileInfoByID(direct.data(), id, 1);
    EXPECT_EQ(std::memcmp(exported.data(), direct.data(), sizeof(MapFailPariNode)), 0);
}

TEST(ServiceExports, BuildServiceHandsOutArrayBlocks) {
    ScopedMachine machine;
    char* name = nullptr;
    char* pin = nullptr;
    BuildService(&name, &pin);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(pin, nullptr);
    SoftAPInfo info;
    PairDevicesManager::GetInstance().GetHotSpotInfo(info);
    EXPECT_EQ(std::string(name), info.ssid);
    EXPECT_FALSE(info.ssid.empty());
    EXPECT_TRUE(IsDigits(pin, 6)) << pin;
    delete[] name; // the sanitizer checks the kind of release
    delete[] pin;
    NewPCReturnMainWindow();
}

TEST(ServiceExports, RecreateSoftApAsksForTheNetworkOnlyWhenItIsGone) {
    platform::testing::ScopedAir air;
    ScopedMachine machine;
    platform::clock::SetScale(0.01);
    connect_test::ScriptOf<1>().Reset();
    connect_test::EnsureFakeConnecters();
    Tandem::ConnectMgrImp::Instance().Init();
    SoftAPInfo info;
    info.ssid = "Tessary-Model-1234";
    info.passphrase = "12345678Rq7k";
    PairDevicesManager::GetInstance().SaveHotSpotInfo(info);
    // A pairing that an earlier case of the process closed is not this one.
    PairDevicesManager::GetInstance().SetBuildStage(BUILD_STAGE_IDLE);
    WifiConnecter connecter; // hosts the network as the new PC does
    IPhysicalConnection* connection = nullptr;
    ASSERT_EQ(connecter.Connect(&connection), 0);
    ASSERT_EQ(air::Networks().size(), 1u);
    RecreateSoftAp();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(connect_test::ScriptOf<1>().connects.load(), 0);

    EXPECT_EQ(connecter.Disconnect(connection), 0);
    ASSERT_TRUE(WaitUntil([] { return air::Networks().empty(); }));
    RecreateSoftAp();
    EXPECT_TRUE(WaitUntil([] { return connect_test::ScriptOf<1>().connects.load() == 1; }));
    connection->SetDisconnected();
    delete connection;
    connect_test::DropNetworks();
    platform::clock::SetScale(1.0);
}

// The services a start leaves running are the process's for its life, as a host's are: the case runs
// in a process of its own, whose connection layer holds no connecter of an earlier case.
TEST_IN_A_PROCESS_OF_ITS_OWN(ServiceExports, InitServiceWithoutAdministratorRightsStartsNothing) {
    ScopedMachine machine(MachineBuilder().Fact("/elevated", false));
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    InitService();
    ConnectParams params;
    params.type = CONNECT_TYPE_WIFI_PAIR;
    EXPECT_EQ(PhysicalConnectMgrImp::Instance().Connect(params), 1); // no connecter registered
    params.type = CONNECT_TYPE_SOFTAP;
    EXPECT_EQ(PhysicalConnectMgrImp::Instance().Connect(params), 1);
    CoUninitialize();
}

} // namespace
