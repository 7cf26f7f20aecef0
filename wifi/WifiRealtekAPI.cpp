// The Realtek backend over the library's ordinals.
#include "WifiRealtekAPI.h"

#include "WavecrestLog.h"
#include "platform/ordinals.h"
#include "synchapi.h"

namespace VivuzudUve {

using wavecrest_log::Log;

namespace {

constexpr const wchar_t* LIBRARY = L"RealtekWiFi.dll";
enum : WORD {
    INITIALIZE = 76,
    UNINITIALIZE = 77,
    GET_CHANNELS = 68,
    SET_PREFERRED = 69,
    RESET = 70,
    GET_PREFERRED = 71
};
// What a missing library or function answers: the call did not happen.
constexpr int NO_FUNCTION = -1;

int Call(WORD ordinal) {
    auto proc = reinterpret_cast<int (*)()>(platform::ImportByOrdinal(LIBRARY, ordinal));
    return proc ? proc() : NO_FUNCTION;
}

int Call(WORD ordinal, void* record) {
    auto proc = reinterpret_cast<int (*)(void*)>(platform::ImportByOrdinal(LIBRARY, ordinal));
    return proc ? proc(record) : NO_FUNCTION;
}

} // namespace

WifiRealtekAPI::WifiRealtekAPI() {
    const wchar_t* function = L"VivuzudUve::WifiRealtekAPI::WifiRealtekAPI";
    Log(LOG_LEVEL_PROGRESS, L"start Initialize", function);
    int result = Call(INITIALIZE);
    Log(LOG_LEVEL_PROGRESS, L"end Initialize ret = " + std::to_wstring(result), function);
}

WifiRealtekAPI::~WifiRealtekAPI() {
    const wchar_t* function = L"VivuzudUve::WifiRealtekAPI::~WifiRealtekAPI";
    Log(LOG_LEVEL_PROGRESS, L"unInitialize start", function);
    int result = Call(UNINITIALIZE);
    Log(LOG_LEVEL_PROGRESS, L"unInitialize end ret = " + std::to_wstring(result), function);
}

int WifiRealtekAPI::GetSupportedChannels(_GO_SUPPORTTED_CHANNELS* channels) {
    int result = Call(GET_CHANNELS, channels);
    if (!channels)
        return result;
    if (channels->countryCode == 0 && channels->count == 0) {
        // An empty answer comes from a library that lost the driver: start it again once.
        Call(UNINITIALIZE);
        Sleep(100);
        Call(INITIALIZE);
        Sleep(100);
        return Call(GET_CHANNELS, channels);
    }
    return result;
}

int WifiRealtekAPI::SetPreferredChannelSettings(_INTEL_GO_PREFERRED_CHANNEL* preferred) {
    return Call(SET_PREFERRED, preferred);
}

int WifiRealtekAPI::GetPreferredChannelSetting(_GO_OPERATION_CHANNEL_SETTING* setting) {
    return Call(GET_PREFERRED, setting) == 0 ? 0 : -74;
}

int WifiRealtekAPI::ResetPreferredChannelSettings() {
    return Call(RESET);
}

} // namespace VivuzudUve
