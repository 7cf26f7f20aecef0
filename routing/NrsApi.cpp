#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "NrsInstance.h"
#include "NrsLock.h"
#include "NrsLog.h"
#include "crt_time.h"
#include "securec.h"
#include "synchapi.h"

int64_t NrsNow() {
    return _time64(nullptr);
}

namespace {

void DestroyInstance(NrsInstance* inst) {
    free(inst->request_service_str);
    if (inst->header_content) {
        free(inst->header_content->content_type);
        free(inst->header_content->user_agent);
        free(inst->header_content);
    }
    free(inst->query_str);
    DestroyLockHandleInCpp(inst->instance_lock_handle);
    DestroyLockHandleInCpp(inst->http_lock_handle);
    DestroyEventHandleInCpp(inst->http_event_handle);
    DestroyRWLockHandleInCpp(inst->rw_lock_handle);
    DestroyLockHandleInCpp(inst->query_lock_handle);
    DestroyEventHandleInCpp(inst->query_event_handle);
    DestroyLockHandleInCpp(inst->query_quit_lock_handle);
    DestroyEventHandleInCpp(inst->query_quit_event_handle);
    FreeRouteTable(inst->working_routes, inst->working_count);
    FreeRouteTable(inst->published_routes, inst->published_count);
    free(inst);
}

bool CheckBaseInfo(const NrsBaseInfo* info) {
    struct Required {
        const char* value;
        const char* message;
        int level;
    } required[] = {
        {info->app_version, "app_version is null.", NRS_LOG_ERROR},
        {info->app_name, "app_name is null.", NRS_LOG_ERROR},
        {info->os_name, "os_name is null.", NRS_LOG_ERROR},
        {info->os_version, "os_version is null.", NRS_LOG_ERROR},
        {info->device_name, "device_name is null.", NRS_LOG_ERROR},
        {info->product_line, "product_line is null.", NRS_LOG_ERROR},
        {info->product_name, "product_name is null.", NRS_LOG_DEBUG},
        {info->local_config_path, "local_config_path is null.", NRS_LOG_ERROR},
        {info->ca_path, "ca_path is null.", NRS_LOG_ERROR},
        {info->cache_file_path, "cache file path is null.", NRS_LOG_ERROR},
    };
    for (const auto& r : required) {
        if (r.value[0] == '\0') {
            NrsLog(r.level, "NRS_LOG", __func__, __LINE__, "%s", r.message);
            return false;
        }
    }
    return true;
}

bool CreateSyncObjects(NrsInstance* inst) {
    struct Object {
        void** handle;
        void* (*create)();
        const char* message;
    } objects[] = {
        {&inst->instance_lock_handle, CreateLockHandleInCpp, "create instance lock failed."},
        {&inst->http_lock_handle, CreateLockHandleInCpp, "create http lock failed."},
        {&inst->http_event_handle, CreateEventHandleInCpp, "create http event failed."},
        {&inst->rw_lock_handle, CreateRWLockHandleInCpp, "create rw lock failed."},
        {&inst->query_lock_handle, CreateLockHandleInCpp, "create query lock failed."},
        {&inst->query_event_handle, CreateEventHandleInCpp, "create query event failed."},
        {&inst->query_quit_lock_handle, CreateLockHandleInCpp, "create query quit lock failed."},
        {&inst->query_quit_event_handle, CreateEventHandleInCpp, "create query quit event failed."},
    };
    for (const auto& o : objects) {
        *o.handle = o.create();
        if (!*o.handle) {
            NRS_LOGE("%s", o.message);
            return false; // DestroyInstance releases those already created
        }
    }
    return true;
}

} // namespace

void AddInstanceShare(NrsInstance* inst) {
    Shared(inst->holders).fetch_add(1);
}

void ReleaseInstanceShare(NrsInstance* inst) {
    if (Shared(inst->holders).fetch_sub(1) == 1)
        DestroyInstance(inst);
}

