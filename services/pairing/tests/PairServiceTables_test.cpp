// The pair services' own rules, one process: the first network's name from each model source, the
// URL encoding, the digits, the first network's password, the plaintext checks of the messages, the
// exit notice, and a refused head on each side against a peer of another version.
#include "PairServiceTestKit.h"

#include <future>

#include "ConnectTestKit.h"
#include "MtpChannel.h"
#include "PairConversation.h"
#include "PairDevicesManager.h"
#include "machine_builder.h"
#include "platform/clock.h"
#include "scoped_air.h"

using namespace pair_test;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

const std::wstring OEM_KEY = L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\OEMInformation";

// A listener that starts nothing: RequestDataConnect's listener thread ends at once.
class IdleListener : public Tandem::IPairListener {
  public:
    void StartPair() override {}
    void ClosePair() override {}
    void ResetPair(uint64_t& socket) override { socket = INVALID_SOCKET; }
};

// Never destroyed: the service joins its last start thread, which calls it, only when the service goes
// at exit, after a function-static listener would be gone.
IdleListener& Idle() {
    static IdleListener* idle = new IdleListener;
    return *idle;
}

class PairServiceTables : public ::testing::Test {
  protected:
    void SetUp() override {
        connect_test::ScriptOf<1>().Reset();
        connect_test::ScriptOf<4>().Reset();
        connect_test::EnsureFakeConnecters();
        PairServiceProbe::Bind(TandemServerPairService::GetInstance(), Idle());
        HostCodes::Instance().Clear();
        TandemServerPairService::GetInstance().RegisterServerPairCallback(HostCallback);
        TandemClientPairService::GetInstance().RegisterClientPairCallback(HostCallback);
        platform::testing::ClearCaptured("logger");
    }
    void TearDown() override {
        platform::testing::ClearFailures();
        PairServiceProbe::BindProductListeners();
        connect_test::DropNetworks();
        TandemServerPairService::GetInstance().RegisterServerPairCallback(nullptr);
        TandemClientPairService::GetInstance().RegisterClientPairCallback(nullptr);
    }
};

std::string NetworkName() {
    std::string ssid, pin;
    TandemServerPairService::GetInstance().RequestDataConnect(ssid, pin);
    return ssid;
}

// The name without its four digits, after checking them.
std::string NameStem(const std::string& name) {
    EXPECT_GE(name.size(), 5u) << name;
    if (name.size() < 5)
        return name;
    EXPECT_TRUE(IsDigits(name.substr(name.size() - 4), 4)) << name;
    EXPECT_EQ(name[name.size() - 5], '-') << name;
    return name.substr(0, name.size() - 5);
}

