// SystemEnvironment's display-scaling memory: the last seen system DPI, scaling step and system
// release in the console user's hive, and the scaling step put back after a feature update.
#include <cstdlib>
#include <memory>
#include <vector>

#include "Chassislink.h"
#include "DERegistry.h"
#include "DEStringHelpers.h"
#include "MachineType.h"
#include "QrProcessHelper.h"
#include "QuilletDebug.h"
#include "SystemEnvironment.h"
#include "windows.h"
#include "winuser_displayconfig.h"

using ProductAdapt::detail::DebugLine;

namespace {

constexpr const wchar_t* kPerMonitorKey = L"\\Control Panel\\Desktop\\PerMonitorSettings";
constexpr const wchar_t* kLatestSettingKey = L"\\Software\\Orvane\\LastestSetting";
constexpr const wchar_t* kDpiValue = L"DpiValue";
constexpr const wchar_t* kLatestDpiValue = L"LastestDPIValue";
constexpr const wchar_t* kLatestDpiIndex = L"LastestDPIIndex";
constexpr const wchar_t* kLatestOSVersion = L"LastestOSVersion";
constexpr int kRestoreOffset = -1;
constexpr int kDogwoodRestoreOffset = -2;

// The system keeps this request to itself: the DPI scale of one source, relative to the recommended one.
constexpr INT32 kSetDpiScale = -4;
struct DisplayConfigSourceDpiScaleSet {
    DISPLAYCONFIG_DEVICE_INFO_HEADER header;
    INT32 scaleRel;
};
static_assert(sizeof(DisplayConfigSourceDpiScaleSet) == 24, "the set-scale request is 24 bytes");

std::wstring DpiUserKey(const wchar_t* suffix) {
    return QRPROCESS::HELPER::GetActiveSessionUserSid() + suffix;
}

std::wstring StatusText(LONG status) {
    return std::to_wstring(GetLastError()) + L", status= " + std::to_wstring(status);
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

} // namespace

bool SystemEnvironment::GetLastestSystemDpi(int& systemDpi, int& dpiIndex) {
    const wchar_t* function = L"SystemEnvironment::GetLastestSystemDpi";
    systemDpi = SystemInfo().GetSystemDPI();
    std::wstring key = DpiUserKey(kPerMonitorKey);
    std::vector<std::wstring> monitors;
    if (!DE::Registry::GetKeys(HKEY_USERS, key, monitors, KEY_ALL_ACCESS) || monitors.empty()) {
        DebugLine(L"GetLastestSystemDpi error: no-sub-keys", function);
        return false;
    }
    if (DE::Registry::GetValue(HKEY_USERS, key + L"\\" + monitors.front(), kDpiValue, dpiIndex,
                               KEY_ALL_ACCESS))
        return true;
    DebugLine(L"GetLastestSystemDpi error: no-sub -keys", function);
    return false;
}

bool SystemEnvironment::SaveLastestSystemDpi(int systemDpi, int dpiIndex) {
    const wchar_t* function = L"SystemEnvironment::SaveLastestSystemDpi";
    std::wstring key = DpiUserKey(kLatestSettingKey);
    int rememberedIndex = -999;
    int rememberedDpi = -1;
    bool read = DE::Registry::GetValue(HKEY_USERS, key, kLatestDpiIndex, rememberedIndex, KEY_ALL_ACCESS) &&
                DE::Registry::GetValue(HKEY_USERS, key, kLatestDpiValue, rememberedDpi, KEY_ALL_ACCESS);
    if (read && rememberedIndex == dpiIndex && rememberedDpi == systemDpi)
        return false;
    if (!DE::Registry::SetValue(HKEY_USERS, key, kLatestDpiIndex, dpiIndex, KEY_ALL_ACCESS)) {
        DebugLine(L"SaveLastestSystemDpierror: DE::Registry::SetIndex fail.step", function);
        return false;
    }
    if (!DE::Registry::SetValue(HKEY_USERS, key, kLatestDpiValue, systemDpi, KEY_ALL_ACCESS)) {
        DebugLine(L"SaveLastestSystemDpi error: DE::Registry::SetValue fail.step", function);
        return false;
    }
    return true;
}

bool SystemEnvironment::RestoreSystemDpi() {
    bool dogwood =
        ProductAdapt::MachineType::GetInstance().GetProductIndex() == ProductAdapt::PRODUCT_DOGWOOD;
    return RestoreSystemDpi4Common(dogwood ? kDogwoodRestoreOffset : kRestoreOffset);
}

bool SystemEnvironment::RestoreSystemDpi4Common(int offset) {
    const wchar_t* function = L"SystemEnvironment::RestoreSystemDpi4Common";
    std::wstring key = DpiUserKey(kLatestSettingKey);
    std::wstring current = DE::AnsiToWide(GetOSReleaseId());
    std::wstring remembered;
    if (!DE::Registry::GetValue(HKEY_USERS, key, kLatestOSVersion, remembered, KEY_ALL_ACCESS)) {
        DebugLine(L"RestoreSystemDpi Warning: GetValue failed.", function);
        remembered.clear();
    }
    if (remembered != current) {
        DE::Registry::SetValue(HKEY_USERS, key, kLatestOSVersion, current, KEY_ALL_ACCESS);
        DebugLine(L"RestoreSystemDpi ok: sysversion changed to " + current, function);
    }
    int savedDpi = 0;
    int savedIndex = 0;
    bool saved = DE::Registry::GetValue(HKEY_USERS, key, kLatestDpiValue, savedDpi, KEY_ALL_ACCESS) &&
                 DE::Registry::GetValue(HKEY_USERS, key, kLatestDpiIndex, savedIndex, KEY_ALL_ACCESS);
    int currentDpi = 0;
    int currentIndex = 0;
    if (!saved) {
        GetLastestSystemDpi(currentDpi, currentIndex);
        DebugLine(L"RestoreSystemDpi Warning: first save dpi value.", function);
        return SaveLastestSystemDpi(currentDpi, currentIndex);
    }
    GetLastestSystemDpi(currentDpi, currentIndex);
    if (remembered == current || savedDpi == currentDpi)
        return SaveLastestSystemDpi(currentDpi, currentIndex);
    // The release changed and the scaling with it: the user's step comes back. What is remembered
    // stays as it was, so a failed restore is tried again next time.
    if (ApplyDpiSetting(savedIndex + offset))
        return true;
    DebugLine(L"RestoreSystemDpi error: ApplyDpiSetting fail:" + std::to_wstring(GetLastError()), function);
    return false;
}

bool SystemEnvironment::ApplyDpiSetting(int scalingStep) {
    const wchar_t* function = L"SystemEnvironment::ApplyDpiSetting";
    UINT32 pathCount = 0;
    UINT32 modeCount = 0;
    LONG status = GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount);
    if (status != ERROR_SUCCESS) {
        DebugLine(L"GetDisplayConfigBufferSizes fail:" + StatusText(status), function);
        return false;
    }
    if (pathCount == 0)
        return false;
    std::unique_ptr<DISPLAYCONFIG_PATH_INFO, FreeDeleter> paths(
        static_cast<DISPLAYCONFIG_PATH_INFO*>(std::calloc(pathCount, sizeof(DISPLAYCONFIG_PATH_INFO))));
    if (!paths)
        return false;
    if (modeCount == 0)
        return false;
    std::unique_ptr<DISPLAYCONFIG_MODE_INFO, FreeDeleter> modes(
        static_cast<DISPLAYCONFIG_MODE_INFO*>(std::calloc(modeCount, sizeof(DISPLAYCONFIG_MODE_INFO))));
    if (!modes) {
        DebugLine(L"calloc  display_modes fail:" + std::to_wstring(GetLastError()), function);
        return false;
    }
    status =
        QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &pathCount, paths.get(), &modeCount, modes.get(), nullptr);
    if (status != ERROR_SUCCESS) {
        DebugLine(L"QueryDisplayConfig fail:" + StatusText(status), function);
        return false;
    }
    DisplayConfigSourceDpiScaleSet request{};
    request.header.type = kSetDpiScale;
    request.header.size = sizeof(request);
    request.header.adapterId = paths.get()[0].sourceInfo.adapterId;
    request.header.id = paths.get()[0].sourceInfo.id;
    request.scaleRel = scalingStep;
    status = DisplayConfigSetDeviceInfo(&request.header);
    if (status == ERROR_SUCCESS)
        return true;
    DebugLine(L"DisplayConfigSetDeviceInfo fail:" + StatusText(status), function);
    return false;
}
