#include <memory>
#include <string>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "https_test_server.h"
#include "machine_builder.h"
#include "platform/trust.h"

using namespace platform::testing;

namespace {

struct Result {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A plain libcurl GET that trusts only the machine's root store, as the product's clients do.
Result Get(const std::string& url, const std::string& extraHeader = "", const std::string& proxy = "",
           long followRedirects = 0) {
    Result r;
    CURL* h = curl_easy_init();
    curl_slist* headers = extraHeader.empty() ? nullptr : curl_slist_append(nullptr, extraHeader.c_str());
    std::string ca = platform::trust::RootStoreFile().string();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, followRedirects);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    if (headers)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    r.code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return r;
}

} // namespace

TEST(HttpsKit, MachinesTrustTheTestCa) {
    ScopedMachine machine;
    EXPECT_EQ(ReadBytes(platform::trust::RootStoreFile()), TestCa::Shared().CertPem());
}

TEST(HttpsKit, ServesScriptedPathsAndRecordsRequests) {
    ScopedMachine machine;
    TestHttpServer server;
    server.Script("/a", ScriptedReply::Ok("hello", {{"X-Test", "1"}}));
    Result r = Get(server.Origin("update.localhost") + "/a?x=1", "X-Client: yes");
    EXPECT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello");
    Result missing = Get(server.Origin("update.localhost") + "/b");
    EXPECT_EQ(missing.status, 404);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/a");
    EXPECT_EQ(requests[0].query, "x=1");
    EXPECT_EQ(requests[0].Header("x-client"), "yes");
    EXPECT_EQ(requests[0].Header("Host"), "update.localhost:" + std::to_string(server.Port()));
}

TEST(HttpsKit, CertificateFailures) {
    ScopedMachine machine;
    struct Case {
        const char* name;
        TlsIdentity identity;
    } cases[] = {
        {"unknown CA", UnknownCaIdentity()},
        {"other name", OtherNameIdentity()},
        {"expired", ExpiredIdentity()},
    };
    for (const auto& c : cases) {
        TestHttpServer server(c.identity);
        server.Script("/", ScriptedReply::Ok("secret"));
        Result r = Get(server.Origin("apps.localhost") + "/");
        EXPECT_NE(r.code, CURLE_OK) << c.name;
        EXPECT_TRUE(r.body.empty()) << c.name;
        EXPECT_TRUE(server.Requests().empty()) << c.name;
    }
}

TEST(HttpsKit, RangesBodiesWithoutLengthRedirectsAndBrokenReplies) {
    ScopedMachine machine;
    TestHttpServer server;
    ScriptedReply file = ScriptedReply::Ok("0123456789");
    file.ranges = true;
    server.Script("/file", file);
    ScriptedReply stream = ScriptedReply::Ok(std::string(100000, 'z'));
    stream.contentLength = false;
    server.Script("/stream", stream);
    server.Script("/moved", ScriptedReply::Redirect(server.Origin("download.localhost") + "/file"));
    ScriptedReply reset = ScriptedReply::Ok(std::string(5000, 'r'));
    reset.resetAfter = 100;
    server.Script("/reset", reset);
    std::string origin = server.Origin("download.localhost");

    Result part = Get(origin + "/file", "Range: bytes=4-");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "456789");
    Result beyond = Get(origin + "/file", "Range: bytes=10-");
    EXPECT_EQ(beyond.status, 416);

    Result unsized = Get(origin + "/stream");
    EXPECT_EQ(unsized.code, CURLE_OK);
    EXPECT_EQ(unsized.body.size(), 100000u);

    Result followed = Get(origin + "/moved", "", "", 1);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "0123456789");

    EXPECT_NE(Get(origin + "/reset").code, CURLE_OK);
}

TEST(HttpsKit, StalledReplyEndsWhenTheServerEnds) {
    ScopedMachine machine;
    auto server = std::make_unique<TestHttpServer>();
    ScriptedReply stall = ScriptedReply::Ok("never");
    // Status line and headers are 57 bytes: two bytes of the body arrive, then nothing.
    stall.stallAfter = 59;
    server->Script("/stall", stall);
    Result r;
    std::thread client([&, url = server->Origin("apps.localhost") + "/stall"] { r = Get(url); });
    ASSERT_TRUE(server->WaitForStalledReplies(1));
    server.reset(); // drops the held connection
    client.join();
    EXPECT_NE(r.code, CURLE_OK);
    EXPECT_EQ(r.body, "ne");
}

TEST(HttpsKit, PlainHttpAndConnectProxy) {
    ScopedMachine machine;
    TestHttpServer plain(std::nullopt);
    plain.Script("/p", ScriptedReply::Ok("plain"));
    Result r = Get(plain.Origin("localhost") + "/p");
    EXPECT_EQ(r.body, "plain");

    TestHttpServer secure;
    secure.Script("/s", ScriptedReply::Ok("tunnelled"));
    TestConnectProxy proxy;
    std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
    Result t = Get(secure.Origin("service.localhost") + "/s", "", proxyUrl);
    EXPECT_EQ(t.code, CURLE_OK);
    EXPECT_EQ(t.body, "tunnelled");
    ASSERT_EQ(proxy.Targets().size(), 1u);
    EXPECT_EQ(proxy.Targets()[0], "service.localhost:" + std::to_string(secure.Port()));

    // A target off the machine is refused, not tunnelled.
    Result outside = Get("https://example.com/", "", proxyUrl);
    EXPECT_NE(outside.code, CURLE_OK);
    EXPECT_EQ(proxy.Targets().back(), "example.com:443");
}