TEST_F(PairServiceTables, NetworkNameFromEachModelSource) {
    struct Case {
        const char* what;
        std::optional<std::wstring> model;
        std::wstring family;
        std::wstring expectModel;
        std::string expectStem;
    };
    const Case cases[] = {
        {"model with spaces", L"Book 14 Pro", L"FamilyX", L"Book 14 Pro", "Tessary-Book 14 Pro"},
        {"model of 18", L"ABCDEFGHIJ-_.~ 123", L"FamilyX", L"ABCDEFGHIJ-_.~ 123",
         "Tessary-ABCDEFGHIJ-_.~ 123"},
        {"model of 19 skipped", L"ABCDEFGHIJKLMNOPQRS", L"FamilyX", L"FamilyX", "Tessary-FamilyX"},
        {"model with a slash skipped", L"A/B", L"FamilyX", L"FamilyX", "Tessary-FamilyX"},
        {"empty model skipped", L"", L"Family 2", L"Family 2", "Tessary-Family 2"},
        {"hardware family encoded", std::nullopt, L"Fam/ily", L"Fam/ily", "Tessary-Fam%2Fily"},
        // The cut at 18 falls inside the percent sequence.
        {"cut splits a percent", std::nullopt, L"ABCDEFGHIJKLMNOP/Q", L"ABCDEFGHIJKLMNOP/Q",
         "Tessary-ABCDEFGHIJKLMNOP%2"},
        {"nothing anywhere", std::nullopt, L"", L"", "Tessary-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MachineBuilder builder;
        builder.SmBios("family", c.family);
        if (c.model)
            builder.RegString(OEM_KEY, L"Model", *c.model);
        ScopedMachine machine(builder);
        std::wstring model;
        TandemServerPairService::GetInstance().GetSystemModel(model);
        EXPECT_EQ(model, c.expectModel);
        std::string name = NetworkName();
        EXPECT_EQ(NameStem(name), c.expectStem);
        EXPECT_LE(name.size(), 31u);
    }
}

TEST_F(PairServiceTables, RequestDataConnectStoresTheFirstNetworkAndAsksForIt) {
    ScopedMachine machine(MachineBuilder().Fact("/pairing/passwordSuffix", "Wx9!"));
    PairDevicesManager& record = PairDevicesManager::GetInstance();
    record.SetBuildStage(BUILD_STAGE_IDLE);
    std::string ssid, pin;
    TandemServerPairService::GetInstance().RequestDataConnect(ssid, pin);
    EXPECT_TRUE(IsDigits(pin, 6)) << pin;
    SoftAPInfo info;
    record.GetHotSpotInfo(info);
    EXPECT_EQ(info.ssid, ssid);
    EXPECT_EQ(info.passphrase, ssid.substr(ssid.size() - 4) + "Wx9!");
    EXPECT_FALSE(info.use5G);
    DeviceSummary summary;
    record.GetPairDevice(summary);
    EXPECT_EQ(summary.pinCode, pin);
    EXPECT_EQ(record.GetBuildStage(), BUILD_STAGE_LOW_WIFI);
    EXPECT_TRUE(WaitUntil([] { return connect_test::ScriptOf<1>().connects.load() == 1; }));
    // The password is never written to the log.
    EXPECT_EQ(LoggedCount(L"Wx9!"), 0);
}

TEST_F(PairServiceTables, UrlEncodeAndToHex) {
    TandemServerPairService& s = TandemServerPairService::GetInstance();
    struct Case {
        std::string in;
        std::string out;
    };
    for (const Case& c :
         {Case{"", ""}, Case{"Az09-_.~ ", "Az09-_.~ "}, Case{"a/b", "a%2Fb"}, Case{"100%", "100%25"},
          Case{"\x01\x7f", "%01%7F"}, Case{"\xe9\xff", "%E9%FF"}, Case{"a+b=c&d", "a%2Bb%3Dc%26d"}}) {
        EXPECT_EQ(s.UrlEncode(c.in), c.out) << c.in;
    }
    const char digits[] = "0123456789ABCDEF";
    for (unsigned char v = 0; v < 16; ++v)
        EXPECT_EQ(s.ToHex(v), static_cast<unsigned char>(digits[v])) << int(v);
}

TEST_F(PairServiceTables, RandomDigitsAndAFailedGenerator) {
    for (int count : {0, 4, 6, 12}) {
        std::string digits = PairServiceProbe::CreatRandNum(count);
        EXPECT_TRUE(IsDigits(digits, static_cast<size_t>(count))) << count << " " << digits;
    }
    // Every digit turns up over many draws.
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += PairServiceProbe::CreatRandNum(12);
    for (char d = '0'; d <= '9'; ++d)
        EXPECT_NE(many.find(d), std::string::npos) << d;

    platform::testing::FailNext("CryptGenRandom", static_cast<DWORD>(NTE_FAIL));
    EXPECT_EQ(PairServiceProbe::CreatRandNum(6), "");
    EXPECT_EQ(LoggedCount(L"CryptGenRandom failed"), 1);
}

TEST_F(PairServiceTables, AFailedDrawBuildsNothingAndKeepsThePin) {
    ScopedMachine machine;
    PairDevicesManager& record = PairDevicesManager::GetInstance();
    record.SetBuildStage(BUILD_STAGE_IDLE);
    record.UpdatePairDevice([](DeviceSummary& s) { s.pinCode = "135790"; });
    SoftAPInfo before;
    before.ssid = "Tessary-Before-1234";
    record.SaveHotSpotInfo(before);

    platform::testing::FailNext("CryptGenRandom", static_cast<DWORD>(NTE_FAIL));
    std::string ssid = "x", pin = "y";
    TandemServerPairService::GetInstance().RequestDataConnect(ssid, pin);
    EXPECT_EQ(ssid, "");
    EXPECT_EQ(pin, "");
    EXPECT_EQ(record.GetBuildStage(), BUILD_STAGE_IDLE);
    SoftAPInfo after;
    record.GetHotSpotInfo(after);
    EXPECT_EQ(after.ssid, "Tessary-Before-1234");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(connect_test::ScriptOf<1>().connects.load(), 0);

    platform::testing::FailNext("CryptGenRandom", static_cast<DWORD>(NTE_FAIL));
    TandemServerPairService::GetInstance().ResetPin();
    DeviceSummary summary;
    record.GetPairDevice(summary);
    EXPECT_EQ(summary.pinCode, "135790");
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_PIN_RESET), 0);

    TandemServerPairService::GetInstance().ResetPin();
    record.GetPairDevice(summary);
    EXPECT_TRUE(IsDigits(summary.pinCode, 6));
    ASSERT_EQ(HostCodes::Instance().Count(PAIR_EVENT_PIN_RESET), 1);
    EXPECT_EQ(HostCodes::Instance().Text(PAIR_EVENT_PIN_RESET), summary.pinCode);
}

