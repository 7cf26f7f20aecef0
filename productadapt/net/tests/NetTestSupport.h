// What the network half's tests share: the installed product's places, the debugger lines, fresh
// instances of the singletons for one case, and route endpoints on loopback.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "CommonCfgMgr.h"
#include "IEProxyHelper.h"
#include "ProductCheckSupport.h"
#include "UrlLoader.h"
#include "https_test_server.h"
#include "machine_builder.h"
#include "platform/testing.h"
#include "platform/text.h"

namespace net_test {

inline const std::wstring kProgramDir = L"C:\\Program Files\\Quarion\\Relocra";
inline const std::wstring kCommonCfg = kProgramDir + L"\\config\\commoncfg.xml";
inline const std::wstring kNrsConfig = kProgramDir + L"\\config\\local_config\\nrsConfig.json";
inline const std::wstring kCaBundle = kProgramDir + L"\\config\\cacert.pem";
inline const char* kRoutePath = "/nrs/2.0/clientrouter";

inline bool HasDebugLine(const std::wstring& line) {
    for (const auto& l : platform::testing::CapturedTexts("debug"))
        if (l == line)
            return true;
    return false;
}

inline int CountDebugLines(const std::wstring& part) {
    int count = 0;
    for (const auto& l : platform::testing::CapturedTexts("debug"))
        if (l.find(part) != std::wstring::npos)
            ++count;
    return count;
}

// The logger's lines that hold this text.
inline int CountLogged(const std::string& part) {
    int count = 0;
    for (const auto& l : platform::testing::CapturedTexts("logger"))
        if (platform::WideToUtf8(l).find(part) != std::string::npos)
            ++count;
    return count;
}

// Every debugger line so far, for failure messages.
inline std::string DebugLines() {
    std::string all;
    for (const auto& l : platform::testing::CapturedTexts("debug"))
        all += platform::WideToUtf8(l);
    for (const auto& l : platform::testing::CapturedTexts("logger"))
        all += platform::WideToUtf8(l) + "\n";
    return all;
}

// Polls until the condition holds, at most 20 s of real time.
template <class F> bool Eventually(F condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// A machine of a model the model list does not know, so that its OEM product name is its device type,
// which the routing client requires.
inline platform::testing::MachineBuilder ProductMachine() {
    platform::testing::MachineBuilder builder;
    builder.SmBios("productName", L"RLC-UNLISTED-W00").SmBios("oemProductName", L"RLC-W19");
    return builder;
}

// A local route configuration for the suite's application: each (service, ROOT URL) pair served to
// every country.
inline std::string RouteConfig(const std::vector<std::pair<std::string, std::string>>& routes) {
    nlohmann::json config;
    nlohmann::json app = {{"name", "orvane"}, {"cacheControl", nlohmann::json::object()}};
    app["services"] = nlohmann::json::array();
    config["services"] = nlohmann::json::array();
    for (const auto& [service, url] : routes) {
        app["services"].push_back(service);
        // Arrays spelled out: a braced list of one element is an array to GCC and a copy to clang.
        nlohmann::json serving = {{"addresses", {{"ROOT", url}}}};
        config["services"].push_back(
            {{"name", service}, {"routeBy", "reg_country"}, {"servings", nlohmann::json::array({serving})}});
    }
    config["applications"] = nlohmann::json::array({app});
    config["countryOrAreaGroups"] = nlohmann::json::array();
    return config.dump();
}

// The route service's answer naming these (service, ROOT URL) pairs.
inline std::string RouteReply(const std::vector<std::pair<std::string, std::string>>& routes) {
    nlohmann::json services = nlohmann::json::object();
    for (const auto& [service, url] : routes)
        services[service] = {{"ROOT", url}};
    return nlohmann::json{{"resultCode", 0}, {"services", services}}.dump();
}

// All five route endpoints of the machine at one server.
inline platform::testing::MachineBuilder& RouteEndpointsAt(platform::testing::MachineBuilder& builder,
                                                           const platform::testing::TestHttpServer& server) {
    nlohmann::json hosts = nlohmann::json::array();
    for (const char* host : {"nrs-global.localhost", "nrs-cn.localhost", "nrs-asia.localhost",
                             "nrs-ru.localhost", "nrs-eu.localhost"})
        hosts.push_back(std::string(host) + ":" + std::to_string(server.Port()));
    return builder.Fact("/endpoints/routeService", hosts);
}

} // namespace net_test

// The routing client refuses a machine without a device name, which the machine type gives only for
// a model it identifies.
#define REQUIRE_DEVICE()                                                                                     \
    if (ProductCheckSupport::GetDeviceTypeEx().empty())                                                      \
    FAIL() << "the machine type names no device here, and the routing client needs one"

// Fresh objects for one case; the singletons stay the process's own.
class UrlLoaderTestAccess {
  public:
    // Kept to the end of the process, as the singleton is: a stopping thread may still use it.
    static UrlLoader& Fresh() {
        static auto* kept = new std::vector<UrlLoader*>();
        kept->push_back(new UrlLoader());
        return *kept->back();
    }
    static bool Running(const UrlLoader& loader) { return loader.initialised_; }
};

class CommonCfgMgrTestAccess {
  public:
    static std::unique_ptr<ProductAdapt::CommonCfgMgr> Read() {
        return std::unique_ptr<ProductAdapt::CommonCfgMgr>(new ProductAdapt::CommonCfgMgr());
    }
};

class IEProxyHelperTestAccess {
  public:
    // A helper that discovers for this target URL.
    static std::unique_ptr<IEProxyHelper, void (*)(IEProxyHelper*)> For(const std::string& targetUrl) {
        auto* helper = new IEProxyHelper();
        helper->targetUrl_ = targetUrl;
        helper->initialised_ = true;
        return {helper, [](IEProxyHelper* h) { delete h; }};
    }
    static const std::string& ProxyInPlace(const IEProxyHelper& helper) {
        // Where the transfer library reads it: at the start of the object.
        return *reinterpret_cast<const std::string*>(&helper);
    }
};
