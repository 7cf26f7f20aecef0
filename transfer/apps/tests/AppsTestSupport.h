// What the application-side tests share: the machine's installed folder, the allow-list file written
// into it, and the logger's lines.
#pragma once

#include <string>

#include "machine_builder.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/testing.h"

namespace apps_test {

// The installed product's folder of the current machine (beside the host program).
inline std::wstring InstallDir() {
    return platform::Machine::Current().InstallDir();
}

inline void WriteAllowList(const platform::testing::ScopedMachine& m, const std::string& xml,
                           const std::wstring& folder = InstallDir()) {
    platform::testing::WriteBytes(m.Map(folder + L"\\config\\qr_pc_app_migration_config.xml"), xml);
}

inline bool Logged(const std::wstring& text, int level = -1) {
    for (const auto& line : platform::testing::Captured("logger"))
        if (line.text.find(text) != std::wstring::npos && (level < 0 || line.level == level))
            return true;
    return false;
}

inline size_t CountLogged(const std::wstring& text) {
    size_t n = 0;
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        n += line.find(text) != std::wstring::npos ? 1 : 0;
    return n;
}

} // namespace apps_test
