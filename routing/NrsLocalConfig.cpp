#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "NrsInstance.h"
#include "NrsLock.h"
#include "NrsLog.h"
#include "crt_stdio.h"
#include "securec.h"

using Json = nlohmann::ordered_json; // members keep the file's order

namespace {

constexpr const char* kConfigFolder = "C:\\Program Files\\Quarion";
constexpr long kMaxConfigSize = 10240000;

template <size_t N> std::string Field(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

bool IsString(const Json& node, const char* member) {
    return node.is_object() && node.contains(member) && node[member].is_string();
}

bool GetAccountCountryGroup(const Json& group, const std::string& country) {
    if (!group.is_object() || !group.contains("countriesOrAreas") || !group["countriesOrAreas"].is_array()) {
        NRS_LOGE("can not find countries");
        return false;
    }
    for (const auto& c : group["countriesOrAreas"])
        if (c.is_string() && c.get<std::string>() == country)
            return true;
    return false;
}

const Json* ParseCountryOrAreaGroups(const Json& groups, const std::string& country) {
    for (const auto& group : groups)
        if (GetAccountCountryGroup(group, country))
            return &group;
    return nullptr;
}

void GetCountryGroup(NrsInstance* inst, const Json& service, const Json& groups, NrsServiceRoute& entry) {
    if (!IsString(service, "routeBy")) {
        NRS_LOGE("can not find routeBy");
        return;
    }
    const NrsBaseInfo& b = inst->base_info;
    std::string routeBy = service["routeBy"].get<std::string>();
    std::string country;
    bool chosen = false;
    size_t start = 0;
    while (!chosen && start <= routeBy.size()) {
        size_t sep = routeBy.find('>', start);
        std::string part = routeBy.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        start = sep == std::string::npos ? routeBy.size() + 1 : sep + 1;
        const char* field = nullptr;
        if (part == "ser_country")
            field = b.ser_country;
        else if (part == "reg_country")
            field = b.reg_country;
        else if (part == "issue_country")
            field = b.issue_country;
        if (field && field[0] != '\0') {
            country = std::string(field, strnlen(field, 10));
            chosen = true;
        }
    }
    if (!chosen || country.size() > 4) {
        NRS_LOGE("can not get account country by route.");
        return;
    }
    const Json* group = ParseCountryOrAreaGroups(groups, country);
    if (!group) {
        NRS_LOGW("can not get account country %s country group id.", country.c_str());
        return;
    }
    if (!IsString(*group, "id")) {
        NRS_LOGE("can not find id");
        return;
    }
    char id[sizeof(entry.country_group_id)] = {};
    if (strcpy_s(id, sizeof(id), (*group)["id"].get<std::string>().c_str()) != 0) {
        NRS_LOGE("copy country group failed");
        return;
    }
    std::memcpy(entry.country_group_id, id, sizeof(id));
}

// Replaces the entry's addresses with those of one serving; false ends the walk of the servings.
bool TakeAddresses(const Json& serving, NrsServiceRoute& entry) {
    if (!serving.is_object() || !serving.contains("addresses") || !serving["addresses"].is_object()) {
        NRS_LOGE("can not find address node");
        return false;
    }
    const Json& addresses = serving["addresses"];
    size_t count = addresses.size();
    auto* list = static_cast<NrsUrlInfo*>(calloc(count ? count : 1, sizeof(NrsUrlInfo)));
    if (!list) {
        NRS_LOGE("malloc url_info_list failed.");
        return false;
    }
    free(entry.url_info_list);
    entry.url_info_list = list;
    entry.url_info_count = count;
    size_t i = 0;
    for (const auto& [key, url] : addresses.items()) {
        if (!url.is_string())
            break; // the remaining records stay empty
        if (strcpy_s(list[i].key, sizeof(list[i].key), key.c_str()) != 0)
            NRS_LOGW("strcpy_s failed.");
        if (strcpy_s(list[i].url, sizeof(list[i].url), url.get<std::string>().c_str()) != 0)
            NRS_LOGW("strcpy_s failed.");
        ++i;
    }
    return true;
}

void ParseOneServiceNode(NrsInstance* inst, const Json& service, const Json& topGroups) {
    if (!IsString(service, "name")) {
        NRS_LOGE("can not find service name");
        return;
    }
    std::string name = service["name"].get<std::string>();
    NrsServiceRoute* entry = nullptr;
    for (uint64_t i = 0; i < inst->working_count && !entry; ++i)
        if (name == inst->working_routes[i].service_name)
            entry = &inst->working_routes[i];
    if (!entry)
        return; // a service the application does not use
    const Json* groups = nullptr;
    if (service.contains("countryOrAreaGroups") && service["countryOrAreaGroups"].is_array() &&
        !service["countryOrAreaGroups"].empty())
        groups = &service["countryOrAreaGroups"];
    else if (topGroups.is_array() && !topGroups.empty())
        groups = &topGroups;
    if (groups)
        GetCountryGroup(inst, service, *groups, *entry);
    if (!service.contains("servings") || !service["servings"].is_array()) {
        NRS_LOGE("can not find serving node");
        return;
    }
    for (const auto& serving : service["servings"]) {
        if (serving.is_object() && serving.contains("countryOrAreaGroup")) {
            const Json& group = serving["countryOrAreaGroup"];
            if (!group.is_string() || group.get<std::string>() != entry->country_group_id)
                continue;
        }
        if (!TakeAddresses(serving, *entry))
            break;
    }
}

void ParseAllServicesNode(NrsInstance* inst, const Json& services, const Json& topGroups) {
    if (!services.is_array())
        return;
    for (const auto& service : services)
        ParseOneServiceNode(inst, service, topGroups);
}

void ParseCustomServices(NrsInstance* inst, const Json& applications, const Json& topGroups) {
    if (applications.empty() || !applications[0].is_object()) {
        NRS_LOGE("get application obj failed.");
        return;
    }
    const Json& first = applications[0];
    if (!first.contains("customservices")) {
        NRS_LOGE("custom services node not found.");
        return;
    }
    ParseAllServicesNode(inst, first["customservices"], topGroups);
}

bool ParseApplicationsNode(NrsInstance* inst, const Json& applications) {
    if (!applications.is_array())
        return false;
    std::string appName = Field(inst->base_info.app_name);
    const Json* app = nullptr;
    for (const auto& element : applications) {
        if (!element.is_object() && !element.is_array()) {
            NRS_LOGE("get application obj failed.");
            return false;
        }
        if (!element.contains("name")) {
            NRS_LOGE("get application name failed.");
            return false;
        }
        if (element["name"].is_string() && element["name"].get<std::string>() == appName) {
            app = &element;
            break;
        }
    }
    if (!app) {
        NRS_LOGE("not find mached app.");
        return false;
    }
    if (!app->contains("services") || !app->contains("cacheControl"))
        return false;
    Shared(inst->expire_time).store(0);
    const Json& services = (*app)["services"];
    if (!services.is_array() || services.empty()) {
        NRS_LOGW("there is no services define in local config.");
        return false;
    }
    FreeRouteTable(inst->working_routes, inst->working_count);
    auto* table = static_cast<NrsServiceRoute*>(calloc(services.size(), sizeof(NrsServiceRoute)));
    if (!table)
        return false;
    inst->working_routes = table;
    inst->working_count = services.size();
    for (size_t i = 0; i < services.size(); ++i) {
        std::string name = services[i].is_string() ? services[i].get<std::string>() : std::string();
        if (!services[i].is_string() ||
            strcpy_s(table[i].service_name, sizeof(table[i].service_name), name.c_str()) != 0)
            NRS_LOGE("copy service name failed");
    }
    return true;
}

} // namespace

bool ParseLocalConfig(NrsInstance* inst, const char* text) {
    Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded()) {
        NRS_LOGE("parse local config to json failed.");
        return false;
    }
    LockInCpp(inst->instance_lock_handle);
    bool ok = false;
    if (!root.is_object() || !root.contains("applications")) {
        NRS_LOGE("can not find applications node");
    } else if (!ParseApplicationsNode(inst, root["applications"])) {
        NRS_LOGE("parse applications node failed.");
    } else if (!root.contains("services")) {
        NRS_LOGE("all services node not found.");
    } else if (!root.contains("countryOrAreaGroups")) {
        NRS_LOGE("can not find countryorarea node");
    } else {
        const Json& topGroups = root["countryOrAreaGroups"];
        ParseAllServicesNode(inst, root["services"], topGroups);
        ParseCustomServices(inst, root["applications"], topGroups);
        ok = true;
    }
    if (!ok)
        FreeRouteTable(inst->working_routes, inst->working_count);
    UnLockInCpp(inst->instance_lock_handle);
    return ok;
}

