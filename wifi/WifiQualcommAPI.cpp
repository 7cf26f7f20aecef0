// The Qualcomm private-command client and the backend over it. One command is in flight in the
// process at a time: the driver's device is exclusive, so the sender holds a spin lock from opening the
// device to closing it.
#include "WifiQualcommAPI.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "handleapi.h"
#include "WavecrestLog.h"
#include "synchapi.h"
#include "winerror.h"
#include "winioctl.h"

namespace {

// The driver client's diagnostics go to the log like the rest of the layer's: the process's console
// belongs to the host, which shows its user the PIN and the progress there.
__attribute__((format(printf, 3, 4))) void Trace(LOG_MESSAGE_LEVEL level, const char* function,
                                                 const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    if (length < 0)
        return;
    std::string message(text);
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    std::string name = std::string("WifiQualcommAPI::") + function;
    wavecrest_log::Log(level, std::wstring(message.begin(), message.end()),
                       std::wstring(name.begin(), name.end()).c_str());
}

constexpr DWORD QCOM_CONTROL_CODE = 0x220182; // device type 0x22, function 0x60, output direct
constexpr DWORD ATH_CONTROL_CODE = 0x220183;  // the same function, neither buffered nor direct
constexpr DWORD NO_DEVICE = ERROR_INVALID_PARAMETER;

const int SCAN_CHANNELS[] = {1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,
                             14,  36,  40,  44,  48,  52,  56,  60,  64,  100, 104, 108, 112,
                             116, 120, 124, 128, 132, 136, 140, 149, 153, 157, 161, 165};
const int GO_CHANNELS_24[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const int GO_CHANNELS_5[] = {36, 40, 44, 48, 149, 153, 157, 161};

std::atomic<uint32_t> g_spinLock{0};
std::atomic<DWORD> g_controlCode{0};

void BuildScanFilter(const void* input, HSP_PRIV_REQUEST* request) {
    Trace(LOG_LEVEL_PROGRESS, __func__, "Enter SetSTAScanFilter_in_sort\n");
    if (!input || !request) {
        Trace(LOG_LEVEL_ERROR, __func__, "%s, %d : invalid parameter.\n", __func__, __LINE__);
        return;
    }
    const auto* filter = static_cast<const uint8_t*>(input);
    request->paramCount = 8;
    request->hasText = 1;
    for (int i = 0; i < 8; ++i)
        request->params[i] = filter[i];
    if (filter[7] == 1)
        std::memcpy(request->text, filter + 8, 32);
    else
        std::memcpy(request->text, "no_ssid", 8);
}

void BuildPreferredChannel(const void* input, HSP_PRIV_REQUEST* request) {
    Trace(LOG_LEVEL_PROGRESS, __func__, "Enter SetSAPPrefer_in_sort\n");
    if (!input || !request) {
        Trace(LOG_LEVEL_ERROR, __func__, "%s, %d : invalid parameter.\n", __func__, __LINE__);
        return;
    }
    const auto* setting = static_cast<const uint8_t*>(input);
    request->paramCount = 3;
    for (int i = 0; i < 3; ++i)
        request->params[i] = setting[i];
}

uint8_t Low(uint32_t value) {
    return static_cast<uint8_t>(value & 0xFF);
}

void ParseGoChannel(const HSP_PRIV_REPLY* reply, void* output) {
    if (!reply || !output) {
        Trace(LOG_LEVEL_ERROR, __func__, "%s, %d : invalid parameter.\n", __func__, __LINE__);
        return;
    }
    if (reply->validCount != 3) {
        Trace(LOG_LEVEL_ERROR, __func__, "resutl.valid_ui_cnt error(%d)\n", reply->validCount);
        return;
    }
    auto* out = static_cast<uint8_t*>(output);
    for (int i = 0; i < 3; ++i)
        out[i] = Low(reply->values[i]);
    Trace(LOG_LEVEL_PROGRESS, __func__, "%s: GoConfigChan = %d, Go_Started = %d, OpChannel = %d.\n", __func__,
          out[0], out[1], out[2]);
}

void ParseIsQcWlan(const HSP_PRIV_REPLY* reply, void* output) {
    if (!reply || !output) {
        Trace(LOG_LEVEL_ERROR, __func__, "%s, %d : invalid parameter.\n", __func__, __LINE__);
        return;
    }
    if (reply->validCount != 1) {
        Trace(LOG_LEVEL_ERROR, __func__, "resutl.valid_ui_cnt error(%d)\n", reply->validCount);
        return;
    }
    Trace(LOG_LEVEL_PROGRESS, __func__, "%s: IsQcWlanData = %d.\n", __func__, Low(reply->values[0]));
}

void ParseSccChannel(const HSP_PRIV_REPLY* reply, void* output) {
    if (!reply || !output) {
        Trace(LOG_LEVEL_ERROR, __func__, "%s, %d : invalid parameter.\n", __func__, __LINE__);
        return;
    }
    if (reply->validCount != 2) {
        Trace(LOG_LEVEL_ERROR, __func__, "resutl.valid_ui_cnt error(%d)\n", reply->validCount);
        return;
    }
    auto* out = static_cast<uint8_t*>(output);
    out[0] = Low(reply->values[0]);
    out[1] = Low(reply->values[1]);
    Trace(LOG_LEVEL_PROGRESS, __func__, "%s: StaIsConnectedFlag = %d, StaConnectedChan = %d.\n", __func__,
          out[0], out[1]);
}

struct CommandRow {
    const char* name;
    const char* printed;
    void (*build)(const void*, HSP_PRIV_REQUEST*);
    void (*parse)(const HSP_PRIV_REPLY*, void*);
};

const CommandRow COMMANDS[] = {
    {"scan_filter", "PRIV_SET_SCAN_FILTER", &BuildScanFilter, nullptr},
    {"ResetScanFilter", "PRIV_RESET_SCAN_FILTER", nullptr, nullptr},
    {"go_prefchan", "PRIV_SET_SAP_PREFER_CHANNEL", &BuildPreferredChannel, nullptr},
    {"reset_go_pref", "PRIV_RESET_SAP_PREFER_CHANNEL", nullptr, nullptr},
    {"get_op_chan", "PRIV_GET_SAP_OP_CHANNEL", nullptr, &ParseGoChannel},
    {"Is_qc_wlan", "PRIV_IS_QC_WLAN", nullptr, &ParseIsQcWlan},
    {"get_scc_chan", "PRIV_GET_SCC_CHANNEL", nullptr, &ParseSccChannel},
};
constexpr int COMMAND_COUNT = sizeof(COMMANDS) / sizeof(COMMANDS[0]);

// Opens the driver's device (the newer name first), sends the request and closes it: 0 or the error.
DWORD SendToDevice(HSP_PRIV_REQUEST* request, HSP_PRIV_REPLY* reply) {
    HANDLE device =
        CreateFileW(L"\\\\.\\QcomWifi", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD code = QCOM_CONTROL_CODE;
    if (device == INVALID_HANDLE_VALUE) {
        Trace(LOG_LEVEL_PROGRESS, __func__, "QCOM WIFI's handle is invalid, switching to Rome.\n");
        device = CreateFileW(L"\\\\.\\ATH_WIFIDEV.00", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        code = ATH_CONTROL_CODE;
        if (device == INVALID_HANDLE_VALUE) {
            Trace(LOG_LEVEL_ERROR, __func__, "Both not present. Exit now.\n");
            Trace(LOG_LEVEL_ERROR, __func__, "handle not present. Exit now.\n");
            return NO_DEVICE;
        }
    }
    g_controlCode = code;
    DWORD returned = 0;
    DWORD error =
        DeviceIoControl(device, code, request, sizeof(*request), reply, sizeof(*reply), &returned, nullptr)
            ? 0
            : GetLastError();
    CloseHandle(device);
    return error;
}

void PrintFailure(const char* function, int command, int result) {
    Trace(LOG_LEVEL_ERROR, function, "%s: HspProcessAPICommandWithParam(%s) failed, ret = %d\n", function,
          COMMANDS[command].printed, result);
}

} // namespace

bool HspIsValidScanChannel(int channel) {
    for (int c : SCAN_CHANNELS)
        if (c == channel)
            return true;
    return false;
}

bool HspIsGoChannel(int band, int channel) {
    if (band == 1) {
        for (int c : GO_CHANNELS_24)
            if (c == channel)
                return true;
    } else if (band == 2) {
        for (int c : GO_CHANNELS_5)
            if (c == channel)
                return true;
    }
    return false;
}

int HspCopy32(char* destination, const char* source, size_t length) {
    if (!destination || !source)
        return EINVAL;
    if (length > 32)
        return ERANGE;
    std::memcpy(destination, source, length);
    return 0;
}

std::string HspTrim(const std::string& text) {
    const char* blanks = "\r\t\n ";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string HspGuidText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

bool HspGuidEquals(const GUID& guid, const std::string& text) {
    return HspGuidText(guid) == text;
}

DWORD cmd_send(HSP_PRIV_REQUEST* request, HSP_PRIV_REPLY* reply) {
    if (!request || !reply) {
        Trace(LOG_LEVEL_ERROR, __func__, "%s, %d : invalid parameter.\n", __func__, __LINE__);
        return ERROR_INVALID_PARAMETER;
    }
    return SendToDevice(request, reply);
}

int HspProcessAPICommandWithParam(int command, const void* input, void* output) {
    if (!input || !output || command < 0 || command >= COMMAND_COUNT) {
        Trace(LOG_LEVEL_ERROR, __func__, "%s, %d : invalid parameter.\n", __func__, __LINE__);
        return 2;
    }
    HSP_PRIV_REQUEST request{};
    HSP_PRIV_REPLY reply{};
    const CommandRow& row = COMMANDS[command];
    std::string name = HspTrim(row.name).substr(0, 15);
    std::memcpy(request.name, name.data(), name.size());
    if (row.build)
        row.build(input, &request);

    while (g_spinLock.exchange(1) == 1)
        Sleep(0);
    DWORD error = SendToDevice(&request, &reply);
    g_spinLock.exchange(0);

    if (error != 0) {
        Trace(LOG_LEVEL_ERROR, __func__, "cmd_send failed %lX\n", static_cast<unsigned long>(error));
        return 2;
    }
    if (row.parse)
        row.parse(&reply, output);
    return 0;
}

int HSP_UM_WlanSetScanFilter(const HSP_SCAN_FILTER* filter) {
    if (!filter) {
        Trace(LOG_LEVEL_ERROR, __func__, "%s: invalid parameter, pScanFilter is NULL\n", __func__);
        return 1;
    }
    if (filter->channel == 0) {
        Trace(LOG_LEVEL_ERROR, __func__, "%s: invalid parameter, channel is 0\n", __func__);
        return 1;
    }
    if (!HspIsValidScanChannel(filter->channel)) {
        Trace(LOG_LEVEL_ERROR, __func__, "%s: invalid parameter, channel = %d\n", __func__, filter->channel);
        return 1;
    }
    HSP_SCAN_FILTER input{};
    input.channel = filter->channel;
    std::memcpy(input.passThrough, filter->passThrough, sizeof(input.passThrough));
    input.hasSsid = filter->hasSsid == 1 ? 1 : 0;
    if (input.hasSsid)
        HspCopy32(input.ssid, filter->ssid, strnlen(filter->ssid, sizeof(filter->ssid)));
    uint8_t unused = 0;
    int result = HspProcessAPICommandWithParam(HSP_SET_SCAN_FILTER, &input, &unused);
    if (result != 0)
        PrintFailure(__func__, HSP_SET_SCAN_FILTER, result);
    return result;
}

int HSP_UM_WlanResetScanFilter() {
    uint8_t unused = 0;
    int result = HspProcessAPICommandWithParam(HSP_RESET_SCAN_FILTER, &unused, &unused);
    if (result != 0)
        PrintFailure(__func__, HSP_RESET_SCAN_FILTER, result);
    return result;
}

int HSP_UM_WlanSetGOPreferredChannelSetting(const uint8_t* setting) {
    if (!setting)
        return 1;
    int band = setting[0], bandwidth = setting[1], channel = setting[2];
    if (band == 1) {
        if (bandwidth >= 8) {
            Trace(LOG_LEVEL_ERROR, __func__, "%s: invalid 2G bandwidth parameter\n", __func__);
            return 1;
        }
    } else if (band == 2) {
        if (bandwidth >= 11) {
            Trace(LOG_LEVEL_ERROR, __func__, "%s: invalid 5G bandwidth parameter\n", __func__);
            return 1;
        }
    } else {
        Trace(LOG_LEVEL_ERROR, __func__, "%s: invalid band parameter\n", __func__);
        return 1;
    }
    if (!HspIsGoChannel(band, channel)) {
        Trace(LOG_LEVEL_ERROR, __func__,
              "%s: invalid GO/SAP channel parameter, please input correct channel\n", __func__);
        Trace(LOG_LEVEL_ERROR, __func__, "GO_all_2G_channel[]= {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}\n");
        Trace(LOG_LEVEL_ERROR, __func__, "GO_all_5G_channel[]= {36, 40, 44, 48, 149, 153, 157, 161}\n");
        return 1;
    }
    uint8_t unused = 0;
    int result = HspProcessAPICommandWithParam(HSP_SET_GO_PREFERRED_CHANNEL, setting, &unused);
    if (result != 0)
        PrintFailure(__func__, HSP_SET_GO_PREFERRED_CHANNEL, result);
    return result;
}

int HSP_UM_WlanResetGOPreferredChannelSetting() {
    uint8_t unused = 0;
    int result = HspProcessAPICommandWithParam(HSP_RESET_GO_PREFERRED_CHANNEL, &unused, &unused);
    if (result != 0)
        PrintFailure(__func__, HSP_RESET_GO_PREFERRED_CHANNEL, result);
    return result;
}

int HSP_UM_WlanGetGoStartedOperationChannel(uint8_t* channel) {
    uint8_t unused = 0;
    int result = HspProcessAPICommandWithParam(HSP_GET_GO_OPERATION_CHANNEL, &unused, channel);
    if (result != 0)
        PrintFailure(__func__, HSP_GET_GO_OPERATION_CHANNEL, result);
    return result;
}

int HSP_UM_WlanIsQCNewWorkCard() {
    uint8_t unused = 0, answer = 0;
    int result = HspProcessAPICommandWithParam(HSP_IS_QC_WLAN, &unused, &answer);
    if (result != 0)
        PrintFailure(__func__, HSP_IS_QC_WLAN, result);
    return result;
}

int HSP_UM_WlanGetSccChannel(uint8_t* channel) {
    if (!channel) {
        Trace(LOG_LEVEL_ERROR, __func__, "%s: invalid parameter, pStaConnectedChannel is NULL\n", __func__);
        return 1;
    }
    uint8_t unused = 0;
    int result = HspProcessAPICommandWithParam(HSP_GET_SCC_CHANNEL, &unused, channel);
    if (result != 0)
        PrintFailure(__func__, HSP_GET_SCC_CHANNEL, result);
    return result;
}

int HSP_UM_WlanGetSupportedChannels(uint8_t* channels) {
    if (!channels) {
        Trace(LOG_LEVEL_ERROR, __func__, "%s: invalid parameter, pGoSupportChannel is NULL\n", __func__);
        return 1;
    }
    std::memset(channels, 0, 32);
    for (int i = 0; i < 11; ++i)
        channels[i] = static_cast<uint8_t>(GO_CHANNELS_24[i]);
    for (int i = 0; i < 8; ++i)
        channels[16 + i] = static_cast<uint8_t>(GO_CHANNELS_5[i]);
    // Each row's sixteen channels as "-N": at most four characters each, so a row fits its line.
    for (int row = 0; row < 2; ++row) {
        char line[16 * 4 + 1] = {};
        size_t used = 0;
        for (int i = 0; i < 16 && used < sizeof(line); ++i) {
            int written = std::snprintf(line + used, sizeof(line) - used, "-%u",
                                        static_cast<unsigned>(channels[row * 16 + i]));
            if (written < 0)
                break;
            used += static_cast<size_t>(written);
        }
        Trace(LOG_LEVEL_PROGRESS, __func__, "%s", line);
    }
    return 0;
}

namespace VivuzudUve {

int WifiQualcommAPI::GetSupportedChannels(_GO_SUPPORTTED_CHANNELS* channels) {
    static const uint8_t ALL[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 36, 40, 44, 48, 149, 153, 157, 161, 165};
    uint8_t table[32];
    HSP_UM_WlanGetSupportedChannels(table);
    if (!channels)
        return 0;
    channels->count = sizeof(ALL);
    std::memcpy(channels->channels, ALL, sizeof(ALL));
    return 0;
}

int WifiQualcommAPI::SetPreferredChannelSettings(_INTEL_GO_PREFERRED_CHANNEL* preferred) {
    uint8_t setting[3] = {0, 0, 0};
    if (preferred && preferred->band24.present) {
        setting[0] = static_cast<uint8_t>(preferred->band24.band + 1);
        setting[1] = 7;
        setting[2] = preferred->band24.channels[0];
    }
    if (preferred && preferred->band5.present) {
        setting[0] = static_cast<uint8_t>(preferred->band5.band + 1);
        setting[1] = 10;
        setting[2] = preferred->band5.channels[0];
    }
    return HSP_UM_WlanSetGOPreferredChannelSetting(setting);
}

int WifiQualcommAPI::GetPreferredChannelSetting(_GO_OPERATION_CHANNEL_SETTING* setting) {
    uint8_t channel[3] = {};
    uint8_t unused = 0;
    int result = HspProcessAPICommandWithParam(HSP_GET_GO_OPERATION_CHANNEL, &unused, channel);
    if (result != 0) {
        PrintFailure("HSP_UM_WlanGetGoStartedOperationChannel", HSP_GET_GO_OPERATION_CHANNEL, result);
        return result;
    }
    if (setting)
        setting->bytes[8] = channel[0];
    return 0;
}

int WifiQualcommAPI::ResetPreferredChannelSettings() {
    uint8_t unused = 0;
    int result = HspProcessAPICommandWithParam(HSP_RESET_GO_PREFERRED_CHANNEL, &unused, &unused);
    if (result != 0)
        PrintFailure("HSP_UM_WlanResetGOPreferredChannelSetting", HSP_RESET_GO_PREFERRED_CHANNEL, result);
    return 0;
}

} // namespace VivuzudUve
