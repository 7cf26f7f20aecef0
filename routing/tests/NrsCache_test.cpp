#include <climits>
#include <string>

#include "NrsFixture.h"

using namespace nrs_test;

namespace {

constexpr long long kT = 1700000000;
const std::string kBody = RouteReply({{"svcA", "https://a.example/root"}});

NrsBaseInfo WithCountries(const char* issue, const char* reg, const char* ser) {
    NrsBaseInfo info = BaseInfo();
    Put(info.issue_country, issue);
    Put(info.reg_country, reg);
    Put(info.ser_country, ser);
    return info;
}

std::string CacheFile(const std::string& rule, long long time, const std::string& headers,
                      const std::string& body) {
    return "Rule:" + rule + "\r\nCache-time:" + std::to_string(time) + "\r\n" + headers + "\r\n" + body +
           std::string(1, '\0');
}

} // namespace

class NrsCacheTest : public NrsTest {};

TEST_F(NrsCacheTest, WritesTheExactBytes) {
    void* handle = Init(WithCountries("CN", "DE", "FR"));
    platform::testing::PinUnixTime(kT);
    std::vector<std::string> headers = {"HTTP/1.1 200 OK", "Cache-Control: max-age=86400",
                                        "Content-Type: application/json"};
    ASSERT_TRUE(WriteCache(Inst(handle), headers, kBody.c_str()));
    EXPECT_EQ(ReadFile(kCachePath), "Rule:issue_country=CN&reg_country=DE&ser_country=FR\r\n"
                                    "Cache-time:1700000000\r\n"
                                    "HTTP/1.1 200 OK\r\n"
                                    "Cache-Control: max-age=86400\r\n"
                                    "Content-Type: application/json\r\n"
                                    "\r\n" +
                                        kBody + std::string(1, '\0'));
    EXPECT_FALSE(std::filesystem::exists(Map(std::wstring(kCachePath) + L".tmp")));
}

TEST_F(NrsCacheTest, AFailedWriteKeepsTheOldCache) {
    void* handle = Init(BaseInfo());
    ASSERT_TRUE(WriteCache(Inst(handle), {"Cache-Control: max-age=60"}, kBody.c_str()));
    std::string good = ReadFile(kCachePath);
    platform::testing::ClearCaptured("logger");
    EXPECT_FALSE(WriteCache(Inst(handle), {"Cache-Control: max-age=60"}, nullptr));
    EXPECT_TRUE(Logged("response data is null"));
    EXPECT_EQ(ReadFile(kCachePath), good);
    EXPECT_FALSE(std::filesystem::exists(Map(std::wstring(kCachePath) + L".tmp")));
}

