#include "UrlLoader.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "MachineOSInfo.h"
#include "MachineType.h"
#include "NetTestSupport.h"
#include "VersionInfo.h"
#include "platform/clock.h"
#include "test_tls.h"
#include "child_process.h"

using namespace net_test;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::ScriptedReply;
using platform::testing::TestHttpServer;
using platform::testing::WriteBytes;

namespace {

const char* kQota = "com.quarion.cloud.qota";
const wchar_t* kConsoleSid = L"S-1-5-21-1-2-3-1001";

// A machine whose route endpoints are the server and whose CA bundle is the test CA, as the routing
// client checks the route servers against that file alone.
MachineBuilder RoutedMachine(const TestHttpServer& server) {
    MachineBuilder builder = ProductMachine();
    builder.User(L"Alice", kConsoleSid);
    return RouteEndpointsAt(builder, server);
}

void UseTestCaBundle(const ScopedMachine& m) {
    WriteBytes(m.Map(kCaBundle), platform::testing::TestCa::Shared().CertPem());
}

std::string Lookup(UrlLoader& loader, const std::string& service = kQota) {
    std::string url = "untouched";
    return loader.GetServiceUrl(service, url, "ROOT") ? url : "<false:" + url + ">";
}

class UrlLoaderTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::clock::SetScale(0.05); }
    void TearDown() override { platform::clock::SetScale(1.0); }
};
FIXTURE_IN_A_PROCESS_OF_ITS_OWN(UrlLoaderTest);

} // namespace

