// The trust framework stand-in: SPAKE2 against RFC 9382's P-256 vectors through the C surface, and the
// ways an exchange ends in an error. One app id runs the client's exchange under request id 7 and the
// server's under 8; the test carries each transmitted message to the other side.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zochain_fwk.h"
#include "zochain_fwk_testing.h"

namespace {

using json = nlohmann::json;

struct Side {
    std::deque<std::string> sent;
    std::vector<uint8_t> key;
    int finished = 0;
    std::vector<int> errors;
    std::string pin = "123456";
    int64_t confirmation = ZOCHAIN_REQUEST_ACCEPTED;
    int requests = 0;
};
Side g_sides[2];
const char* const APP = "zochain-test";
const int64_t ID[2] = {7, 8}; // the client's exchange, the server's

Side& Of(int64_t requestId) {
    return g_sides[requestId == ID[0] ? 0 : 1];
}
bool Transmit(int64_t id, const char* data, uint32_t length) {
    EXPECT_EQ(std::strlen(data), length);
    Of(id).sent.emplace_back(data, length);
    return true;
}
void Key(int64_t id, const uint8_t* key, uint32_t length) {
    Of(id).key.assign(key, key + length);
}
void Finish(int64_t id, int, const char*) {
    ++Of(id).finished;
}
void Error(int64_t id, int, int code, const char*) {
    Of(id).errors.push_back(code);
}
char* Request(int64_t id, int, const char*) {
    Side& side = Of(id);
    ++side.requests;
    std::string text = json{{"confirmation", side.confirmation}, {"pinCode", side.pin}}.dump();
    char* buffer = new char[text.size() + 1];
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}
const ZochainCallbacks CALLBACKS = {Transmit, Key, Finish, Error, Request};

std::vector<uint8_t> Unhex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char buf[3];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof(buf), "%02x", b);
        out += buf;
    }
    return out;
}

class ZochainFwk : public ::testing::Test {
  protected:
    void SetUp() override {
        for (auto& side : g_sides)
            side = Side();
        ASSERT_EQ(InitDeviceAuthService(), 0);
        gm_ = GetGmInstance();
        ASSERT_NE(gm_, nullptr);
        ASSERT_EQ(gm_->registerCallbacks(APP, &CALLBACKS), 0);
    }
    void TearDown() override {
        DestroyDeviceAuthService();
        EXPECT_EQ(GetGmInstance(), nullptr);
    }

  public:
    // Hands the oldest message that side `from` sent to the other side.
    int32_t Deliver(int from) { return Deliver(from, ID[1 - from]); }
    int32_t Deliver(int from, int64_t requestId) {
        EXPECT_FALSE(g_sides[from].sent.empty());
        if (g_sides[from].sent.empty())
            return -1;
        std::string message = g_sides[from].sent.front();
        g_sides[from].sent.pop_front();
        return gm_->processMessage(requestId, APP, message.c_str(), static_cast<uint32_t>(message.size()));
    }
    int32_t Start(const std::string& pin) {
        std::string params = json{{"pinCode", pin}, {"method_name", "init_binding"}}.dump();
        return gm_->startBinding(ID[0], APP, params.c_str());
    }
    const ZochainGroupManager* gm_ = nullptr;
};

struct Vector {
    const char *idA, *idB, *w, *x, *y, *pA, *pB, *ke, *cA, *cB;
};

// RFC 9382, Appendix B (SPAKE2-P256-SHA256-HKDF-HMAC): A is the side that sends pA (our client).
const Vector VECTORS[] = {
    {"server", "client", "2ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042c97dca461b1a5f",
     "43dd0fd7215bdcb482879fca3220c6a968e66d70b1356cac18bb26c84a78d729",
     "dcb60106f276b02606d8ef0a328c02e4b629f84f89786af5befb0bc75b6e66be",
     "04a56fa807caaa53a4d28dbb9853b9815c61a411118a6fe516a8798434751470f9010153ac33d0d5f2047ffdb1a3e42c9b4e6be"
     "662766e1eeb"
     "4116988ede5f912c",
     "0406557e482bd03097ad0cbaa5df82115460d951e3451962f1eaf4367a420676d09857ccbc522686c83d1852abfa8ed6e4a1155"
     "cf8f1543cec"
     "a528afb591a1e0b7",
     "0e0672dc86f8e45565d338b0540abe69", "58ad4aa88e0b60d5061eb6b5dd93e80d9c4f00d127c65b3b35b1b5281fee38f0",
     "d3e2e547f1ae04f2dbdbf0fc4b79f8ecff2dff314b5d32fe9fcef2fb26dc459b"},
    {"", "client", "0548d8729f730589e579b0475a582c1608138ddf7054b73b5381c7e883e2efae",
     "403abbe3b1b4b9ba17e3032849759d723939a27a27b9d921c500edde18ed654b",
     "903023b6598908936ea7c929bd761af6039577a9c3f9581064187c3049d87065",
     "04a897b769e681c62ac1c2357319a3d363f610839c4477720d24cbe32f5fd85f44fb92ba966578c1b712be6962498834078262c"
     "aa5b441ecfa"
     "9d4a9485720e918a",
     "04e0f816fd1c35e22065d5556215c097e799390d16661c386e0ecc84593974a61b881a8c82327687d0501862970c64565560cb5"
     "671f6960480"
     "50ca66ca5f8cc7fc",
     "642f05c473c2cd79909f9a841e2f30a7", "47d29e6666af1b7dd450d571233085d7a9866e4d49d2645e2df975489521232b",
     "3313c5cefc361d27fb16847a91c2a73b766ffa90a4839122a9b70a2f6bd1d6df"},
    {"server", "", "626e0cdc7b14c9db3e52a0b1b3a768c98e37852d5db30febe0497b14eae8c254",
     "07adb3db6bc623d3399726bfdbfd3d15a58ea776ab8a308b00392621291f9633",
     "b6a4fc8dbb629d4ba51d6f91ed1532cf87adec98f25dd153a75accafafedec16",
     "04f88fb71c99bfffaea370966b7eb99cd4be0ff1a7d335caac4211c4afd855e2e15a873b298503ad8ba1d9cbb9a392d2ba309b4"
     "8bfd7879aef"
     "d0f2cea6009763b0",
     "040c269d6be017dccb15182ac6bfcd9e2a14de019dd587eaf4bdfd353f031101e7cca177f8eb362a6e83e7d5e729c0732e1b528"
     "879c086f39b"
     "a0f31a9661bd34db",
     "005184ff460da2ce59062c87733c299c", "bc9f9bbe99f26d0b2260e6456e05a86196a3307ec6663a18bf6ac825736533b2",
     "c2370e1bf813b086dff0d834e74425a06e6390f48f5411900276dcccc5a297ec"},
};

