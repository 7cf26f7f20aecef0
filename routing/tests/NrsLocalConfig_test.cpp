#include <string>

#include "NrsFixture.h"

using namespace nrs_test;

namespace {

// One configuration that holds the Part's edge cases side by side: each service shows one rule.
constexpr const char* kConfig = R"({
  "applications": [
    {"name": "Relocra", "cacheControl": {},
     "services": ["byReg", "noCountry", "ownEmptyGroups", "twoServings", "custom", "undefined", "longKey"],
     "customservices": [
       {"name": "custom", "routeBy": "ser_country",
        "servings": [{"addresses": {"ROOT": "https://custom.example/first-app"}}]}
     ]},
    {"name": "Other", "cacheControl": {}, "services": ["custom"],
     "customservices": [
       {"name": "twoServings", "routeBy": "ser_country",
        "servings": [{"addresses": {"ROOT": "https://custom.example/second-app"}}]}
     ]}
  ],
  "services": [
    {"name": "byReg", "routeBy": "ser_country>>reg_country",
     "servings": [
       {"countryOrAreaGroup": "CN", "addresses": {"ROOT": "https://cn.example/reg"}},
       {"countryOrAreaGroup": "EU", "addresses": {"ROOT": "https://eu.example/reg", "Upload": "https://eu.example/up"}}
     ]},
    {"name": "noCountry", "routeBy": "issue_country",
     "servings": [
       {"countryOrAreaGroup": "EU", "addresses": {"ROOT": "https://eu.example/none"}},
       {"addresses": {"ROOT": "https://any.example/none"}}
     ]},
    {"name": "ownEmptyGroups", "routeBy": "reg_country", "countryOrAreaGroups": [],
     "servings": [
       {"countryOrAreaGroup": "EU", "addresses": {"ROOT": "https://eu.example/top-groups"}},
       {"countryOrAreaGroup": "OWN", "addresses": {"ROOT": "https://own.example/x"}}
     ]},
    {"name": "twoServings", "routeBy": "reg_country",
     "servings": [
       {"addresses": {"ROOT": "https://first.example/x"}},
       {"addresses": {"ROOT": "https://second.example/x"}}
     ]},
    {"name": "custom", "routeBy": "reg_country",
     "servings": [{"addresses": {"ROOT": "https://plain.example/custom"}}]},
    {"name": "longKey", "routeBy": "reg_country",
     "servings": [{"addresses": {"KEY_THAT_IS_FAR_TOO_LONG_FOR_THE_SIXTY_FOUR_BYTE_FIELD_OF_A_RECORD_X": "https://k.example/", "ROOT": "https://k.example/root", "Number": 5, "After": "https://k.example/after"}}]},
    {"name": "notUsedByTheApp", "routeBy": "reg_country",
     "servings": [{"addresses": {"ROOT": "https://unused.example/"}}]}
  ],
  "countryOrAreaGroups": [
    {"id": "CN", "countriesOrAreas": ["CN"]},
    {"id": "EU", "countriesOrAreas": ["DE", "FR"]}
  ]
})";

} // namespace

class NrsLocalConfigTest : public NrsTest {};