TEST_F(PairServiceTables, FirstNetworkPasswordWithAndWithoutAHyphen) {
    struct Case {
        std::string name;
        std::string password;
    };
    {
        ScopedMachine machine(MachineBuilder().Fact("/pairing/passwordSuffix", "Wx9!"));
        for (const Case& c : {Case{"Tessary-Book 14-4821", "4821Wx9!"}, Case{"Tessary--0007", "0007Wx9!"},
                              Case{"NoHyphen", "NoHyphenWx9!"}, Case{"Ends-", "Wx9!"}}) {
            std::string ssid, password;
            PairServiceProbe::GetSsidAndPwd(c.name, ssid, password);
            EXPECT_EQ(ssid, c.name);
            EXPECT_EQ(password, c.password) << c.name;
        }
    }
    // A malformed setting keeps the built-in suffix, the same on both PCs.
    std::string defaultPassword;
    {
        ScopedMachine machine;
        std::string ssid;
        PairServiceProbe::GetSsidAndPwd("Tessary-M-1234", ssid, defaultPassword);
        EXPECT_EQ(defaultPassword.size(), 8u);
        EXPECT_EQ(defaultPassword.substr(0, 4), "1234");
    }
    for (const char* bad : {"abc", "abcde", "ab\ncd"}) {
        ScopedMachine machine(MachineBuilder().Fact("/pairing/passwordSuffix", bad));
        std::string ssid, password;
        PairServiceProbe::GetSsidAndPwd("Tessary-M-1234", ssid, password);
        EXPECT_EQ(password, defaultPassword) << bad;
    }
}

