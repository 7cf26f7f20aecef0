#include "AppListExports.h"

#include <cstdint>
#include <string>

#include "AppLog.h"
#include "AppManager.h"
#include "ControlChannelManager.h"
#include "EngineMessages.h"

using cargo_app_log::Log;

namespace {

std::wstring FromU16(const char16_t* text) {
    std::wstring out;
    if (text)
        for (const char16_t* p = text; *p; ++p)
            out.push_back(static_cast<wchar_t>(*p));
    return out;
}

} // namespace

extern "C" void InitAppList() {
    AppManager::GetInstance()->InitAppListFromLocal();
}

extern "C" void GetAppSelectData(int count, AppSelectData* items) {
    if (!items || count <= 0)
        return;
    AppManager* manager = AppManager::GetInstance();
    for (int i = 0; i < count; ++i) {
        std::wstring name = FromU16(items[i].appName);
        bool selected = items[i].selected != 0;
        manager->UpdateAppSelected(name, selected);
        if (selected && manager->IsSupportDataMigration(name)) {
            SendTlvData2Server(MSG_QUERY_APP_SAVE_PATH, "", 0);
            manager->NotifyHost(0, reinterpret_cast<void*>(static_cast<intptr_t>(-1)));
        }
    }
}

extern "C" void RegisterAppMigrationCallback(AppMigrationCallback callback) {
    Log(LOG_LEVEL_PROGRESS, L"RegisterAppMigrationCallback is called.", L"RegisterAppMigrationCallback");
    AppManager::GetInstance()->SetAppMigrationCallback(callback);
}
