// The routing client's local route configuration (Routefinder): the input is the JSON file at the
// local configuration path, read by NRSInit as a caller starts the client without a cache file and
// without a server query. Whatever the file holds, the client starts; a lookup answers one of the
// documented codes, and an address it hands out is a zero-ended text no longer than the file.
#include <cstring>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "NrsApi.h"
#include "platform/text.h"

namespace {

constexpr const char* NAME = "nrs_local_config";
constexpr const wchar_t* CACHE = L"C:\\ProgramData\\Vaved\\Relocra\\nrs_cache.dat";
constexpr const wchar_t* LOCAL = L"C:\\Program Files\\Quarion\\Relocra\\config\\fuzz_nrs_config.json";

template <size_t N> void Put(char (&field)[N], const std::string& value) {
    std::memset(field, 0, N);
    std::memcpy(field, value.data(), std::min(value.size(), N - 1));
}

NrsBaseInfo Info() {
    NrsBaseInfo info{};
    Put(info.reg_country, "DE");
    Put(info.ser_country, "FR");
    Put(info.issue_country, "CN");
    Put(info.app_version, "1.2.0.3");
    Put(info.app_name, "orvane");
    Put(info.os_name, "Windows");
    Put(info.os_version, "10.0.19045");
    Put(info.device_name, "QPC-1");
    Put(info.product_line, "Laptop");
    Put(info.product_name, "Q14");
    Put(info.local_config_path, platform::WideToUtf8(LOCAL));
    Put(info.ca_path, "C:\\Program Files\\Quarion\\Relocra\\config\\cacert.pem");
    Put(info.cache_file_path, platform::WideToUtf8(CACHE));
    return info;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    static const std::filesystem::path cache = fuzz::Map(CACHE);
    static const std::filesystem::path file = fuzz::Map(LOCAL);
    std::error_code ec;
    std::filesystem::remove(cache, ec);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    static const char* const services[] = {"com.quarion.cloud.qrid", "com.quarion.cloud.qota", "svcA"};
    char names[3][NRS_SERVICE_NAME_LEN] = {};
    for (int i = 0; i < 3; ++i)
        std::strcpy(names[i], services[i]);
    NrsServiceList list{names, 3};
    NrsBaseInfo info = Info();
    void* handle = nullptr;
    int rc = NRSInit(&info, &list, &handle, true);
    fuzz::Check(rc == NRS_SUCCESS && handle, NAME, "the client did not start over a local configuration");

    for (const char* service : services)
        for (const char* key : {"ROOT", "root", ""}) {
            char* url = nullptr;
            int found = GetServiceUrlByKey(handle, service, key, &url);
            fuzz::Check(found == NRS_SUCCESS || found == NRS_NOT_FOUND || found == NRS_FAILED, NAME,
                        "a lookup answered outside the documented codes");
            if (found == NRS_SUCCESS) {
                fuzz::Check(url != nullptr, NAME, "a found address is null");
                fuzz::Check(std::strlen(url) <= size, NAME, "an address longer than the configuration");
                ReleaseMemoryInNrs(&url);
            } else {
                fuzz::Check(url == nullptr, NAME, "a failed lookup handed out an address");
            }
        }
    NRSUnInit(handle);
    return 0;
}