TEST_F(PairServiceTables, MessagePlaintexts) {
    using namespace pair_conversation;
    struct Ability {
        std::string text;
        bool is5G;
    };
    for (const Ability& a : {Ability{"1", true}, Ability{"0", false}, Ability{"11", false},
                             Ability{"", false}, Ability{std::string(1, '\0'), false}}) {
        EXPECT_EQ(IsAbility5G(a.text), a.is5G) << a.text;
        EXPECT_EQ(IsReply(a.text), a.is5G) << a.text;
    }
    const std::string ssid = "Tessary-Book-1234";
    struct Credentials {
        std::string plain;
        bool taken;
    };
    for (const Credentials& c :
         {Credentials{ssid + "012345678901", true}, Credentials{ssid + "01234567890", false},
          Credentials{ssid + "0123456789012", false}, Credentials{ssid + "01234567890x", false},
          Credentials{"Tessary-Book-1235012345678901", false}, Credentials{"x" + ssid + "01234567890", false},
          Credentials{ssid + std::string(12, '\0'), false}}) {
        std::string password = "kept";
        EXPECT_EQ(TakeCredentials(c.plain, ssid, password), c.taken) << c.plain;
        EXPECT_EQ(password, c.taken ? "012345678901" : "kept");
    }
}

TEST_F(PairServiceTables, ExitNoticeReachesTheOldPcsHost) {
    HandleExitToClient(nullptr, 0);
    HandleExitToClient("ignored", 7);
    EXPECT_EQ(HostCodes::Instance().Codes(), (std::vector<long>{PAIR_EVENT_PEER_EXIT, PAIR_EVENT_PEER_EXIT}));
    EXPECT_EQ(HostCodes::Instance().Text(PAIR_EVENT_PEER_EXIT), "");
}

TEST_F(PairServiceTables, SecondNetworkIsAskedForOncePerPairing) {
    PairServiceProbe::NewConversation(); // an earlier case of the process may have asked already
    PairServiceProbe::ReBuildConnection();
    PairServiceProbe::ReBuildConnection();
    EXPECT_TRUE(WaitUntil([] { return connect_test::ScriptOf<4>().connects.load() >= 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(connect_test::ScriptOf<4>().connects.load(), 1);
    EXPECT_EQ(LoggedCount(L"Start ReConnect 5g net"), 1);
}

// A peer of another protocol version, on each side: on the old PC 1010, -79, the stage closed and its
// network dropped; on the new PC the peer's connection refused and 1010 said once, while the pairing
// goes on.
class PairOtherVersion : public PairServiceTables {
  protected:
    void SetUp() override {
        PairServiceTables::SetUp();
        PairServiceProbe::NewPairing(); // an earlier case of the process may have told the host already
        ASSERT_EQ(platform::air::AddAddress(*platform::air::FromText(HOSTED)), 0);
    }
    platform::testing::ScopedAir air_;
    ScopedMachine machine_;
};

TEST_F(PairOtherVersion, NewPcRefusesAnOlderPeer) {
    TestServerListener& listener = TestServerListener::Instance();
    listener.Reset();
    PairServiceProbe::Bind(TandemServerPairService::GetInstance(), listener);
    std::thread serving([&] { listener.StartPair(); });
    SOCKET peer = INVALID_SOCKET;
    ASSERT_TRUE(WaitUntil([&] {
        peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in to = PairAddress();
        if (connect(peer, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0)
            return true;
        closesocket(peer);
        return false;
    }));
    SpeakOtherVersion(peer, 79);
    // Told on its connection: the refusal, then the close.
    char refusal[5] = {1, 1, 1, 1, 1};
    EXPECT_EQ(recv(peer, refusal, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(refusal, 4), std::string(4, '\0'));
    EXPECT_EQ(recv(peer, refusal, 1, 0), 0);
    closesocket(peer);
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_PROTOCOL_MISMATCH));
    // A second PC of that version is turned away without another word to the host, and a PC of this
    // version is still heard.
    for (int32_t version : {79, 80}) {
        SOCKET next = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in to = PairAddress();
        ASSERT_EQ(connect(next, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
        SpeakOtherVersion(next, version);
        if (version == 80)
            EXPECT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_PROTOCOL_VERIFIED));
        else
            EXPECT_EQ(recv(next, refusal, 5, MSG_WAITALL), 4);
        closesocket(next);
    }
    listener.ClosePair();
    serving.join();
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_PROTOCOL_MISMATCH), 1);
    EXPECT_EQ(listener.Results(), std::vector<int>{-79});
    PairServiceProbe::Bind(TandemServerPairService::GetInstance(), Idle());
}

// A peer of a newer version whose answer to this PC's version has not come keeps no other connection
// waiting: a PC of this version that connects after it is agreed meanwhile, and the newer peer is agreed
// too once it accepts this PC's version.
TEST_F(PairOtherVersion, NewPcWaitsForANewerPeersAnswerBesideTheOthers) {
    TestServerListener& listener = TestServerListener::Instance();
    listener.Reset();
    PairServiceProbe::Bind(TandemServerPairService::GetInstance(), listener);
    std::thread serving([&] { listener.StartPair(); });
    auto connectToPairing = [] {
        SOCKET s = INVALID_SOCKET;
        WaitUntil([&] {
            s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            sockaddr_in to = PairAddress();
            if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0)
                return true;
            closesocket(s);
            s = INVALID_SOCKET;
            return false;
        });
        return s;
    };
    SOCKET newer = connectToPairing();
    ASSERT_NE(newer, INVALID_SOCKET);
    SpeakOtherVersion(newer, 81);
    SOCKET same = connectToPairing();
    ASSERT_NE(same, INVALID_SOCKET);
    SpeakOtherVersion(same, 80);
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_PROTOCOL_VERIFIED));
    // The newer peer accepts this PC's version only now.
    const uint32_t accepted = htonl(80);
    ASSERT_EQ(send(newer, reinterpret_cast<const char*>(&accepted), 4, 0), 4);
    EXPECT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_PROTOCOL_VERIFIED, 2));
    EXPECT_EQ(HostCodes::Instance().Count(PAIR_EVENT_PROTOCOL_MISMATCH), 0);
    listener.ClosePair();
    serving.join();
    closesocket(newer);
    closesocket(same);
    PairServiceProbe::Bind(TandemServerPairService::GetInstance(), Idle());
}

