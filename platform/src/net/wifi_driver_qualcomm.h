// The Qualcomm Wi-Fi driver's device for private commands (\\.\QcomWifi, or \\.\ATH_WIFIDEV.00 on the
// older driver), reached through CreateFileW and DeviceIoControl.
#pragma once

#include <optional>

#include "minwindef.h"

namespace platform::net {

// A handle for a device name of the driver, or nullopt when the name is not the driver's (the caller
// goes on with other devices). A name of the driver that the machine lacks fails with
// ERROR_FILE_NOT_FOUND.
std::optional<HANDLE> OpenWifiDriverDevice(LPCWSTR name, DWORD access, DWORD share, DWORD disposition);
// The control call on such a handle, or nullopt for another handle.
std::optional<BOOL> WifiDriverIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                        DWORD outSize, LPDWORD returned);

} // namespace platform::net