void FreeRouteTable(NrsServiceRoute*& routes, uint64_t& count) {
    if (routes) {
        for (uint64_t i = 0; i < count; ++i)
            free(routes[i].url_info_list);
        free(routes);
    }
    routes = nullptr;
    count = 0;
}

void UpdateCacheInMemory(NrsInstance* inst) {
    WLockInCpp(inst->rw_lock_handle);
    FreeRouteTable(inst->published_routes, inst->published_count);
    if (inst->working_count > 0) {
        auto* table = static_cast<NrsServiceRoute*>(calloc(inst->working_count, sizeof(NrsServiceRoute)));
        if (!table) {
            NRS_LOGD("malloc published routes failed.");
        } else {
            uint64_t copied = 0;
            for (; copied < inst->working_count; ++copied) {
                const NrsServiceRoute& from = inst->working_routes[copied];
                NrsServiceRoute& to = table[copied];
                std::memcpy(to.service_name, from.service_name, sizeof(to.service_name));
                std::memcpy(to.country_group_id, from.country_group_id, sizeof(to.country_group_id));
                if (from.url_info_count > 0) {
                    to.url_info_list =
                        static_cast<NrsUrlInfo*>(malloc(from.url_info_count * sizeof(NrsUrlInfo)));
                    if (!to.url_info_list) {
                        NRS_LOGD("malloc url_info_list failed.");
                        break; // only the entries copied in full are published
                    }
                    std::memcpy(to.url_info_list, from.url_info_list,
                                from.url_info_count * sizeof(NrsUrlInfo));
                    to.url_info_count = from.url_info_count;
                }
            }
            inst->published_routes = table;
            inst->published_count = copied;
        }
    }
    UnLockWLockInCpp(inst->rw_lock_handle);
}

int GetServiceUrlFromMemory(NrsInstance* inst, const char* service, const char* key, char** url) {
    int result = NRS_NOT_FOUND;
    RLockInCpp(inst->rw_lock_handle);
    for (uint64_t i = 0; i < inst->published_count; ++i) {
        const NrsServiceRoute& route = inst->published_routes[i];
        if (std::strcmp(route.service_name, service) != 0)
            continue;
        for (uint64_t j = 0; j < route.url_info_count; ++j) {
            const NrsUrlInfo& info = route.url_info_list[j];
            if (std::strcmp(info.key, key) != 0)
                continue;
            size_t len = strnlen(info.url, sizeof(info.url));
            char* copy = static_cast<char*>(malloc(len + 1));
            if (copy) {
                std::memcpy(copy, info.url, len);
                copy[len] = '\0';
                result = NRS_SUCCESS;
            } else {
                result = NRS_FAILED;
            }
            *url = copy;
            break;
        }
        break; // later entries with the same name are never asked
    }
    UnLockRLockInCpp(inst->rw_lock_handle);
    return result;
}

extern "C" int NRSInit(const NrsBaseInfo* info, const NrsServiceList* services, void** handle,
                       bool noServerQuery) {
    try {
        if (!info || !services || !handle)
            return NRS_INVALID_PARAM;
        if (!CheckBaseInfo(info))
            return NRS_INVALID_PARAM;
        *handle = nullptr;
        auto* inst = static_cast<NrsInstance*>(calloc(1, sizeof(NrsInstance)));
        if (!inst)
            return NRS_FAILED;
        inst->holders = 1;
        if (memcpy_s(&inst->base_info, sizeof(inst->base_info), info, sizeof(NrsBaseInfo)) != 0) {
            NRS_LOGE("copy base info failed.");
            ReleaseInstanceShare(inst);
            return NRS_FAILED;
        }
        if (!CreateSyncObjects(inst)) {
            ReleaseInstanceShare(inst);
            return NRS_FAILED;
        }
        int built = ConstructServiceList(inst, services);
        if (built != 0) {
            ReleaseInstanceShare(inst);
            return built;
        }
        strcpy_s(inst->user_agent_service_name, sizeof(inst->user_agent_service_name), "no_service_name");
        if (ReadCache(inst))
            UpdateCacheInMemory(inst);
        else
            GetAllServiceUrlFromLocal(inst);
        if (noServerQuery) {
            inst->query_finished = 1;
        } else {
            inst->query_finished = 0;
            AddInstanceShare(inst);
            try {
                std::thread(GetAllServiceUrlFromServer, inst).detach();
            } catch (const std::exception&) {
                NRS_LOGD("create query thread failed.");
                inst->query_finished = 1;
                ReleaseInstanceShare(inst);
            }
        }
        *handle = inst;
        return NRS_SUCCESS;
    } catch (...) {
        return NRS_FAILED;
    }
}