TEST_F(PairOtherVersion, OldPcRefusesANewerPeer) {
    SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at = PairAddress();
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
    ASSERT_EQ(listen(server, 4), 0);
    std::thread peer([&] {
        SOCKET s = accept(server, nullptr, nullptr);
        // The join was asked for before the head goes wrong, so there is a network to drop.
        WaitUntil([] { return connect_test::ScriptOf<4>().connects.load() == 1; });
        // A newer peer whose next four bytes are not our version either.
        SpeakOtherVersion(s, 81);
        uint32_t other = htonl(82);
        send(s, reinterpret_cast<const char*>(&other), 4, 0);
        char rest[16];
        recv(s, rest, sizeof(rest), 0);
        closesocket(s);
    });
    TestClientListener& listener = TestClientListener::Instance();
    listener.Reset();
    PairServiceProbe::Bind(TandemClientPairService::GetInstance(), listener);
    std::string name = "Tessary-Book-1234";
    TandemClientPairService::GetInstance().StartPair(name);
    peer.join();
    ASSERT_EQ(listener.Results(), std::vector<int>{-79});
    EXPECT_EQ(HostCodes::Instance().Codes(), std::vector<long>{PAIR_EVENT_PROTOCOL_MISMATCH});
    EXPECT_EQ(PairDevicesManager::GetInstance().GetConnectStage(), CONNECT_STAGE_CLOSED);
    EXPECT_TRUE(WaitUntil([] { return connect_test::ScriptOf<4>().disconnects.load() == 1; }));
    closesocket(server);
}

