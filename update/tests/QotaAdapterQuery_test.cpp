#include "QotaAdapter.h"

#include <cstring>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "SkywardTestSupport.h"
#include "https_test_server.h"

using namespace skyward_test;
using platform::testing::ScopedMachine;
using platform::testing::ScriptedReply;
using platform::testing::TestHttpServer;

namespace {

std::vector<QueryInfo> Components(int count) {
    std::vector<QueryInfo> list;
    for (int i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        list.push_back({"App" + n, "App" + n, "exe", "10" + n, "100" + n, "1.0." + n});
    }
    return list;
}

size_t ComponentCount(const std::string& json) {
    return nlohmann::json::parse(json).at("components").size();
}

// What the host's callback saw, and what it writes back.
std::string g_seenHost;
std::string g_replacement;
bool CheckUrl(const char* configuredHost, char* buffer, unsigned int size) {
    g_seenHost = configuredHost;
    if (!g_replacement.empty() && g_replacement.size() < size)
        std::memcpy(buffer, g_replacement.c_str(), g_replacement.size());
    return true;
}

std::string Answer(const std::vector<int>& componentIds) {
    nlohmann::json reply = {{"status", "0"}, {"components", nlohmann::json::array()}};
    for (int id : componentIds)
        reply["components"].push_back({{"name", "pkg" + std::to_string(id)},
                                       {"version", "2.0"},
                                       {"versionID", "v" + std::to_string(id)},
                                       {"versionType", "1"},
                                       {"createTime", "2026-01-01"},
                                       {"description", "fixes"},
                                       {"url", "https://files.example/pkg/"},
                                       {"reserveUrl", "reserve.example"},
                                       {"size", "1234"},
                                       {"componentID", id}});
    return reply.dump();
}

} // namespace

class QotaAdapterQueryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_seenHost.clear();
        g_replacement.clear();
    }
    void Configure(const std::string& host, const std::string& nums = "") {
        Write(m_, kQotaCfg, QotaCfg(host, kCheckPath, nums));
        QotaCfgMgrTestAccess::Reload();
    }
    std::string Host() const { return server_.Origin("update.localhost"); }
    ScopedMachine m_;
    TestHttpServer server_;
    QotaAdapter adapter_;
};

TEST_F(QotaAdapterQueryTest, TheRequestTextAndItsLogCopy) {
    TrustTestServer(m_);
    Configure(Host());
    std::vector<QueryInfo> one = {{"Mover", "Mover", "exe", "42", "1001", "1.0.1"}};
    QotaAdapter::Rules rules = {
        {"deviceId", "D-1"}, {"udid", "U-2"}, {"model", "{\"name\":\"RLC\"}"}, {"os", "11"}};
    std::string json;
    adapter_.GenerateQueryJsonRules(one, rules, json);
    EXPECT_EQ(
        json,
        "{\"components\":[{\"AppName\":\"Mover\",\"PackageName\":\"Mover\",\"PackageType\":\"exe\","
        "\"PackageVersionCode\":\"1001\",\"PackageVersionName\":\"1.0.1\",\"componentID\":\"42\"}],"
        "\"rules\":{\"deviceId\":\"D-1\",\"model\":{\"name\":\"RLC\"},\"os\":\"11\",\"udid\":\"U-2\"}}");
    auto logged = Logged("[QOTAResult] update json rules no sn: ");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(
                  "\"rules\":{\"deviceId\":\"\",\"model\":{\"name\":\"RLC\"},\"os\":\"11\",\"udid\":\"\"}"),
              std::string::npos)
        << logged[0];

    // The same text is what the server receives.
    server_.Script(kCheckPath, ScriptedReply::Ok("{\"status\":\"1\"}"));
    std::vector<PackageInfo> packages;
    EXPECT_EQ(adapter_.CheckNewVersion(one, rules, packages, &CheckUrl), QOTA_NO_NEW_VERSION);
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(server_.Requests()[0].body, json);

    // Without rules the member is null.
    json.clear();
    adapter_.GenerateQueryJsonRules(one, {}, json);
    EXPECT_EQ(nlohmann::json::parse(json).at("rules"), nullptr);
}

