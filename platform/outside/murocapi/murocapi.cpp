// The Intel library stand-in. State, per process: the adapters it reports, the failures a test asked
// for and each function's calls; the channels set go to the machine's adapter facts.
#include "murocapi.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wifi_vendor.h"
#include "platform/locking.h"

namespace {

constexpr uint32_t HEAD_WORD = 156;
constexpr uint32_t LIST_SIZE = 25124;
constexpr int MAX_ADAPTERS = 20;
constexpr int RECORD_SIZE = 1256;
constexpr int IN_USE_OFFSET = 1228;
// The library's answers: a request it cannot take, an adapter it does not know, a driver without
// the answer.
constexpr int BAD_REQUEST = 0x57;
constexpr int BAD_ADAPTER = 0x6;
constexpr int NO_ANSWER = 0x1F;

struct Call {
    int count = 0;
    uint8_t head[16] = {};
    int32_t adapter = 0;
};

locking::Mutex g_mutex;
std::vector<std::pair<int32_t, int32_t>> g_adapters GUARDED_BY(g_mutex) = {{0x1001, 1}};
int g_failPreferredQueries GUARDED_BY(g_mutex) = 0;
std::map<std::string, Call> g_calls;

uint32_t Word(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

// Records the call and checks its head and adapter; 0 when the call may go on.
int Enter(const char* function, const uint8_t* head, std::initializer_list<uint32_t> sizes, int32_t adapter,
          bool needsAdapter = true) {
    locking::MutexLock lock(g_mutex);
    Call& call = g_calls[function];
    ++call.count;
    call.adapter = adapter;
    if (head)
        std::memcpy(call.head, head, 16);
    if (!head || Word(head) != HEAD_WORD ||
        std::find(sizes.begin(), sizes.end(), Word(head + 4)) == sizes.end())
        return BAD_REQUEST;
    if (needsAdapter &&
        std::none_of(g_adapters.begin(), g_adapters.end(), [&](const auto& a) { return a.first == adapter; }))
        return BAD_ADAPTER;
    return 0;
}

} // namespace

extern "C" {

int WifiGetAdapterList(const uint8_t* head, uint8_t** list) {
    if (int error = Enter("WifiGetAdapterList", head, {LIST_SIZE}, 0, false))
        return error;
    if (!list)
        return BAD_REQUEST;
    locking::MutexLock lock(g_mutex);
    *list = nullptr;
    if (g_adapters.empty())
        return 0;
    // Allocated from the shared runtime: the caller frees it with delete[].
    auto* block = new uint8_t[LIST_SIZE]();
    int32_t count = static_cast<int32_t>(std::min<size_t>(g_adapters.size(), MAX_ADAPTERS));
    std::memcpy(block, &count, 4);
    for (int i = 0; i < count; ++i) {
        uint8_t* record = block + 4 + i * RECORD_SIZE;
        std::memcpy(record, &g_adapters[i].first, 4);
        std::memcpy(record + IN_USE_OFFSET, &g_adapters[i].second, 4);
    }
    *list = block;
    return 0;
}

// Record: int16 country (first letter high), uint8 count, 255 channels. The older request (size 4)
// names the same record.
int WifiPanQuerySupportedChannels(int32_t adapter, const uint8_t* head, uint8_t* channels) {
    if (int error = Enter("WifiPanQuerySupportedChannels", head, {4, 258}, adapter))
        return error;
    if (!channels)
        return BAD_REQUEST;
    std::string country = platform::wifi_vendor::Country();
    int16_t code = country.size() == 2 ? static_cast<int16_t>((country[0] << 8) | country[1]) : 0;
    std::memcpy(channels, &code, 2);
    int count = 0;
    for (int channel : platform::wifi_vendor::SupportedChannels())
        if (count < 255 && channel > 0 && channel < 256)
            channels[3 + count++] = static_cast<uint8_t>(channel);
    channels[2] = static_cast<uint8_t>(count);
    return 0;
}

// Record: uint32 head, then two parts of (uint32 present, uint32 band, uint8 count, 255 channels); the
// 2.4 GHz part is taken when both are present, as the group owner starts on the first band offered.
int WifiPanSetPreferredChannelSettings(int32_t adapter, const uint8_t* head, const uint8_t* preferred,
                                       uint64_t* scratch) {
    if (int error = Enter("WifiPanSetPreferredChannelSettings", head, {532}, adapter))
        return error;
    if (!preferred || !scratch)
        return BAD_REQUEST;
    *scratch = 0;
    auto supported = platform::wifi_vendor::SupportedChannels();
    for (int part = 0; part < 2; ++part) {
        const uint8_t* p = preferred + 4 + part * 264;
        if (!Word(p))
            continue;
        platform::wifi_vendor::Preferred set;
        set.band = Word(p + 4) == 0 ? 2 : 5;
        for (int i = 0; i < p[8]; ++i)
            if (std::find(supported.begin(), supported.end(), p[9 + i]) != supported.end())
                set.channels.push_back(p[9 + i]);
        if (set.channels.empty())
            return BAD_REQUEST;
        platform::wifi_vendor::SetPreferred(set);
        return 0;
    }
    return BAD_REQUEST;
}

// Record: 16 bytes, byte 8 the group owner's channel.
int WifiPanQueryPreferredChannelSetting(int32_t adapter, const uint8_t* head, uint8_t* setting) {
    if (int error = Enter("WifiPanQueryPreferredChannelSetting", head, {16}, adapter))
        return error;
    {
        locking::MutexLock lock(g_mutex);
        if (g_failPreferredQueries > 0) {
            --g_failPreferredQueries;
            return NO_ANSWER;
        }
    }
    auto preferred = platform::wifi_vendor::LastPreferred();
    if (!setting || !preferred || preferred->channels.empty())
        return NO_ANSWER;
    setting[8] = static_cast<uint8_t>(preferred->channels.front());
    return 0;
}

int WifiPanResetPreferredChannelSettings(int32_t adapter, const uint8_t* head) {
    if (int error = Enter("WifiPanResetPreferredChannelSettings", head, {0}, adapter))
        return error;
    platform::wifi_vendor::ResetPreferred();
    return 0;
}

int WifiPanSetDiscoveryFilter(int32_t adapter, const uint8_t* head, const uint8_t*) {
    return Enter("WifiPanSetDiscoveryFilter", head, {}, adapter) ? BAD_REQUEST : 0;
}

int WifiPanReSetDiscoveryFilter(int32_t adapter, const uint8_t* head) {
    return Enter("WifiPanReSetDiscoveryFilter", head, {}, adapter) ? BAD_REQUEST : 0;
}

int WifiLegacyGoSetScanFilter(int32_t adapter, const uint8_t* head, const uint8_t*) {
    return Enter("WifiLegacyGoSetScanFilter", head, {}, adapter) ? BAD_REQUEST : 0;
}

int WifiPanReSetLegacyGoScanFilter(int32_t adapter, const uint8_t* head) {
    return Enter("WifiPanReSetLegacyGoScanFilter", head, {}, adapter) ? BAD_REQUEST : 0;
}

void MurocApiTest_SetAdapters(int count, const int32_t* handles, const int32_t* inUse) {
    locking::MutexLock lock(g_mutex);
    g_adapters.clear();
    for (int i = 0; i < count; ++i)
        g_adapters.emplace_back(handles[i], inUse[i]);
}

void MurocApiTest_FailPreferredQueries(int n) {
    locking::MutexLock lock(g_mutex);
    g_failPreferredQueries = n;
}

int MurocApiTest_Calls(const char* function) {
    locking::MutexLock lock(g_mutex);
    auto it = g_calls.find(function);
    return it == g_calls.end() ? 0 : it->second.count;
}

void MurocApiTest_LastHead(const char* function, uint8_t* head, int32_t* adapter) {
    locking::MutexLock lock(g_mutex);
    const Call& call = g_calls[function];
    std::memcpy(head, call.head, 16);
    *adapter = call.adapter;
}

void MurocApiTest_Reset() {
    locking::MutexLock lock(g_mutex);
    g_adapters = {{0x1001, 1}};
    g_failPreferredQueries = 0;
    g_calls.clear();
}

} // extern "C"
