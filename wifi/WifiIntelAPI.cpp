// The Intel backend over murocapi.dll, found through the Intel software-component device or the PROSet
// registry value and loaded by its full path only: a bare name would let any folder of the search
// path supply the library.
#include "WifiIntelAPI.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>
#include <vector>

#include "WavecrestLog.h"
#include "cfgmgr32.h"
#include "fileapi.h"
#include "handleapi.h"
#include "libloaderapi.h"
#include "winerror.h"
#include "winreg.h"

namespace {

using wavecrest_log::Log;

constexpr const wchar_t* PIE_HARDWARE_ID = L"SWC\\VID_8086&PID_PIE&SID_0001";
constexpr const wchar_t* PIE_VALUE = L"PiePathHint";
constexpr const wchar_t* DEFAULT_LIBRARY = L"C:\\Program Files\\Intel\\WiFi\\bin\\MurocApi.dll";
constexpr const wchar_t* LIBRARY_NAME = L"murocapi.dll";
constexpr DWORD PATH_CHARS = 1024;
// The hardware-id property is read into a buffer of this many bytes.
constexpr ULONG HARDWARE_ID_BYTES = 400;
// The path buffer holds 1023 bytes of UTF-16 text: 511 characters.
constexpr size_t PIE_PATH_MAX_CHARS = 1023 / 2;
// PROSetBinDir is read into at most 1024 bytes of UTF-16 text.
constexpr DWORD PROSET_BYTES = 512 * sizeof(WCHAR);

constexpr uint32_t HEAD_WORD = 156;
constexpr uint32_t ADAPTER_LIST_SIZE = 25124;
constexpr int MAX_ADAPTERS = 20;
constexpr int ADAPTER_RECORD_SIZE = 1256;
constexpr int ADAPTER_IN_USE_OFFSET = 1228;

enum : int32_t {
    NO_LIBRARY = -71,
    LOAD_FAILED = -72,
    NO_QUERY_FUNCTION = -73,
    QUERY_FAILED = -74,
    REGISTRY_ERROR = -75,
    NO_ADAPTER = -76
};

// The head of every request to the library.
struct RequestHead {
    uint32_t word = HEAD_WORD;
    uint32_t size = 0;
    uint8_t zero[8] = {};
};
static_assert(sizeof(RequestHead) == 16);

int g_librarySource = 0;

uint32_t Word(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

bool IsAbsoluteFolder(const std::wstring& folder) {
    return (folder.size() >= 3 && folder[1] == L':' && folder[2] == L'\\') ||
           (folder.size() >= 2 && folder[0] == L'\\' && folder[1] == L'\\');
}

} // namespace

namespace IntelPie {

wchar_t* GetAllDeviceList() {
    const wchar_t* function = L"IntelPie::GetAllDeviceList";
    ULONG length = 0;
    CONFIGRET result = CM_Get_Device_ID_List_SizeW(&length, nullptr, CM_GETIDLIST_FILTER_PRESENT);
    if (result != CR_SUCCESS) {
        Log(LOG_LEVEL_ERROR,
            L"GetAllDeviceList CM_Get_Device_ID_List_Size return Value of " + std::to_wstring(result),
            function);
        return nullptr;
    }
    if (length == 0) {
        Log(LOG_LEVEL_ERROR, L"deviceListLength illegal, return now", function);
        return nullptr;
    }
    auto* list = new wchar_t[length]();
    result = CM_Get_Device_ID_ListW(nullptr, list, length, CM_GETIDLIST_FILTER_PRESENT);
    if (result != CR_SUCCESS) {
        Log(LOG_LEVEL_ERROR,
            L"GetAllDeviceList CM_Get_Device_ID_List return Value of " + std::to_wstring(result), function);
        delete[] list;
        return nullptr;
    }
    return list;
}

DWORD FindDeviceInstance(const wchar_t* deviceList) {
    const wchar_t* function = L"IntelPie::FindDeviceInstance";
    for (const wchar_t* id = deviceList; id && *id; id += std::wcslen(id) + 1) {
        DEVINST instance = 0;
        CONFIGRET result = CM_Locate_DevNodeW(&instance, id, CM_LOCATE_DEVNODE_NORMAL);
        if (result != CR_SUCCESS) {
            Log(LOG_LEVEL_ERROR,
                L"FindDeviceInstance CM_Locate_DevNode return Value of " + std::to_wstring(result), function);
            return 0;
        }
        // Room for the property and a terminator the driver may have left out.
        std::vector<wchar_t> ids(HARDWARE_ID_BYTES / sizeof(WCHAR) + 1, L'\0');
        ULONG size = HARDWARE_ID_BYTES;
        DEVPROPTYPE type = 0;
        if (CM_Get_DevNode_PropertyW(instance, &DEVPKEY_Device_HardwareIds, &type,
                                     reinterpret_cast<PBYTE>(ids.data()), &size, 0) != CR_SUCCESS)
            continue;
        if (std::wstring(ids.data()).find(PIE_HARDWARE_ID) != std::wstring::npos) {
            Log(LOG_LEVEL_PROGRESS, L"FindDeviceInstance hardware id found: " + std::wstring(ids.data()),
                function);
            Log(LOG_LEVEL_PROGRESS, L"FindDeviceInstance the device was found!", function);
            return instance;
        }
    }
    return 0;
}

LONG GetRegKeyWCHARValue(DWORD deviceInstance, wchar_t* buffer, DWORD* byteSize, DWORD* valueType) {
    if (!deviceInstance)
        return ERROR_NOT_FOUND;
    HKEY key = nullptr;
    if (CM_Open_DevNode_Key(deviceInstance, KEY_READ, 0, RegDisposition_OpenExisting, &key,
                            CM_REGISTRY_SOFTWARE) != CR_SUCCESS)
        return ERROR_NOT_FOUND;
    LONG result =
        RegQueryValueExW(key, PIE_VALUE, nullptr, valueType, reinterpret_cast<LPBYTE>(buffer), byteSize);
    RegCloseKey(key);
    return result;
}

LONG GetPiePathFromRegistry(DWORD deviceInstance, std::wstring& path) {
    const wchar_t* function = L"IntelPie::GetPiePathFromRegistry";
    if (!deviceInstance)
        return 1;
    Log(LOG_LEVEL_PROGRESS, std::wstring(L"GetRegKeyWCHARValue Key name ") + PIE_VALUE, function);
    DWORD size = 0, type = 0;
    LONG result = GetRegKeyWCHARValue(deviceInstance, nullptr, &size, &type);
    if (result != ERROR_SUCCESS) {
        Log(LOG_LEVEL_ERROR,
            L"GetPiePathFromRegistry GetRegKeyWCHARValue return Value of " + std::to_wstring(result),
            function);
        return result;
    }
    Log(LOG_LEVEL_PROGRESS, L"GetPiePathFromRegistry get key length success", function);
    DWORD characters = size / sizeof(WCHAR);
    Log(LOG_LEVEL_PROGRESS,
        L"GetPiePathFromRegistry dllFullPathNumCharacters  = " + std::to_wstring(characters), function);
    // One more zeroed character: a value stored without its terminator still ends here.
    std::vector<wchar_t> value(characters + 1, L'\0');
    result = GetRegKeyWCHARValue(deviceInstance, value.data(), &size, &type);
    if (result != ERROR_SUCCESS) {
        Log(LOG_LEVEL_ERROR,
            L"GetPiePathFromRegistry GetRegKeyWCHARValue return Value of " + std::to_wstring(result),
            function);
        return result;
    }
    path = std::wstring(value.data()) + L"\\";
    return 0;
}

int GetPiePath(wchar_t* buffer) {
    if (!buffer)
        return 1;
    wchar_t* list = GetAllDeviceList();
    if (!list)
        return 1;
    DWORD instance = FindDeviceInstance(list);
    delete[] list;
    if (!instance)
        return 1;
    std::wstring path;
    if (LONG result = GetPiePathFromRegistry(instance, path))
        return static_cast<int>(result);
    if (path.size() <= PIE_PATH_MAX_CHARS) {
        std::copy(path.begin(), path.end(), buffer);
    } else {
        std::fill(buffer, buffer + PATH_CHARS, L'\0');
        Log(LOG_LEVEL_ERROR, L"GetPiePath memcpy_s error retNum=" + std::to_wstring(ERANGE),
            L"IntelPie::GetPiePath");
    }
    return 0;
}

} // namespace IntelPie

namespace VivuzudUve {

int IntelLibrarySource() {
    return g_librarySource;
}

WifiIntelAPI::WifiIntelAPI() {
    mAdapter = GetAdapterHandle();
}

WifiIntelAPI::~WifiIntelAPI() {
    if (mModule)
        FreeLibrary(mModule);
}

void WifiIntelAPI::Unload() {
    FreeLibrary(mModule);
    mModule = nullptr;
    mQuerySupportedChannels = nullptr;
    mSetPreferredChannelSettings = nullptr;
    mQueryPreferredChannelSetting = nullptr;
    mSetDiscoveryFilter = nullptr;
    mResetPreferredChannelSettings = nullptr;
    mReSetDiscoveryFilter = nullptr;
    mLegacyGoSetScanFilter = nullptr;
    mReSetLegacyGoScanFilter = nullptr;
}

void WifiIntelAPI::Reload() {
    Log(LOG_LEVEL_ERROR, L"reload murocapi.dll", L"VivuzudUve::WifiIntelAPI::Reload");
    if (mModule)
        Unload();
    mAdapter = GetAdapterHandle();
}

HMODULE WifiIntelAPI::LoadMurocApi() {
    const wchar_t* function = L"VivuzudUve::WifiIntelAPI::LoadMurocApi";
    std::vector<wchar_t> buffer(PATH_CHARS, L'\0');
    if (IntelPie::GetPiePath(buffer.data()) == 0) {
        Log(LOG_LEVEL_PROGRESS, L"get pie path success", function);
        g_librarySource = 2;
    } else {
        g_librarySource = 1;
        HKEY key = nullptr;
        DWORD size = PROSET_BYTES, type = 0;
        LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Intel\\Wireless", 0, KEY_READ, &key);
        if (result == ERROR_SUCCESS) {
            result = RegQueryValueExW(key, L"PROSetBinDir", nullptr, &type,
                                      reinterpret_cast<LPBYTE>(buffer.data()), &size);
            RegCloseKey(key);
        }
        if (result != ERROR_SUCCESS) {
            Log(LOG_LEVEL_ERROR, L"get proset path error", function);
            WIN32_FIND_DATAW found{};
            HANDLE search = FindFirstFileW(DEFAULT_LIBRARY, &found);
            if (search == INVALID_HANDLE_VALUE) {
                Log(LOG_LEVEL_ERROR, L"MurocApi.dll do not exist", function);
                mLastError = NO_LIBRARY;
            } else {
                Log(LOG_LEVEL_ERROR, L"MurocApi.dll exist, registry error", function);
                mLastError = REGISTRY_ERROR;
                if (!FindClose(search))
                    Log(LOG_LEVEL_ERROR, L"MurocApi.dll exist, close registry error", function);
            }
            return nullptr;
        }
    }
    std::wstring folder(buffer.data());
    // A folder value stored without its final separator still names the folder.
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    HMODULE module = nullptr;
    // Only a full path is loaded: with no usable folder there is nothing to load.
    if (IsAbsoluteFolder(folder))
        module = LoadLibraryW((folder + LIBRARY_NAME).c_str());
    if (module) {
        Log(LOG_LEVEL_PROGRESS, L"LoadLibrary success - 1", function);
    } else {
        Log(LOG_LEVEL_ERROR, L"LoadLibrary failed - 1", function);
        mLastError = LOAD_FAILED;
    }
    return module;
}

int WifiIntelAPI::GetAdapterHandle() {
    const wchar_t* function = L"VivuzudUve::WifiIntelAPI::GetAdapterHandle";
    mModule = LoadMurocApi();
    if (!mModule) {
        Log(LOG_LEVEL_ERROR, L"get murocapi.dll error", function);
        return -1;
    }
    using GetAdapterListFn = int (*)(const void*, uint8_t**);
    auto getAdapterList = reinterpret_cast<GetAdapterListFn>(GetProcAddress(mModule, "WifiGetAdapterList"));
    int32_t handle = -1;
    bool found = false;
    if (getAdapterList) {
        RequestHead head;
        head.size = ADAPTER_LIST_SIZE;
        uint8_t* list = nullptr;
        int result = getAdapterList(&head, &list);
        if (result == 0 && !list)
            return -1;
        if (result == 0) {
            auto count = static_cast<int32_t>(Word(list));
            // The block holds twenty records; a larger count is not read past them.
            if (count > MAX_ADAPTERS)
                count = MAX_ADAPTERS;
            if (g_librarySource == 1) {
                for (int32_t i = 0; i < count; ++i) {
                    const uint8_t* record = list + 4 + i * ADAPTER_RECORD_SIZE;
                    if (Word(record + ADAPTER_IN_USE_OFFSET) != 0) {
                        handle = static_cast<int32_t>(Word(record));
                        found = true;
                    }
                }
            } else if (count > 0) {
                handle = static_cast<int32_t>(Word(list + 4));
                found = true;
            }
        }
        if (list) {
            Log(LOG_LEVEL_PROGRESS, L"release adapter list", function);
            delete[] list;
        }
    }
    if (found) {
        Log(LOG_LEVEL_PROGRESS, L"get adapter handle" + std::to_wstring(handle), function);
        IntelAPIInitial();
        return handle;
    }
    Log(LOG_LEVEL_ERROR, L"get adapter error, free library", function);
    Unload();
    mLastError = NO_ADAPTER;
    return -1;
}

void WifiIntelAPI::IntelAPIInitial() {
    const wchar_t* function = L"VivuzudUve::WifiIntelAPI::IntelAPIInitial";
    auto resolve = [&](auto& field, const char* name) {
        field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(GetProcAddress(mModule, name));
        if (!field) {
            std::string text = std::string("get ") + name + " error";
            Log(LOG_LEVEL_ERROR, std::wstring(text.begin(), text.end()), function);
        }
        return field != nullptr;
    };
    if (resolve(mQuerySupportedChannels, "WifiPanQuerySupportedChannels"))
        Log(LOG_LEVEL_PROGRESS, L"get WifiPanQuerySupportedChannels success", function);
    resolve(mSetPreferredChannelSettings, "WifiPanSetPreferredChannelSettings");
    if (!resolve(mQueryPreferredChannelSetting, "WifiPanQueryPreferredChannelSetting"))
        mLastError = NO_QUERY_FUNCTION;
    resolve(mSetDiscoveryFilter, "WifiPanSetDiscoveryFilter");
    resolve(mResetPreferredChannelSettings, "WifiPanResetPreferredChannelSettings");
    resolve(mReSetDiscoveryFilter, "WifiPanReSetDiscoveryFilter");
    resolve(mLegacyGoSetScanFilter, "WifiLegacyGoSetScanFilter");
    resolve(mReSetLegacyGoScanFilter, "WifiPanReSetLegacyGoScanFilter");
}

int WifiIntelAPI::GetSupportedChannels(_GO_SUPPORTTED_CHANNELS* channels) {
    if (!mModule)
        Reload();
    RequestHead head;
    head.size = g_librarySource == 1 ? 4 : sizeof(_GO_SUPPORTTED_CHANNELS);
    int result = mQuerySupportedChannels ? mQuerySupportedChannels(mAdapter, &head, channels) : 1;
    if (result == 0)
        return 0;
    Log(LOG_LEVEL_ERROR, L"GetSupportedChannel error", L"VivuzudUve::WifiIntelAPI::GetSupportedChannels");
    return -1;
}

int WifiIntelAPI::SetPreferredChannelSettings(_INTEL_GO_PREFERRED_CHANNEL* preferred) {
    RequestHead head;
    head.size = sizeof(_INTEL_GO_PREFERRED_CHANNEL);
    uint64_t scratch = 0;
    int result =
        mSetPreferredChannelSettings ? mSetPreferredChannelSettings(mAdapter, &head, preferred, &scratch) : 1;
    if (result == 0)
        return 0;
    Log(LOG_LEVEL_ERROR, L"SetPreferredChannelSettings error",
        L"VivuzudUve::WifiIntelAPI::SetPreferredChannelSettings");
    return -1;
}

int WifiIntelAPI::GetPreferredChannelSetting(_GO_OPERATION_CHANNEL_SETTING* setting) {
    const wchar_t* function = L"VivuzudUve::WifiIntelAPI::GetPreferredChannelSetting";
    RequestHead head;
    head.size = sizeof(_GO_OPERATION_CHANNEL_SETTING);
    auto query = [&] {
        return mQueryPreferredChannelSetting ? mQueryPreferredChannelSetting(mAdapter, &head, setting) : 1;
    };
    int result = query();
    if (result != 0) {
        Log(LOG_LEVEL_ERROR, L"GetPreferredChannelSetting error retry again " + std::to_wstring(result),
            function);
        result = query();
    }
    if (result == 0) {
        mLastError = 0;
        return 0;
    }
    Log(LOG_LEVEL_ERROR, L"GetPreferredChannel retry Setting error", function);
    if (!mQueryPreferredChannelSetting)
        return mLastError;
    mLastError = QUERY_FAILED;
    return QUERY_FAILED;
}

int WifiIntelAPI::ResetPreferredChannelSettings() {
    RequestHead head;
    head.size = 0;
    int result = mResetPreferredChannelSettings ? mResetPreferredChannelSettings(mAdapter, &head) : 1;
    if (result == 0)
        return 0;
    Log(LOG_LEVEL_ERROR, L"ResetPreferredChannelSettings error\n",
        L"VivuzudUve::WifiIntelAPI::ResetPreferredChannelSettings");
    return -1;
}

} // namespace VivuzudUve
