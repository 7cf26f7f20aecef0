#include "UrlLoader.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DEFile.h"
#include "DERegistry.h"
#include "DEStringHelpers.h"
#include "FileInfo.h"
#include "MachineOSInfo.h"
#include "MachineType.h"
#include "NrsApi.h"
#include "ProductCheckSupport.h"
#include "QrProcessHelper.h"
#include "QuilletDebug.h"
#include "VersionInfo.h"
#include "platform/clock.h"
#include "securec.h"
#include "winreg.h"

using ProductAdapt::detail::DebugLineA;

namespace {

constexpr const char* kServiceNames[] = {"com.quarion.cloud.qrid",
                                         "com.quarion.cloud.agreementservice",
                                         "com.quarion.cloud.alldomain",
                                         "com.quarion.cloud.classification",
                                         "com.quarion.configserver",
                                         "com.quarion.cloud.qota",
                                         "com.quarion.cloud.zoanalytics.aspg"};
constexpr int kServiceCount = sizeof(kServiceNames) / sizeof(kServiceNames[0]);
constexpr uint64_t kStopWaitMs = 1000;

std::string ExecutableDir() {
    std::string dir;
    char buffer[MAX_PATH] = {};
    if (GetModuleFileNameA(nullptr, buffer, MAX_PATH) != 0) {
        dir = buffer;
        size_t slash = dir.find_last_of('\\');
        dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
    }
    return dir;
}

// A bounded copy: a value that does not fit leaves the field empty and counts as a failure.
template <size_t N> bool CopyField(char (&field)[N], const std::string& value) {
    return strcpy_s(field, N, value.c_str()) == 0;
}

} // namespace

UrlLoader::UrlLoader() = default;

UrlLoader& UrlLoader::GetInstance() {
    static UrlLoader instance;
    return instance;
}

void UrlLoader::SetCachePath(const std::string& dir) {
    AcquireSRWLockExclusive(&lock_);
    cachePath_ = dir + "\\cache\\nrs_cache";
    ReleaseSRWLockExclusive(&lock_);
}

bool UrlLoader::Init(bool lock, bool noServerQuery) {
    if (stopped_ || initialised_)
        return false;
    if (lock)
        AcquireSRWLockExclusive(&lock_);
    bool result = false;
    if (stopped_) {
        DebugLineA("Have received stop cmd.", L"UrlLoader::Init");
    } else if (initialised_) {
        DebugLineA("nrs have inited.", L"UrlLoader::Init");
        result = true;
    } else {
        result = InitInternal(noServerQuery);
    }
    if (lock)
        ReleaseSRWLockExclusive(&lock_);
    return result;
}

void UrlLoader::ReInit(bool noServerQuery) {
    if (!initialised_)
        return;
    AcquireSRWLockExclusive(&lock_);
    if (initialised_) {
        NRSUnInit(handle_);
        handle_ = nullptr;
        initialised_ = false;
        Init(false, noServerQuery);
    }
    ReleaseSRWLockExclusive(&lock_);
}

bool UrlLoader::InitInternal(bool noServerQuery) {
    NrsBaseInfo info;
    std::memset(&info, 0, sizeof(info));
    InitNrsBaseInfo(info);
    auto* names = new (std::nothrow) char[kServiceCount][NRS_SERVICE_NAME_LEN];
    if (!names) {
        DebugLineA("new serviceList failed.", L"UrlLoader::InitInternal");
        return false;
    }
    std::memset(names, 0, sizeof(char[NRS_SERVICE_NAME_LEN]) * kServiceCount);
    for (int i = 0; i < kServiceCount; ++i)
        if (strcpy_s(names[i], NRS_SERVICE_NAME_LEN, kServiceNames[i]) != 0)
            DebugLineA("copy server list failed.", L"UrlLoader::InitInternal");
    NrsServiceList list{names, kServiceCount};
    void* handle = nullptr;
    int code = NRSInit(&info, &list, &handle, noServerQuery);
    delete[] names;
    if (code == NRS_SUCCESS) {
        handle_ = handle;
        initialised_ = true;
        return true;
    }
    handle_ = nullptr;
    DebugLineA("NRSInit failed, error code: " + std::to_string(code), L"UrlLoader::InitInternal");
    return false;
}

