#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "NrsInstance.h"
#include "NrsLock.h"
#include "NrsLog.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "securec.h"

using Json = nlohmann::ordered_json; // members keep the reply's order

namespace {

constexpr size_t kMaxBodyChars = 383;
constexpr size_t kMaxUrl = 4096;
constexpr int64_t kBackOffSeconds = 300;
constexpr int64_t kCheckSeconds = 3600;
constexpr uint64_t kCurlLimitMs = 5000;
constexpr size_t kMaxServices = 4096;
constexpr const char* kContentType = "Content-Type: application/json;charset=UTF-8";
constexpr const char* kCipherList = "AESGCM:!RSA:!aNULL:!PSK";

template <size_t N> std::string Field(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

char* CopyText(const std::string& text) {
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// libcurl's global state is set up once per process and never released while it runs: a release
// would race with transfers of other threads and components.
void EnsureCurlGlobal() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int EndpointIndex(const char* endpoint) {
    for (int i = 0; i < NRS_ENDPOINT_COUNT; ++i)
        if (NrsEndpointUrl(i) == endpoint)
            return i;
    return -1;
}

// Each reply of a followed redirect brings its own header block; only the last one belongs to the
// body, so a new status line starts the collection afresh.
size_t OnHeaderData(void* data, size_t size, size_t count, void* userp) {
    auto* buffer = static_cast<NrsBuffer*>(userp);
    if (buffer && size == 1 && count >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        free(buffer->data);
        buffer->data = nullptr;
        buffer->len = 0;
    }
    return OnWriteData(data, size, count, userp);
}

long CurlLimitMs() {
    return platform::clock::FixedRealMs(std::chrono::milliseconds(kCurlLimitMs));
}

} // namespace

std::string NrsEndpointUrl(int index) {
    // The regional hosts are one setting of the machine; the defaults are the service's own.
    static const char* const defaults[NRS_ENDPOINT_COUNT] = {
        "route-global.quarioncloud.com", "route-cn.quarioncloud.com.cn", "route-asia.quarioncloud.com",
        "route-ru.quarioncloud.ru", "route-eu.quarioncloud.eu"};
    if (index < 0 || index >= NRS_ENDPOINT_COUNT)
        return {};
    std::vector<std::string> hosts = platform::Machine::Current().Fact<std::vector<std::string>>(
        "/endpoints/routeService", std::vector<std::string>(defaults, defaults + NRS_ENDPOINT_COUNT));
    std::string host =
        static_cast<size_t>(index) < hosts.size() ? hosts[static_cast<size_t>(index)] : defaults[index];
    return "https://" + host + "/nrs/2.0/clientrouter?";
}

int ConstructServiceList(NrsInstance* inst, const NrsServiceList* services) {
    if (services->count <= 0)
        return NRS_INVALID_PARAM;
    if (!services->names)
        return NRS_FAILED;
    Json body = {{"services", Json::array()}};
    for (int32_t i = 0; i < services->count; ++i)
        body["services"].push_back(
            std::string(services->names[i], strnlen(services->names[i], NRS_SERVICE_NAME_LEN)));
    std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > kMaxBodyChars) {
        NRS_LOGD("service list is too long.");
        return NRS_FAILED;
    }
    inst->request_service_str = CopyText(text);
    return inst->request_service_str ? 0 : NRS_FAILED;
}

int MakeQueryStr(NrsInstance* inst) {
    const NrsBaseInfo& b = inst->base_info;
    struct Pair {
        const char* key;
        std::string value;
    } optional[] = {{"reg_country", Field(b.reg_country)},
                    {"ser_country", Field(b.ser_country)},
                    {"issue_country", Field(b.issue_country)},
                    {"country_source", Field(b.country_source)}};
    std::vector<std::string> pieces;
    for (const auto& p : optional) {
        if (p.value.empty())
            continue;
        pieces.insert(pieces.end(), {p.key, "=", p.value, "&"});
    }
    pieces.insert(pieces.end(),
                  {"app_version", "=", Field(b.app_version), "&", "app_name", "=", Field(b.app_name)});
    size_t len = 1;
    for (const auto& p : pieces)
        len += p.size();
    if (len < 1 || len > kMaxUrl) {
        NRS_LOGE("query_str_len is invalid.");
        return NRS_QUERY_FAILED;
    }
    char* query = static_cast<char*>(calloc(len, 1));
    if (!query)
        return NRS_QUERY_FAILED;
    for (const auto& p : pieces)
        if (strcat_s(query, len, p.c_str()) != 0)
            NRS_LOGW("strcat_s is failed");
    inst->query_str = query;
    return NRS_QUERY_READY;
}

char* MakeUserAgent(NrsInstance* inst) {
    const NrsBaseInfo& b = inst->base_info;
    std::vector<std::string> pieces = {"User-Agent: ",
                                       Field(b.app_name),
                                       "/",
                                       Field(b.app_version),
                                       "(",
                                       Field(b.os_name),
                                       ";",
                                       Field(b.os_version),
                                       ";",
                                       Field(b.device_name),
                                       ")",
                                       "ROUTEFINDER_C",
                                       "/",
                                       "1.0.0.1",
                                       "/",
                                       Field(b.product_line),
                                       "/",
                                       Field(b.product_name),
                                       " ",
                                       Field(inst->user_agent_service_name)};
    size_t len = 1;
    for (const auto& p : pieces)
        len += p.size();
    char* agent = static_cast<char*>(calloc(len, 1));
    if (!agent)
        return nullptr;
    for (const auto& p : pieces) {
        if (strcat_s(agent, len, p.c_str()) != 0) {
            NRS_LOGW("strcat_s failed");
            free(agent);
            return nullptr;
        }
    }
    return agent;
}

bool PrepareRequest(NrsInstance* inst) {
    if (!inst->header_content) {
        auto* header = static_cast<NrsHeaderContent*>(calloc(1, sizeof(NrsHeaderContent)));
        if (!header)
            return false;
        header->content_type = CopyText(kContentType);
        header->user_agent = MakeUserAgent(inst);
        if (!header->content_type || !header->user_agent) {
            free(header->content_type);
            free(header->user_agent);
            free(header);
            return false;
        }
        inst->header_content = header;
    }
    if (!inst->query_str && MakeQueryStr(inst) != NRS_QUERY_READY)
        return false;
    return true;
}

void GetAllServiceUrlFromServer(NrsInstance* inst) {
    try {
        if (PrepareRequest(inst)) {
            for (;;) {
                if (NrsNow() > Shared(inst->expire_time).load()) {
                    int result = PostAllRequest(inst);
                    if (result == NRS_QUERY_READY)
                        UpdateCacheInMemory(inst);
                    else if (result == NRS_QUERY_QUIT && Shared(inst->quit_flag).load())
                        break;
                }
                LockInCpp(inst->query_lock_handle);
                if (!Shared(inst->quit_flag).load())
                    TimedWaitInCpp(inst->query_event_handle, inst->query_lock_handle, kCheckSeconds);
                UnLockInCpp(inst->query_lock_handle);
                if (Shared(inst->quit_flag).load())
                    break;
            }
        }
    } catch (...) {
    }
    LockInCpp(inst->query_quit_lock_handle);
    Shared(inst->query_finished).store(1);
    NotifyOneInCpp(inst->query_quit_event_handle);
    UnLockInCpp(inst->query_quit_lock_handle);
    ReleaseInstanceShare(inst);
}

int PostAllRequest(NrsInstance* inst) {
    if (!TryLockInCpp(inst->instance_lock_handle))
        return NRS_QUERY_QUIT;
    int result = NRS_QUERY_NO_ROUTES;
    if (Shared(inst->quit_flag).load()) {
        NRS_LOGW("quti flag is true;");
        NRS_LOGW("reset request result list failed.");
        result = NRS_QUERY_QUIT;
    } else if (Shared(inst->reqeusting_now).load() != 0) {
        NRS_LOGW("other requests is running");
        NRS_LOGW("reset request result list failed.");
        result = NRS_QUERY_RUNNING;
    } else {
        LockInCpp(inst->http_lock_handle);
        std::memset(inst->request_status, '0', sizeof(inst->request_status));
        Shared(inst->expire_time).store(0);
        FreeRouteTable(inst->working_routes, inst->working_count);
        UnLockInCpp(inst->http_lock_handle);
        for (int i = 0; i < NRS_ENDPOINT_COUNT; ++i) {
            int admitted = BeforeRequest(inst);
            if (admitted != NRS_QUERY_READY) {
                result = admitted;
                break;
            }
            if (WaitOneResponse(inst, i) == NRS_QUERY_READY) {
                result = NRS_QUERY_READY;
                break;
            }
        }
    }
    UnLockInCpp(inst->instance_lock_handle);
    return result;
}

int BeforeRequest(NrsInstance* inst) {
    if (Shared(inst->quit_flag).load())
        return NRS_QUERY_QUIT;
    if (Shared(inst->backoff_flag).load()) {
        if (Shared(inst->backoff_end_time).load() >= NrsNow())
            return NRS_QUERY_BACKOFF;
        Shared(inst->backoff_flag).store(0);
    }
    Shared(inst->reqeusting_now).fetch_add(1);
    return NRS_QUERY_READY;
}

int WaitOneResponse(NrsInstance* inst, int index) {
    std::string endpoint = NrsEndpointUrl(index);
    char* copy = CopyText(endpoint);
    bool started = false;
    if (copy) {
        AddInstanceShare(inst);
        try {
            std::thread(ThreadFunc, copy, inst).detach();
            started = true;
        } catch (const std::exception&) {
            ReleaseInstanceShare(inst);
            free(copy);
        }
    }
    if (!started) {
        // The admitted request is counted out and marked failed as a request thread would.
        NRS_LOGD("create request thread failed.");
        AfterRequest(inst, endpoint.c_str(), NRS_QUERY_FAILED, {}, nullptr);
    }
    int result = NRS_QUERY_FAILED;
    for (;;) {
        LockInCpp(inst->http_lock_handle);
        bool woken = TimedWaitInCpp(inst->http_event_handle, inst->http_lock_handle, 1);
        bool routes = inst->working_count > 0;
        bool pending = std::memchr(inst->request_status, '0', sizeof(inst->request_status)) != nullptr;
        UnLockInCpp(inst->http_lock_handle);
        if (routes) {
            result = NRS_QUERY_READY;
        } else if (woken) {
            NRS_LOGE("wait result is error.");
        } else {
            NRS_LOGE("http wait time out.");
            result = NRS_QUERY_TIMEOUT;
        }
        if (index == NRS_ENDPOINT_COUNT - 1 && pending)
            continue; // the last endpoint waits for every request of the round
        if (Shared(inst->quit_flag).load()) {
            if (Shared(inst->reqeusting_now).load() != 0)
                continue;
            result = NRS_QUERY_QUIT;
        }
        return result;
    }
}

void ThreadFunc(char* endpoint, NrsInstance* inst) {
    std::vector<std::string> headers;
    NrsBuffer body{};
    int result = NRS_QUERY_FAILED;
    try {
        if (endpoint)
            result = PostOneRequest(inst, endpoint, headers, body);
    } catch (...) {
        result = NRS_QUERY_FAILED;
    }
    try {
        AfterRequest(inst, endpoint ? endpoint : "", result, headers, body.data);
    } catch (...) {
    }
    free(body.data);
    free(endpoint);
    ReleaseInstanceShare(inst);
}

int PostOneRequest(NrsInstance* inst, const char* endpoint, std::vector<std::string>& headers,
                   NrsBuffer& body) {
    if (!inst->header_content || !endpoint) {
        NRS_LOGE("param is invalid.");
        return NRS_QUERY_FAILED;
    }
    if (!inst->query_str) {
        NRS_LOGE("query_str is null.");
        return NRS_QUERY_FAILED;
    }
    std::string url = std::string(endpoint) + inst->query_str;
    if (url.size() + 1 > kMaxUrl) {
        NRS_LOGD("url is too long.");
        return NRS_QUERY_FAILED;
    }
    if (!inst->request_service_str) {
        NRS_LOGE("request_service_str is nullptr.");
        return NRS_QUERY_FAILED;
    }
    std::vector<std::string> list = {inst->header_content->user_agent, inst->header_content->content_type};
    int result = PostHttpsRequest(url.c_str(), &list, inst->request_service_str, inst->base_info.ca_path,
                                  &headers, &body);
    switch (result) {
    case 0:
        return NRS_QUERY_READY;
    case 503:
        return NRS_QUERY_BACKOFF;
    case 1:
        return NRS_QUERY_MISSING;
    case 2:
        return NRS_QUERY_TIMEOUT;
    case 3:
        return NRS_QUERY_NO_ROUTES;
    default:
        return NRS_QUERY_FAILED;
    }
}

int PostHttpsRequest(const char* url, const std::vector<std::string>* headerList, const char* body,
                     const char* caPath, std::vector<std::string>* replyHeaders, NrsBuffer* replyBody) {
    if (!url || !headerList || !body || !caPath || !replyHeaders || !replyBody)
        return 1;
    // libcurl opens the CA file itself, so it gets the file's place on this machine.
    auto ca = platform::MapPathA(caPath);
    if (!ca)
        return CURLE_SSL_CACERT_BADFILE;
    EnsureCurlGlobal();
    CURL* curl = curl_easy_init();
    if (!curl)
        return 4;
    curl_slist* headers = nullptr;
    for (const auto& h : *headerList) {
        curl_slist* grown = curl_slist_append(headers, h.c_str());
        if (!grown)
            break;
        headers = grown;
    }
    NrsBuffer headerBlock{};
    std::string caFile = ca->string();
    long limit = CurlLimitMs();
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnWriteData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, replyBody);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeaderData);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headerBlock);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    // Routes are asked for over HTTPS only, redirects included: a hop to plain HTTP fails.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 1L);
    curl_easy_setopt(curl, CURLOPT_AUTOREFERER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, kCipherList);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    // Only the given CA file decides; the host's certificate folder is never read.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limit);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limit);
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    if (code == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    int result = 0;
    if (code != CURLE_OK)
        result = static_cast<int>(code);
    else if (status == 200)
        result = ConstructResponseHeader(headerBlock.data ? headerBlock.data : "", *replyHeaders);
    else
        result = static_cast<int>(status);
    free(headerBlock.data);
    return result;
}

