// The Realtek library stand-in. State: whether it is initialised, the test's empty answers and the
// call counters, per process; the channels set go to the machine's adapter facts.
#include "RealtekWiFi.h"

#include <atomic>
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "platform/ordinals.h"
#include "platform/wifi_vendor.h"

namespace {

std::atomic<int> g_emptyAnswers{0};
std::atomic<int> g_initialised{0};
std::atomic<int> g_uninitialised{0};
std::atomic<bool> g_ready{false};

constexpr int NOT_INITIALISED = -2;

int Initialize() {
    ++g_initialised;
    g_ready = true;
    return 0;
}

int UnInitialize() {
    ++g_uninitialised;
    g_ready = false;
    return 0;
}

// Record: int16 country (first letter high), uint8 count, 255 channels.
int QuerySupportedChannels(uint8_t* record) {
    if (!g_ready)
        return NOT_INITIALISED;
    if (!record)
        return -1;
    if (g_emptyAnswers > 0) {
        --g_emptyAnswers;
        std::memset(record, 0, 3);
        return 0;
    }
    std::string country = platform::wifi_vendor::Country();
    int16_t code = country.size() == 2 ? static_cast<int16_t>((country[0] << 8) | country[1]) : 0;
    std::memcpy(record, &code, 2);
    auto channels = platform::wifi_vendor::SupportedChannels();
    int count = 0;
    for (int channel : channels)
        if (count < 255 && channel > 0 && channel < 256)
            record[3 + count++] = static_cast<uint8_t>(channel);
    record[2] = static_cast<uint8_t>(count);
    return 0;
}

// Record: uint32 head, then two parts of (uint32 present, uint32 band, uint8 count, 255 channels).
int SetPreferredChannels(const uint8_t* record) {
    if (!g_ready)
        return NOT_INITIALISED;
    if (!record)
        return -1;
    auto supported = platform::wifi_vendor::SupportedChannels();
    for (int part = 0; part < 2; ++part) {
        const uint8_t* p = record + 4 + part * 264;
        uint32_t present = 0;
        std::memcpy(&present, p, 4);
        if (!present)
            continue;
        platform::wifi_vendor::Preferred preferred;
        preferred.band = part == 0 ? 2 : 5;
        for (int i = 0; i < p[8]; ++i)
            if (std::find(supported.begin(), supported.end(), p[9 + i]) != supported.end())
                preferred.channels.push_back(p[9 + i]);
        if (preferred.channels.empty())
            return -1;
        platform::wifi_vendor::SetPreferred(preferred);
        return 0;
    }
    return -1;
}

int ResetPreferredChannels() {
    if (!g_ready)
        return NOT_INITIALISED;
    platform::wifi_vendor::ResetPreferred();
    return 0;
}

// Record: 16 bytes, byte 8 the group owner's channel.
int QueryPreferredChannel(uint8_t* record) {
    if (!g_ready)
        return NOT_INITIALISED;
    auto preferred = platform::wifi_vendor::LastPreferred();
    if (!record || !preferred || preferred->channels.empty())
        return -1;
    record[8] = static_cast<uint8_t>(preferred->channels.front());
    return 0;
}

} // namespace

extern "C" {
void RealtekWiFiTest_AnswerEmpty(int n) {
    g_emptyAnswers = n;
}
int RealtekWiFiTest_Initialised() {
    return g_initialised;
}
int RealtekWiFiTest_Uninitialised() {
    return g_uninitialised;
}
}

PLATFORM_ORDINAL_EXPORTS(RealtekWiFi, {76, reinterpret_cast<platform::OrdinalProc>(&Initialize)},
                         {77, reinterpret_cast<platform::OrdinalProc>(&UnInitialize)},
                         {68, reinterpret_cast<platform::OrdinalProc>(&QuerySupportedChannels)},
                         {69, reinterpret_cast<platform::OrdinalProc>(&SetPreferredChannels)},
                         {70, reinterpret_cast<platform::OrdinalProc>(&ResetPreferredChannels)},
                         {71, reinterpret_cast<platform::OrdinalProc>(&QueryPreferredChannel)});
