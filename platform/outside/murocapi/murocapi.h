// Intel's Wi-Fi library, murocapi.dll: loaded at run time by the path of the file installed on the
// machine (LoadLibraryW), its functions found by name. Every call takes a 16-byte request head (word
// 156, the size of the call's data, 8 zero bytes); the channel calls also take the handle of an adapter
// from WifiGetAdapterList. Answers come from the machine's adapter facts (platform/wifi_vendor.h); the
// records are those of the vendor interface, passed as raw bytes.
#pragma once

#include <cstdint>

#include "murocapi_export.h"

extern "C" {
// The library's functions; 0 is success.
MUROCAPI_EXPORT int WifiGetAdapterList(const uint8_t* head, uint8_t** list);
MUROCAPI_EXPORT int WifiPanQuerySupportedChannels(int32_t adapter, const uint8_t* head, uint8_t* channels);
MUROCAPI_EXPORT int WifiPanSetPreferredChannelSettings(int32_t adapter, const uint8_t* head,
                                                       const uint8_t* preferred, uint64_t* scratch);
MUROCAPI_EXPORT int WifiPanQueryPreferredChannelSetting(int32_t adapter, const uint8_t* head,
                                                        uint8_t* setting);
MUROCAPI_EXPORT int WifiPanResetPreferredChannelSettings(int32_t adapter, const uint8_t* head);
MUROCAPI_EXPORT int WifiPanSetDiscoveryFilter(int32_t adapter, const uint8_t* head, const uint8_t* filter);
MUROCAPI_EXPORT int WifiPanReSetDiscoveryFilter(int32_t adapter, const uint8_t* head);
MUROCAPI_EXPORT int WifiLegacyGoSetScanFilter(int32_t adapter, const uint8_t* head, const uint8_t* filter);
MUROCAPI_EXPORT int WifiPanReSetLegacyGoScanFilter(int32_t adapter, const uint8_t* head);

// Test hooks. The adapters the list reports, each a handle and its in-use word (default: one adapter,
// handle 0x1001, in use); an empty list makes WifiGetAdapterList answer 0 without a list.
MUROCAPI_EXPORT void MurocApiTest_SetAdapters(int count, const int32_t* handles, const int32_t* inUse);
// The next n preferred-channel queries fail.
MUROCAPI_EXPORT void MurocApiTest_FailPreferredQueries(int n);
// How often a function was called, and the request head of its last call (16 bytes) with the adapter
// handle it was given.
MUROCAPI_EXPORT int MurocApiTest_Calls(const char* function);
MUROCAPI_EXPORT void MurocApiTest_LastHead(const char* function, uint8_t* head, int32_t* adapter);
MUROCAPI_EXPORT void MurocApiTest_Reset();
}