TEST_F(ZochainFwk, Rfc9382VectorsRunThroughTheExchange) {
    for (const Vector& v : VECTORS) {
        SCOPED_TRACE(std::string(v.idA) + "/" + v.idB);
        for (auto& side : g_sides)
            side = Side();
        auto w = Unhex(v.w), x = Unhex(v.x), y = Unhex(v.y);
        ZochainTestInjectExchange(APP, v.idA, v.idB, w.data(), x.data()); // the client starts first
        ZochainTestInjectExchange(APP, v.idA, v.idB, w.data(), y.data());
        ASSERT_EQ(Start("000000"), 0);
        ASSERT_EQ(g_sides[0].sent.size(), 1u);
        json first = json::parse(g_sides[0].sent.front());
        EXPECT_EQ(first["share"], v.pA);

        ASSERT_EQ(Deliver(0), 0);
        EXPECT_EQ(g_sides[1].requests, 1);
        ASSERT_EQ(g_sides[1].sent.size(), 1u);
        json second = json::parse(g_sides[1].sent.front());
        EXPECT_EQ(second["share"], v.pB);
        EXPECT_EQ(second["confirmation"], v.cB);
        EXPECT_EQ(g_sides[1].finished, 0); // no key before the client has confirmed

        ASSERT_EQ(Deliver(1), 0);
        ASSERT_EQ(g_sides[0].sent.size(), 1u);
        EXPECT_EQ(json::parse(g_sides[0].sent.front())["confirmation"], v.cA);
        EXPECT_EQ(Hex(g_sides[0].key), v.ke);
        EXPECT_EQ(g_sides[0].finished, 1);

        ASSERT_EQ(Deliver(0), 0);
        EXPECT_EQ(Hex(g_sides[1].key), v.ke);
        EXPECT_EQ(g_sides[1].finished, 1);
        EXPECT_TRUE(g_sides[0].errors.empty());
        EXPECT_TRUE(g_sides[1].errors.empty());
    }
}

TEST_F(ZochainFwk, SamePinAgreesOnAFreshSixteenByteKeyEachTime) {
    std::vector<uint8_t> keys[2];
    std::string shares[2];
    for (int run = 0; run < 2; ++run) {
        for (auto& side : g_sides)
            side = Side();
        ASSERT_EQ(Start("123456"), 0);
        shares[run] = g_sides[0].sent.front();
        ASSERT_EQ(Deliver(0), 0);
        ASSERT_EQ(Deliver(1), 0);
        ASSERT_EQ(Deliver(0), 0);
        ASSERT_EQ(g_sides[0].key.size(), 16u);
        EXPECT_EQ(g_sides[0].key, g_sides[1].key);
        EXPECT_EQ(g_sides[0].finished + g_sides[1].finished, 2);
        keys[run] = g_sides[0].key;
    }
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_NE(shares[0], shares[1]);
}

TEST_F(ZochainFwk, WrongPinEndsBothSidesInErrorWithoutAKey) {
    g_sides[1].pin = "654321";
    ASSERT_EQ(Start("123456"), 0);
    ASSERT_EQ(Deliver(0), 0);
    EXPECT_EQ(Deliver(1), ZOCHAIN_ERR_CONFIRMATION);
    EXPECT_EQ(g_sides[0].errors, std::vector<int>{ZOCHAIN_ERR_CONFIRMATION});
    // The client's error notice ends the server at once.
    EXPECT_EQ(Deliver(0), ZOCHAIN_ERR_PEER_FAILED);
    EXPECT_EQ(g_sides[1].errors, std::vector<int>{ZOCHAIN_ERR_PEER_FAILED});
    EXPECT_TRUE(g_sides[0].key.empty());
    EXPECT_TRUE(g_sides[1].key.empty());
    EXPECT_EQ(g_sides[0].finished + g_sides[1].finished, 0);
}

