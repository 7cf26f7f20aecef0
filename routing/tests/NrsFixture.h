// A machine for the routing client's tests: the caller's facts, service lists, fixture files at the
// product's places and the logger's captured lines.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NrsApi.h"
#include "NrsInstance.h"
#include "machine_builder.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "test_tls.h"

namespace nrs_test {

constexpr const wchar_t* kCachePath = L"C:\\ProgramData\\Vaved\\Relocra\\nrs_cache.dat";
constexpr const wchar_t* kConfigPath = L"C:\\Program Files\\Quarion\\Relocra\\config\\nrs_route_config.json";
constexpr const wchar_t* kCaPath = L"C:\\Program Files\\Quarion\\Relocra\\config\\cacert.pem";

template <size_t N> void Put(char (&field)[N], const std::string& value) {
    std::memset(field, 0, N);
    std::memcpy(field, value.data(), std::min(value.size(), N - 1));
}

inline NrsBaseInfo BaseInfo() {
    NrsBaseInfo info{};
    Put(info.app_version, "1.2.0.3");
    Put(info.app_name, "Relocra");
    Put(info.os_name, "Windows");
    Put(info.os_version, "10.0.19045");
    Put(info.device_name, "QPC-1");
    Put(info.product_line, "Laptop");
    Put(info.product_name, "Q14");
    Put(info.local_config_path, platform::WideToUtf8(kConfigPath));
    Put(info.ca_path, platform::WideToUtf8(kCaPath));
    Put(info.cache_file_path, platform::WideToUtf8(kCachePath));
    return info;
}

// Owns the names behind an NrsServiceList.
struct ServiceNames {
    explicit ServiceNames(const std::vector<std::string>& names) : storage(names.size()) {
        for (size_t i = 0; i < names.size(); ++i)
            std::strncpy(storage[i].name, names[i].c_str(), NRS_SERVICE_NAME_LEN - 1);
        list.names = storage.empty() ? nullptr : &storage[0].name;
        list.count = static_cast<int32_t>(names.size());
    }
    struct Name {
        char name[NRS_SERVICE_NAME_LEN] = {};
    };
    std::vector<Name> storage;
    NrsServiceList list{};
};

inline std::vector<std::string> LoggerLines() {
    std::vector<std::string> out;
    for (const auto& l : platform::testing::CapturedTexts("logger"))
        out.push_back(platform::WideToUtf8(l));
    return out;
}

inline bool Logged(const std::string& text) {
    for (const auto& l : LoggerLines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

// The URL of (service, key), or "<code>" when the lookup does not answer 0.
inline std::string Lookup(void* handle, const char* service, const char* key = "ROOT") {
    char* url = nullptr;
    int rc = GetServiceUrlByKey(handle, service, key, &url);
    if (rc != NRS_SUCCESS)
        return "<" + std::to_string(rc) + ">";
    std::string out = url;
    ReleaseMemoryInNrs(&url);
    return out;
}

class NrsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::testing::ClearCaptured("logger");
        platform::testing::WriteBytes(machine_.Map(kCaPath), platform::testing::TestCa::Shared().CertPem());
        std::filesystem::create_directories(machine_.Map(L"C:\\ProgramData\\Vaved\\Relocra"));
    }
    void TearDown() override {
        platform::testing::UnpinUnixTime();
        platform::clock::SetScale(1.0);
    }

    std::filesystem::path Map(const std::wstring& windowsPath) const { return machine_.Map(windowsPath); }
    void WriteFile(const std::wstring& windowsPath, const std::string& bytes) {
        platform::testing::WriteBytes(Map(windowsPath), bytes);
    }
    std::string ReadFile(const std::wstring& windowsPath) const {
        return platform::testing::ReadBytes(Map(windowsPath));
    }

    // An instance without a query thread; released at the end of the test.
    void* Init(const NrsBaseInfo& info, const std::vector<std::string>& services = {"svcA", "svcB"}) {
        ServiceNames names(services);
        void* handle = nullptr;
        EXPECT_EQ(NRSInit(&info, &names.list, &handle, true), NRS_SUCCESS);
        handles_.push_back(handle);
        return handle;
    }
    static NrsInstance* Inst(void* handle) { return static_cast<NrsInstance*>(handle); }

    ~NrsTest() override {
        for (void* h : handles_)
            NRSUnInit(h);
    }

    platform::testing::ScopedMachine machine_;
    std::vector<void*> handles_;
};

// A route reply body with one "ROOT" address per service.
inline std::string RouteReply(const std::vector<std::pair<std::string, std::string>>& services,
                              int resultCode = 0) {
    std::string body = "{\"resultCode\":" + std::to_string(resultCode) + ",\"services\":{";
    for (size_t i = 0; i < services.size(); ++i) {
        if (i > 0)
            body += ',';
        body += "\"" + services[i].first + "\":{\"ROOT\":\"" + services[i].second + "\"}";
    }
    return body + "}}";
}

} // namespace nrs_test
