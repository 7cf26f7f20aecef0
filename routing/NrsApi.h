// The routing client's flat interface: the caller's facts and service list go in, an opaque
// instance comes out, and service URLs are looked up by (service, key). Records are binary
// interfaces between deliverables; their layouts are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Routefinder_export.h"

struct NrsBaseInfo {
    char reg_country[10];
    char ser_country[10];
    char issue_country[10];
    char country_source[50];
    char app_version[100];
    char app_name[100];
    char os_name[64];
    char os_version[64];
    char device_name[64];
    char product_line[64];
    char product_name[64];
    char local_config_path[256];
    char ca_path[256];
    char cache_file_path[256];
};
static_assert(sizeof(NrsBaseInfo) == 1368);
static_assert(offsetof(NrsBaseInfo, reg_country) == 0);
static_assert(offsetof(NrsBaseInfo, ser_country) == 10);
static_assert(offsetof(NrsBaseInfo, issue_country) == 20);
static_assert(offsetof(NrsBaseInfo, country_source) == 30);
static_assert(offsetof(NrsBaseInfo, app_version) == 80);
static_assert(offsetof(NrsBaseInfo, app_name) == 180);
static_assert(offsetof(NrsBaseInfo, os_name) == 280);
static_assert(offsetof(NrsBaseInfo, os_version) == 344);
static_assert(offsetof(NrsBaseInfo, device_name) == 408);
static_assert(offsetof(NrsBaseInfo, product_line) == 472);
static_assert(offsetof(NrsBaseInfo, product_name) == 536);
static_assert(offsetof(NrsBaseInfo, local_config_path) == 600);
static_assert(offsetof(NrsBaseInfo, ca_path) == 856);
static_assert(offsetof(NrsBaseInfo, cache_file_path) == 1112);

constexpr size_t NRS_SERVICE_NAME_LEN = 128;

struct NrsServiceList {
    char (*names)[NRS_SERVICE_NAME_LEN];
    int32_t count;
};

enum NrsValueType : int32_t {
    NRS_VALUE_REG_COUNTRY = 0,
    NRS_VALUE_SER_COUNTRY = 1,
    NRS_VALUE_ISSUE_COUNTRY = 2,
    NRS_VALUE_APP_VERSION = 3,
    NRS_VALUE_APP_NAME = 4,
    NRS_VALUE_LOCAL_CONFIG_PATH = 5,
};

enum NrsResult : int32_t {
    NRS_SUCCESS = 0,
    NRS_FAILED = 1,        // out of memory, a copy, a synchronisation object or the service list failed
    NRS_INVALID_PARAM = 2, // invalid argument
    NRS_NOT_FOUND = 5,     // the service or the key is not in the route table
};

struct NrsUrlInfo {
    char key[64];
    char url[256];
};
static_assert(sizeof(NrsUrlInfo) == 320);

extern "C" {
ROUTEFINDER_EXPORT int NRSInit(const NrsBaseInfo* info, const NrsServiceList* services, void** handle,
                               bool noServerQuery);
ROUTEFINDER_EXPORT int SetValue(void* handle, int32_t type, const char* value);
ROUTEFINDER_EXPORT int GetServiceUrl(void* handle, const char* service, char** url);
ROUTEFINDER_EXPORT int GetServiceUrlByKey(void* handle, const char* service, const char* key, char** url);
ROUTEFINDER_EXPORT void ReleaseMemoryInNrs(char** url);
ROUTEFINDER_EXPORT void NRSUnInit(void* handle);
}