TEST_F(QotaAdapterQueryTest, BatchesFollowQueryNums) {
    struct Case {
        std::string nums;
        std::vector<size_t> sizes;
    } cases[] = {{"10", {10, 10, 5}}, {"0", {10, 10, 5}}, {"", {10, 10, 5}},
                 {"-1", {25}},        {"25", {25}},       {"7", {7, 7, 7, 4}}};
    for (const Case& c : cases) {
        Configure(Host(), c.nums);
        std::vector<std::string> jsons;
        adapter_.GenerateQueryJsonRules(Components(25), {}, jsons);
        std::vector<size_t> sizes;
        for (const auto& j : jsons)
            sizes.push_back(ComponentCount(j));
        EXPECT_EQ(sizes, c.sizes) << "QueryNums " << c.nums;
        // Components keep their order across batches.
        EXPECT_EQ(nlohmann::json::parse(jsons.back()).at("components").back().at("componentID"), "1024");
    }
    std::vector<std::string> none;
    adapter_.GenerateQueryJsonRules({}, {}, none);
    EXPECT_TRUE(none.empty());
}

TEST_F(QotaAdapterQueryTest, BatchesAreQueriedInTurnAndPackagesCompleted) {
    TrustTestServer(m_);
    Configure(Host(), "10");
    server_.Script(kCheckPath, ScriptedReply::Ok(Answer({103, 99})));
    std::vector<PackageInfo> packages;
    EXPECT_EQ(adapter_.CheckNewVersion(Components(25), {{"os", "11"}}, packages, &CheckUrl),
              QOTA_HAS_NEW_VERSION);
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(ComponentCount(requests[2].body), 5u);
    ASSERT_EQ(packages.size(), 6u) << "each batch's answer is appended";
    EXPECT_EQ(packages[0].componentID, "103");
    EXPECT_EQ(packages[0].packageName, "App3");
    EXPECT_EQ(packages[0].packageVersionCode, "1003");
    EXPECT_EQ(packages[0].name, "pkg103");
    EXPECT_EQ(packages[0].size, "1234");
    EXPECT_EQ(packages[0].reserveUrl, "reserve.example");
    EXPECT_EQ(packages[0].filelistSubPath, "full/filelist.xml");
    EXPECT_EQ(packages[0].changelogSubPath, "full/changelog.xml");
    EXPECT_EQ(packages[0].downloadUrl, "");
    EXPECT_EQ(packages[1].componentID, "99");
    EXPECT_EQ(packages[1].packageName, "") << "no queried component has that id";
}

TEST_F(QotaAdapterQueryTest, TheCheckUrl) {
    Configure("https://configured.localhost:9");
    std::string url;
    EXPECT_EQ(adapter_.GetQotaCheckUrl(nullptr, url), QOTA_NO_CHECK_URL);
    EXPECT_EQ(adapter_.GetQotaCheckUrl(&CheckUrl, url), 0);
    EXPECT_EQ(g_seenHost, "https://configured.localhost:9");
    EXPECT_EQ(url, std::string("https://configured.localhost:9") + kCheckPath);
    EXPECT_EQ(Logged("[QOTAResult] check qota urls: https://configured.localhost:9").size(), 1u);

    // The host's text replaces the configured host; the query goes there.
    TrustTestServer(m_);
    g_replacement = Host();
    server_.Script(kCheckPath, ScriptedReply::Ok("{\"status\":\"1\"}"));
    std::vector<PackageInfo> packages;
    EXPECT_EQ(adapter_.CheckNewVersion(Components(1), {}, packages, &CheckUrl), QOTA_NO_NEW_VERSION);
    EXPECT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(server_.Requests()[0].path, kCheckPath);

    // No components: nothing is posted; the result tells whether a check URL could be formed.
    EXPECT_EQ(adapter_.CheckNewVersion({}, {}, packages, &CheckUrl), QOTA_NO_NEW_VERSION);
    EXPECT_EQ(adapter_.CheckNewVersion({}, {}, packages, nullptr), QOTA_NO_CHECK_URL);
    EXPECT_EQ(server_.Requests().size(), 1u);

    Write(m_, kQotaCfg, QotaCfg("https://configured.localhost:9", "", ""));
    QotaCfgMgrTestAccess::Reload();
    EXPECT_EQ(adapter_.CheckNewVersion(Components(1), {}, packages, &CheckUrl), QOTA_NO_CHECK_URL);
    EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(QotaAdapterQueryTest, AnswersAndTheirResults) {
    struct Case {
        std::string body;
        QOTAResult expected;
        size_t packages;
    } cases[] = {
        {"{\"status\":1}", QOTA_NO_STATUS, 0},
        {"{\"status\":\"1\"}", QOTA_NO_NEW_VERSION, 0},
        {"{\"status\":\"2\"}", QOTA_BAD_STATUS, 0},
        {"{\"status\":\"0\"}", QOTA_NO_NEW_VERSION, 0},
        {"{\"status\":\"0\",\"components\":[]}", QOTA_NO_NEW_VERSION, 0},
        {"not json", QOTA_NO_STATUS, 0},
        {"{\"other\":\"0\"}", QOTA_NO_STATUS, 0},
        {"{\"status\":\"0\",\"components\":[{\"name\":\"n\",\"componentID\":\"77\"}]}", QOTA_HAS_NEW_VERSION,
         1},
    };
    for (const Case& c : cases) {
        std::vector<PackageInfo> packages;
        EXPECT_EQ(adapter_.AnalyzeResponse(c.body, packages), c.expected) << c.body;
        EXPECT_EQ(packages.size(), c.packages) << c.body;
    }
    // A componentID given as text is no number: "0", and then matches no queried component.
    std::vector<PackageInfo> packages;
    adapter_.AnalyzeResponse("{\"status\":\"0\",\"components\":[{\"componentID\":\"77\",\"size\":5}]}",
                             packages);
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages[0].componentID, "0");
    EXPECT_EQ(packages[0].size, "") << "a member that is not text stays empty";
    packages.clear();
    adapter_.AnalyzeResponse("{\"status\":\"0\",\"components\":[{\"componentID\":-5}]}", packages);
    EXPECT_EQ(packages[0].componentID, "-5");
}

