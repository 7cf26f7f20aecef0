#include "MtpTestPeers.h"

#include <future>

#include "MtpChannel.h"
#include "ProtocolHead.h"

using namespace mtp_test;

namespace {

const std::string HEAD("QuarionRelocra\0", 15);
const std::string V80("\x00\x00\x00\x50", 4);

std::string Version(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

class ProtocolHeadTest : public PairingSockets {
  protected:
    struct Outcome {
        int result;
        int32_t version;
        std::string peerReceived;
    };
    // The peer sends its script in pieces (then closes its sending side when asked) and keeps all it
    // receives; this side runs the check on a channel.
    Outcome Run(const std::vector<std::string>& script, bool closeAfter) {
        auto [peer, mine] = Connect();
        auto received = std::async(std::launch::async, [peer = peer, script, closeAfter] {
            for (const auto& piece : script) {
                EXPECT_EQ(send(peer, piece.data(), static_cast<int>(piece.size()), 0),
                          static_cast<int>(piece.size()));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (closeAfter)
                shutdown(peer, SD_SEND);
            return Drain(peer);
        });
        MtpChannel channel;
        EXPECT_EQ(channel.Create(mine), 0);
        channel.SetSocketTimeOut(10000);
        int32_t version = -1;
        int result = ProtocolHead().VerifyProtocol(&channel, version);
        channel.CloseSocket();
        Outcome o{result, version, received.get()};
        closesocket(peer);
        return o;
    }
};

TEST_F(ProtocolHeadTest, BothSidesAgreeOnVersion80WithTheExactBytes) {
    auto [oldEnd, newEnd] = Connect();
    MtpChannel oldPc, newPc;
    ASSERT_EQ(oldPc.Create(oldEnd), 0);
    ASSERT_EQ(newPc.Create(newEnd), 0);
    auto other = std::async(std::launch::async, [&newPc] {
        int32_t v = -1;
        int r = ProtocolHead().VerifyProtocol(&newPc, v);
        return std::make_pair(r, v);
    });
    int32_t version = -1;
    EXPECT_EQ(ProtocolHead().VerifyProtocol(&oldPc, version), 1);
    EXPECT_EQ(version, 80);
    EXPECT_EQ(other.get(), std::make_pair(1, 80));
    EXPECT_TRUE(Logged(L"[SERVICES] Version Consistent 80 (ProtocolHead::VersionNegotiate)"));

    // What one side writes, byte for byte, against a scripted peer.
    auto o = Run({HEAD + V80}, false);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.peerReceived, HEAD + V80);
}

TEST_F(ProtocolHeadTest, VersionOutcomes) {
    struct Case {
        const char* what;
        std::vector<std::string> script;
        bool closeAfter;
        int result;
        int32_t version;
        std::string sentAfterVersion;
        std::wstring logged;
    } cases[] = {
        {"same version in pieces",
         {"Quar", std::string("ionRelocra\0", 11), std::string(2, '\0'), V80.substr(2)},
         false,
         1,
         80,
         "",
         L"Version Consistent 80"},
        {"lower peer",
         {HEAD + Version(79)},
         false,
         1010,
         -1,
         Version(0),
         L"Current protocol ver 80, unsupport peer ver 79"},
        {"higher peer that accepts 80",
         {HEAD + Version(81), V80},
         false,
         1,
         80,
         "",
         L"Current version is lower than peer 81, waitting peer response"},
        {"higher peer that refuses",
         {HEAD + Version(81), Version(0)},
         false,
         1010,
         -1,
         "",
         L"Peer unsupport current version 80"},
        {"higher peer that leaves",
         {HEAD + Version(81)},
         true,
         1009,
         -1,
         "",
         L"Recv peer version response failed! ret:0"},
        {"peer leaves after its head",
         {HEAD},
         true,
         1009,
         -1,
         "",
         L"Recv protocol version failed! recvSize:0"},
        {"peer leaves in its version",
         {HEAD + std::string(2, '\0')},
         true,
         1009,
         -1,
         "",
         L"Recv protocol version failed! recvSize:2"},
    };
    platform::clock::SetScale(0.01); // a case that goes wrong ends at its time-out
    for (const auto& c : cases) {
        platform::testing::ClearCaptured("logger");
        auto o = Run(c.script, c.closeAfter);
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(o.version, c.version) << c.what;
        EXPECT_EQ(o.peerReceived, HEAD + V80 + c.sentAfterVersion) << c.what;
        EXPECT_TRUE(Logged(c.logged)) << c.what;
        if (c.result != 1) {
            EXPECT_TRUE(Logged(L"Protocol version negotiate failed, versionNegotiateResult: " +
                               std::to_wstring(c.result)))
                << c.what;
        }
    }
}

TEST_F(ProtocolHeadTest, HeadOutcomes) {
    struct Case {
        const char* what;
        std::string sent;
        bool closeAfter;
        int result;
        std::wstring logged;
    } cases[] = {
        {"head without its zero byte", "QuarionRelocraX" + V80, false, 1010, L"Head string incorrect"},
        {"another text of the same length", std::string("QuarionRelocrb\0", 15) + V80, false, 1010,
         L"Head string incorrect"},
        {"short head, then gone", "QuarionRel", true, 1009,
         L"Recv protocol head string failed! recvSize:10,length: 15"},
        {"nothing, then gone", "", true, 1009, L"Recv protocol head string failed! recvSize:0,length: 15"},
    };
    for (const auto& c : cases) {
        platform::testing::ClearCaptured("logger");
        auto o = Run({c.sent}, c.closeAfter);
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(o.peerReceived, HEAD) << c.what; // the version is never sent after a failed head
        EXPECT_TRUE(Logged(c.logged)) << c.what;
        EXPECT_TRUE(
            Logged(L"Verify protocol head failed, verifyProtHeadStrResult: " + std::to_wstring(c.result)))
            << c.what;
    }
}

TEST_F(ProtocolHeadTest, SilentPeerTimesOutAndAClosedChannelCannotSend) {
    platform::clock::SetScale(0.001);
    auto [peer, mine] = Connect();
    MtpChannel channel;
    ASSERT_EQ(channel.Create(mine), 0);
    channel.SetSocketTimeOut(10000);
    int32_t version = -1;
    EXPECT_EQ(ProtocolHead().VerifyProtocol(&channel, version), 1009);
    EXPECT_TRUE(Logged(L"Recv protocol head string failed! recvSize:0,length: 15"));

    channel.CloseSocket();
    EXPECT_EQ(ProtocolHead().VerifyProtocol(&channel, version), 1009);
    EXPECT_TRUE(Logged(L"Send protocol head string failed! ret:-1"));
    EXPECT_EQ(ProtocolHead().VersionNegotiate(&channel, version), 1009);
    EXPECT_TRUE(Logged(L"Send protocaol version(80) failed!"));
    closesocket(peer);
}

TEST_F(ProtocolHeadTest, ChannelHeadsMatchOnlyTheirOwnKind) {
    struct Case {
        bool cmdSide, cmdPeer, agreed;
    } cases[] = {{true, true, true}, {false, false, true}, {true, false, false}, {false, true, false}};
    for (const auto& c : cases) {
        auto [peerEnd, mine] = Connect();
        MtpChannel me, peer;
        ASSERT_EQ(me.Create(mine), 0);
        ASSERT_EQ(peer.Create(peerEnd), 0);
        auto other = std::async(std::launch::async, [&peer, &c] {
            bool ok =
                c.cmdPeer ? ProtocolHead().VerifyCmdChannel(&peer) : ProtocolHead().VerifyDataChannel(&peer);
            peer.CloseSocket(); // a side still waiting for the longer head's last byte sees the end
            return ok;
        });
        bool mineOk =
            c.cmdSide ? ProtocolHead().VerifyCmdChannel(&me) : ProtocolHead().VerifyDataChannel(&me);
        EXPECT_EQ(mineOk, c.agreed);
        me.CloseSocket();
        EXPECT_EQ(other.get(), c.agreed);
    }
    EXPECT_TRUE(
        Logged(L"[SERVICES] Verify cmd channel protocol head failed (ProtocolHead::VerifyCmdChannel)"));
    EXPECT_TRUE(
        Logged(L"[SERVICES] Verify data channel protocol head failed (ProtocolHead::VerifyDataChannel)"));
    EXPECT_TRUE(ProtocolHead::IsVersionSupported(80));
    EXPECT_FALSE(ProtocolHead::IsVersionSupported(81));
}

} // namespace
