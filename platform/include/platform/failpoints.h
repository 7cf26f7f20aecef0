// The platform side of platform::testing::FailNext: a platform function asks whether its next call
// was told to fail.
#pragma once

#include <optional>

#include "errhandlingapi.h"
#include "minwindef.h"

namespace platform {

PLATFORM_EXPORT std::optional<DWORD> ConsumeFailure(const char* function);

// A Win32 function's failure: the error for GetLastError, and FALSE.
inline BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

} // namespace platform

// Inside a platform function: fail with the told error (SetLastError) and return value.
#define PLATFORM_FAIL_POINT(name, value)                                                                     \
    do {                                                                                                     \
        if (auto failure_ = ::platform::ConsumeFailure(name)) {                                              \
            ::SetLastError(*failure_);                                                                       \
            return value;                                                                                    \
        }                                                                                                    \
    } while (0)
