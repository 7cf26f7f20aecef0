#include <fstream>
#include <memory>
#include <string>

#include "NrsFixture.h"
#include "https_test_server.h"
#include "platform/machine.h"

namespace nrs_query_test {

using namespace nrs_test;
using platform::testing::ScriptedReply;
using platform::testing::TestHttpServer;

namespace {

constexpr long long kT = 1700000000;
constexpr const char* kRoutePath = "/nrs/2.0/clientrouter";
const char* const kHosts[NRS_ENDPOINT_COUNT] = {"nrs-global.localhost", "nrs-cn.localhost",
                                                "nrs-asia.localhost", "nrs-ru.localhost", "nrs-eu.localhost"};

ScriptedReply Routes(const std::string& url, const std::string& cacheControl = "max-age=3600") {
    return ScriptedReply::Ok(RouteReply({{"svcA", url}}), {{"Cache-Control", cacheControl}});
}

std::string ManyServices(size_t count) {
    std::vector<std::pair<std::string, std::string>> services;
    for (size_t i = 0; i < count; ++i)
        services.emplace_back("s" + std::to_string(i), "https://x.example/" + std::to_string(i));
    return RouteReply(services);
}

} // namespace

// Five local route endpoints on loopback; an endpoint that is not scripted answers 404.
class NrsQueryTest : public NrsTest {
  protected:
    void SetUp() override {
        NrsTest::SetUp();
        // A round asks the next endpoint once one has not answered within a second: at a tenth of the
        // steady pace, an endpoint's TLS answer on a loaded machine is never taken for a silent one. The
        // case that lets an endpoint hang sets its own pace.
        platform::clock::SetScale(10.0);
        for (auto& s : servers_)
            s = std::make_unique<TestHttpServer>();
        UseServers();
        WriteFile(kConfigPath, R"({"applications":[{"name":"Relocra","services":["svcA"],"cacheControl":{}}],
            "services":[{"name":"svcA","routeBy":"reg_country","servings":[{"addresses":{"ROOT":"https://local.example/a"}}]}],
            "countryOrAreaGroups":[]})");
    }

    // Points the machine's route endpoints at the servers.
    void UseServers() {
        nlohmann::json facts = platform::Machine::Current().Facts();
        for (int i = 0; i < NRS_ENDPOINT_COUNT; ++i)
            facts["endpoints"]["routeService"][i] =
                std::string(kHosts[i]) + ":" + std::to_string(servers_[i]->Port());
        std::ofstream(platform::Machine::Current().Root() / "machine.json") << facts.dump();
        platform::Machine::Current().Reload();
    }

    void Replace(int index, std::unique_ptr<TestHttpServer> server) {
        servers_[index] = std::move(server);
        UseServers();
    }

    TestHttpServer& Server(int index) { return *servers_[index]; }

    // An instance as the query thread sees it before its first round.
    void* RoundReady(const NrsBaseInfo& info = BaseInfo()) {
        void* handle = Init(info);
        EXPECT_TRUE(PrepareRequest(Inst(handle)));
        return handle;
    }

    std::string Status(void* handle) { return std::string(Inst(handle)->request_status, NRS_ENDPOINT_COUNT); }

    std::unique_ptr<TestHttpServer> servers_[NRS_ENDPOINT_COUNT];
};

TEST_F(NrsQueryTest, QueryStringAndUserAgent) {
    struct Case {
        const char* reg;
        const char* ser;
        const char* issue;
        const char* source;
        const char* query;
    } cases[] = {
        {"DE", "FR", "CN", "SIM",
         "reg_country=DE&ser_country=FR&issue_country=CN&country_source=SIM&app_version=1.2.0.3&app_name="
         "Relocra"},
        {"", "", "", "", "app_version=1.2.0.3&app_name=Relocra"},
        {"", "", "", "SIM", "country_source=SIM&app_version=1.2.0.3&app_name=Relocra"},
        {"", "FR", "", "", "ser_country=FR&app_version=1.2.0.3&app_name=Relocra"},
    };
    Server(0).Script(kRoutePath, Routes("https://global.example/a"));
    size_t seen = 0;
    for (const auto& c : cases) {
        NrsBaseInfo info = BaseInfo();
        Put(info.reg_country, c.reg);
        Put(info.ser_country, c.ser);
        Put(info.issue_country, c.issue);
        Put(info.country_source, c.source);
        void* handle = RoundReady(info);
        EXPECT_STREQ(Inst(handle)->query_str, c.query);
        ASSERT_EQ(PostAllRequest(Inst(handle)), NRS_QUERY_READY);
        auto requests = Server(0).Requests();
        ASSERT_EQ(requests.size(), ++seen);
        const auto& r = requests.back();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, std::string(kRoutePath) + "?" + c.query);
        EXPECT_EQ(
            r.Header("User-Agent"),
            "Relocra/1.2.0.3(Windows;10.0.19045;QPC-1)ROUTEFINDER_C/1.0.0.1/Laptop/Q14 no_service_name");
        EXPECT_EQ(r.Header("Content-Type"), "application/json;charset=UTF-8");
        EXPECT_EQ(r.body, R"({"services":["svcA","svcB"]})");
    }
}