TEST_F(NrsLocalConfigTest, ChoosesGroupsServingsAndCustomServices) {
    WriteFile(kConfigPath, kConfig);
    NrsBaseInfo info = BaseInfo();
    Put(info.reg_country, "DE");
    void* handle = Init(info);
    struct Case {
        const char* service;
        const char* key;
        std::string expected;
    } cases[] = {
        // Service country empty: the registration country chooses the group.
        {"byReg", "ROOT", "https://eu.example/reg"},
        {"byReg", "Upload", "https://eu.example/up"},
        // No country chosen: only servings without a group serve.
        {"noCountry", "ROOT", "https://any.example/none"},
        // Its own empty groups give way to the top-level ones.
        {"ownEmptyGroups", "ROOT", "https://eu.example/top-groups"},
        {"twoServings", "ROOT", "https://second.example/x"},
        // The first application's custom service replaces the plain one; the second's is never read.
        {"custom", "ROOT", "https://custom.example/first-app"},
        {"undefined", "ROOT", "<5>"},
        {"notUsedByTheApp", "ROOT", "<5>"},
        // A key that does not fit stays empty; a value that is no string ends the copying.
        {"longKey", "ROOT", "https://k.example/root"},
        {"longKey", "", "https://k.example/"},
        {"longKey", "After", "<5>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Lookup(handle, c.service, c.key), c.expected) << c.service << "/" << c.key;
    NrsInstance* inst = Inst(handle);
    EXPECT_EQ(inst->expire_time, 0) << "local routes are refreshed at once";
    ASSERT_EQ(inst->published_count, 7u);
    EXPECT_STREQ(inst->published_routes[0].country_group_id, "EU");
    EXPECT_STREQ(inst->published_routes[1].country_group_id, "");
    EXPECT_EQ(inst->published_routes[5].url_info_count, 0u);
    EXPECT_TRUE(Logged("strcpy_s failed."));
}

TEST_F(NrsLocalConfigTest, ApplicationMustMatchExactly) {
    WriteFile(kConfigPath, kConfig);
    NrsBaseInfo info = BaseInfo();
    Put(info.app_name, "relocra");
    void* handle = Init(info);
    EXPECT_EQ(Lookup(handle, "twoServings"), "<5>");
    EXPECT_TRUE(Logged("not find mached app."));
}

TEST_F(NrsLocalConfigTest, BrokenFilesPublishNothing) {
    struct Case {
        const char* name;
        std::string text;
        const char* line;
    } cases[] = {
        {"not JSON", "{", "parse local config to json failed."},
        {"no applications", R"({"services":[],"countryOrAreaGroups":[]})", "can not find applications node"},
        {"an application without a name",
         R"({"applications":[{"services":["a"]}],"services":[],"countryOrAreaGroups":[]})",
         "get application name failed."},
        {"no services",
         R"({"applications":[{"name":"Relocra","services":["a"],"cacheControl":0}],"countryOrAreaGroups":[]})",
         "all services node not found."},
        {"no groups",
         R"({"applications":[{"name":"Relocra","services":["a"],"cacheControl":0}],"services":[]})",
         "can not find countryorarea node"},
        {"no services used",
         R"({"applications":[{"name":"Relocra","services":[],"cacheControl":0}],"services":[],"countryOrAreaGroups":[]})",
         "there is no services define in local config."},
    };
    for (const auto& c : cases) {
        WriteFile(kConfigPath, c.text);
        platform::testing::ClearCaptured("logger");
        void* handle = Init(BaseInfo());
        EXPECT_EQ(Inst(handle)->published_count, 0u) << c.name;
        EXPECT_EQ(Inst(handle)->working_count, 0u) << c.name;
        EXPECT_TRUE(Logged(c.line)) << c.name;
    }
}

TEST_F(NrsLocalConfigTest, SizeLimitAndLocation) {
    const std::string small = R"({"applications":[{"name":"Relocra","services":["svcA"],"cacheControl":{}}],
        "services":[{"name":"svcA","routeBy":"reg_country","servings":[{"addresses":{"ROOT":"https://a.example/"}}]}],
        "countryOrAreaGroups":[]})";
    struct Case {
        const char* name;
        std::wstring path;
        size_t size; // 0: the text as it is
        bool routes;
    } cases[] = {
        {"10240000 bytes", kConfigPath, 10240000, true},
        {"10240001 bytes", kConfigPath, 10240001, false},
        {"outside the maker's folder", L"C:\\Program Files\\Other\\nrs_route_config.json", 0, false},
        {"beside it through ..", L"C:\\Program Files\\Quarion\\..\\Other\\nrs_route_config.json", 0, false},
        {"a slash", L"C:\\Program Files\\Quarion\\Relocra/../../Other/nrs_route_config.json", 0, false},
        {"missing", L"C:\\Program Files\\Quarion\\Relocra\\config\\missing.json", 0, false},
    };
    for (const auto& c : cases) {
        std::string text = c.size ? small + std::string(c.size - small.size(), ' ') : small;
        auto target = platform::MapPath(c.path);
        ASSERT_TRUE(target);
        if (c.path.find(L"missing") == std::wstring::npos)
            platform::testing::WriteBytes(*target, text);
        NrsBaseInfo info = BaseInfo();
        Put(info.local_config_path, platform::WideToUtf8(c.path));
        platform::testing::ClearCaptured("logger");
        void* handle = Init(info);
        EXPECT_EQ(Lookup(handle, "svcA"), c.routes ? "https://a.example/" : "<5>") << c.name;
        if (c.size > 10240000) {
            EXPECT_TRUE(Logged("local file size is not ok.")) << c.name;
        }
        std::filesystem::remove(*target);
    }
}