// Closing the pairing while the conversation waits: it ends without a code, and the side gives up
// its channel.
TEST_F(PairOtherVersion, NewPcEndsWhenClosedDuringTheAuthentication) {
    TestServerListener& listener = TestServerListener::Instance();
    listener.Reset();
    PairServiceProbe::Bind(TandemServerPairService::GetInstance(), listener);
    std::thread serving([&] { listener.StartPair(); });
    SOCKET peer = INVALID_SOCKET;
    ASSERT_TRUE(WaitUntil([&] {
        peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in to = PairAddress();
        if (connect(peer, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0)
            return true;
        closesocket(peer);
        return false;
    }));
    SpeakOtherVersion(peer, 80);
    ASSERT_TRUE(HostCodes::Instance().WaitFor(PAIR_EVENT_PROTOCOL_VERIFIED));
    // The host closes the pairing, and the peer's connection breaks once the conversation has seen the
    // close: a break seen first would end the conversation on the broken connection instead.
    listener.ClosePair();
    EXPECT_TRUE(WaitUntil([] { return LoggedCount(L"no next connection comes, pairing closed") > 0; }));
    closesocket(peer);
    serving.join();
    EXPECT_EQ(listener.Results(), std::vector<int>{-79});
    EXPECT_EQ(HostCodes::Instance().Codes(), std::vector<long>{PAIR_EVENT_PROTOCOL_VERIFIED});
    EXPECT_EQ(LoggedCount(L"no next connection comes, pairing closed"), 1);
    PairServiceProbe::Bind(TandemServerPairService::GetInstance(), Idle());
}

// A close that comes as the conversation reaches the PIN wait, before the wait itself begins, still ends
// it: the close's wake-up is not lost. A lost one would end the wait only at its bound, a minute of the
// clock, which runs at a tenth of the real pace here: ten minutes, far past the minute allowed below.
TEST_F(PairServiceTables, OldPcEndsWhenClosedAsItReachesThePinWait) {
    const double pace = platform::clock::Scale();
    platform::clock::SetScale(10);
    TandemClientPairService& client = TandemClientPairService::GetInstance();
    client.InitPair();
    PairDevicesManager::GetInstance().SetConnectStage(CONNECT_STAGE_CLOSED);
    client.WakePinWait();
    auto waited = std::async(std::launch::async, [] { return PairServiceProbe::PinWait(); });
    bool ended = waited.wait_for(60s) == std::future_status::ready;
    if (!ended)
        client.WakePinWait(); // lets a lost wait go, so that the test ends
    EXPECT_TRUE(ended);
    EXPECT_FALSE(waited.get());
    platform::clock::SetScale(pace);
}

TEST_F(PairOtherVersion, OldPcEndsWhenClosedInThePinWait) {
    SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at = PairAddress();
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
    ASSERT_EQ(listen(server, 4), 0);
    SOCKET accepted = INVALID_SOCKET;
    std::thread peer([&] {
        accepted = accept(server, nullptr, nullptr);
        SpeakOtherVersion(accepted, 80);
    });
    TestClientListener& listener = TestClientListener::Instance();
    listener.Reset();
    PairServiceProbe::Bind(TandemClientPairService::GetInstance(), listener);
    std::thread pairing([] {
        std::string name = "Tessary-Book-1234";
        TandemClientPairService::GetInstance().StartPair(name);
    });
    ASSERT_TRUE(WaitUntil([] { return LoggedCount(L"Zochian wait") == 1; }));
    // What the host's disconnect does to a PIN wait: the stage closed, the wait woken.
    std::this_thread::sleep_for(50ms);
    PairDevicesManager::GetInstance().SetConnectStage(CONNECT_STAGE_CLOSED);
    std::string pin = "123456";
    TandemClientPairService::GetInstance().EnterPinCodeProc(pin);
    pairing.join();
    peer.join();
    EXPECT_EQ(listener.Results(), std::vector<int>{-79});
    EXPECT_EQ(HostCodes::Instance().Codes(), std::vector<long>{PAIR_EVENT_PROTOCOL_VERIFIED});
    EXPECT_EQ(LoggedCount(L"RunStsClient fail"), 0);
    // The conversation's socket is closed: the peer reads the end of the stream.
    char byte = 0;
    EXPECT_EQ(recv(accepted, &byte, 1, 0), 0);
    closesocket(accepted);
    closesocket(server);
}

} // namespace
