// What the identity tests share: the installed product's folder and the debugger lines written.
#pragma once

#include <string>

#include "machine_builder.h"
#include "platform/testing.h"

namespace identity_test {

// The folder of the host program the machine builder installs, with its config\ beside it.
inline const std::string kProgramDir = "C:\\Program Files\\Quarion\\Relocra";
inline const std::wstring kProgramDirW = L"C:\\Program Files\\Quarion\\Relocra";

inline int CountDebugLines(const std::wstring& part) {
    int count = 0;
    for (const auto& line : platform::testing::CapturedTexts("debug"))
        if (line.find(part) != std::wstring::npos)
            ++count;
    return count;
}

inline bool HasDebugLine(const std::wstring& line) {
    for (const auto& l : platform::testing::CapturedTexts("debug"))
        if (l == line)
            return true;
    return false;
}

inline std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

} // namespace identity_test