TEST_F(NrsQueryTest, FirstEndpointAnswering200IsPublishedAndCached) {
    platform::testing::PinUnixTime(kT);
    Server(0).Script(kRoutePath, Routes("https://global.example/a", "max-age=600"));
    void* handle = RoundReady();
    EXPECT_EQ(Lookup(handle, "svcA"), "https://local.example/a");
    ASSERT_EQ(PostAllRequest(Inst(handle)), NRS_QUERY_READY);
    EXPECT_EQ(Status(handle)[0], '1');
    EXPECT_EQ(Inst(handle)->expire_time, kT + 600);
    EXPECT_EQ(Lookup(handle, "svcA"), "https://local.example/a") << "published only by the query thread";
    UpdateCacheInMemory(Inst(handle));
    EXPECT_EQ(Lookup(handle, "svcA"), "https://global.example/a");

    std::string cache = ReadFile(kCachePath);
    EXPECT_EQ(
        cache.rfind(
            "Rule:issue_country=&reg_country=&ser_country=\r\nCache-time:1700000000\r\nHTTP/1.1 200 OK\r\n",
            0),
        0u);
    EXPECT_NE(cache.find("\r\nCache-Control: max-age=600\r\n"), std::string::npos);
    std::string tail = "\r\n\r\n" + RouteReply({{"svcA", "https://global.example/a"}}) + std::string(1, '\0');
    EXPECT_EQ(cache.substr(cache.size() - tail.size()), tail);
    // The next start serves the cached routes.
    EXPECT_EQ(Lookup(Init(BaseInfo()), "svcA"), "https://global.example/a");
}

TEST_F(NrsQueryTest, AFailedReplyAsksTheNextEndpointAndKeepsEarlierRoutes) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::optional<platform::testing::TlsIdentity> identity;
    } cases[] = {
        {"resultCode 1",
         ScriptedReply::Ok(RouteReply({{"svcA", "https://bad.example/"}}, 1),
                           {{"Cache-Control", "max-age=60"}}),
         {}},
        {"a bad body", ScriptedReply::Ok("{\"resultCode\":0,", {{"Cache-Control", "max-age=60"}}), {}},
        {"4097 services", ScriptedReply::Ok(ManyServices(4097), {{"Cache-Control", "max-age=60"}}), {}},
        {"an empty service object",
         ScriptedReply::Ok(
             R"({"resultCode":0,"services":{"svcA":{"ROOT":"https://bad.example/"},"svcB":{}}})",
             {{"Cache-Control", "max-age=60"}}),
         {}},
        {"no max-age",
         ScriptedReply::Ok(RouteReply({{"svcA", "https://bad.example/"}}), {{"Cache-Control", "no-cache"}}),
         {}},
        {"HTTP 500", ScriptedReply::WithStatus(500, RouteReply({{"svcA", "https://bad.example/"}})), {}},
        {"an unknown CA", Routes("https://bad.example/"), platform::testing::UnknownCaIdentity()},
        {"a wrong host name", Routes("https://bad.example/"), platform::testing::OtherNameIdentity()},
        {"an expired certificate", Routes("https://bad.example/"), platform::testing::ExpiredIdentity()},
    };
    for (const auto& c : cases) {
        Replace(0, std::make_unique<TestHttpServer>(c.identity ? *c.identity
                                                               : platform::testing::TrustedIdentity()));
        Server(0).Script(kRoutePath, c.reply);
        size_t asked = Server(1).Requests().size();
        void* handle = RoundReady();
        ASSERT_EQ(Lookup(handle, "svcA"), "https://local.example/a");
        EXPECT_EQ(PostAllRequest(Inst(handle)), NRS_QUERY_NO_ROUTES) << c.name;
        EXPECT_EQ(Status(handle), "22222") << c.name;
        EXPECT_EQ(Server(1).Requests().size(), asked + 1) << c.name << ": the next endpoint is asked";
        EXPECT_EQ(Inst(handle)->working_count, 0u) << c.name;
        EXPECT_EQ(Inst(handle)->expire_time, 0) << c.name;
        EXPECT_EQ(Lookup(handle, "svcA"), "https://local.example/a") << c.name;
        EXPECT_FALSE(std::filesystem::exists(Map(kCachePath))) << c.name;
    }
}

