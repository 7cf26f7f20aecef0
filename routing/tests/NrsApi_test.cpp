#include <string>

#include "NrsFixture.h"
#include "NrsLock.h"
#include "NrsLog.h"

using namespace nrs_test;

namespace {

constexpr const char* kCachedServices =
    R"({"resultCode":0,"services":{"svcA":{"ROOT":"https://a.example/root","Upload":"https://a.example/up"},"svcB":{"Other":"https://b.example/other"},"svcC":{"ROOT":"https://c.example/first"},"svcC ":{"ROOT":"https://c.example/blank"}}})";

} // namespace

class NrsApiTest : public NrsTest {
  protected:
    // Routes as a valid cache file gives them at start.
    void WriteValidCache(const std::string& body = kCachedServices) {
        WriteFile(kCachePath,
                  "Rule:issue_country=&reg_country=&ser_country=\r\nCache-time:" + std::to_string(NrsNow()) +
                      "\r\nHTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\n\r\n" + body +
                      std::string(1, '\0'));
    }
};

TEST_F(NrsApiTest, InitRefusesNullArgumentsAndEmptyRequiredFields) {
    NrsBaseInfo info = BaseInfo();
    ServiceNames names({"svcA"});
    void* handle = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(NRSInit(nullptr, &names.list, &handle, true), NRS_INVALID_PARAM);
    EXPECT_EQ(NRSInit(&info, nullptr, &handle, true), NRS_INVALID_PARAM);
    EXPECT_EQ(NRSInit(&info, &names.list, nullptr, true), NRS_INVALID_PARAM);

    struct Case {
        char* field;
        const char* line; // nullptr: the note is never written
    };
    NrsBaseInfo probe{};
    Case cases[] = {
        {probe.app_version, "app_version is null."},
        {probe.app_name, "app_name is null."},
        {probe.os_name, "os_name is null."},
        {probe.os_version, "os_version is null."},
        {probe.device_name, "device_name is null."},
        {probe.product_line, "product_line is null."},
        {probe.product_name, nullptr},
        {probe.local_config_path, "local_config_path is null."},
        {probe.ca_path, "ca_path is null."},
        {probe.cache_file_path, "cache file path is null."},
    };
    for (const auto& c : cases) {
        NrsBaseInfo bad = BaseInfo();
        reinterpret_cast<char*>(&bad)[c.field - reinterpret_cast<char*>(&probe)] = '\0';
        platform::testing::ClearCaptured("logger");
        EXPECT_EQ(NRSInit(&bad, &names.list, &handle, true), NRS_INVALID_PARAM);
        EXPECT_EQ(handle, reinterpret_cast<void*>(0x1234)) << "the caller's handle stays untouched";
        auto lines = LoggerLines();
        if (c.line) {
            ASSERT_EQ(lines.size(), 1u) << c.line;
            EXPECT_EQ(lines[0].rfind("[ERROR][NRS_LOG] CheckBaseInfo[", 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find(std::string("]:") + c.line + "(NrsLog)"), std::string::npos) << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << "debug notes are never written";
        }
    }
}

TEST_F(NrsApiTest, InitBuildsTheServiceListWithinItsLimit) {
    NrsBaseInfo info = BaseInfo();
    // {"services":[...]}: 13 + 2 closing characters, each name quoted, commas between.
    struct Case {
        std::vector<std::string> names;
        int expected;
    } cases[] = {
        {{}, NRS_INVALID_PARAM},
        {{std::string(127, 'a'), std::string(127, 'b'), std::string(106, 'c')},
         NRS_SUCCESS},                                                                       // 383 characters
        {{std::string(127, 'a'), std::string(127, 'b'), std::string(107, 'c')}, NRS_FAILED}, // 384
    };
    for (const auto& c : cases) {
        ServiceNames names(c.names);
        void* handle = nullptr;
        ASSERT_EQ(NRSInit(&info, &names.list, &handle, true), c.expected);
        if (c.expected == NRS_SUCCESS) {
            ASSERT_NE(handle, nullptr);
            EXPECT_EQ(std::strlen(Inst(handle)->request_service_str), 383u);
            NRSUnInit(handle);
        } else {
            EXPECT_EQ(handle, nullptr); // released at once; the leak checker sees anything left
        }
    }
    ServiceNames none({"svcA"});
    none.list.names = nullptr;
    void* handle = nullptr;
    EXPECT_EQ(NRSInit(&info, &none.list, &handle, true), NRS_FAILED);
}

TEST_F(NrsApiTest, InitWithoutCountriesSucceedsAndUnInitWaitsForNothing) {
    void* handle = Init(BaseInfo());
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(Inst(handle)->request_service_str, R"({"services":["svcA","svcB"]})");
    EXPECT_STREQ(Inst(handle)->user_agent_service_name, "no_service_name");
    EXPECT_EQ(Inst(handle)->query_finished, 1);
    // A second as long as a thousand: any wait in NRSUnInit would outlast the test's time-out.
    platform::clock::SetScale(1000.0);
    NRSUnInit(handle);
    handles_.clear();
}

TEST_F(NrsApiTest, SetValueTypesAndSizes) {
    void* handle = Init(BaseInfo());
    NrsBaseInfo& b = Inst(handle)->base_info;
    struct Case {
        int32_t type;
        size_t size;
        const char* field;
    } cases[] = {
        {NRS_VALUE_REG_COUNTRY, 10, b.reg_country},
        {NRS_VALUE_SER_COUNTRY, 10, b.ser_country},
        {NRS_VALUE_ISSUE_COUNTRY, 10, b.issue_country},
        {NRS_VALUE_APP_VERSION, 100, b.app_version},
        {NRS_VALUE_APP_NAME, 100, b.app_name},
        {NRS_VALUE_LOCAL_CONFIG_PATH, 256, b.local_config_path},
    };
    for (const auto& c : cases) {
        std::string fits(c.size - 1, 'x');
        EXPECT_EQ(SetValue(handle, c.type, fits.c_str()), NRS_SUCCESS) << c.type;
        EXPECT_EQ(std::string(c.field), fits);
        std::string tooLong(c.size, 'y');
        EXPECT_EQ(SetValue(handle, c.type, tooLong.c_str()), NRS_FAILED) << c.type;
        EXPECT_STREQ(c.field, "") << "a value that does not fit leaves the field empty";
    }
    EXPECT_EQ(SetValue(handle, 6, "x"), NRS_INVALID_PARAM);
    EXPECT_EQ(SetValue(handle, -1, "x"), NRS_INVALID_PARAM);
    EXPECT_EQ(SetValue(nullptr, 0, "x"), NRS_INVALID_PARAM);
    EXPECT_EQ(SetValue(handle, 0, nullptr), NRS_INVALID_PARAM);
    EXPECT_STREQ(b.os_name, "Windows") << "no other field changes";
}

TEST_F(NrsApiTest, LookupsMatchExactlyAndAnswerFiveWithoutRoutes) {
    void* empty = Init(BaseInfo());
    char* url = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(GetServiceUrl(empty, "svcA", &url), NRS_NOT_FOUND);
    EXPECT_EQ(url, reinterpret_cast<char*>(0x1)) << "5 leaves the caller's pointer as it was";

    WriteValidCache();
    void* handle = Init(BaseInfo());
    struct Case {
        const char* service;
        const char* key;
        std::string expected;
    } cases[] = {
        {"svcA", "ROOT", "https://a.example/root"},
        {"svcA", "Upload", "https://a.example/up"},
        {"svcA", "upload", "<5>"},
        {"SVCA", "ROOT", "<5>"},
        {"svcA ", "ROOT", "<5>"},
        {"svcB", "ROOT", "<5>"}, // its addresses have no "ROOT"
        {"svcB", "Other", "https://b.example/other"},
        {"svcC", "ROOT", "https://c.example/first"},
        {"svcC ", "ROOT", "https://c.example/blank"},
        {"svcZ", "ROOT", "<5>"},
    };
    platform::testing::ClearCaptured("logger");
    for (const auto& c : cases)
        EXPECT_EQ(Lookup(handle, c.service, c.key), c.expected) << c.service << "/" << c.key;
    EXPECT_TRUE(LoggerLines().empty()) << "misses are not logged";

    char* root = nullptr;
    ASSERT_EQ(GetServiceUrl(handle, "svcA", &root), NRS_SUCCESS);
    EXPECT_STREQ(root, "https://a.example/root");
    ReleaseMemoryInNrs(&root);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(GetServiceUrlByKey(nullptr, "svcA", "ROOT", &root), NRS_INVALID_PARAM);
    EXPECT_EQ(GetServiceUrlByKey(handle, nullptr, "ROOT", &root), NRS_INVALID_PARAM);
    EXPECT_EQ(GetServiceUrlByKey(handle, "svcA", nullptr, &root), NRS_INVALID_PARAM);
    EXPECT_EQ(GetServiceUrlByKey(handle, "svcA", "ROOT", nullptr), NRS_INVALID_PARAM);
}

TEST_F(NrsApiTest, ReturnedUrlOutlivesARefresh) {
    WriteValidCache();
    void* handle = Init(BaseInfo());
    char* before = nullptr;
    ASSERT_EQ(GetServiceUrl(handle, "svcA", &before), NRS_SUCCESS);

    NrsInstance* inst = Inst(handle);
    FreeRouteTable(inst->working_routes, inst->working_count);
    ASSERT_TRUE(ParaseBody(inst, RouteReply({{"svcA", "https://new.example/a"}}).c_str()));
    UpdateCacheInMemory(inst);

    EXPECT_STREQ(before, "https://a.example/root") << "the caller's copy is its own";
    EXPECT_EQ(Lookup(handle, "svcA"), "https://new.example/a");
    EXPECT_EQ(Lookup(handle, "svcC"), "<5>") << "a refresh replaces the whole table";
    ReleaseMemoryInNrs(&before);

    ReleaseMemoryInNrs(nullptr);
    char* none = nullptr;
    ReleaseMemoryInNrs(&none);
    EXPECT_EQ(none, nullptr);
    NRSUnInit(nullptr);
}

TEST(NrsLogTest, WritesWarningsAndWorseInItsLineForm) {
    platform::testing::ClearCaptured("logger");
    NrsLog(NRS_LOG_DEBUG, "NRS_LOG", "Probe", 1, "debug %d", 1);
    NrsLog(NRS_LOG_INFO, "NRS_LOG", "Probe", 2, "info %d", 2);
    NrsLog(NRS_LOG_WARN, "NRS_LOG", "Probe", 42, "warn %s %d", "x", 7);
    NrsLog(NRS_LOG_ERROR, "NRS_LOG", "Probe", 43, "error");
    NrsLog(NRS_LOG_FATAL, "NRS_LOG", "Probe", 44, "fatal");
    NrsLog(5, "NRS_LOG", "Probe", 45, "unknown level");
    auto captured = platform::testing::Captured("logger");
    ASSERT_EQ(captured.size(), 3u);
    EXPECT_EQ(captured[0].text, L"[WARN][NRS_LOG] Probe[42]:warn x 7(NrsLog)");
    EXPECT_EQ(captured[0].level, 3);
    EXPECT_EQ(captured[1].text, L"[ERROR][NRS_LOG] Probe[43]:error(NrsLog)");
    EXPECT_EQ(captured[1].level, 4);
    EXPECT_EQ(captured[2].text, L"[FATAL][NRS_LOG] Probe[44]:fatal(NrsLog)");
    EXPECT_EQ(captured[2].level, 5);
}

TEST(NrsLogTest, DropsWhatDoesNotFitInsteadOfCuttingIt) {
    struct Case {
        size_t messageLength;
        bool written;
    } cases[] = {
        {1000, true},  // the whole line fits in 1023 characters
        {1023, false}, // the message fits, the line with its prefix does not
        {1024, false}, // the message itself does not fit
        {5000, false},
    };
    for (const auto& c : cases) {
        platform::testing::ClearCaptured("logger");
        std::string message(c.messageLength, 'm');
        NrsLog(NRS_LOG_ERROR, "NRS_LOG", "F", 1, "%s", message.c_str());
        EXPECT_EQ(platform::testing::Captured("logger").size(), c.written ? 1u : 0u) << c.messageLength;
    }
}

TEST(NrsLockTest, MissingHandlesAreLoggedAndTimedWaitsEnd) {
    platform::testing::ClearCaptured("logger");
    LockInCpp(nullptr);
    UnLockInCpp(nullptr);
    RLockInCpp(nullptr);
    UnLockRLockInCpp(nullptr);
    WLockInCpp(nullptr);
    UnLockWLockInCpp(nullptr);
    NotifyOneInCpp(nullptr);
    WaitInCpp(nullptr, nullptr);
    EXPECT_FALSE(TimedWaitInCpp(nullptr, nullptr, 1));
    EXPECT_FALSE(TryLockInCpp(nullptr));
    auto lines = nrs_test::LoggerLines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_NE(lines[0].find("LockInCpp["), std::string::npos);
    EXPECT_NE(lines[0].find("]:invalid input paramter(NrsLog)"), std::string::npos);

    platform::clock::SetScale(0.001);
    void* lock = CreateLockHandleInCpp();
    void* event = CreateEventHandleInCpp();
    LockInCpp(lock);
    EXPECT_FALSE(TimedWaitInCpp(event, lock, 1)) << "nobody signals: the wait times out";
    UnLockInCpp(lock);
    DestroyEventHandleInCpp(event);
    DestroyLockHandleInCpp(lock);
    platform::clock::SetScale(1.0);
}
