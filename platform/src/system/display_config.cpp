// The display configuration API (GetDisplayConfigBufferSizes, QueryDisplayConfig,
// DisplayConfigSetDeviceInfo) over the machine's displays (machine.json "displays"); state: every
// device-information request received, in order, for tests to read.
#include <cstring>
#include <mutex>
#include <vector>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "platform/testing.h"
#include "winerror.h"
#include "winuser_displayconfig.h"
#include "platform/locking.h"

namespace {

struct Display {
    LUID adapter{};
    UINT32 sourceId = 0;
    UINT32 targetId = 0;
    UINT32 width = 0;
    UINT32 height = 0;
};

constexpr INT32 kSetDpiScale = -4;
constexpr UINT32 kSetDpiScaleSize = 24;

locking::Mutex g_requestsMutex;
std::vector<std::string>& Requests() {
    static std::vector<std::string> requests;
    return requests;
}

// The active displays; a machine that names none has one 1920 x 1080 display.
std::vector<Display> ActiveDisplays() {
    nlohmann::json facts = platform::Machine::Current().Facts();
    auto it = facts.find("displays");
    if (it == facts.end() || !it->is_array()) {
        Display d;
        d.adapter.LowPart = 0xD3A1;
        d.targetId = 0x1100;
        d.width = 1920;
        d.height = 1080;
        return {d};
    }
    std::vector<Display> displays;
    for (const auto& item : *it) {
        if (!item.value("active", true))
            continue;
        Display d;
        d.adapter.LowPart = item.value("adapterLow", 0u);
        d.adapter.HighPart = item.value("adapterHigh", 0);
        d.sourceId = item.value("sourceId", 0u);
        d.targetId = item.value("targetId", 0u);
        d.width = item.value("width", 1920u);
        d.height = item.value("height", 1080u);
        displays.push_back(d);
    }
    return displays;
}

bool ValidFlags(UINT32 flags) {
    return flags == QDC_ALL_PATHS || flags == QDC_ONLY_ACTIVE_PATHS || flags == QDC_DATABASE_CURRENT;
}

} // namespace

extern "C" LONG GetDisplayConfigBufferSizes(UINT32 flags, UINT32* numPathArrayElements,
                                            UINT32* numModeInfoArrayElements) {
    if (auto failure = platform::ConsumeFailure("GetDisplayConfigBufferSizes"))
        return static_cast<LONG>(*failure);
    if (!numPathArrayElements || !numModeInfoArrayElements || !ValidFlags(flags))
        return ERROR_INVALID_PARAMETER;
    auto displays = ActiveDisplays();
    // Each active path has a source mode and a target mode.
    *numPathArrayElements = static_cast<UINT32>(displays.size());
    *numModeInfoArrayElements = static_cast<UINT32>(displays.size() * 2);
    return ERROR_SUCCESS;
}

extern "C" LONG QueryDisplayConfig(UINT32 flags, UINT32* numPathArrayElements,
                                   DISPLAYCONFIG_PATH_INFO* pathArray, UINT32* numModeInfoArrayElements,
                                   DISPLAYCONFIG_MODE_INFO* modeInfoArray, UINT32* currentTopologyId) {
    if (auto failure = platform::ConsumeFailure("QueryDisplayConfig"))
        return static_cast<LONG>(*failure);
    if (!numPathArrayElements || !numModeInfoArrayElements || !pathArray || !modeInfoArray ||
        !ValidFlags(flags))
        return ERROR_INVALID_PARAMETER;
    // Only the database query reports a topology, and it must be given a place for it.
    if ((flags == QDC_DATABASE_CURRENT) != (currentTopologyId != nullptr))
        return ERROR_INVALID_PARAMETER;
    auto displays = ActiveDisplays();
    if (*numPathArrayElements < displays.size() || *numModeInfoArrayElements < displays.size() * 2)
        return ERROR_INSUFFICIENT_BUFFER;
    for (size_t i = 0; i < displays.size(); ++i) {
        const Display& d = displays[i];
        DISPLAYCONFIG_PATH_INFO& path = pathArray[i];
        std::memset(&path, 0, sizeof(path));
        path.sourceInfo.adapterId = d.adapter;
        path.sourceInfo.id = d.sourceId;
        path.sourceInfo.modeInfoIdx = static_cast<UINT32>(2 * i);
        path.targetInfo.adapterId = d.adapter;
        path.targetInfo.id = d.targetId;
        path.targetInfo.modeInfoIdx = static_cast<UINT32>(2 * i + 1);
        path.targetInfo.refreshRate = {60, 1};
        path.targetInfo.targetAvailable = TRUE;
        path.flags = DISPLAYCONFIG_PATH_ACTIVE;

        DISPLAYCONFIG_MODE_INFO& source = modeInfoArray[2 * i];
        std::memset(&source, 0, sizeof(source));
        source.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE;
        source.id = d.sourceId;
        source.adapterId = d.adapter;
        source.sourceMode.width = d.width;
        source.sourceMode.height = d.height;

        DISPLAYCONFIG_MODE_INFO& target = modeInfoArray[2 * i + 1];
        std::memset(&target, 0, sizeof(target));
        target.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_TARGET;
        target.id = d.targetId;
        target.adapterId = d.adapter;
        target.targetMode.activeWidth = d.width;
        target.targetMode.activeHeight = d.height;
        target.targetMode.vSyncFreq = {60, 1};
    }
    *numPathArrayElements = static_cast<UINT32>(displays.size());
    *numModeInfoArrayElements = static_cast<UINT32>(displays.size() * 2);
    if (currentTopologyId)
        *currentTopologyId = 2; // internal: the displays are extended
    return ERROR_SUCCESS;
}

extern "C" LONG DisplayConfigSetDeviceInfo(DISPLAYCONFIG_DEVICE_INFO_HEADER* setPacket) {
    if (!setPacket || setPacket->size < sizeof(DISPLAYCONFIG_DEVICE_INFO_HEADER))
        return ERROR_INVALID_PARAMETER;
    {
        locking::MutexLock lock(g_requestsMutex);
        Requests().emplace_back(reinterpret_cast<const char*>(setPacket), setPacket->size);
    }
    if (auto failure = platform::ConsumeFailure("DisplayConfigSetDeviceInfo"))
        return static_cast<LONG>(*failure);
    if (setPacket->type != kSetDpiScale)
        return ERROR_NOT_SUPPORTED;
    if (setPacket->size != kSetDpiScaleSize)
        return ERROR_INVALID_PARAMETER;
    for (const Display& d : ActiveDisplays())
        if (d.adapter.LowPart == setPacket->adapterId.LowPart &&
            d.adapter.HighPart == setPacket->adapterId.HighPart && d.sourceId == setPacket->id)
            return ERROR_SUCCESS;
    return ERROR_INVALID_PARAMETER;
}

namespace platform::testing {

std::vector<std::string> DisplayConfigRequests() {
    locking::MutexLock lock(g_requestsMutex);
    return Requests();
}

void ClearDisplayConfigRequests() {
    locking::MutexLock lock(g_requestsMutex);
    Requests().clear();
}

} // namespace platform::testing