TEST_F(NrsCacheTest, HeaderRules) {
    const std::string rule = "issue_country=CN&reg_country=DE&ser_country=FR";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool accepted;
        long long expiry; // when accepted
    } cases[] = {
        {"max-age", {"HTTP/1.1 200 OK", "Cache-Control: max-age=60"}, true, kT + 60},
        {"leading digits only", {"Cache-Control: max-age=60, public"}, true, kT + 60},
        {"no digits give 0", {"Cache-Control: max-age="}, true, kT},
        {"after the first =", {"Cache-Control: public, max-age=70"}, true, kT + 70},
        {"Expires decides first", {"Expires: Cache-Control: max-age=60"}, false, 0},
        {"first Cache-Control only",
         {"Cache-Control: max-age=60", "Cache-Control: max-age=99"},
         true,
         kT + 60},
        {"a later one cannot mend the first",
         {"Cache-Control: no-cache", "Cache-Control: max-age=60"},
         false,
         0},
        {"no =", {"Cache-Control: no-cache"}, false, 0},
        {"lower-case name", {"cache-control: max-age=60"}, false, 0},
        {"none", {"HTTP/1.1 200 OK", "Content-Type: application/json"}, false, 0},
        {"Access-Control-Allow-Origin ignored",
         {"Access-Control-Allow-Origin: Cache-time:5", "Cache-Control: max-age=1"},
         true,
         kT + 1},
        {"rule matches", {"Rule:" + rule, "Cache-time:1000", "Cache-Control: max-age=50"}, true, 1050},
        {"colons and blanks after the name", {"Rule:: " + rule, "Cache-Control: max-age=50"}, true, kT + 50},
        {"issue country differs",
         {"Rule:issue_country=XX&reg_country=DE&ser_country=FR", "Cache-Control: max-age=50"},
         false,
         0},
        {"registration country differs",
         {"Rule:issue_country=CN&reg_country=XX&ser_country=FR", "Cache-Control: max-age=50"},
         false,
         0},
        {"service country differs",
         {"Rule:issue_country=CN&reg_country=DE&ser_country=XX", "Cache-Control: max-age=50"},
         false,
         0},
        {"first Rule only", {"Rule:" + rule, "Rule:other", "Cache-Control: max-age=50"}, true, kT + 50},
        {"first Cache-time only",
         {"Cache-time:1000", "Cache-time:2000", "Cache-Control: max-age=50"},
         true,
         1050},
        // An absurd max-age saturates instead of overflowing the expiry time.
        {"absurd max-age", {"Cache-Control: max-age=99999999999999999999"}, true, INT64_MAX},
        {"Cache-time without digits", {"Cache-time:abc", "Cache-Control: max-age=50"}, true, 50},
    };
    void* handle = Init(WithCountries("CN", "DE", "FR"));
    platform::testing::PinUnixTime(kT);
    for (const auto& c : cases) {
        Inst(handle)->expire_time = -7;
        EXPECT_EQ(JudgeRequestRuleInCache(Inst(handle), c.lines), c.accepted) << c.name;
        EXPECT_EQ(Inst(handle)->expire_time, c.accepted ? c.expiry : -7) << c.name;
    }
}

TEST_F(NrsCacheTest, ValidUntilCacheTimePlusMaxAgeInclusive) {
    void* writer = Init(BaseInfo());
    platform::testing::PinUnixTime(kT);
    ASSERT_TRUE(WriteCache(Inst(writer), {"HTTP/1.1 200 OK", "Cache-Control: max-age=86400"}, kBody.c_str()));

    platform::testing::PinUnixTime(kT + 86400);
    void* onTime = Init(BaseInfo());
    EXPECT_EQ(Inst(onTime)->expire_time, kT + 86400);
    EXPECT_EQ(Lookup(onTime, "svcA"), "https://a.example/root");

    platform::testing::ClearCaptured("logger");
    platform::testing::PinUnixTime(kT + 86401);
    void* late = Init(BaseInfo());
    EXPECT_EQ(Lookup(late, "svcA"), "<5>");
    EXPECT_EQ(Inst(late)->expire_time, 0);
    EXPECT_TRUE(Logged("cache has expired."));
}

TEST_F(NrsCacheTest, ACacheOfOtherCountriesFallsBackToTheLocalConfiguration) {
    WriteFile(kConfigPath, R"({"applications":[{"name":"Relocra","services":["svcA"],"cacheControl":{}}],
        "services":[{"name":"svcA","routeBy":"ser_country","servings":[{"addresses":{"ROOT":"https://local.example/a"}}]}],
        "countryOrAreaGroups":[]})");
    void* writer = Init(WithCountries("CN", "DE", "FR"));
    ASSERT_TRUE(WriteCache(Inst(writer), {"Cache-Control: max-age=3600"}, kBody.c_str()));
    EXPECT_EQ(Lookup(Init(WithCountries("CN", "DE", "FR")), "svcA"), "https://a.example/root");
    EXPECT_EQ(Lookup(Init(WithCountries("CN", "DE", "GB")), "svcA"), "https://local.example/a");
    EXPECT_EQ(Lookup(Init(WithCountries("CN", "AT", "FR")), "svcA"), "https://local.example/a");
    EXPECT_EQ(Lookup(Init(WithCountries("US", "DE", "FR")), "svcA"), "https://local.example/a");
}

