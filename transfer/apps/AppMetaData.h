// One application of the allow list: the value of the allow-list map and of the application manager's
// list. A plain value; copies are deep.
#pragma once

#include <string>

struct AppMetaData {
    std::wstring appName;
    std::wstring supportDataMigration;
    std::wstring installCmd;
    std::wstring appIconPath;
    bool isSupportDataMigration = false;
    bool isSilentInstall = false;
    bool isSelected = false;
};
