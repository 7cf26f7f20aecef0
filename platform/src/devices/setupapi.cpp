// SetupAPI and the Configuration Manager over the device tree. State: the open device information
// sets of the process (a snapshot of the devices and the class-install parameters set on them).
#include "setupapi.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <strings.h>

#include "cfgmgr32.h"
#include "devices/device_tree.h"
#include "errhandlingapi.h"
#include "winreg.h"
#include "winerror.h"
#include "platform/failpoints.h"
#include "platform/text.h"
#include "platform/locking.h"

namespace {

namespace devices = platform::devices;
using platform::Fail;

constexpr DWORD REG_SZ_TYPE = 1;
constexpr DWORD REG_MULTI_SZ_TYPE = 7;

struct InfoSet {
    std::vector<devices::Device> devices;
    std::map<DWORD, SP_PROPCHANGE_PARAMS> installParams; // by DevInst
};

locking::Mutex g_deviceListsMutex;
std::map<HDEVINFO, std::unique_ptr<InfoSet>> g_sets;

// Under g_deviceListsMutex: the set behind a handle.
InfoSet* FindDevice(HDEVINFO h) {
    auto it = g_sets.find(h);
    return it == g_sets.end() ? nullptr : it->second.get();
}

const devices::Device* Member(InfoSet& set, PSP_DEVINFO_DATA data) {
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA))
        return nullptr;
    for (const auto& d : set.devices)
        if (d.devInst == data->DevInst)
            return &d;
    return nullptr;
}

// A property's value as REG_SZ or REG_MULTI_SZ text (each string ends in NUL, a multi-string in a
// second NUL).
bool Property(const devices::Device& d, DWORD property, std::vector<std::wstring>& values, DWORD& type) {
    type = REG_SZ_TYPE;
    switch (property) {
    case SPDRP_DEVICEDESC:
        values = {d.description};
        return !d.description.empty();
    case SPDRP_FRIENDLYNAME:
        values = {d.friendlyName};
        return !d.friendlyName.empty();
    case SPDRP_HARDWAREID:
        type = REG_MULTI_SZ_TYPE;
        values = d.hardwareIds;
        return !values.empty();
    case SPDRP_CLASS:
        values = {d.className};
        return true;
    case SPDRP_CLASSGUID: {
        wchar_t buf[40];
        const GUID& g = d.classGuid;
        std::swprintf(buf, 40, L"{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2,
                      g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                      g.Data4[6], g.Data4[7]);
        values = {buf};
        return true;
    }
    case SPDRP_MFG:
        values = {d.manufacturer};
        return !d.manufacturer.empty();
    default:
        return false;
    }
}

template <class Char, class Convert>
BOOL GetProperty(HDEVINFO h, PSP_DEVINFO_DATA data, DWORD property, PDWORD regType, PBYTE buffer, DWORD size,
                 PDWORD required, Convert convert) {
    std::vector<std::wstring> values;
    DWORD type = 0;
    {
        locking::MutexLock lock(g_deviceListsMutex);
        InfoSet* set = FindDevice(h);
        if (!set)
            return Fail(ERROR_INVALID_HANDLE);
        const devices::Device* d = Member(*set, data);
        if (!d)
            return Fail(ERROR_INVALID_PARAMETER);
        if (!Property(*d, property, values, type))
            return Fail(ERROR_INVALID_DATA);
    }
    std::basic_string<Char> block;
    for (const auto& v : values) {
        block += convert(v);
        block.push_back(Char(0));
    }
    if (type == REG_MULTI_SZ_TYPE)
        block.push_back(Char(0));
    DWORD bytes = static_cast<DWORD>(block.size() * sizeof(Char));
    if (required)
        *required = bytes;
    if (regType)
        *regType = type;
    if (!buffer || size < bytes)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, block.data(), bytes);
    return TRUE;
}

} // namespace

