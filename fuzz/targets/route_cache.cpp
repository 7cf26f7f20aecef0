// The routing client's route cache file (Routefinder): the input is the file at the cache path, read
// by NRSInit as a caller starts the client (no server query). Whatever the file holds, the client
// starts; a lookup answers one of the documented codes, and an address it hands out is a zero-ended
// text no longer than the file.
#include <cstring>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "NrsApi.h"
#include "platform/text.h"

namespace {

constexpr const char* NAME = "route_cache";
constexpr const wchar_t* CACHE = L"C:\\ProgramData\\Vaved\\Relocra\\nrs_cache.dat";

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
    Put(info.app_name, "Relocra");
    Put(info.os_name, "Windows");
    Put(info.os_version, "10.0.19045");
    Put(info.device_name, "QPC-1");
    Put(info.product_line, "Laptop");
    Put(info.product_name, "Q14");
    Put(info.local_config_path, "C:\\Program Files\\Quarion\\Relocra\\config\\nrs_route_config.json");
    Put(info.ca_path, "C:\\Program Files\\Quarion\\Relocra\\config\\cacert.pem");
    Put(info.cache_file_path, platform::WideToUtf8(CACHE));
    return info;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    static const std::filesystem::path file = fuzz::Map(CACHE);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    static const char* const services[] = {"svcA", "svcB", "svcC"};
    char names[3][NRS_SERVICE_NAME_LEN] = {};
    for (int i = 0; i < 3; ++i)
        std::strcpy(names[i], services[i]);
    NrsServiceList list{names, 3};
    NrsBaseInfo info = Info();
    void* handle = nullptr;
    int rc = NRSInit(&info, &list, &handle, true);
    fuzz::Check(rc == NRS_SUCCESS && handle, NAME, "the client did not start over a cache file");

    for (const char* service : services)
        for (const char* key : {"ROOT", "root", ""}) {
            char* url = nullptr;
            int found = GetServiceUrlByKey(handle, service, key, &url);
            fuzz::Check(found == NRS_SUCCESS || found == NRS_NOT_FOUND || found == NRS_FAILED, NAME,
                        "a lookup answered outside the documented codes");
            if (found == NRS_SUCCESS) {
                fuzz::Check(url != nullptr, NAME, "a found address is null");
                fuzz::Check(std::strlen(url) <= size, NAME, "an address longer than the cache file");
                ReleaseMemoryInNrs(&url);
            } else {
                fuzz::Check(url == nullptr, NAME, "a failed lookup handed out an address");
            }
        }
    NRSUnInit(handle);
    return 0;
}
