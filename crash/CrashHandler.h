// The crash handler: a program registers once, and from then on an unhandled structured exception, an
// invalid argument caught by the C runtime or an abort starts the crash-report program Faultnote with
// a command line that names the failing process and thread, and waits until Faultnote signals or ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Crashcatch_export.h"

// What a program hands over at registration; the two strings are the caller's standard-library
// objects, so caller and library share one toolchain.
struct CrashHandlerConfig {
    bool flag1 = false;
    bool flag2 = false;
    int32_t value1 = 0;
    int32_t value2 = 0;
    std::wstring appName;
    std::wstring version;
};
static_assert(sizeof(CrashHandlerConfig) == 80, "shared with the host");
static_assert(offsetof(CrashHandlerConfig, flag2) == 1, "shared with the host");
static_assert(offsetof(CrashHandlerConfig, value1) == 4, "shared with the host");
static_assert(offsetof(CrashHandlerConfig, value2) == 8, "shared with the host");
static_assert(offsetof(CrashHandlerConfig, appName) == 16, "shared with the host");
static_assert(offsetof(CrashHandlerConfig, version) == 48, "shared with the host");

// Failure codes of the two C runtime failures (a structured exception reports its own code).
constexpr uint32_t CrashCodeInvalidParameter = 2304;
constexpr uint32_t CrashCodeAbort = 2305;

extern "C" {
CRASHCATCH_EXPORT void RegisterAppCrashHandler(const CrashHandlerConfig* config);
CRASHCATCH_EXPORT void RegisterCrashHandler(bool flag1, bool flag2, int32_t value1);
CRASHCATCH_EXPORT void RegisterCrashHandlerWithVersion(bool flag1, bool flag2, int32_t value1,
                                                       const char* version, const char* appName);
}