int GetAllServiceUrlFromLocal(NrsInstance* inst) {
    std::string canonical;
    bool unusable = false;
    if (!CheckedPath(inst->base_info.local_config_path, kConfigFolder, canonical, &unusable)) {
        if (!unusable)
            NRS_LOGE("local config path is abnormal.");
        return 1;
    }
    FILE* f = nullptr;
    if (fopen_s(&f, canonical.c_str(), "rt") != 0 || !f)
        return 0;
    int result = 0;
    char* buffer = nullptr;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    if (size < 1 || size > kMaxConfigSize) {
        NRS_LOGE("local file size is not ok.");
    } else if (std::fseek(f, 0, SEEK_SET) != 0 || !(buffer = static_cast<char*>(calloc(size + 1, 1)))) {
        NRS_LOGE("read from local file failed.");
    } else {
        size_t got = std::fread(buffer, 1, static_cast<size_t>(size), f);
        // Text mode may shorten the text (CR LF to LF); only a read that stopped before the end fails.
        if (got < static_cast<size_t>(size) && !std::feof(f)) {
            NRS_LOGE("read from local file failed.");
        } else if (ParseLocalConfig(inst, buffer)) {
            UpdateCacheInMemory(inst);
            result = 2;
        }
    }
    free(buffer);
    std::fclose(f);
    return result;
}