extern "C" int SetValue(void* handle, int32_t type, const char* value) {
    if (!handle || !value)
        return NRS_INVALID_PARAM;
    auto* inst = static_cast<NrsInstance*>(handle);
    char* field = nullptr;
    size_t size = 0;
    switch (type) {
    case NRS_VALUE_REG_COUNTRY:
        field = inst->base_info.reg_country;
        size = sizeof(inst->base_info.reg_country);
        break;
    case NRS_VALUE_SER_COUNTRY:
        field = inst->base_info.ser_country;
        size = sizeof(inst->base_info.ser_country);
        break;
    case NRS_VALUE_ISSUE_COUNTRY:
        field = inst->base_info.issue_country;
        size = sizeof(inst->base_info.issue_country);
        break;
    case NRS_VALUE_APP_VERSION:
        field = inst->base_info.app_version;
        size = sizeof(inst->base_info.app_version);
        break;
    case NRS_VALUE_APP_NAME:
        field = inst->base_info.app_name;
        size = sizeof(inst->base_info.app_name);
        break;
    case NRS_VALUE_LOCAL_CONFIG_PATH:
        field = inst->base_info.local_config_path;
        size = sizeof(inst->base_info.local_config_path);
        break;
    default:
        return NRS_INVALID_PARAM;
    }
    // strcpy_s leaves the field empty when the value does not fit.
    return strcpy_s(field, size, value) == 0 ? NRS_SUCCESS : NRS_FAILED;
}

extern "C" int GetServiceUrl(void* handle, const char* service, char** url) {
    return GetServiceUrlByKey(handle, service, "ROOT", url);
}

extern "C" int GetServiceUrlByKey(void* handle, const char* service, const char* key, char** url) {
    if (!handle || !service || !key || !url)
        return NRS_INVALID_PARAM;
    try {
        return GetServiceUrlFromMemory(static_cast<NrsInstance*>(handle), service, key, url);
    } catch (...) {
        return NRS_FAILED;
    }
}

extern "C" void ReleaseMemoryInNrs(char** url) {
    if (!url || !*url)
        return;
    free(*url);
    *url = nullptr;
}

extern "C" void NRSUnInit(void* handle) {
    if (!handle)
        return;
    auto* inst = static_cast<NrsInstance*>(handle);
    Shared(inst->quit_flag).store(1);

    LockInCpp(inst->instance_lock_handle);
    for (int i = 0; i < 1000 && Shared(inst->reqeusting_now).load() != 0; ++i)
        Sleep(1000);
    UnLockInCpp(inst->instance_lock_handle);
    // libcurl's global state stays: it is set up once per process and other components' transfers
    // may be running.

    LockInCpp(inst->query_lock_handle);
    NotifyOneInCpp(inst->query_event_handle);
    UnLockInCpp(inst->query_lock_handle);

    LockInCpp(inst->query_quit_lock_handle);
    while (Shared(inst->query_finished).load() == 0)
        WaitInCpp(inst->query_quit_event_handle, inst->query_quit_lock_handle);
    UnLockInCpp(inst->query_quit_lock_handle);

    ReleaseInstanceShare(inst);
}