size_t OnWriteData(void* data, size_t size, size_t count, void* userp) {
    // Any other count than size * count aborts the transfer, also for a chunk of size 0.
    size_t refuse = size == 0 ? 1 : 0;
    auto* buffer = static_cast<NrsBuffer*>(userp);
    if (!buffer) {
        NRS_LOGE("fail init memory");
        return refuse;
    }
    if (size == 0 || size > NRS_MAX_REPLY || count > NRS_MAX_REPLY / size) {
        NRS_LOGE("size * cnt is invalid");
        return refuse;
    }
    size_t chunk = size * count;
    size_t held = buffer->len ? buffer->len - 1 : 0;
    if (held + chunk + 1 > NRS_MAX_REPLY) {
        NRS_LOGE("total_len is too max");
        return refuse;
    }
    char* grown = static_cast<char*>(realloc(buffer->data, held + chunk + 1));
    if (!grown) {
        NRS_LOGD("malloc failed.");
        return refuse;
    }
    if (chunk)
        std::memcpy(grown + held, data, chunk);
    grown[held + chunk] = '\0';
    buffer->data = grown;
    buffer->len = held + chunk + 1;
    return chunk;
}

int ConstructResponseHeader(const char* block, std::vector<std::string>& lines) {
    const char* p = block;
    for (;;) {
        const char* end = std::strstr(p, "\r\n");
        if (!end || end == p)
            return 0;
        size_t len = static_cast<size_t>(end - p);
        if (len > NRS_MAX_REPLY - 1) {
            NRS_LOGE("malloc size is invalid.");
            return 4;
        }
        lines.emplace_back(p, len);
        p = end + 2;
    }
}