TEST_F(ZochainFwk, RefusedPinRequestEndsInError) {
    g_sides[1].confirmation = 0;
    ASSERT_EQ(Start("123456"), 0);
    EXPECT_EQ(Deliver(0), ZOCHAIN_ERR_NO_PIN);
    EXPECT_EQ(g_sides[1].errors, std::vector<int>{ZOCHAIN_ERR_NO_PIN});
}

TEST_F(ZochainFwk, ForgedOrMisplacedMessagesEndInError) {
    const std::string offCurve = "04" + std::string(128, '1');
    const std::string infinity = "00";
    struct Case {
        const char* name;
        std::function<int32_t(ZochainFwk&)> act;
        int errorSide;
    };
    auto toServer = [](const std::string& text, uint32_t length) {
        return GetGmInstance()->processMessage(ID[1], APP, text.c_str(), length);
    };
    std::vector<Case> cases = {
        {"share off the curve",
         [&](ZochainFwk&) {
             std::string m = json{{"message", 1}, {"share", offCurve}}.dump();
             return toServer(m, static_cast<uint32_t>(m.size()));
         },
         1},
        {"share at infinity",
         [&](ZochainFwk&) {
             std::string m = json{{"message", 1}, {"share", infinity}}.dump();
             return toServer(m, static_cast<uint32_t>(m.size()));
         },
         1},
        {"confirmation before any share",
         [&](ZochainFwk&) {
             std::string m = json{{"confirmation", std::string(64, '0')}, {"message", 3}}.dump();
             return toServer(m, static_cast<uint32_t>(m.size()));
         },
         1},
        {"length that is not the text's",
         [&](ZochainFwk& t) {
             EXPECT_EQ(t.Start("123456"), 0);
             std::string m = g_sides[0].sent.front();
             return toServer(m, static_cast<uint32_t>(m.size() + 1));
         },
         1},
        {"not JSON", [&](ZochainFwk&) { return toServer("{\"message\":", 11); }, 1},
        {"foreign request id",
         [&](ZochainFwk& t) {
             EXPECT_EQ(t.Start("123456"), 0);
             EXPECT_EQ(t.Deliver(0), 0);
             return t.Deliver(1, 9); // the server's answer under a request id nobody runs
         },
         1},
        {"client share sent to the client",
         [&](ZochainFwk& t) {
             EXPECT_EQ(t.Start("123456"), 0);
             std::string m = g_sides[0].sent.front();
             return GetGmInstance()->processMessage(ID[0], APP, m.c_str(), static_cast<uint32_t>(m.size()));
         },
         0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& side : g_sides)
            side = Side();
        EXPECT_NE(c.act(*this), 0);
        EXPECT_EQ(g_sides[c.errorSide].errors.size(), 1u);
        EXPECT_TRUE(g_sides[c.errorSide].key.empty());
        // A fresh registration drops what is left of the broken exchange on the other side.
        ASSERT_EQ(gm_->registerCallbacks(APP, &CALLBACKS), 0);
    }
}

TEST_F(ZochainFwk, ReplayedClientMessagesFailAgainstANewServerRun) {
    ASSERT_EQ(Start("123456"), 0);
    std::string first = g_sides[0].sent.front();
    ASSERT_EQ(Deliver(0), 0);
    ASSERT_EQ(Deliver(1), 0);
    std::string last = g_sides[0].sent.front();
    ASSERT_EQ(Deliver(0), 0);
    ASSERT_EQ(g_sides[1].finished, 1);

    // The same two client messages, recorded, replayed: the server draws a new y, so the old
    // confirmation no longer matches.
    for (auto& side : g_sides)
        side = Side();
    EXPECT_EQ(gm_->processMessage(ID[1], APP, first.c_str(), static_cast<uint32_t>(first.size())), 0);
    EXPECT_EQ(gm_->processMessage(ID[1], APP, last.c_str(), static_cast<uint32_t>(last.size())),
              ZOCHAIN_ERR_CONFIRMATION);
    EXPECT_EQ(g_sides[1].errors, std::vector<int>{ZOCHAIN_ERR_CONFIRMATION});
    EXPECT_TRUE(g_sides[1].key.empty());
}

TEST_F(ZochainFwk, UnregisteredAppAndStoppedServiceAreRefused) {
    EXPECT_EQ(gm_->startBinding(7, "nobody", "{\"pinCode\":\"1\"}"), ZOCHAIN_ERR_NOT_REGISTERED);
    EXPECT_EQ(gm_->unregisterCallbacks(APP), 0);
    EXPECT_EQ(Start("123456"), ZOCHAIN_ERR_NOT_REGISTERED);
    EXPECT_TRUE(g_sides[0].sent.empty());
}

} // namespace
