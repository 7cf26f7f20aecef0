// The state behind a routing handle and the internal steps that share it: route tables, publishing
// and lookup, the route cache file, the local route configuration and the route query over HTTPS.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "NrsApi.h"

struct NrsServiceRoute {
    char service_name[NRS_SERVICE_NAME_LEN];
    NrsUrlInfo* url_info_list;
    uint64_t url_info_count;
    char country_group_id[10];
};

struct NrsHeaderContent {
    char* content_type;
    char* user_agent;
};

constexpr int NRS_ENDPOINT_COUNT = 5;

struct NrsInstance {
    NrsBaseInfo base_info;
    char* request_service_str;
    NrsHeaderContent* header_content;
    char* query_str;
    void* instance_lock_handle;
    void* http_lock_handle;
    void* http_event_handle;
    void* rw_lock_handle;
    void* query_lock_handle;
    void* query_event_handle;
    void* query_quit_lock_handle;
    void* query_quit_event_handle;
    uint8_t query_finished;
    char request_status[NRS_ENDPOINT_COUNT];
    NrsServiceRoute* working_routes;
    uint64_t working_count;
    NrsServiceRoute* published_routes;
    uint64_t published_count;
    int64_t expire_time;
    int32_t reqeusting_now;
    uint8_t quit_flag;
    uint8_t backoff_flag;
    int64_t backoff_end_time;
    char user_agent_service_name[NRS_SERVICE_NAME_LEN];
    // Shares of the instance: the caller's handle, the query thread and each request thread hold
    // one; the last holder releases the instance, so a request thread that outlives NRSUnInit's wait
    // never touches freed memory.
    int32_t holders;
};

// Fields that threads read without a lock change only through these.
template <class T> std::atomic_ref<T> Shared(T& field) {
    return std::atomic_ref<T>(field);
}

enum NrsQueryCode {
    NRS_QUERY_TIMEOUT = 0,
    NRS_QUERY_NO_ROUTES = 1,
    NRS_QUERY_FAILED = 2,
    NRS_QUERY_MISSING = 3,
    NRS_QUERY_RUNNING = 4,
    NRS_QUERY_QUIT = 5,
    NRS_QUERY_READY = 6,
    NRS_QUERY_BACKOFF = 503,
};

// A growing zero-terminated buffer; len counts the terminating zero (0 while nothing arrived).
struct NrsBuffer {
    char* data;
    size_t len;
};
constexpr size_t NRS_MAX_REPLY = 536870912;

// Seconds since 1970, from the runtime's clock.
int64_t NrsNow();

// Instance lifetime.
void AddInstanceShare(NrsInstance* inst);
void ReleaseInstanceShare(NrsInstance* inst);

// Route tables.
void FreeRouteTable(NrsServiceRoute*& routes, uint64_t& count);
void UpdateCacheInMemory(NrsInstance* inst);
int GetServiceUrlFromMemory(NrsInstance* inst, const char* service, const char* key, char** url);

// A file location that must lie under folder: true with its canonical form when it does; otherwise
// *unusable tells a path that is too long, not canonical or holds "/" from one outside the folder.
bool CheckedPath(const char* path, const char* folder, std::string& canonical, bool* unusable);

// The route cache file.
bool WriteCache(NrsInstance* inst, const std::vector<std::string>& headers, const char* body);
bool ReadCache(NrsInstance* inst);
bool JudgeRequestRuleInCache(NrsInstance* inst, const std::vector<std::string>& headers);

// The local route configuration.
int GetAllServiceUrlFromLocal(NrsInstance* inst);
bool ParseLocalConfig(NrsInstance* inst, const char* text);

// The route query.
int ConstructServiceList(NrsInstance* inst, const NrsServiceList* services);
int MakeQueryStr(NrsInstance* inst);
char* MakeUserAgent(NrsInstance* inst);
// Builds the header lines and the query string once; false when either cannot be built.
bool PrepareRequest(NrsInstance* inst);
void GetAllServiceUrlFromServer(NrsInstance* inst);
int PostAllRequest(NrsInstance* inst);
int BeforeRequest(NrsInstance* inst);
int WaitOneResponse(NrsInstance* inst, int index);
void ThreadFunc(char* endpoint, NrsInstance* inst);
int PostOneRequest(NrsInstance* inst, const char* endpoint, std::vector<std::string>& headers,
                   NrsBuffer& body);
int PostHttpsRequest(const char* url, const std::vector<std::string>* headerList, const char* body,
                     const char* caPath, std::vector<std::string>* replyHeaders, NrsBuffer* replyBody);
size_t OnWriteData(void* data, size_t size, size_t count, void* userp);
int ConstructResponseHeader(const char* block, std::vector<std::string>& lines);
int AfterRequest(NrsInstance* inst, const char* endpoint, int result, const std::vector<std::string>& headers,
                 const char* body);
bool ParaseBody(NrsInstance* inst, const char* body);

// The five regional route endpoints, in the order of a refresh round ("https://host/nrs/2.0/clientrouter?").
std::string NrsEndpointUrl(int index);