extern "C" {

HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, LPCWSTR Enumerator, HWND, DWORD Flags) {
    if (auto failure = platform::ConsumeFailure("SetupDiGetClassDevsW")) {
        SetLastError(*failure);
        return INVALID_HANDLE_VALUE;
    }
    if (Flags & DIGCF_DEVICEINTERFACE) {
        SetLastError(ERROR_INVALID_FLAGS);
        return INVALID_HANDLE_VALUE;
    }
    if (!ClassGuid && !(Flags & DIGCF_ALLCLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto set = std::make_unique<InfoSet>();
    // Every device of the tree is present; disabled devices are present too, as on Windows.
    for (auto& d : devices::Devices()) {
        if (!(Flags & DIGCF_ALLCLASSES) && std::memcmp(&d.classGuid, ClassGuid, sizeof(GUID)) != 0)
            continue;
        if (Enumerator && *Enumerator) {
            std::string prefix = platform::WideToUtf8(Enumerator) + "\\";
            if (d.instanceId.size() < prefix.size() ||
                strncasecmp(d.instanceId.c_str(), prefix.c_str(), prefix.size()) != 0)
                continue;
        }
        set->devices.push_back(d);
    }
    locking::MutexLock lock(g_deviceListsMutex);
    HDEVINFO h = set.get();
    g_sets[h] = std::move(set);
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    locking::MutexLock lock(g_deviceListsMutex);
    if (!g_sets.erase(DeviceInfoSet))
        return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData) {
    PLATFORM_FAIL_POINT("SetupDiEnumDeviceInfo", FALSE);
    locking::MutexLock lock(g_deviceListsMutex);
    InfoSet* set = FindDevice(DeviceInfoSet);
    if (!set)
        return Fail(ERROR_INVALID_HANDLE);
    if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (MemberIndex >= set->devices.size())
        return Fail(ERROR_NO_MORE_ITEMS);
    const auto& d = set->devices[MemberIndex];
    DeviceInfoData->ClassGuid = d.classGuid;
    DeviceInfoData->DevInst = d.devInst;
    DeviceInfoData->Reserved = 0;
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                       DWORD Property, PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                       DWORD PropertyBufferSize, PDWORD RequiredSize) {
    PLATFORM_FAIL_POINT("SetupDiGetDeviceRegistryPropertyW", FALSE);
    return GetProperty<wchar_t>(DeviceInfoSet, DeviceInfoData, Property, PropertyRegDataType, PropertyBuffer,
                                PropertyBufferSize, RequiredSize, [](const std::wstring& v) { return v; });
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                       DWORD Property, PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                       DWORD PropertyBufferSize, PDWORD RequiredSize) {
    PLATFORM_FAIL_POINT("SetupDiGetDeviceRegistryPropertyA", FALSE);
    return GetProperty<char>(DeviceInfoSet, DeviceInfoData, Property, PropertyRegDataType, PropertyBuffer,
                             PropertyBufferSize, RequiredSize,
                             [](const std::wstring& v) { return platform::WideToAnsi(v); });
}

BOOL SetupDiSetClassInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   PSP_CLASSINSTALL_HEADER ClassInstallParams, DWORD ClassInstallParamsSize) {
    PLATFORM_FAIL_POINT("SetupDiSetClassInstallParamsW", FALSE);
    locking::MutexLock lock(g_deviceListsMutex);
    InfoSet* set = FindDevice(DeviceInfoSet);
    if (!set)
        return Fail(ERROR_INVALID_HANDLE);
    const devices::Device* d = Member(*set, DeviceInfoData);
    if (!d)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!ClassInstallParams) {
        set->installParams.erase(d->devInst);
        return TRUE;
    }
    if (ClassInstallParams->cbSize != sizeof(SP_CLASSINSTALL_HEADER))
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (ClassInstallParams->InstallFunction != DIF_PROPERTYCHANGE ||
        ClassInstallParamsSize != sizeof(SP_PROPCHANGE_PARAMS))
        return Fail(ERROR_INVALID_PARAMETER);
    SP_PROPCHANGE_PARAMS params;
    std::memcpy(&params, ClassInstallParams, sizeof(params));
    if (params.StateChange < DICS_ENABLE || params.StateChange > DICS_STOP ||
        (params.Scope != DICS_FLAG_GLOBAL && params.Scope != DICS_FLAG_CONFIGSPECIFIC))
        return Fail(ERROR_INVALID_PARAMETER);
    set->installParams[d->devInst] = params;
    return TRUE;
}

BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet,
                               PSP_DEVINFO_DATA DeviceInfoData) {
    PLATFORM_FAIL_POINT("SetupDiCallClassInstaller", FALSE);
    SP_PROPCHANGE_PARAMS params{};
    DWORD devInst = 0;
    {
        locking::MutexLock lock(g_deviceListsMutex);
        InfoSet* set = FindDevice(DeviceInfoSet);
        if (!set)
            return Fail(ERROR_INVALID_HANDLE);
        const devices::Device* d = Member(*set, DeviceInfoData);
        if (!d)
            return Fail(ERROR_INVALID_PARAMETER);
        if (InstallFunction != DIF_PROPERTYCHANGE)
            return Fail(ERROR_INVALID_CLASS_INSTALLER);
        auto it = set->installParams.find(d->devInst);
        if (it == set->installParams.end())
            return Fail(ERROR_INVALID_PARAMETER);
        params = it->second;
        devInst = d->devInst;
    }
    bool done = true;
    switch (params.StateChange) {
    case DICS_ENABLE:
    case DICS_START:
        done = devices::SetEnabled(devInst, true);
        break;
    case DICS_DISABLE:
    case DICS_STOP:
        done = devices::SetEnabled(devInst, false);
        break;
    case DICS_PROPCHANGE: // a restart: the device goes down and comes back
        done = devices::SetEnabled(devInst, false) && devices::SetEnabled(devInst, true);
        break;
    }
    return done ? TRUE : Fail(ERROR_NO_SUCH_DEVINST);
}

CONFIGRET CM_Get_DevNode_Status(PULONG pulStatus, PULONG pulProblemNumber, DEVINST dnDevInst, ULONG ulFlags) {
    if (auto failure = platform::ConsumeFailure("CM_Get_DevNode_Status"))
        return static_cast<CONFIGRET>(*failure);
    if (!pulStatus || !pulProblemNumber)
        return CR_INVALID_POINTER;
    if (ulFlags != 0)
        return CR_INVALID_FLAG;
    auto device = devices::ByDevInst(dnDevInst);
    if (!device)
        return CR_NO_SUCH_DEVNODE;
    ULONG status = DN_DRIVER_LOADED | DN_DISABLEABLE | DN_NT_ENUMERATOR | DN_NT_DRIVER;
    if (device->enabled) {
        *pulStatus = status | DN_STARTED;
        *pulProblemNumber = 0;
    } else {
        *pulStatus = status | DN_HAS_PROBLEM;
        *pulProblemNumber = CM_PROB_DISABLED;
    }
    return CR_SUCCESS;
}

// C++ helpers inside the C-linkage block: their names and types are never seen from C.
extern "C++" {
namespace {

std::wstring DeviceIdList() {
    std::wstring list;
    for (const auto& d : devices::Devices())
        list += platform::Utf8ToWide(d.instanceId) + L'\0';
    return list + L'\0';
}

bool SameKey(const DEVPROPKEY& a, const DEVPROPKEY& b) {
    return a.pid == b.pid && std::memcmp(&a.fmtid, &b.fmtid, sizeof(GUID)) == 0;
}

} // namespace
} // extern "C++"

