// The application-migration configuration beside the program (Cargoline's ConfigXmlUtil) and WeChat's
// data-folder file (AppQueryMgr): the input is written as each file and read as the application list,
// the uninstaller and the data hand-over read them. Whatever the files hold, the readers return: every
// allow-list entry sits under its own name with flags that follow its texts, and nothing read is
// longer than the input.
#include <cstdio>
#include <fstream>
#include <string>

#include "AppQueryMgr.h"
#include "ConfigXmlUtil.h"
#include "FuzzSupport.h"
#include "platform/machine.h"
#include "shlobj.h"

namespace {

constexpr const char* NAME = "app_allow_list";

void Write(const std::filesystem::path& file, const uint8_t* data, size_t size) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    static const std::filesystem::path config =
        fuzz::Map(platform::Machine::Current().InstallDir() + L"\\config\\qr_pc_app_migration_config.xml");
    Write(config, data, size);

    ConfigXmlUtil& util = ConfigXmlUtil::GetInstance();
    for (const auto& [name, app] : util.ParseConfigXmlFile()) {
        fuzz::Check(name == app.appName, NAME, "an entry under another name than its own");
        fuzz::Check(app.isSupportDataMigration == (app.supportDataMigration == L"true"), NAME,
                    "the data flag does not follow its text");
        fuzz::Check(app.isSilentInstall == (app.installCmd == L"/S"), NAME,
                    "the silent flag does not follow its text");
        fuzz::Check(!app.isSelected && app.appIconPath.empty(), NAME,
                    "a parsed entry came selected or with an icon");
        fuzz::Check(name.size() + app.installCmd.size() + app.supportDataMigration.size() <= size, NAME,
                    "entry texts longer than the file");
    }
    for (const auto& [name, address] : util.ParseUrlFromXml())
        fuzz::Check(name.size() + address.size() <= size, NAME, "an address longer than the file");
    fuzz::Check(util.ParsePostParamFromXml().size() <= size, NAME, "a request body longer than the file");

    static const std::filesystem::path weChat = [] {
        wchar_t appData[MAX_PATH] = {};
        SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData);
        return fuzz::Map(std::wstring(appData) + L"\\Tencent\\WeChat\\All Users\\config\\3ebffe94.ini");
    }();
    Write(weChat, data, size);
    AppQueryMgr& query = AppQueryMgr::GetInstance();
    std::wstring folder = L"unchanged";
    query.GetConfigFileSavePath(folder);
    fuzz::Check(folder == L"unchanged" || folder.size() >= 13, NAME,
                "a data folder without its WeChat Files part");
    query.IsFileSavePathExist();
    std::wstring saved = query.GetFileSavePath();
    query.GetDefaultFileSavePath(saved);
    return 0;
}