TEST_F(NrsQueryTest, AnotherEndpointFillsTheTableWhenTheFirstFails) {
    Server(0).Script(kRoutePath, ScriptedReply::WithStatus(404));
    Server(1).Script(kRoutePath, Routes("https://cn.example/a"));
    Server(2).Script(kRoutePath, Routes("https://asia.example/a"));
    void* handle = RoundReady();
    ASSERT_EQ(PostAllRequest(Inst(handle)), NRS_QUERY_READY);
    EXPECT_EQ(Status(handle).substr(0, 2), "21");
    EXPECT_TRUE(Server(2).Requests().empty()) << "the round ends with the first routes";
    UpdateCacheInMemory(Inst(handle));
    EXPECT_EQ(Lookup(handle, "svcA"), "https://cn.example/a");
}

TEST_F(NrsQueryTest, A503EndsTheRoundAndHoldsRequestsBackFor300Seconds) {
    platform::testing::PinUnixTime(kT);
    Server(0).Script(kRoutePath, ScriptedReply::WithStatus(503));
    void* handle = RoundReady();
    EXPECT_EQ(PostAllRequest(Inst(handle)), NRS_QUERY_BACKOFF);
    EXPECT_EQ(Status(handle), "20000");
    EXPECT_TRUE(Server(1).Requests().empty());

    Server(0).Script(kRoutePath, Routes("https://global.example/a"));
    platform::testing::PinUnixTime(kT + 300);
    EXPECT_EQ(PostAllRequest(Inst(handle)), NRS_QUERY_BACKOFF);
    EXPECT_EQ(Server(0).Requests().size(), 1u) << "no request during the back-off";

    platform::testing::PinUnixTime(kT + 301);
    EXPECT_EQ(PostAllRequest(Inst(handle)), NRS_QUERY_READY);
    EXPECT_EQ(Server(0).Requests().size(), 2u);
    EXPECT_EQ(Inst(handle)->backoff_flag, 0);
}

TEST_F(NrsQueryTest, OneHttpsRedirectIsFollowed) {
    TestHttpServer plain(std::nullopt);
    plain.Script("/plain", Routes("https://plain.example/a"));
    struct Case {
        const char* name;
        bool followed;
    } cases[] = {{"one redirect", true}, {"two redirects", false}, {"to http://", false}};
    for (const auto& c : cases) {
        Replace(0, std::make_unique<TestHttpServer>());
        std::string origin = Server(0).Origin(kHosts[0]);
        if (std::string(c.name) == "one redirect") {
            Server(0).Script(kRoutePath, ScriptedReply::Redirect(origin + "/moved"));
        } else if (std::string(c.name) == "two redirects") {
            Server(0).Script(kRoutePath, ScriptedReply::Redirect(origin + "/moved-once"));
            Server(0).Script("/moved-once", ScriptedReply::Redirect(origin + "/moved"));
        } else {
            Server(0).Script(kRoutePath, ScriptedReply::Redirect(plain.Origin("localhost") + "/plain"));
        }
        // Only the reply that carries the body gives the header rules.
        Server(0).Script("/moved", Routes("https://moved.example/a"));
        void* handle = RoundReady();
        EXPECT_EQ(PostAllRequest(Inst(handle)), c.followed ? NRS_QUERY_READY : NRS_QUERY_NO_ROUTES) << c.name;
        EXPECT_EQ(Status(handle)[0], c.followed ? '1' : '2') << c.name;
        if (c.followed) {
            UpdateCacheInMemory(Inst(handle));
            EXPECT_EQ(Lookup(handle, "svcA"), "https://moved.example/a");
        }
    }
    EXPECT_TRUE(plain.Requests().empty()) << "nothing is sent over plain HTTP";
}

TEST_F(NrsQueryTest, AHangingFirstEndpointLetsALaterOneWin) {
    // A second lasts 0.2 s: the 1-s waits and libcurl's 5-s limits end soon.
    platform::clock::SetScale(0.2);
    ScriptedReply hang = ScriptedReply::Ok("never");
    hang.stallAfter = 0;
    Server(0).Script(kRoutePath, hang);
    Server(1).Script(kRoutePath, Routes("https://cn.example/a"));
    void* handle = RoundReady();
    ASSERT_EQ(PostAllRequest(Inst(handle)), NRS_QUERY_READY);
    ASSERT_TRUE(Server(0).WaitForRequests(1));
    UpdateCacheInMemory(Inst(handle));
    EXPECT_EQ(Lookup(handle, "svcA"), "https://cn.example/a");
    // The first request is still running; the instance goes while it ends (ASan watches).
    handles_.clear();
    NRSUnInit(handle);
}