TEST_F(NrsCacheTest, SizeAndFormatLimits) {
    std::string headers = "HTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\n";
    std::string rule = "issue_country=&reg_country=&ser_country=";
    long long now = NrsNow();
    std::string bare = CacheFile(rule, now, headers, kBody);
    // Blanks after the JSON text fill the file to the size wanted; the body ends at the zero byte.
    auto sized = [&](size_t size) {
        std::string padded = kBody + std::string(size - bare.size(), ' ');
        return CacheFile(rule, now, headers, padded);
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        const char* line;
    } cases[] = {
        {"10240 bytes", sized(10240), true, nullptr},
        {"10241 bytes", sized(10241), false, "file size is not ok."},
        {"empty", "", false, "file size is not ok."},
        {"no empty line", "Rule:" + rule + "\r\nCache-Control: max-age=3600\r\n" + kBody, false,
         "cache file format is invalid."},
        {"the last header line counts", "Rule:" + rule + "\r\nCache-Control: max-age=3600\r\n\r\n" + kBody,
         true, nullptr},
        {"unparsable body", CacheFile(rule, now, headers, "{not json"), false, "parse body failed."},
        {"no max-age", CacheFile(rule, now, "HTTP/1.1 200 OK\r\n", kBody), false, "parse header failed."},
    };
    ASSERT_EQ(sized(10240).size(), 10240u);
    for (const auto& c : cases) {
        WriteFile(kCachePath, c.bytes);
        platform::testing::ClearCaptured("logger");
        void* handle = Init(BaseInfo());
        EXPECT_EQ(Lookup(handle, "svcA"), c.valid ? "https://a.example/root" : "<5>") << c.name;
        if (c.line) {
            EXPECT_TRUE(Logged(c.line)) << c.name;
        }
    }
}

TEST_F(NrsCacheTest, PathsOutsideTheSuiteFolderAreRefused) {
    struct Case {
        std::string path;
        const char* line;
    } cases[] = {
        {"C:\\ProgramData\\Vaved\\..\\Other\\nrs_cache.dat", "cache_file_path is abnormal."},
        {"C:\\ProgramData\\Vaved\\Relocra\\..\\..\\Other\\nrs_cache.dat", "cache_file_path is abnormal."},
        {"C:\\ProgramData\\VavedX\\nrs_cache.dat", "cache_file_path is abnormal."},
        {"C:\\Windows\\nrs_cache.dat", "cache_file_path is abnormal."},
        {"C:\\ProgramData\\Vaved\\Relocra/../../Other/nrs_cache.dat", "cache_file_path is invalid."},
        {"C:\\ProgramData\\Vaved/nrs_cache.dat", "cache_file_path is invalid."},
    };
    platform::testing::PinUnixTime(kT);
    for (const auto& c : cases) {
        NrsBaseInfo info = BaseInfo();
        Put(info.cache_file_path, c.path);
        // A valid cache lies where the path leads once resolved.
        auto target = platform::MapPathA(c.path);
        ASSERT_TRUE(target) << c.path;
        platform::testing::WriteBytes(*target, CacheFile("issue_country=&reg_country=&ser_country=", kT,
                                                         "Cache-Control: max-age=60\r\n", kBody));
        platform::testing::ClearCaptured("logger");
        void* handle = Init(info);
        EXPECT_EQ(Lookup(handle, "svcA"), "<5>") << c.path;
        EXPECT_TRUE(Logged(c.line)) << c.path;

        std::filesystem::remove(*target);
        platform::testing::ClearCaptured("logger");
        EXPECT_FALSE(WriteCache(Inst(handle), {"Cache-Control: max-age=60"}, kBody.c_str())) << c.path;
        EXPECT_FALSE(std::filesystem::exists(*target)) << c.path;
        EXPECT_TRUE(Logged(c.line)) << c.path;
    }
}