void UrlLoader::InitNrsBaseInfo(NrsBaseInfo& info) {
    if (cachePath_.empty())
        cachePath_ = FileInfo::GetOrvaneCommDir() + "\\cache\\nrs_cache";
    std::string exeDir = ExecutableDir();
    std::string localConfig = exeDir + "\\config\\local_config\\nrsConfig.json";
    GetContry();
    std::string serviceCountry = ProductAdapt::MachineOSInfo::GetCurrentUserServiceCountry();
    if (serviceCountry.empty())
        DebugLineA("serverCountry is empty", L"UrlLoader::InitNrsBaseInfo");
    std::string regCountry = QueryQridRegValue("RegCountry");
    std::string caFile = exeDir + "\\config\\cacert.pem";
    if (!DE::FileExists(caFile)) {
        DebugLineA("ca file does not exist", L"UrlLoader::InitNrsBaseInfo");
        caFile.clear();
    }
    bool ok = CopyField(info.reg_country, regCountry);
    ok = CopyField(info.ser_country, serviceCountry) && ok;
    ok = CopyField(info.issue_country, issueCountry_) && ok;
    ok = CopyField(info.country_source, "issue_country") && ok;
    ok = CopyField(info.app_version, ProductAdapt::VersionInfo::GetInstance().GetOrVaneVersion()) && ok;
    ok = CopyField(info.app_name, "orvane") && ok;
    ok = CopyField(info.os_name, ProductAdapt::MachineOSInfo::GetOSVersion()) && ok;
    ok = CopyField(info.os_version, ProductAdapt::MachineOSInfo::GetOSBuildVersion()) && ok;
    ok = CopyField(info.device_name, ProductCheckSupport::GetDeviceTypeEx()) && ok;
    ok = CopyField(info.product_line, "PC") && ok;
    ok = CopyField(info.product_name, "Orvane Suite") && ok;
    ok = CopyField(info.local_config_path, localConfig) && ok;
    ok = CopyField(info.ca_path, caFile) && ok;
    ok = CopyField(info.cache_file_path, cachePath_) && ok;
    if (!ok)
        DebugLineA("copy string failed.", L"UrlLoader::InitNrsBaseInfo");
}

void UrlLoader::GetContry() {
    issueCountry_.clear();
    std::wstring code = ProductAdapt::MachineType::GetInstance().GetBIOSCountryCode();
    if (code.empty()) {
        DebugLineA("Get contry failed.", L"UrlLoader::GetContry");
        return;
    }
    std::string narrow = DE::WideToAnsi(code);
    if (narrow.empty()) {
        DebugLineA("DE::WcharToChar failed.", L"UrlLoader::GetContry");
        return;
    }
    issueCountry_ = narrow;
}

bool UrlLoader::HasQridRegValue(const std::wstring& key, const std::string& name) {
    std::vector<std::wstring> names;
    if (!DE::Registry::GetNames(HKEY_USERS, key, names, KEY_ALL_ACCESS))
        return false;
    std::string wanted = DE::ToLower(name);
    for (const auto& n : names)
        if (DE::ToLower(DE::WideToAnsi(n)) == wanted)
            return true;
    return false;
}

std::string UrlLoader::QueryQridRegValue(const std::string& name) {
    std::wstring key = QRPROCESS::HELPER::GetActiveSessionUserSid() + L"\\SOFTWARE\\Quarion\\QRID";
    std::string value;
    if (HasQridRegValue(key, name)) {
        std::wstring wide;
        if (DE::Registry::GetValue(HKEY_USERS, key, DE::AnsiToWide(name), wide, KEY_ALL_ACCESS))
            value = DE::WideToAnsi(wide);
    }
    return value.empty() ? std::string("0") : value;
}

bool UrlLoader::GetServiceUrl(const std::string& service, std::string& url, const std::string& key) {
    return Lookup(service, url, key, L"UrlLoader::GetServiceUrl");
}

bool UrlLoader::GetServiceUrlFromLocal(const std::string& service, std::string& url, const std::string& key) {
    if (service.empty() || key.empty()) {
        DebugLineA("UrlLoaer get local: service name or key is empty.", L"UrlLoader::GetServiceUrlFromLocal");
        return false;
    }
    return Lookup(service, url, key, L"UrlLoader::GetServiceUrlFromLocal");
}

bool UrlLoader::Lookup(const std::string& service, std::string& url, const std::string& key,
                       const wchar_t* caller) {
    if (stopped_)
        return false;
    if (!initialised_) {
        AcquireSRWLockExclusive(&lock_);
        bool ready = initialised_ || stopped_ || InitInternal(true);
        ReleaseSRWLockExclusive(&lock_);
        if (!ready)
            return false;
    }
    AcquireSRWLockShared(&lock_);
    if (stopped_) {
        ReleaseSRWLockShared(&lock_);
        return false;
    }
    if (!initialised_) {
        DebugLineA("Urlloader is not init.", caller);
        ReleaseSRWLockShared(&lock_);
        return false;
    }
    url.clear();
    char* text = nullptr;
    GetServiceUrlByKey(handle_, service.c_str(), key.c_str(), &text);
    bool found = text != nullptr;
    if (found) {
        url = text;
        ReleaseMemoryInNrs(&text);
    } else {
        DebugLineA("GetServiceUrl failed.", caller);
    }
    ReleaseSRWLockShared(&lock_);
    return found;
}

void UrlLoader::Stop() {
    if (stopped_.exchange(true))
        return;
    // The waiter and the stopping thread share these until both have let go.
    struct Rendezvous {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto shared = std::make_shared<Rendezvous>();
    std::thread([this, shared] {
        if (initialised_) {
            AcquireSRWLockExclusive(&lock_);
            if (initialised_) {
                NRSUnInit(handle_);
                handle_ = nullptr;
                initialised_ = false;
            }
            ReleaseSRWLockExclusive(&lock_);
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->finished = true;
        shared->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!platform::clock::WaitFor(shared->done, lock, std::chrono::milliseconds(kStopWaitMs),
                                  [&] { return shared->finished; }))
        DebugLineA("url loader stop, timeout, will quit.", L"UrlLoader::Stop");
}
