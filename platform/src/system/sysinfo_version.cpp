// System information (GetVersionExW, GetNativeSystemInfo, GetSystemMetrics, GetProductInfo,
// NetWkstaGetInfo) answered from the machine's facts. No state.
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "sysinfo_version.h"
#include "system/system_params_internal.h"
#include "winuser_params.h"
#include "winerror.h"

namespace {

const platform::Machine& M() {
    return platform::Machine::Current();
}

DWORD OsNumber(const char* pointer, DWORD fallback) {
    return M().Fact<DWORD>(pointer, fallback);
}

bool IsDbcsCodePage(UINT cp) {
    return cp == 932 || cp == 936 || cp == 949 || cp == 950;
}

} // namespace

extern "C" BOOL GetVersionExW(LPOSVERSIONINFOW info) {
    PLATFORM_FAIL_POINT("GetVersionExW", FALSE);
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                  info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    info->dwMajorVersion = OsNumber("/os/major", 10);
    info->dwMinorVersion = OsNumber("/os/minor", 0);
    info->dwBuildNumber = OsNumber("/os/build", 19045);
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::wstring csd = M().WideFact("/os/csdVersion").substr(0, 127);
    std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
    std::memcpy(info->szCSDVersion, csd.c_str(), csd.size() * sizeof(WCHAR));
    if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
        ex->wServicePackMajor = static_cast<WORD>(OsNumber("/os/servicePackMajor", 0));
        ex->wServicePackMinor = static_cast<WORD>(OsNumber("/os/servicePackMinor", 0));
        ex->wSuiteMask = static_cast<WORD>(OsNumber("/os/suiteMask", 0x0100));
        ex->wProductType = static_cast<BYTE>(OsNumber("/os/productType", VER_NT_WORKSTATION));
        ex->wReserved = 0;
    }
    return TRUE;
}

extern "C" void GetNativeSystemInfo(LPSYSTEM_INFO info) {
    if (!info)
        return;
    std::memset(info, 0, sizeof(*info));
    info->wProcessorArchitecture =
        static_cast<WORD>(M().Fact<DWORD>("/cpu/architecture", PROCESSOR_ARCHITECTURE_AMD64));
    DWORD count = M().Fact<DWORD>("/cpu/count", std::max(1u, std::thread::hardware_concurrency()));
    info->dwNumberOfProcessors = count;
    info->dwActiveProcessorMask = count >= 64 ? ~DWORD_PTR(0) : ((DWORD_PTR(1) << count) - 1);
    info->dwPageSize = 4096;
    info->dwAllocationGranularity = 65536;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFFull);
    info->dwProcessorType = info->wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? 8664 : 0;
    info->wProcessorLevel = static_cast<WORD>(M().Fact<DWORD>("/cpu/level", 6));
    info->wProcessorRevision = static_cast<WORD>(M().Fact<DWORD>("/cpu/revision", 0));
}

extern "C" int GetSystemMetrics(int nIndex) {
    switch (nIndex) {
    case SM_DBCSENABLED:
        return IsDbcsCodePage(M().AnsiCodePage()) ? 1 : 0;
    case SM_SERVERR2:
        return M().Fact<int>("/os/serverR2", 0);
    case SM_SWAPBUTTON:
        return platform::system_params::SwapButtonsMetric();
    default:
        return 0; // as Windows answers an index it does not know
    }
}

extern "C" BOOL GetProductInfo(DWORD dwOSMajorVersion, DWORD, DWORD, DWORD, PDWORD pdwReturnedProductType) {
    if (!pdwReturnedProductType)
        return FALSE;
    if (dwOSMajorVersion < 6) {
        *pdwReturnedProductType = PRODUCT_UNDEFINED;
        return FALSE;
    }
    DWORD type = M().Fact<DWORD>("/os/productInfo", PRODUCT_UNDEFINED);
    if (type == PRODUCT_UNDEFINED) {
        static const struct {
            const char* edition;
            DWORD type;
        } editions[] = {{"Professional", PRODUCT_PROFESSIONAL},
                        {"Core", PRODUCT_CORE},
                        {"CoreCountrySpecific", PRODUCT_CORE_COUNTRYSPECIFIC},
                        {"CoreSingleLanguage", PRODUCT_CORE_SINGLELANGUAGE},
                        {"Enterprise", PRODUCT_ENTERPRISE},
                        {"Education", PRODUCT_EDUCATION},
                        {"ProfessionalWorkstation", PRODUCT_PRO_WORKSTATION},
                        {"ServerStandard", PRODUCT_STANDARD_SERVER}};
        std::string edition = M().Fact<std::string>("/os/editionId", "");
        for (const auto& e : editions)
            if (edition == e.edition)
                type = e.type;
    }
    *pdwReturnedProductType = type;
    return TRUE;
}