int AfterRequest(NrsInstance* inst, const char* endpoint, int result, const std::vector<std::string>& headers,
                 const char* body) {
    if (!inst || !inst->http_lock_handle)
        return -1;
    LockInCpp(inst->http_lock_handle);
    char status = '2';
    if (result == NRS_QUERY_READY) {
        if (inst->working_count > 0) {
            status = '1'; // another endpoint answered first
        } else if (!JudgeRequestRuleInCache(inst, headers)) {
            NRS_LOGW("parse header failed.");
        } else if (ParaseBody(inst, body)) {
            WriteCache(inst, headers, body);
            status = '1';
        } else {
            NRS_LOGW("parse body failed.");
            Shared(inst->expire_time).store(0);
        }
    } else if (result == NRS_QUERY_BACKOFF) {
        Shared(inst->backoff_end_time).store(NrsNow() + kBackOffSeconds);
        Shared(inst->backoff_flag).store(1);
    }
    Shared(inst->reqeusting_now).fetch_sub(1);
    int index = EndpointIndex(endpoint);
    if (index < 0)
        NRS_LOGE("host is invalid:%s", endpoint);
    else
        inst->request_status[index] = status;
    NotifyOneInCpp(inst->http_event_handle);
    UnLockInCpp(inst->http_lock_handle);
    return 0;
}

