// What the other PC and the application server send to the application side of the transfer
// library: the install list (0x1006), progress (0x100B) and results (0x100C) from the peer, and the
// application server's reply to the download query. Whatever they hold, the readers return; an
// install list gives only named applications, a reply only a download that names its hash, a
// non-negative size and an address no longer than the reply.
#include <string>
#include <unordered_map>

#include "AppDownLoadMgr.h"
#include "AppManager.h"
#include "FuzzSupport.h"

namespace {

constexpr const char* NAME = "app_migration_messages";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    std::string text(reinterpret_cast<const char*>(data), size);

    std::unordered_map<std::wstring, AppMetaData> apps;
    bool ok = AppManager::ParseInstallAppInfo(text, apps);
    fuzz::Check(ok == !apps.empty(), NAME, "an install list taken without applications");
    for (const auto& [name, app] : apps) {
        fuzz::Check(!name.empty() && name == app.appName, NAME, "an application under another name");
        fuzz::Check(name.size() <= size, NAME, "a name longer than the message");
        AppManager::IsInstallableName(name, apps);
    }

    std::string hash, url;
    int64_t bytes = -7;
    if (AppDownLoadMgr::ParseDownloadInfo(text, hash, url, bytes)) {
        fuzz::Check(bytes >= 0, NAME, "a negative installer size");
        fuzz::Check(hash.size() + url.size() <= size, NAME, "texts longer than the reply");
    } else {
        fuzz::Check(bytes == -7, NAME, "a refused reply changed the size");
    }

    AppManager* manager = AppManager::GetInstance();
    manager->NotifyClientMigrationStartDownloadApp(text);
    manager->PrepareAppTransferWait();
    manager->NotifyClientMigrationAppResult(text);
    for (const auto& record : manager->GetAppStatusList().records)
        fuzz::Check(record.appName != nullptr, NAME, "a result without its name");
    return 0;
}