TEST_F(QotaAdapterQueryTest, ALaterBatchFailingEndsTheQueryAndKeepsEarlierPackages) {
    TrustTestServer(m_);
    Configure(Host(), "1");
    server_.Script(kCheckPath, ScriptedReply::Ok(Answer({1000})));
    // Once the first batch was answered, every later one fails.
    std::thread rescript([this] {
        if (server_.WaitForRequests(1))
            server_.Script(kCheckPath, ScriptedReply::WithStatus(500, "busy"));
    });
    std::vector<PackageInfo> packages;
    QOTAResult result = adapter_.CheckNewVersion(Components(30), {}, packages, &CheckUrl);
    rescript.join();
    EXPECT_EQ(result, QOTA_OTHER_ERROR);
    ASSERT_FALSE(packages.empty());
    ASSERT_LT(packages.size(), 30u);
    for (const PackageInfo& p : packages) {
        EXPECT_EQ(p.componentID, "1000");
        EXPECT_EQ(p.packageName, "") << "the completion step is not reached";
        EXPECT_EQ(p.packageVersionCode, "");
    }
    // The failing batch was tried ten times, and no batch after it was posted.
    EXPECT_EQ(server_.Requests().size(), packages.size() + 10);
}

TEST_F(QotaAdapterQueryTest, NetworkFailuresAndPlainHttp) {
    TrustTestServer(m_);
    // Nothing listens there: a network failure after ten tries.
    Configure("https://update.localhost:9");
    std::vector<PackageInfo> packages;
    EXPECT_EQ(adapter_.CheckNewVersion(Components(3), {}, packages, &CheckUrl), QOTA_NETWORK_ERROR);
    EXPECT_EQ(Logged("PostUpdateJson curl_easy_perform errorcode is :7").size(), 10u);

    // A plain-HTTP host is never contacted.
    TestHttpServer plain(std::nullopt);
    plain.Script(kCheckPath, ScriptedReply::Ok("{\"status\":\"1\"}"));
    Configure(plain.Origin());
    EXPECT_EQ(adapter_.CheckNewVersion(Components(3), {}, packages, &CheckUrl), QOTA_OTHER_ERROR);
    EXPECT_TRUE(plain.Requests().empty());
    EXPECT_EQ(Logged("is not https: " + plain.Origin() + kCheckPath).size(), 10u);

    // An empty answer and an HTTP status are other failures.
    Configure(Host());
    server_.Script(kCheckPath, ScriptedReply::Ok(""));
    EXPECT_EQ(adapter_.CheckNewVersion(Components(1), {}, packages, &CheckUrl), QOTA_OTHER_ERROR);
    EXPECT_EQ(server_.Requests().size(), 1u) << "an answer 200 ends the tries";
    server_.Script(kCheckPath, ScriptedReply::WithStatus(404));
    EXPECT_EQ(adapter_.CheckNewVersion(Components(1), {}, packages, &CheckUrl), QOTA_OTHER_ERROR);
    EXPECT_EQ(server_.Requests().size(), 11u);
    EXPECT_TRUE(packages.empty());
}
