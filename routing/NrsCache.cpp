#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "NrsInstance.h"
#include "NrsLock.h"
#include "NrsLog.h"
#include "crt_stdio.h"
#include "crt_wide.h"
#include "securec.h"
#include "platform/text.h"
#include "stringapiset.h"
#include "winbase_files.h"

namespace {

constexpr const char* kCacheFolder = "C:\\ProgramData\\Vaved";
constexpr long kMaxCacheSize = 10240;

template <size_t N> std::string Field(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

bool BuildRule(NrsInstance* inst, char* out, size_t size) {
    const NrsBaseInfo& b = inst->base_info;
    std::string rule = "issue_country=" + Field(b.issue_country) + "&reg_country=" + Field(b.reg_country) +
                       "&ser_country=" + Field(b.ser_country);
    return strcpy_s(out, size, rule.c_str()) == 0;
}

// The value of a header line: the text after its first ":", without the colons and blanks that
// directly follow it.
std::string ValueOf(const std::string& line) {
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return {};
    size_t start = line.find_first_not_of(": ", colon);
    return start == std::string::npos ? std::string() : line.substr(start);
}

// Leading decimal digits (with an optional sign when allowed); none give 0. Saturates rather than
// overflowing on absurd values.
int64_t LeadingNumber(const std::string& text, bool allowSign) {
    size_t i = 0;
    bool negative = false;
    if (allowSign && i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        if (value > (INT64_MAX - digit) / 10)
            return negative ? INT64_MIN : INT64_MAX;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

bool CachePath(NrsInstance* inst, std::string& canonical) {
    bool unusable = false;
    if (CheckedPath(inst->base_info.cache_file_path, kCacheFolder, canonical, &unusable))
        return true;
    if (unusable)
        NRS_LOGE("cache_file_path is invalid.");
    else
        NRS_LOGE("cache_file_path is abnormal.");
    return false;
}

bool WriteLine(FILE* f, const char* text) {
    size_t len = std::strlen(text);
    return std::fwrite(text, 1, len, f) == len && std::fwrite("\r\n", 1, 2, f) == 2;
}

bool WriteParts(NrsInstance* inst, FILE* f, const std::vector<std::string>& headers, const char* body) {
    char rule[100] = {};
    char ruleLine[100] = {};
    if (!BuildRule(inst, rule, sizeof(rule)) ||
        sprintf_s(ruleLine, sizeof(ruleLine), "%s:%s", "Rule", rule) < 0 || !WriteLine(f, ruleLine))
        return false;
    char timeLine[50] = {};
    if (sprintf_s(timeLine, sizeof(timeLine), "%s:%lld", "Cache-time", static_cast<long long>(NrsNow())) <
            0 ||
        !WriteLine(f, timeLine))
        return false;
    for (const auto& line : headers)
        if (!WriteLine(f, line.c_str()))
            return false;
    if (std::fwrite("\r\n", 1, 2, f) != 2)
        return false;
    if (!body) {
        NRS_LOGW("response data is null");
        return false;
    }
    size_t len = std::strlen(body) + 1; // with its zero byte
    return std::fwrite(body, 1, len, f) == len;
}

} // namespace

bool JudgeRequestRuleInCache(NrsInstance* inst, const std::vector<std::string>& headers) {
    bool maxAgeFound = false, ruleSeen = false, ruleFailed = false, cacheTimeSeen = false;
    int64_t maxAge = 0, cacheTime = 0;
    for (const auto& line : headers) {
        if (line.find("Expires") != std::string::npos)
            continue;
        if (line.find("Cache-Control") != std::string::npos) {
            if (maxAgeFound)
                continue;
            std::string value = ValueOf(line);
            size_t eq = value.find('=');
            if (eq == std::string::npos)
                return false;
            maxAge = LeadingNumber(value.substr(eq + 1), false);
            maxAgeFound = true;
            continue;
        }
        if (line.find("Rule") != std::string::npos) {
            if (ruleSeen)
                continue;
            ruleSeen = true;
            char rule[100] = {};
            if (!BuildRule(inst, rule, sizeof(rule)) || ValueOf(line) != rule)
                ruleFailed = true; // the remaining lines are still read
            continue;
        }
        if (line.find("Access-Control-Allow-Origin") != std::string::npos)
            continue;
        if (line.find("Cache-time") != std::string::npos && !cacheTimeSeen) {
            cacheTimeSeen = true;
            cacheTime = LeadingNumber(ValueOf(line), true);
        }
    }
    if (!maxAgeFound || ruleFailed)
        return false;
    Shared(inst->expire_time).store(SaturatingAdd(cacheTimeSeen ? cacheTime : NrsNow(), maxAge));
    return true;
}

bool WriteCache(NrsInstance* inst, const std::vector<std::string>& headers, const char* body) {
    std::string canonical;
    if (!CachePath(inst, canonical))
        return false;
    // Written beside the cache and moved over it: a write that fails part-way keeps the last good
    // cache instead of leaving a torn one.
    std::string temp = canonical + ".tmp";
    FILE* f = nullptr;
    if (fopen_s(&f, temp.c_str(), "wb") != 0 || !f) {
        NRS_LOGE("open cache file:%s failed.", canonical.c_str());
        return false;
    }
    bool ok = WriteParts(inst, f, headers, body);
    ok = std::fclose(f) == 0 && ok;
    std::wstring wideTemp = platform::AnsiToWide(temp);
    if (ok &&
        !MoveFileExW(wideTemp.c_str(), platform::AnsiToWide(canonical).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        NRS_LOGE("replace cache file:%s failed.", canonical.c_str());
        ok = false;
    }
    if (!ok)
        _wremove(wideTemp.c_str());
    return ok;
}

bool ReadCache(NrsInstance* inst) {
    std::string canonical;
    if (!CachePath(inst, canonical))
        return false;
    FILE* f = nullptr;
    if (fopen_s(&f, canonical.c_str(), "rb") != 0 || !f) {
        NRS_LOGE("open cache file:%s failed.", canonical.c_str());
        return false;
    }
    LockInCpp(inst->instance_lock_handle);
    bool valid = false;
    char* buffer = nullptr;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    if (size < 1 || size > kMaxCacheSize) {
        NRS_LOGE("file size is not ok.");
    } else if (std::fseek(f, 0, SEEK_SET) != 0 || !(buffer = static_cast<char*>(calloc(size + 1, 1))) ||
               std::fread(buffer, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
        NRS_LOGE("read from cache file failed.");
    } else {
        const char* end = static_cast<const char*>(memmem(buffer, static_cast<size_t>(size), "\r\n\r\n", 4));
        if (!end) {
            NRS_LOGE("cache file format is invalid.");
        } else {
            std::vector<std::string> headers;
            ConstructResponseHeader(std::string(static_cast<const char*>(buffer), end + 4).c_str(), headers);
            const char* body = end + 4;
            if (!JudgeRequestRuleInCache(inst, headers)) {
                NRS_LOGW("parse header failed.");
            } else if (!ParaseBody(inst, body)) {
                NRS_LOGW("parse body failed.");
                Shared(inst->expire_time).store(0);
            } else if (Shared(inst->expire_time).load() < NrsNow()) {
                NRS_LOGW("cache has expired.");
                FreeRouteTable(inst->working_routes, inst->working_count);
                Shared(inst->expire_time).store(0);
            } else {
                valid = true;
            }
        }
    }
    UnLockInCpp(inst->instance_lock_handle);
    free(buffer);
    std::fclose(f);
    return valid;
}
