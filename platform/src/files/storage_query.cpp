// Volumes opened as \\.\X: (CreateFileW) and their storage property query (DeviceIoControl with
// IOCTL_STORAGE_QUERY_PROPERTY): the device descriptor of a drive listed in the machine's facts, whose
// bus type the drive's "busType" fact gives (USB 7 for a removable drive, NVMe 17 for any other by
// default); a drive with a "storageQueryError" fact fails the query with that error. Other drivers' devices
// of that namespace are offered their names and handles first. No state of its own beyond the volume
// handles and the list of drivers.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cwctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "files/device_drivers.h"
#include "files/files_internal.h"
#include "platform/failpoints.h"
#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "winerror.h"
#include "winioctl.h"
#include "platform/locking.h"

namespace platform::files {

namespace {

class VolumeObject : public KernelObject {
  public:
    const char* Kind() const override { return "Volume"; }
    wchar_t letter = L'C';
};

bool IsSep(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// The drive's facts, or null when the machine has no such drive.
nlohmann::json DriveFacts(wchar_t letter) {
    nlohmann::json facts = Machine::Current().Facts();
    auto drives = facts.find("drives");
    if (drives == facts.end() || !drives->is_array())
        return nullptr;
    for (const auto& d : *drives) {
        if (!d.is_object() || !d.contains("letter") || !d["letter"].is_string())
            continue;
        std::string l = d["letter"].get<std::string>();
        if (!l.empty() && static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(l[0]))) == letter)
            return d;
    }
    return nullptr;
}

} // namespace

namespace {

struct Drivers {
    locking::Mutex mutex;
    std::vector<DeviceDriver> list GUARDED_BY(mutex);
};

Drivers& AddedDrivers() {
    static auto* drivers = new Drivers();
    return *drivers;
}

std::vector<DeviceDriver> DriverList() {
    Drivers& drivers = AddedDrivers();
    locking::MutexLock lock(drivers.mutex);
    return drivers.list;
}

} // namespace

bool AddDeviceDriver(const DeviceDriver& driver) {
    Drivers& drivers = AddedDrivers();
    locking::MutexLock lock(drivers.mutex);
    drivers.list.push_back(driver);
    return true;
}

std::optional<HANDLE> OpenDriverDevice(LPCWSTR name, DWORD access, DWORD share, DWORD disposition) {
    for (const auto& driver : DriverList())
        if (auto handle = driver.open(name, access, share, disposition))
            return handle;
    return std::nullopt;
}

std::optional<BOOL> DriverIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                    DWORD outSize, LPDWORD returned) {
    for (const auto& driver : DriverList())
        if (auto result = driver.control(device, code, in, inSize, out, outSize, returned))
            return result;
    return std::nullopt;
}

bool IsDeviceNamespacePath(LPCWSTR name) {
    return name && IsSep(name[0]) && IsSep(name[1]) && name[2] == L'.' && IsSep(name[3]);
}

HANDLE OpenVolume(LPCWSTR name, DWORD creationDisposition) {
    std::wstring device(name + 4);
    // Only drive volumes are part of a simulated machine; other devices (physical drives, pipes)
    // are not there.
    if (device.size() != 2 || device[1] != L':' || !std::iswalpha(device[0]))
        return FailHandle(ERROR_FILE_NOT_FOUND);
    wchar_t letter = UpcaseChar(device[0]);
    if (DriveFacts(letter).is_null())
        return FailHandle(ERROR_FILE_NOT_FOUND);
    if (creationDisposition != OPEN_EXISTING && creationDisposition != OPEN_ALWAYS)
        return FailHandle(ERROR_ACCESS_DENIED);
    auto volume = std::make_shared<VolumeObject>();
    volume->letter = letter;
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(volume);
}

std::optional<BOOL> VolumeIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                    DWORD outSize, LPDWORD returned) {
    auto volume = LookupHandleAs<VolumeObject>(device);
    if (!volume)
        return std::nullopt;
    if (code != IOCTL_STORAGE_QUERY_PROPERTY)
        return Fail(ERROR_INVALID_FUNCTION);
    if (!in || inSize < offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters))
        return Fail(ERROR_INVALID_PARAMETER);
    STORAGE_PROPERTY_QUERY query;
    std::memcpy(&query, in, offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters));
    nlohmann::json drive = DriveFacts(volume->letter);
    if (drive.is_null())
        return Fail(ERROR_FILE_NOT_FOUND); // the drive went away since it was opened
    if (drive.contains("storageQueryError") && drive["storageQueryError"].is_number_integer())
        return Fail(drive["storageQueryError"].get<DWORD>());
    if (query.PropertyId != StorageDeviceProperty ||
        (query.QueryType != PropertyStandardQuery && query.QueryType != PropertyExistsQuery))
        return Fail(ERROR_NOT_SUPPORTED);
    if (query.QueryType == PropertyExistsQuery)
        return TRUE;

    STORAGE_DEVICE_DESCRIPTOR descriptor{};
    descriptor.Version = sizeof(STORAGE_DEVICE_DESCRIPTOR);
    descriptor.Size = sizeof(STORAGE_DEVICE_DESCRIPTOR);
    bool removable = drive.value("type", std::string("fixed")) == "removable";
    descriptor.RemovableMedia = removable ? 1 : 0;
    int bus = removable ? BusTypeUsb : BusTypeNvme;
    if (drive.contains("busType") && drive["busType"].is_number_integer())
        bus = drive["busType"].get<int>();
    descriptor.BusType = static_cast<STORAGE_BUS_TYPE>(bus);
    // Too small a buffer for the header is refused; one that holds the header gets as much of the
    // descriptor as fits, and the header tells the size the whole needs.
    if (!out || outSize < sizeof(STORAGE_DESCRIPTOR_HEADER))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    DWORD copied = std::min<DWORD>(outSize, sizeof(descriptor));
    std::memcpy(out, &descriptor, copied);
    if (returned)
        *returned = copied;
    return TRUE;
}

} // namespace platform::files