CONFIGRET CM_Get_Device_ID_List_SizeW(PULONG pulLen, LPCWSTR pszFilter, ULONG ulFlags) {
    if (auto failure = platform::ConsumeFailure("CM_Get_Device_ID_List_SizeW"))
        return static_cast<CONFIGRET>(*failure);
    if (!pulLen)
        return CR_INVALID_POINTER;
    if (pszFilter || (ulFlags & ~CM_GETIDLIST_FILTER_PRESENT))
        return CR_INVALID_FLAG; // only the present-device filter is offered
    *pulLen = static_cast<ULONG>(DeviceIdList().size());
    return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_ID_ListW(LPCWSTR pszFilter, LPWSTR Buffer, ULONG BufferLen, ULONG ulFlags) {
    if (auto failure = platform::ConsumeFailure("CM_Get_Device_ID_ListW"))
        return static_cast<CONFIGRET>(*failure);
    if (!Buffer || BufferLen == 0)
        return CR_INVALID_POINTER;
    if (pszFilter || (ulFlags & ~CM_GETIDLIST_FILTER_PRESENT))
        return CR_INVALID_FLAG;
    std::wstring list = DeviceIdList();
    if (list.size() > BufferLen)
        return CR_BUFFER_SMALL;
    std::copy(list.begin(), list.end(), Buffer);
    return CR_SUCCESS;
}

CONFIGRET CM_Locate_DevNodeW(DEVINST* pdnDevInst, LPCWSTR pDeviceID, ULONG ulFlags) {
    if (auto failure = platform::ConsumeFailure("CM_Locate_DevNodeW"))
        return static_cast<CONFIGRET>(*failure);
    if (!pdnDevInst)
        return CR_INVALID_POINTER;
    if (ulFlags != CM_LOCATE_DEVNODE_NORMAL)
        return CR_INVALID_FLAG;
    *pdnDevInst = 0;
    if (!pDeviceID)
        return CR_INVALID_DEVICE_ID;
    for (const auto& d : devices::Devices())
        if (platform::EqualsNoCase(platform::Utf8ToWide(d.instanceId), pDeviceID)) {
            *pdnDevInst = d.devInst;
            return CR_SUCCESS;
        }
    return CR_NO_SUCH_DEVNODE;
}

CONFIGRET CM_Get_DevNode_PropertyW(DEVINST dnDevInst, const DEVPROPKEY* PropertyKey,
                                   DEVPROPTYPE* PropertyType, PBYTE PropertyBuffer, PULONG PropertyBufferSize,
                                   ULONG ulFlags) {
    if (!PropertyKey || !PropertyType || !PropertyBufferSize)
        return CR_INVALID_POINTER;
    if (ulFlags != 0)
        return CR_INVALID_FLAG;
    auto device = devices::ByDevInst(dnDevInst);
    if (!device)
        return CR_NO_SUCH_DEVNODE;
    if (!SameKey(*PropertyKey, DEVPKEY_Device_HardwareIds) || device->hardwareIds.empty())
        return CR_NO_SUCH_VALUE;
    std::wstring list;
    for (const auto& id : device->hardwareIds)
        list += id + L'\0';
    list += L'\0';
    ULONG bytes = static_cast<ULONG>(list.size() * sizeof(WCHAR));
    ULONG room = *PropertyBufferSize;
    *PropertyBufferSize = bytes;
    *PropertyType = DEVPROP_TYPE_STRING_LIST;
    if (!PropertyBuffer || room < bytes)
        return CR_BUFFER_SMALL;
    std::memcpy(PropertyBuffer, list.data(), bytes);
    return CR_SUCCESS;
}

CONFIGRET CM_Open_DevNode_Key(DEVINST dnDevNode, DWORD samDesired, ULONG ulHardwareProfile,
                              REGDISPOSITION Disposition, HKEY* phkDevice, ULONG ulFlags) {
    if (!phkDevice)
        return CR_INVALID_POINTER;
    if (ulFlags != CM_REGISTRY_SOFTWARE || ulHardwareProfile != 0)
        return CR_INVALID_FLAG; // the software key of the current profile only
    auto device = devices::ByDevInst(dnDevNode);
    if (!device)
        return CR_NO_SUCH_DEVNODE;
    std::wstring path = L"SYSTEM\\CurrentControlSet\\Control\\Class\\" + device->driverKey;
    LSTATUS status = Disposition == RegDisposition_OpenExisting
                         ? RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, samDesired, phkDevice)
                         : RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, samDesired,
                                           nullptr, phkDevice, nullptr);
    return status == ERROR_SUCCESS ? CR_SUCCESS : CR_NO_SUCH_REGISTRY_KEY;
}

} // extern "C"
