// The Qualcomm Wi-Fi driver's private commands: a 128-byte request naming the command with up to
// eight 32-bit parameters, answered in a 100-byte reply (a count, then 32-bit values). The machine's
// Qualcomm card offers one device, "QcomWifi" by default or the older "ATH_WIFIDEV.00"
// (machine.json "wifi"/"driverDevice"; "" for none), opened without sharing like the driver's own.
// The preferred channels go to the adapter facts (platform/wifi_vendor.h). State: which device is open
// in the process and the commands this process sent.
#include "net/wifi_driver_qualcomm.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "files/device_drivers.h"
#include "platform/air.h"
#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/wifi_vendor.h"
#include "winerror.h"
#include "platform/locking.h"

namespace platform::net {

namespace {

struct DeviceName {
    const wchar_t* name;
    DWORD controlCode;
};
const DeviceName DEVICES[] = {{L"QcomWifi", 0x220182}, {L"ATH_WIFIDEV.00", 0x220183}};

constexpr DWORD REQUEST_SIZE = 128;
constexpr DWORD REPLY_SIZE = 100;

locking::Mutex g_mutex;
bool g_open[2] GUARDED_BY(g_mutex) = {false, false};
std::vector<wifi_vendor::DriverCommand> g_commands GUARDED_BY(g_mutex);

class DriverDevice : public KernelObject {
  public:
    explicit DriverDevice(int index) : index(index) {}
    ~DriverDevice() override {
        locking::MutexLock lock(g_mutex);
        g_open[index] = false;
    }
    const char* Kind() const override { return "File"; }
    int index;
};

// The device the machine's card offers, or -1.
int MachineDevice() {
    const auto& m = Machine::Current();
    if (m.Fact<std::string>("/wifi/vendor", "") != "Qualcomm")
        return -1;
    std::wstring name = Utf8ToWide(m.Fact<std::string>("/wifi/driverDevice", "QcomWifi"));
    for (int i = 0; i < 2; ++i)
        if (EqualsNoCase(name, DEVICES[i].name))
            return i;
    return -1;
}

uint32_t Word(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

// Runs one command; the Windows error, or 0 with the reply filled.
DWORD Run(const uint8_t* request, uint8_t* reply) {
    char name[17] = {};
    std::memcpy(name, request, 16);
    std::string command = name;
    uint32_t count = request[28];
    uint32_t params[8] = {};
    for (uint32_t i = 0; i < 8; ++i)
        params[i] = Word(request + 32 + 4 * i);
    auto answer = [&](std::initializer_list<uint32_t> values) {
        reply[0] = static_cast<uint8_t>(values.size());
        int offset = 4;
        for (uint32_t v : values) {
            std::memcpy(reply + offset, &v, 4);
            offset += 4;
        }
    };
    if (command == "go_prefchan") {
        if (count != 3 || (params[0] != 1 && params[0] != 2))
            return ERROR_INVALID_PARAMETER;
        auto supported = wifi_vendor::SupportedChannels();
        int channel = static_cast<int>(params[2]);
        if (std::find(supported.begin(), supported.end(), channel) == supported.end())
            return ERROR_INVALID_PARAMETER;
        wifi_vendor::SetPreferred({params[0] == 1 ? 2 : 5, {channel}});
        answer({});
    } else if (command == "reset_go_pref") {
        wifi_vendor::ResetPreferred();
        answer({});
    } else if (command == "get_op_chan") {
        auto preferred = wifi_vendor::LastPreferred();
        uint32_t configured = preferred && !preferred->channels.empty() ? preferred->channels.front() : 0;
        uint32_t started = 0, operating = 0;
        for (const auto& n : air::Networks())
            if (n.host == Machine::Current().Root().string()) {
                started = 1;
                operating = static_cast<uint32_t>(n.channel);
            }
        answer({configured, started, operating});
    } else if (command == "Is_qc_wlan") {
        answer({1});
    } else if (command == "get_scc_chan") {
        auto link = air::CurrentLink();
        answer({link ? 1u : 0u, link ? static_cast<uint32_t>(link->network.channel) : 0u});
    } else if (command == "scan_filter" || command == "ResetScanFilter") {
        answer({});
    } else {
        return ERROR_NOT_SUPPORTED;
    }
    return 0;
}

} // namespace

std::optional<HANDLE> OpenWifiDriverDevice(LPCWSTR name, DWORD access, DWORD share, DWORD disposition) {
    int index = -1;
    for (int i = 0; i < 2; ++i)
        if (EqualsNoCase(name + 4, DEVICES[i].name))
            index = i;
    if (index < 0)
        return std::nullopt;
    if (MachineDevice() != index || disposition != OPEN_EXISTING) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if ((access & (GENERIC_READ | GENERIC_WRITE)) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    locking::MutexLock lock(g_mutex);
    // The driver's device is exclusive: a second open, shared or not, is refused while one is open.
    (void)share;
    if (g_open[index]) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    g_open[index] = true;
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(std::make_shared<DriverDevice>(index));
}

std::optional<BOOL> WifiDriverIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                        DWORD outSize, LPDWORD returned) {
    auto driver = LookupHandleAs<DriverDevice>(device);
    if (!driver)
        return std::nullopt;
    auto fail = [](DWORD error) {
        SetLastError(error);
        return FALSE;
    };
    if (code != DEVICES[driver->index].controlCode)
        return fail(ERROR_INVALID_FUNCTION);
    if (!in || inSize != REQUEST_SIZE || !out || outSize < REPLY_SIZE)
        return fail(ERROR_INVALID_PARAMETER);
    const auto* request = static_cast<const uint8_t*>(in);
    {
        locking::MutexLock lock(g_mutex);
        g_commands.push_back(
            {DEVICES[driver->index].name, code, std::string(request, request + REQUEST_SIZE)});
    }
    uint8_t reply[REPLY_SIZE] = {};
    if (DWORD error = Run(request, reply))
        return fail(error);
    std::memcpy(out, reply, REPLY_SIZE);
    if (returned)
        *returned = REPLY_SIZE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace {

// The driver's devices join the \\.\ namespace as the library loads.
[[maybe_unused]] const bool g_added = files::AddDeviceDriver({OpenWifiDriverDevice, WifiDriverIoControl});

} // namespace

} // namespace platform::net

namespace platform::wifi_vendor {

std::vector<DriverCommand> DriverCommands() {
    locking::MutexLock lock(net::g_mutex);
    return net::g_commands;
}

void ClearDriverCommands() {
    locking::MutexLock lock(net::g_mutex);
    net::g_commands.clear();
}

} // namespace platform::wifi_vendor
