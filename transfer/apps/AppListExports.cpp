#include "AppListExports.h"

#include <cstdint>
#include <string>

#include "AppLog.h"
#include "AppManager.h"
#include "ControlChannelManager.h"
#include "EngineMessages.h"
#include "platform/text.h"

using cargo_app_log::Log;

namespace {} // namespace

extern "C" void InitAppList() {
    AppManager::GetInstance()->InitAppListFromLocal();
}

extern "C" void GetAppSelectData(int count, AppSelectData* items) {
    if (!items || count <= 0)
        return;
    AppManager* manager = AppManager::GetInstance();
    for (int i = 0; i < count; ++i) {
        std::wstring name = items[i].appName ? platform::FromU16(items[i].appName) : std::wstring();
        bool selected = items[i].selected != 0;
        manager->UpdateAppSelected(name, selected);
        if (selected && manager->IsSupportDataMigration(name)) {
            SendTlvData2Server(MSG_QUERY_APP_SAVE_PATH, "", 0);
            manager->NotifyDataExist(-1);
        }
    }
}

extern "C" void RegisterAppMigrationCallback(AppMigrationCallback callback) {
    cargoline::RegisterAppMigrationCallback(callback);
}

void cargoline::RegisterAppMigrationCallback(std::function<void(uint64_t kind, void* data)> callback) {
    Log(LOG_LEVEL_PROGRESS, L"RegisterAppMigrationCallback is called.", L"RegisterAppMigrationCallback");
    AppManager::GetInstance()->SetAppMigrationCallback(std::move(callback));
}
