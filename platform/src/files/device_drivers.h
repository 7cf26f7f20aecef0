// Drivers of the \\.\ device namespace beyond the machine's volumes. A driver adds itself as its library
// loads; CreateFileW offers it the device names and DeviceIoControl the handles before the volumes get
// them, so the file layer does not need to know which drivers the machine has.
#pragma once

#include <optional>

#include "minwindef.h"

namespace platform::files {

struct DeviceDriver {
    // A handle for a device name of the driver, or nullopt when the name is not the driver's.
    std::optional<HANDLE> (*open)(LPCWSTR name, DWORD access, DWORD share, DWORD disposition);
    // The control call on a handle of the driver, or nullopt for another handle.
    std::optional<BOOL> (*control)(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                   DWORD outSize, LPDWORD returned);
};

// Always true, so that a driver can add itself in the initializer of a constant.
bool AddDeviceDriver(const DeviceDriver& driver);
std::optional<HANDLE> OpenDriverDevice(LPCWSTR name, DWORD access, DWORD share, DWORD disposition);
std::optional<BOOL> DriverIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                    DWORD outSize, LPDWORD returned);

} // namespace platform::files
