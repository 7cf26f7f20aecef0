// What the utility library's tests share: the logger's lines, and a machine for file tests.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "machine_builder.h"
#include "platform/testing.h"

namespace util_test {

inline bool Logged(int level, const std::wstring& text) {
    auto lines = platform::testing::Captured("logger");
    return std::any_of(lines.begin(), lines.end(), [&](const platform::testing::CapturedLine& l) {
        return l.level == level && l.text == text;
    });
}

inline bool LoggedStartingWith(const std::wstring& prefix) {
    auto lines = platform::testing::CapturedTexts("logger");
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::wstring& l) { return l.rfind(prefix, 0) == 0; });
}

inline size_t LineCount() {
    return platform::testing::CapturedTexts("logger").size();
}

} // namespace util_test
