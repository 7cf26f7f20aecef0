// The Intel backend: the channel calls through Intel's Wi-Fi library, which is loaded at run time from
// the folder the machine names for it (the Intel software-component device's path hint, else the
// PROSet registry value) and always by that full path. IntelPie finds the software-component device
// and its path hint.
#pragma once

#include <string>

#include "WifiAPI.h"
#include "minwindef.h"
#include "Wavecrest_export.h"

namespace IntelPie {

// A newly allocated multi-string of the present devices' instance ids (free with delete[]), or null.
wchar_t* GetAllDeviceList();
// The first listed device whose first hardware id names the Intel software component, or 0.
DWORD FindDeviceInstance(const wchar_t* deviceList);
// "PiePathHint" of the device's software key: a Windows error code, 1168 without device or key.
LONG GetRegKeyWCHARValue(DWORD deviceInstance, wchar_t* buffer, DWORD* byteSize, DWORD* valueType);
// 0 with the hint followed by a backslash, else an error code (1 without device).
LONG GetPiePathFromRegistry(DWORD deviceInstance, std::wstring& path);
// 0 when the path was found (a path too long for the buffer leaves it zeroed), else non-zero.
int GetPiePath(wchar_t* buffer);

} // namespace IntelPie

namespace VivuzudUve {

class WAVECREST_EXPORT WifiIntelAPI : public IWifiInterface {
  public:
    WifiIntelAPI();
    ~WifiIntelAPI() override;
    int GetSupportedChannels(_GO_SUPPORTTED_CHANNELS* channels) override;
    int SetPreferredChannelSettings(_INTEL_GO_PREFERRED_CHANNEL* preferred) override;
    int GetPreferredChannelSetting(_GO_OPERATION_CHANNEL_SETTING* setting) override;
    int ResetPreferredChannelSettings() override;
    void Reload();

    // For tests: the last error code (-71 to -76, 0) and the adapter handle (-1 when none).
    int LastErrorCode() const { return mLastError; }
    int AdapterHandle() const { return mAdapter; }
    bool LibraryLoaded() const { return mModule != nullptr; }

  private:
    using QuerySupportedFn = int (*)(int32_t, const void*, void*);
    using SetPreferredFn = int (*)(int32_t, const void*, const void*, void*);
    using QueryPreferredFn = int (*)(int32_t, const void*, void*);
    using FilterFn = int (*)(int32_t, const void*, const void*);
    using ResetFn = int (*)(int32_t, const void*);

    HMODULE LoadMurocApi();
    int GetAdapterHandle();
    void IntelAPIInitial();
    void Unload();

    QuerySupportedFn mQuerySupportedChannels = nullptr;
    SetPreferredFn mSetPreferredChannelSettings = nullptr;
    QueryPreferredFn mQueryPreferredChannelSetting = nullptr;
    FilterFn mSetDiscoveryFilter = nullptr;
    ResetFn mResetPreferredChannelSettings = nullptr;
    ResetFn mReSetDiscoveryFilter = nullptr;
    FilterFn mLegacyGoSetScanFilter = nullptr;
    ResetFn mReSetLegacyGoScanFilter = nullptr;
    int32_t mAdapter = -1;
    HMODULE mModule = nullptr;
    int32_t mLastError = 0;
};

// Where the library was found last: 1 the PROSet registry value, 2 the software-component device.
WAVECREST_EXPORT int IntelLibrarySource();

} // namespace VivuzudUve