bool ParaseBody(NrsInstance* inst, const char* body) {
    if (!body)
        return false;
    Json reply = Json::parse(body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object())
        return false;
    if (!reply.contains("resultCode")) {
        NRS_LOGE("resultCode key not find.");
        return false;
    }
    const Json& code = reply["resultCode"];
    if (!code.is_number()) {
        NRS_LOGE("nrs return error:%d.", -1);
        return false;
    }
    long long value = 0;
    if (code.is_number_float()) {
        double d = code.get<double>();
        value = std::isfinite(d) && std::fabs(d) < 1e18 ? static_cast<long long>(d) : -1;
    } else if (code.is_number_unsigned()) {
        value = code.get<uint64_t>() == 0 ? 0 : 1;
    } else {
        value = code.get<int64_t>();
    }
    if (value != 0) {
        NRS_LOGE("nrs return error:%d.", static_cast<int>(value));
        return false;
    }
    if (!reply.contains("services") || !reply["services"].is_object()) {
        NRS_LOGE("services key not find.");
        return false;
    }
    const Json& services = reply["services"];
    if (services.empty()) {
        NRS_LOGE("services size is 0.");
        return false;
    }
    if (services.size() > kMaxServices) {
        NRS_LOGE("services size is too max.");
        return false;
    }
    FreeRouteTable(inst->working_routes, inst->working_count);
    auto* table = static_cast<NrsServiceRoute*>(calloc(services.size(), sizeof(NrsServiceRoute)));
    if (!table) {
        NRS_LOGE("malloc services url infos failed.");
        return false;
    }
    uint64_t filled = 0;
    bool ok = true;
    for (const auto& [name, urls] : services.items()) {
        NrsServiceRoute& entry = table[filled];
        if (strcpy_s(entry.service_name, sizeof(entry.service_name), name.c_str()) != 0 ||
            !urls.is_object() || urls.empty()) {
            ok = false;
            break;
        }
        entry.url_info_list = static_cast<NrsUrlInfo*>(calloc(urls.size(), sizeof(NrsUrlInfo)));
        if (!entry.url_info_list) {
            ok = false;
            break;
        }
        entry.url_info_count = urls.size();
        for (size_t i = 0; const auto& [key, url] : urls.items()) {
            if (!url.is_string() ||
                strcpy_s(entry.url_info_list[i].key, sizeof(entry.url_info_list[i].key), key.c_str()) != 0 ||
                strcpy_s(entry.url_info_list[i].url, sizeof(entry.url_info_list[i].url),
                         url.get<std::string>().c_str()) != 0) {
                ok = false;
                break;
            }
            ++i;
        }
        ++filled; // a failed entry is counted so that its list is released with the table
        if (!ok)
            break;
    }
    if (ok && filled != services.size()) {
        NRS_LOGE("service size is not equal to index");
        ok = false;
    }
    if (!ok) {
        // A reply is taken whole or not at all.
        FreeRouteTable(table, filled);
        return false;
    }
    inst->working_routes = table;
    inst->working_count = filled;
    return true;
}
