#include "QotaNetworkProc.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "SkywardTestSupport.h"
#include "https_test_server.h"

namespace qota_network_proc_test {

using namespace skyward_test;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::ScriptedReply;
using platform::testing::TestConnectProxy;
using platform::testing::TestHttpServer;

namespace {

const std::wstring kHkcuSettings = L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

} // namespace

class QotaNetworkProcTest : public ::testing::Test {
  protected:
    // A machine that trusts the test server through the installation's CA bundle, its update host
    // the server.
    void Install(const ScopedMachine& m) {
        TrustTestServer(m);
        Write(m, kQotaCfg, QotaCfg(server_.Origin("update.localhost"), kCheckPath, ""));
        QotaCfgMgrTestAccess::Reload();
    }
    std::string Url(const std::string& path) const { return server_.Origin("update.localhost") + path; }
    TestHttpServer server_;
};

TEST_F(QotaNetworkProcTest, AnswersStatusesAndMethods) {
    ScopedMachine m;
    Install(m);
    server_.Script("/query", ScriptedReply::Ok("{\"status\":\"1\"}"));
    server_.Script("/missing", ScriptedReply::WithStatus(404, "no such page"));

    std::string body = "kept:";
    EXPECT_EQ(QotaNetworkProc::PostUpdateJson(Url("/query"), "{\"a\":1}", body, true), 0);
    EXPECT_EQ(body, "kept:{\"status\":\"1\"}");
    auto sent = server_.Requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, "{\"a\":1}");

    // Another status comes back as it is, its body appended all the same.
    body = "kept:";
    EXPECT_EQ(QotaNetworkProc::SynDownLoadJson(Url("/missing"), body, "", true), 404);
    EXPECT_EQ(body, "kept:no such page");
    EXPECT_EQ(server_.Requests().back().method, "GET");
    body.clear();
    EXPECT_EQ(QotaNetworkProc::SynDownLoadJson(Url("/query"), body, "SN123", true), 0);
    EXPECT_EQ(server_.Requests().back().method, "POST");
    EXPECT_EQ(server_.Requests().back().body, "SN123");

    EXPECT_EQ(QotaNetworkProc::PostUpdateJson("https://localhost:9/", "{}", body, true),
              CURLE_COULDNT_CONNECT);
}

TEST_F(QotaNetworkProcTest, NothingButHttpsIsSent) {
    ScopedMachine m;
    Install(m);
    TestHttpServer plain(std::nullopt);
    plain.Script("/query", ScriptedReply::Ok("plain"));
    std::string body;
    std::string url = plain.Origin() + "/query";
    EXPECT_EQ(QotaNetworkProc::PostUpdateJson(url, "{}", body, false), 2);
    EXPECT_EQ(QotaNetworkProc::SynDownLoadJson(url, body, "", false), 2);
    // The flag decides: an https URL flagged otherwise is not fetched either.
    EXPECT_EQ(QotaNetworkProc::SynDownLoadJson(Url("/query"), body, "", false), 2);
    EXPECT_TRUE(body.empty());
    EXPECT_TRUE(plain.Requests().empty());
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(Logged("is not https: " + url).size(), 2u);
}

TEST_F(QotaNetworkProcTest, TheConsoleUsersProxyCarriesTheRequests) {
    TestConnectProxy proxy;
    ScopedMachine m(MachineBuilder()
                        .RegDword(kHkcuSettings, L"ProxyEnable", 1)
                        .RegString(kHkcuSettings, L"ProxyServer",
                                   L"http=127.0.0.1:" + std::to_wstring(proxy.Port()) + L";https=unused:1"));
    Install(m);
    server_.Script("/query", ScriptedReply::Ok("via proxy"));
    std::string body;
    EXPECT_EQ(QotaNetworkProc::PostUpdateJson(Url("/query"), "{}", body, true), 0);
    EXPECT_EQ(body, "via proxy");
    body.clear();
    EXPECT_EQ(QotaNetworkProc::SynDownLoadJson(Url("/query"), body, "", true), 0);
    std::string target = "update.localhost:" + std::to_string(server_.Port());
    EXPECT_EQ(proxy.Targets(), (std::vector<std::string>{target, target}));

    // Through the tunnel the server is still verified.
    TestHttpServer impostor(platform::testing::UnknownCaIdentity());
    impostor.Script("/query", ScriptedReply::Ok("impostor"));
    body.clear();
    EXPECT_EQ(
        QotaNetworkProc::PostUpdateJson(impostor.Origin("update.localhost") + "/query", "{}", body, true),
        CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_TRUE(impostor.Requests().empty());
    EXPECT_EQ(proxy.Targets().size(), 3u);
}

TEST_F(QotaNetworkProcTest, ATamperedCaBundleTrustsNoServer) {
    ScopedMachine m;
    Install(m);
    server_.Script("/query", ScriptedReply::Ok("answer"));
    std::string body;
    ASSERT_EQ(QotaNetworkProc::PostUpdateJson(Url("/query"), "{}", body, true), 0);
    ASSERT_EQ(server_.Requests().size(), 1u);

    // One byte more in the bundle: its digest no longer matches the list.
    Write(m, kCaBundle, platform::testing::TestCa::Shared().CertPem() + "\n");
    EXPECT_EQ(QotaNetworkProc::GetCAPath(), platform::WideToAnsi(kProgramDir));
    body.clear();
    EXPECT_NE(QotaNetworkProc::PostUpdateJson(Url("/query"), "{}", body, true), 0);
    EXPECT_NE(QotaNetworkProc::SynDownLoadJson(Url("/query"), body, "", true), 0);
    EXPECT_NE(QotaNetworkProc::SynDownLoadJson(Url("/query"), body, "SN", true), 0);
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(server_.Requests().size(), 1u) << "no request reached the server";
    EXPECT_GE(Logged("Cacert.pem Integrity check faild").size(), 3u);
}

// The update service's answers are short; one past 16 MiB is refused as it arrives and not kept, one
// of exactly 16 MiB still comes whole.
TEST_F(QotaNetworkProcTest, AnAnswerPastTheCapIsRefused) {
    ScopedMachine m;
    Install(m);
    constexpr size_t kCap = 16u << 20;
    server_.Script("/huge", ScriptedReply::Ok(std::string(kCap + 1, 'x')));
    server_.Script("/full", ScriptedReply::Ok(std::string(kCap, 'y')));

    std::string body = "kept:";
    EXPECT_EQ(QotaNetworkProc::PostUpdateJson(Url("/huge"), "{}", body, true), CURLE_WRITE_ERROR);
    EXPECT_EQ(body, "kept:");
    EXPECT_EQ(QotaNetworkProc::SynDownLoadJson(Url("/huge"), body, "", true), CURLE_WRITE_ERROR);
    EXPECT_EQ(body, "kept:");
    EXPECT_EQ(Logged("answer is larger than 16777216 bytes, refused").size(), 2u);

    body = "kept:";
    EXPECT_EQ(QotaNetworkProc::SynDownLoadJson(Url("/full"), body, "", true), 0);
    EXPECT_EQ(body.size(), 5 + kCap);
}

} // namespace qota_network_proc_test