extern "C" NET_API_STATUS NetWkstaGetInfo(LMSTR servername, DWORD level, LPBYTE* bufptr) {
    PLATFORM_FAIL_POINT("NetWkstaGetInfo", ::GetLastError());
    if (!bufptr)
        return ERROR_INVALID_PARAMETER;
    *bufptr = nullptr;
    std::wstring computer = M().ComputerName();
    if (servername && *servername) {
        std::wstring server = servername;
        while (!server.empty() && server.front() == L'\\')
            server.erase(server.begin());
        if (!platform::EqualsNoCase(server, computer))
            return ERROR_BAD_NETPATH;
    }
    if (level != 100)
        return ERROR_INVALID_LEVEL;
    std::wstring group = M().WideFact("/network/workgroup", L"WORKGROUP");
    // One block holds the record and its strings, so that NetApiBufferFree releases all of it.
    size_t size = sizeof(WKSTA_INFO_100) + (computer.size() + 1 + group.size() + 1) * sizeof(WCHAR);
    auto* block = static_cast<BYTE*>(std::calloc(1, size));
    if (!block)
        return ERROR_NOT_ENOUGH_MEMORY;
    auto* info = reinterpret_cast<WKSTA_INFO_100*>(block);
    auto* strings = reinterpret_cast<WCHAR*>(block + sizeof(WKSTA_INFO_100));
    std::memcpy(strings, computer.c_str(), (computer.size() + 1) * sizeof(WCHAR));
    info->wki100_computername = strings;
    strings += computer.size() + 1;
    std::memcpy(strings, group.c_str(), (group.size() + 1) * sizeof(WCHAR));
    info->wki100_langroup = strings;
    info->wki100_platform_id = PLATFORM_ID_NT;
    info->wki100_ver_major = OsNumber("/os/major", 10);
    info->wki100_ver_minor = OsNumber("/os/minor", 0);
    *bufptr = block;
    return NERR_Success;
}

extern "C" NET_API_STATUS NetApiBufferFree(LPVOID Buffer) {
    std::free(Buffer);
    return NERR_Success;
}

namespace {

// Each type's condition sits in three bits of the mask, at the type's bit position times three.
int TypeIndex(DWORD type) {
    for (int i = 0; i < 8; ++i)
        if (type == (1u << i))
            return i;
    return -1;
}

bool Holds(BYTE condition, long long difference) {
    switch (condition) {
    case VER_EQUAL:
        return difference == 0;
    case VER_GREATER:
        return difference > 0;
    case VER_GREATER_EQUAL:
        return difference >= 0;
    case VER_LESS:
        return difference < 0;
    case VER_LESS_EQUAL:
        return difference <= 0;
    default:
        return false;
    }
}

} // namespace

extern "C" ULONGLONG VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition) {
    int index = TypeIndex(TypeMask);
    if (index < 0 || Condition == 0)
        return ConditionMask;
    ConditionMask &= ~(0x7ULL << (index * 3));
    return ConditionMask | (static_cast<ULONGLONG>(Condition & 0x7) << (index * 3));
}

extern "C" BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD dwTypeMask, DWORDLONG dwlConditionMask) {
    if (!info || dwTypeMask == 0 || dwlConditionMask == 0) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return FALSE;
    }
    OSVERSIONINFOEXW system{};
    system.dwOSVersionInfoSize = sizeof(system);
    GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&system));
    auto condition = [&](DWORD type) {
        return static_cast<BYTE>((dwlConditionMask >> (TypeIndex(type) * 3)) & 0x7);
    };
    // Major, minor and service pack form one version; the first named part's condition judges it.
    const std::pair<DWORD, std::pair<long long, long long>> parts[] = {
        {VER_MAJORVERSION, {system.dwMajorVersion, info->dwMajorVersion}},
        {VER_MINORVERSION, {system.dwMinorVersion, info->dwMinorVersion}},
        {VER_SERVICEPACKMAJOR, {system.wServicePackMajor, info->wServicePackMajor}},
        {VER_SERVICEPACKMINOR, {system.wServicePackMinor, info->wServicePackMinor}}};
    BYTE versionCondition = 0;
    long long difference = 0;
    for (const auto& [type, values] : parts) {
        if (!(dwTypeMask & type))
            continue;
        if (!versionCondition)
            versionCondition = condition(type);
        if (difference == 0)
            difference = values.first - values.second;
    }
    bool ok = !versionCondition || Holds(versionCondition, difference);
    if (ok && (dwTypeMask & VER_BUILDNUMBER))
        ok = Holds(condition(VER_BUILDNUMBER), static_cast<long long>(system.dwBuildNumber) -
                                                   static_cast<long long>(info->dwBuildNumber));
    if (!ok) {
        SetLastError(ERROR_OLD_WIN_VERSION);
        return FALSE;
    }
    return TRUE;
}