// The cases marked to run in a process of their own count on being the first of their process to
// ask: the machine type names the model of the first machine the process read.
TEST_F_IN_A_PROCESS_OF_ITS_OWN(UrlLoaderTest, TheRouteEndpointReceivesTheMachinesFacts) {
    // The route request's time limit runs on the clock; a scaled one is shorter than a TLS handshake
    // on a loaded machine, and a request cut off there never reaches the server.
    platform::clock::SetScale(1.0);
    for (bool withRegCountry : {false, true}) {
        TestHttpServer server;
        MachineBuilder builder = RoutedMachine(server);
        if (withRegCountry)
            builder.RegString(std::wstring(L"HKU\\") + kConsoleSid + L"\\SOFTWARE\\Quarion\\QRID",
                              L"regcountry", L"DE");
        ScopedMachine m(builder);
        REQUIRE_DEVICE();
        UseTestCaBundle(m);
        UrlLoader& loader = UrlLoaderTestAccess::Fresh();
        // The first lookup starts the client from the local configuration alone.
        EXPECT_EQ(Lookup(loader), "https://update.quarion.com");
        EXPECT_TRUE(server.Requests().empty());
        loader.ReInit(false);
        ASSERT_TRUE(server.WaitForRequests(1));
        auto request = server.Requests().front();
        EXPECT_EQ(request.path, kRoutePath);
        std::string regCountry = withRegCountry ? "reg_country=DE&" : "reg_country=0&";
        std::wstring country = ProductAdapt::MachineType::GetInstance().GetBIOSCountryCode();
        std::string issue = country.empty() ? "" : "issue_country=" + platform::WideToUtf8(country) + "&";
        std::string service = ProductAdapt::MachineOSInfo::GetCurrentUserServiceCountry();
        std::string serviceCountry = service.empty() ? "" : "ser_country=" + service + "&";
        EXPECT_EQ(request.query,
                  regCountry + serviceCountry + issue + "country_source=issue_country&app_version=" +
                      ProductAdapt::VersionInfo::GetInstance().GetOrVaneVersion() + "&app_name=orvane");
        std::string agent = request.Header("User-Agent");
        EXPECT_EQ(agent.rfind("orvane/", 0), 0u) << agent;
        EXPECT_NE(agent.find(")ROUTEFINDER_C/1.0.0.1/PC/Orvane Suite"), std::string::npos) << agent;
        EXPECT_NE(agent.find("(" + ProductAdapt::MachineOSInfo::GetOSVersion() + ";" +
                             ProductAdapt::MachineOSInfo::GetOSBuildVersion() + ";"),
                  std::string::npos)
            << agent;
        loader.Stop();
    }
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(UrlLoaderTest, InitRefusesARunningLoaderAndTheCachePathWaitsForTheNextStart) {
    ScopedMachine m(ProductMachine());
    REQUIRE_DEVICE();
    // The routing client names the cache file it reads at its start.
    auto readsCache = [](const std::string& folder) {
        return CountLogged("open cache file:C:\\ProgramData\\Vaved\\" + folder + "\\cache\\nrs_cache");
    };
    UrlLoader& loader = UrlLoaderTestAccess::Fresh();
    platform::testing::ClearCaptured("logger");
    ASSERT_TRUE(loader.Init(true, true));
    EXPECT_EQ(readsCache("Orvane"), 1) << DebugLines();
    EXPECT_FALSE(loader.Init(true, true));
    EXPECT_EQ(readsCache("Orvane"), 1);

    loader.SetCachePath("C:\\ProgramData\\Vaved\\Other");
    EXPECT_EQ(Lookup(loader), "https://update.quarion.com");
    EXPECT_EQ(readsCache("Other"), 0);
    loader.ReInit(true);
    EXPECT_EQ(readsCache("Other"), 1) << DebugLines();
    EXPECT_EQ(Lookup(loader), "https://update.quarion.com");
    loader.Stop();
}

TEST_F(UrlLoaderTest, AfterStopEveryLookupAndStartIsRefused) {
    ScopedMachine m(ProductMachine());
    UrlLoader& never = UrlLoaderTestAccess::Fresh();
    never.Stop();
    platform::testing::ClearCaptured("debug");
    EXPECT_EQ(Lookup(never), "<false:untouched>");
    EXPECT_FALSE(never.Init(true, true));
    EXPECT_FALSE(UrlLoaderTestAccess::Running(never));
    EXPECT_TRUE(platform::testing::CapturedTexts("debug").empty()) << DebugLines();
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(UrlLoaderTest, AStoppedInstanceAnswersNoMore) {
    ScopedMachine m(ProductMachine());
    REQUIRE_DEVICE();
    UrlLoader& running = UrlLoaderTestAccess::Fresh();
    EXPECT_EQ(Lookup(running), "https://update.quarion.com");
    running.Stop();
    EXPECT_FALSE(UrlLoaderTestAccess::Running(running));
    platform::testing::ClearCaptured("debug");
    EXPECT_EQ(Lookup(running), "<false:untouched>");
    std::string url;
    EXPECT_FALSE(running.GetServiceUrlFromLocal(kQota, url, "ROOT"));
    EXPECT_TRUE(platform::testing::CapturedTexts("debug").empty()) << DebugLines();
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(UrlLoaderTest, StopReturnsWhileARouteRequestHangs) {
    TestHttpServer server;
    ScriptedReply hang = ScriptedReply::Ok("never");
    hang.stallAfter = 0;
    server.Script(kRoutePath, hang);
    ScopedMachine m(RoutedMachine(server));
    REQUIRE_DEVICE();
    UseTestCaBundle(m);
    UrlLoader& loader = UrlLoaderTestAccess::Fresh();
    ASSERT_TRUE(loader.Init(true, false));
    ASSERT_TRUE(server.WaitForStalledReplies(1));
    platform::testing::ClearCaptured("debug");
    loader.Stop();
    EXPECT_TRUE(HasDebugLine(L"url loader stop, timeout, will quit.(UrlLoader::Stop)\n"));
    EXPECT_EQ(Lookup(loader), "<false:untouched>");
    // The stopping thread ends once the request gives up.
    EXPECT_TRUE(Eventually([&] { return !UrlLoaderTestAccess::Running(loader); }));
}

TEST_F_IN_A_PROCESS_OF_ITS_OWN(UrlLoaderTest, LookupsWithoutARouteOrWithEmptyArguments) {
    ScopedMachine m(ProductMachine());
    REQUIRE_DEVICE();
    UrlLoader& loader = UrlLoaderTestAccess::Fresh();
    platform::testing::ClearCaptured("debug");
    std::string url = "stale";
    EXPECT_FALSE(loader.GetServiceUrl("com.quarion.unknown", url, "ROOT"));
    EXPECT_EQ(url, "") << DebugLines();
    EXPECT_TRUE(HasDebugLine(L"GetServiceUrl failed.(UrlLoader::GetServiceUrl)\n"));
    url = "stale";
    EXPECT_FALSE(loader.GetServiceUrlFromLocal("", url, "ROOT"));
    EXPECT_FALSE(loader.GetServiceUrlFromLocal(kQota, url, ""));
    EXPECT_EQ(url, "stale");
    EXPECT_EQ(CountDebugLines(L"UrlLoaer get local: service name or key is empty."), 2);
    EXPECT_TRUE(loader.GetServiceUrlFromLocal(kQota, url, "ROOT"));
    EXPECT_EQ(url, "https://update.quarion.com");
    loader.Stop();
}

TEST_F(UrlLoaderTest, AMissingCaBundleStopsTheStart) {
    ScopedMachine m(ProductMachine());
    std::filesystem::remove(m.Map(kCaBundle));
    UrlLoader& loader = UrlLoaderTestAccess::Fresh();
    platform::testing::ClearCaptured("debug");
    EXPECT_EQ(Lookup(loader), "<false:untouched>");
    EXPECT_TRUE(HasDebugLine(L"ca file does not exist(UrlLoader::InitNrsBaseInfo)\n"));
    EXPECT_TRUE(HasDebugLine(L"NRSInit failed, error code: 2(UrlLoader::InitInternal)\n"));
    // Not started: the next lookup tries again.
    EXPECT_EQ(Lookup(loader), "<false:untouched>");
    EXPECT_EQ(CountDebugLines(L"NRSInit failed"), 2);
    loader.Stop();
}
