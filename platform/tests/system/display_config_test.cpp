#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errhandlingapi.h"
#include "machine_builder.h"
#include "platform/testing.h"
#include "winerror.h"
#include "winnls_locale.h"
#include "winuser_displayconfig.h"

namespace {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

struct Queried {
    std::vector<DISPLAYCONFIG_PATH_INFO> paths;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
};

Queried QueryActive() {
    UINT32 pathCount = 0, modeCount = 0;
    EXPECT_EQ(GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount), ERROR_SUCCESS);
    Queried q{std::vector<DISPLAYCONFIG_PATH_INFO>(pathCount),
              std::vector<DISPLAYCONFIG_MODE_INFO>(modeCount)};
    EXPECT_EQ(QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &pathCount, q.paths.data(), &modeCount,
                                 q.modes.data(), nullptr),
              ERROR_SUCCESS);
    return q;
}

TEST(DisplayConfig, ReportsEachActiveDisplayWithItsSourceAndTargetModes) {
    ScopedMachine machine(MachineBuilder().Display(0x51, 2, 0, 0x1100).Display(0x51, 2, 1, 0x1101));
    Queried q = QueryActive();
    ASSERT_EQ(q.paths.size(), 2u);
    ASSERT_EQ(q.modes.size(), 4u);
    EXPECT_EQ(q.paths[1].sourceInfo.adapterId.LowPart, 0x51u);
    EXPECT_EQ(q.paths[1].sourceInfo.adapterId.HighPart, 2);
    EXPECT_EQ(q.paths[1].sourceInfo.id, 1u);
    EXPECT_EQ(q.paths[1].targetInfo.id, 0x1101u);
    EXPECT_EQ(q.paths[1].flags & DISPLAYCONFIG_PATH_ACTIVE, DISPLAYCONFIG_PATH_ACTIVE);
    EXPECT_EQ(q.modes[q.paths[1].sourceInfo.modeInfoIdx].infoType, DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE);
    EXPECT_EQ(q.modes[q.paths[1].targetInfo.modeInfoIdx].infoType, DISPLAYCONFIG_MODE_INFO_TYPE_TARGET);
}

TEST(DisplayConfig, RefusesShortArraysBadFlagsAndInjectedFailures) {
    ScopedMachine machine(MachineBuilder().Display(1, 0, 0, 7).Display(1, 0, 1, 8));
    UINT32 pathCount = 1, modeCount = 4;
    DISPLAYCONFIG_PATH_INFO paths[2] = {};
    DISPLAYCONFIG_MODE_INFO modes[4] = {};
    EXPECT_EQ(QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &pathCount, paths, &modeCount, modes, nullptr),
              ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(GetDisplayConfigBufferSizes(0, &pathCount, &modeCount), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, nullptr, &modeCount),
              ERROR_INVALID_PARAMETER);
    platform::testing::FailNext("GetDisplayConfigBufferSizes", ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount),
              ERROR_ACCESS_DENIED);
}

TEST(DisplayConfig, AMachineWithoutDisplaysHasNoPaths) {
    ScopedMachine machine(MachineBuilder().WithoutDisplays());
    UINT32 pathCount = 9, modeCount = 9;
    EXPECT_EQ(GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount), ERROR_SUCCESS);
    EXPECT_EQ(pathCount, 0u);
    EXPECT_EQ(modeCount, 0u);
}

TEST(DisplayConfig, RecordsEverySetRequestAndAcceptsTheScaleOfAKnownSourceOnly) {
    ScopedMachine machine(MachineBuilder().Display(0x77, 0, 3, 0x1100));
    platform::testing::ClearDisplayConfigRequests();
    struct {
        DISPLAYCONFIG_DEVICE_INFO_HEADER header;
        INT32 scale;
    } request{{-4, 24, {0x77, 0}, 3}, -1};
    static_assert(sizeof(request) == 24);
    EXPECT_EQ(DisplayConfigSetDeviceInfo(&request.header), ERROR_SUCCESS);
    request.header.id = 4; // no such source
    EXPECT_EQ(DisplayConfigSetDeviceInfo(&request.header), ERROR_INVALID_PARAMETER);
    request.header.id = 3;
    platform::testing::FailNext("DisplayConfigSetDeviceInfo", ERROR_GEN_FAILURE);
    EXPECT_EQ(DisplayConfigSetDeviceInfo(&request.header), ERROR_GEN_FAILURE);
    request.header.type = -99;
    EXPECT_EQ(DisplayConfigSetDeviceInfo(&request.header), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(DisplayConfigSetDeviceInfo(nullptr), ERROR_INVALID_PARAMETER);

    auto requests = platform::testing::DisplayConfigRequests();
    ASSERT_EQ(requests.size(), 4u);
    ASSERT_EQ(requests[0].size(), 24u);
    INT32 scale = 0;
    std::memcpy(&scale, requests[0].data() + 20, 4);
    EXPECT_EQ(scale, -1);
}

TEST(LocaleNames, ComeFromTheMachineAndMustFitTheBuffer) {
    ScopedMachine machine(MachineBuilder().Locale(L"de-DE", L"DE").SystemLocale(L"fr-FR"));
    WCHAR name[LOCALE_NAME_MAX_LENGTH] = {};
    EXPECT_EQ(GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH), 6);
    EXPECT_EQ(std::wstring(name), L"de-DE");
    EXPECT_EQ(GetSystemDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH), 6);
    EXPECT_EQ(std::wstring(name), L"fr-FR");
    EXPECT_EQ(GetSystemDefaultLocaleName(name, 5), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

} // namespace
