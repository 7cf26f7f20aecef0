// The routing client as the route targets drive it: started over a file the input wrote, then asked for
// every route of its services. Whatever the file holds, the client starts; a lookup answers one of the
// documented codes, and an address it hands out is a zero-ended text no longer than the input.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "NrsApi.h"

namespace fuzz {

template <size_t N> void PutRouteField(char (&field)[N], const std::string& value) {
    std::memset(field, 0, N);
    std::memcpy(field, value.data(), std::min(value.size(), N - 1));
}

inline NrsBaseInfo RouteBaseInfo(const std::string& appName, const std::string& localConfig,
                                 const std::string& cacheFile) {
    NrsBaseInfo info{};
    PutRouteField(info.reg_country, "DE");
    PutRouteField(info.ser_country, "FR");
    PutRouteField(info.issue_country, "CN");
    PutRouteField(info.app_version, "1.2.0.3");
    PutRouteField(info.app_name, appName);
    PutRouteField(info.os_name, "Windows");
    PutRouteField(info.os_version, "10.0.19045");
    PutRouteField(info.device_name, "QPC-1");
    PutRouteField(info.product_line, "Laptop");
    PutRouteField(info.product_name, "Q14");
    PutRouteField(info.local_config_path, localConfig);
    PutRouteField(info.ca_path, "C:\\Program Files\\Quarion\\Relocra\\config\\cacert.pem");
    PutRouteField(info.cache_file_path, cacheFile);
    return info;
}

// source names what the input became ("the cache file", "the configuration") in a failed check.
inline void AskEveryRoute(const NrsBaseInfo& info, const char* const (&services)[3], size_t inputSize,
                          const char* name, const std::string& source) {
    char names[3][NRS_SERVICE_NAME_LEN] = {};
    for (int i = 0; i < 3; ++i)
        std::strcpy(names[i], services[i]);
    NrsServiceList list{names, 3};
    void* handle = nullptr;
    int rc = NRSInit(&info, &list, &handle, true);
    Check(rc == NRS_SUCCESS && handle, name, "the client did not start over " + source);

    for (const char* service : services)
        for (const char* key : {"ROOT", "root", ""}) {
            char* url = nullptr;
            int found = GetServiceUrlByKey(handle, service, key, &url);
            Check(found == NRS_SUCCESS || found == NRS_NOT_FOUND || found == NRS_FAILED, name,
                  "a lookup answered outside the documented codes");
            if (found == NRS_SUCCESS) {
                Check(url != nullptr, name, "a found address is null");
                Check(std::strlen(url) <= inputSize, name, "an address longer than " + source);
                ReleaseMemoryInNrs(&url);
            } else {
                Check(url == nullptr, name, "a failed lookup handed out an address");
            }
        }
    NRSUnInit(handle);
}

} // namespace fuzz
