// Power schemes: the active scheme and the AC and DC value index of a setting, as the power
// management functions give them (Win32 error codes, 0 for success).
#pragma once

#include "minwindef.h"
#include "unknwn.h"

typedef enum _POWER_DATA_ACCESSOR { ACCESS_SCHEME = 16 } POWER_DATA_ACCESSOR;

inline constexpr GUID GUID_MIN_POWER_SAVINGS = {
    0x8C5E7FDA, 0xE8BF, 0x4A96, {0x9A, 0x85, 0xA6, 0xE2, 0x3A, 0x8C, 0x63, 0x5C}};
inline constexpr GUID GUID_MAX_POWER_SAVINGS = {
    0xA1841308, 0x3541, 0x4FAB, {0xBC, 0x81, 0xF7, 0x15, 0x56, 0xF2, 0x0B, 0x4A}};
inline constexpr GUID GUID_TYPICAL_POWER_SAVINGS = {
    0x381B4222, 0xF694, 0x41F0, {0x96, 0x85, 0xFF, 0x5B, 0xB2, 0x60, 0xDF, 0x2E}};

inline constexpr GUID GUID_SLEEP_SUBGROUP = {
    0x238C9FA8, 0x0AAD, 0x41ED, {0x83, 0xF4, 0x97, 0xBE, 0x24, 0x2C, 0x8F, 0x20}};
inline constexpr GUID GUID_STANDBY_TIMEOUT = {
    0x29F6C1DB, 0x86DA, 0x48C5, {0x9F, 0xDB, 0xF2, 0xB6, 0x7B, 0x1F, 0x44, 0xDA}};
inline constexpr GUID GUID_VIDEO_SUBGROUP = {
    0x7516B95F, 0xF776, 0x4464, {0x8C, 0x53, 0x06, 0x16, 0x7F, 0x40, 0xCC, 0x99}};
inline constexpr GUID GUID_VIDEO_POWERDOWN_TIMEOUT = {
    0x3C0BC021, 0xC8A8, 0x4E07, {0xA9, 0x73, 0x6B, 0x14, 0xCB, 0xCB, 0x2B, 0x7E}};
inline constexpr GUID GUID_SYSTEM_BUTTON_SUBGROUP = {
    0x4F971E89, 0xEEBD, 0x4455, {0xA8, 0xDE, 0x9E, 0x59, 0x04, 0x0E, 0x73, 0x47}};
inline constexpr GUID GUID_POWERBUTTON_ACTION = {
    0x7648EFA3, 0xDD9C, 0x4E3E, {0xB5, 0x66, 0x50, 0xF9, 0x29, 0x38, 0x62, 0x80}};
inline constexpr GUID GUID_LIDCLOSE_ACTION = {
    0x5CA83367, 0x6E45, 0x459F, {0xA2, 0x7B, 0x47, 0x6B, 0x1D, 0x01, 0xC9, 0x36}};

extern "C" {
// The active scheme's GUID in memory from LocalAlloc, which the caller frees with LocalFree.
WINBASEAPI DWORD WINAPI PowerGetActiveScheme(HKEY UserRootPowerKey, GUID** ActivePolicyGuid);
// ERROR_FILE_NOT_FOUND for a scheme or a setting the machine does not have (a PC without a lid has
// no lid setting).
WINBASEAPI DWORD WINAPI PowerReadACValueIndex(HKEY RootPowerKey, const GUID* SchemeGuid,
                                              const GUID* SubGroupOfPowerSettingsGuid,
                                              const GUID* PowerSettingGuid, LPDWORD AcValueIndex);
WINBASEAPI DWORD WINAPI PowerReadDCValueIndex(HKEY RootPowerKey, const GUID* SchemeGuid,
                                              const GUID* SubGroupOfPowerSettingsGuid,
                                              const GUID* PowerSettingGuid, LPDWORD DcValueIndex);
// ERROR_INVALID_PARAMETER for an action index outside the setting's range.
WINBASEAPI DWORD WINAPI PowerWriteACValueIndex(HKEY RootPowerKey, const GUID* SchemeGuid,
                                               const GUID* SubGroupOfPowerSettingsGuid,
                                               const GUID* PowerSettingGuid, DWORD AcValueIndex);
WINBASEAPI DWORD WINAPI PowerWriteDCValueIndex(HKEY RootPowerKey, const GUID* SchemeGuid,
                                               const GUID* SubGroupOfPowerSettingsGuid,
                                               const GUID* PowerSettingGuid, DWORD DcValueIndex);
WINBASEAPI DWORD WINAPI PowerSetActiveScheme(HKEY UserRootPowerKey, const GUID* SchemeGuid);
}
