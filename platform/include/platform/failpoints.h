// The platform side of platform::testing::FailNext: a platform function asks whether its next call
// was told to fail.
#pragma once

#include <optional>

#include "minwindef.h"

namespace platform {

PLATFORM_EXPORT std::optional<DWORD> ConsumeFailure(const char* function);

} // namespace platform

// Inside a platform function: fail with the told error (SetLastError) and return value.
#define PLATFORM_FAIL_POINT(name, value)                                                                     \
    do {                                                                                                     \
        if (auto failure_ = ::platform::ConsumeFailure(name)) {                                              \
            ::SetLastError(*failure_);                                                                       \
            return value;                                                                                    \
        }                                                                                                    \
    } while (0)