TEST_F(NrsQueryTest, TheQueryThreadRefreshesAndCachesTheRoutes) {
    Server(0).Script(kRoutePath, Routes("https://global.example/a"));
    ServiceNames names({"svcA"});
    NrsBaseInfo info = BaseInfo();
    void* handle = nullptr;
    ASSERT_EQ(NRSInit(&info, &names.list, &handle, false), NRS_SUCCESS);
    ASSERT_TRUE(Server(0).WaitForRequests(1));
    // NRSUnInit waits for the running request, which writes the cache before it ends.
    NRSUnInit(handle);
    EXPECT_EQ(Lookup(Init(BaseInfo(), {"svcA"}), "svcA"), "https://global.example/a");
}

TEST(NrsReplyTest, WriteCallbackRefusesSizesPast512MiB) {
    NrsBuffer nearlyFull{reinterpret_cast<char*>(0x1), NRS_MAX_REPLY - 1}; // never touched: refused first
    NrsBuffer empty{};
    char chunk[4] = {'a', 'b', 'c', 'd'};
    struct Case {
        const char* name;
        NrsBuffer* buffer;
        size_t size;
        size_t count;
    } cases[] = {
        {"no buffer", nullptr, 1, 4},
        {"size 0", &empty, 0, 4},
        {"size past the limit", &empty, NRS_MAX_REPLY + 1, 1},
        {"count past the limit", &empty, 2, NRS_MAX_REPLY / 2 + 1},
        {"a whole reply of 512 MiB", &empty, 1, NRS_MAX_REPLY},
        {"the total with its zero past the limit", &nearlyFull, 1, 2},
    };
    for (const auto& c : cases)
        EXPECT_NE(OnWriteData(chunk, c.size, c.count, c.buffer), c.size * c.count) << c.name;
    EXPECT_EQ(empty.data, nullptr);

    EXPECT_EQ(OnWriteData(chunk, 1, 4, &empty), 4u);
    EXPECT_EQ(OnWriteData(chunk, 2, 1, &empty), 2u);
    EXPECT_STREQ(empty.data, "abcdab");
    EXPECT_EQ(empty.len, 7u);
    free(empty.data);
}

TEST(NrsReplyTest, HeaderBlockSplitsIntoLinesUpToTheEmptyLine) {
    std::vector<std::string> lines;
    EXPECT_EQ(ConstructResponseHeader("HTTP/1.1 200 OK\r\nA: 1\r\n\r\nB: 2\r\n", lines), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"HTTP/1.1 200 OK", "A: 1"}));
    lines.clear();
    EXPECT_EQ(ConstructResponseHeader("A: 1\r\nB: without end", lines), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"A: 1"}));
}

class NrsBodyTest : public NrsTest {};

TEST_F(NrsBodyTest, RepliesAreTakenWholeOrNotAtAll) {
    struct Case {
        const char* name;
        std::string body;
        bool taken;
    } cases[] = {
        {"plain", RouteReply({{"svcA", "https://a.example/"}}), true},
        {"resultCode as a floating-point zero", R"({"resultCode":0.0,"services":{"a":{"ROOT":"u"}}})", true},
        {"4096 services", ManyServices(4096), true},
        {"resultCode as text", R"({"resultCode":"0","services":{"a":{"ROOT":"u"}}})", false},
        {"no resultCode", R"({"services":{"a":{"ROOT":"u"}}})", false},
        {"no services", R"({"resultCode":0})", false},
        {"services as an array", R"({"resultCode":0,"services":[{"ROOT":"u"}]})", false},
        {"no service", R"({"resultCode":0,"services":{}})", false},
        {"a URL that is a number", R"({"resultCode":0,"services":{"a":{"ROOT":"u"},"b":{"ROOT":5}}})", false},
        {"a service name of 128 characters", RouteReply({{"a", "u"}, {std::string(128, 'n'), "u"}}), false},
        {"a key of 64 characters",
         R"({"resultCode":0,"services":{"a":{")" + std::string(64, 'k') + R"(":"u"}}})", false},
        {"a URL of 256 characters", RouteReply({{"a", std::string(256, 'u')}}), false},
        {"a URL of 255 characters", RouteReply({{"a", std::string(255, 'u')}}), true},
    };
    void* handle = Init(BaseInfo());
    NrsInstance* inst = Inst(handle);
    for (const auto& c : cases) {
        FreeRouteTable(inst->working_routes, inst->working_count);
        EXPECT_EQ(ParaseBody(inst, c.body.c_str()), c.taken) << c.name;
        if (!c.taken) {
            EXPECT_EQ(inst->working_routes, nullptr) << c.name;
            EXPECT_EQ(inst->working_count, 0u) << c.name;
        }
    }
}

} // namespace nrs_query_test
