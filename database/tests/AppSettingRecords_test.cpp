// Application and setting rows: insertion, updates, counts, the host's fixed records, the name lists
// read back on a new transfer, and operations before the store is open.
#include <cstring>
#include <functional>

#include "DataBaseTestSupport.h"
#include "winerror.h"

using dbtest::Sql;

namespace {

AppInfoPariNode AppSentinel() {
    AppInfoPariNode node;
    std::memset(&node, 0x5A, sizeof(node));
    return node;
}

SettingInfoPariNode SettingSentinel() {
    SettingInfoPariNode node;
    std::memset(&node, 0x5A, sizeof(node));
    return node;
}

std::u16string U16(const std::wstring& text) {
    return std::u16string(text.begin(), text.end());
}

} // namespace

TEST(AppRecords, RowsAreStoredCountedAndListed) {
    auto* manager = DataBaseManager::GetInstance();
    dbtest::InsertTasks(2);
    const std::wstring longName(700, L'\x4E2D'); // outside ASCII, to show the texts travel as UTF-16
    const std::wstring quoted = L"O'Brien \"Player\"'); DROP TABLE TransferAppInfo;--";
    constexpr auto pending = APP_DOWNLOAD_PENDING;
    constexpr auto unreported = APP_INSTALL_NOT_REPORTED;
    std::vector<SendAppInfo> apps{
        {L"Editor", pending, unreported, L"C:\\Icons\\editor.ico"},
        {longName, APP_DOWNLOAD_NETWORK_FAILED, static_cast<AppInstallStatus>(4), L"C:\\Icons\\long.ico"},
        {quoted, pending, unreported, L""},
        {L"Editor", pending, unreported, L"C:\\Icons\\editor2.ico"}};
    manager->InsertAppInfo(apps, 2);
    EXPECT_EQ(manager->QueryAppNumByID(2), 4);
    EXPECT_EQ(manager->QueryAppNumByID(99), 0);

    // A status report reaches every row of that name in the task, and nothing else.
    manager->UpdateTaskAPPStatus(SendAppInfo{L"Editor", static_cast<AppDownloadStatus>(6),
                                             static_cast<AppInstallStatus>(9), L"ignored"},
                                 2);
    Sql sql;
    EXPECT_EQ(sql.Rows("SELECT downStatusIndex,installStatusIndex,appIconPath FROM TransferAppInfo WHERE "
                       "appName = 'Editor' ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{{"6", "-1", "C:\\Icons\\editor.ico"},
                                                     {"6", "-1", "C:\\Icons\\editor2.ico"}}));

    AppInfoPariNode nodes[2] = {AppSentinel(), AppSentinel()};
    manager->QueryAppInfoByID(nodes, 2, 1);
    EXPECT_EQ(dbtest::FieldText(nodes[0].appName), u"Editor");
    EXPECT_EQ(nodes[0].downStatusIndex, 6);
    EXPECT_EQ(nodes[0].installStatusIndex, -1);
    EXPECT_EQ(dbtest::FieldText(nodes[0].appIconPath), u"C:\\Icons\\editor.ico");
    AppInfoPariNode untouched = AppSentinel();
    EXPECT_EQ(std::memcmp(&nodes[1], &untouched, sizeof(untouched)), 0);

    AppInfoPariNode all[4] = {};
    manager->QueryAppInfoByID(all, 2, 4);
    EXPECT_EQ(dbtest::FieldText(all[1].appName), U16(longName.substr(0, 511)));
    EXPECT_EQ(all[1].downStatusIndex, 3);
    EXPECT_EQ(all[1].installStatusIndex, 4);
    EXPECT_EQ(dbtest::FieldText(all[2].appName), U16(quoted));

    // Names are appended, in the order the rows come.
    std::vector<std::wstring> names{L"kept"};
    manager->QueryAllAppNameByID(names, 2);
    manager->QueryAllAppNameByID(names, 2);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"kept", L"Editor", longName, quoted, L"Editor", L"Editor",
                                                longName, quoted, L"Editor"}));
    EXPECT_EQ(sql.Int("SELECT COUNT(1) FROM sqlite_master WHERE name = 'TransferAppInfo'"), 1);
}

TEST(SettingRecords, OneRowPerNameAndResultsAsGiven) {
    auto* manager = DataBaseManager::GetInstance();
    dbtest::InsertTasks(1);
    std::vector<TransferSettingInfo> settings{
        {L"wallpaper", SETTING_RESULT_NONE},    {L"mouse", SETTING_RESULT_TRANSFERRING},
        {L"wallpaper", SETTING_RESULT_SUCCESS}, {L"keyboard", SETTING_RESULT_NONE},
        {L"power_plan", SETTING_RESULT_NONE},   {L"wlan_settings", SETTING_RESULT_NONE}};
    platform::testing::ClearCaptured("logger");
    manager->InsertSettingInfo(settings, 1);
    EXPECT_EQ(dbtest::LoggedLines(),
              (std::vector<std::wstring>{L"[DATABASE] SQLite error:UNIQUE constraint failed: "
                                         L"TransferSettingInfo.taskID, TransferSettingInfo.settingName "
                                         L"(SettingRows::InsertSettingInfo)"}));
    EXPECT_EQ(manager->QuerySettingNumByID(1), 5);
    EXPECT_EQ(manager->QuerySettingNumByID(2), 0);

    // The stored result is overwritten, also by a lower one.
    manager->UpdateSettingInfo(TransferSettingInfo{L"mouse", SETTING_RESULT_SET_FAILED}, 1);
    manager->UpdateSettingInfo(TransferSettingInfo{L"mouse", SETTING_RESULT_SUCCESS}, 1);
    manager->UpdateSettingInfo(TransferSettingInfo{L"nothing", SETTING_RESULT_SUCCESS}, 1);
    // The rows come in the order of the table's key (task, name).
    SettingInfoPariNode nodes[3] = {SettingSentinel(), SettingSentinel(), SettingSentinel()};
    manager->QuerySettingInfoByID(nodes, 1, 2);
    EXPECT_EQ(dbtest::FieldText(nodes[0].settingName), u"keyboard");
    EXPECT_EQ(nodes[0].resultType, SETTING_RESULT_NONE);
    EXPECT_EQ(dbtest::FieldText(nodes[1].settingName), u"mouse");
    EXPECT_EQ(nodes[1].resultType, SETTING_RESULT_SUCCESS);
    SettingInfoPariNode untouched = SettingSentinel();
    EXPECT_EQ(std::memcmp(&nodes[2], &untouched, sizeof(untouched)), 0);

    // The names read back replace what the vector held.
    std::vector<std::wstring> names{L"stale"};
    manager->GetTaskSettingInfo(1, names);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"keyboard", L"mouse", L"power_plan", L"wallpaper",
                                                L"wlan_settings"}));
    Sql sql;
    EXPECT_EQ(sql.Text("SELECT resultType FROM TransferSettingInfo WHERE settingName = 'wallpaper'"), "0");
    manager->GetTaskSettingInfo(7, names);
    EXPECT_TRUE(names.empty());
}

TEST(SettingRecords, EmptyListsWriteNothing) {
    auto* manager = DataBaseManager::GetInstance();
    dbtest::InsertTasks(1);
    platform::testing::ClearCaptured("logger");
    std::vector<SendAppInfo> apps;
    std::vector<TransferSettingInfo> settings;
    manager->InsertAppInfo(apps, 1);
    manager->InsertSettingInfo(settings, 1);
    EXPECT_EQ(dbtest::LoggedLines(),
              (std::vector<std::wstring>{
                  L"[DATABASE] InsertAppInfo sql is not init (AppRows::InsertAppInfo)",
                  L"[DATABASE] InsertSettingInfo sql is not init (SettingRows::InsertSettingInfo)"}));
}

// A manager that could not open its store.
TEST(RecordsUninitialised, EveryOperationLogsItsNameAndGivesItsEmptyResult) {
    DataBaseManagerTestAccess::Unstarted();
    platform::testing::FailNext("WTSQueryUserToken", ERROR_NO_TOKEN);
    DataBaseManagerTestAccess::Restart();
    auto* manager = DataBaseManager::GetInstance();
    platform::testing::ClearFailures();
    std::vector<SendFailedFileInfo> failed{{L"a", L"C:\\a", 1}};
    std::vector<SendAppInfo> apps{{L"App", APP_DOWNLOAD_PENDING, APP_INSTALL_NOT_REPORTED, L""}};
    std::vector<TransferSettingInfo> settings{{L"mouse", 0}};
    std::vector<std::wstring> names{L"kept"};
    std::vector<TransferFileInfo> files{TransferFileInfo{}};
    TransferFileInfo file;
    MapFailPariNode failNode{};
    AppInfoPariNode appNode{};
    SettingInfoPariNode settingNode{};
    struct Case {
        const wchar_t* name;
        std::function<void()> call;
    } cases[] = {
        {L"FileRows::UpdateTaskFileStatus", [&] { manager->UpdateTaskFileStatus(file); }},
        {L"TaskStore::QueryCountById", [&] { EXPECT_EQ(manager->QueryFailNumByID(1), 0); }},
        {L"FileRows::QueryFailFileInfoByID", [&] { manager->QueryFailFileInfoByID(&failNode, 1, 1); }},
        {L"FileRows::GetTaskFileInfo", [&] { manager->GetTaskFileInfo(1, files); }},
        {L"AppRows::InsertAppInfo", [&] { manager->InsertAppInfo(apps, 1); }},
        {L"AppRows::UpdateTaskAPPStatus", [&] { manager->UpdateTaskAPPStatus(apps[0], 1); }},
        {L"TaskStore::QueryCountById", [&] { EXPECT_EQ(manager->QueryAppNumByID(1), 0); }},
        {L"AppRows::QueryAppInfoByID", [&] { manager->QueryAppInfoByID(&appNode, 1, 1); }},
        {L"AppRows::QueryAllAppNameByID", [&] { manager->QueryAllAppNameByID(names, 1); }},
        {L"SettingRows::InsertSettingInfo", [&] { manager->InsertSettingInfo(settings, 1); }},
        {L"SettingRows::UpdateSettingInfo", [&] { manager->UpdateSettingInfo(settings[0], 1); }},
        {L"TaskStore::QueryCountById", [&] { EXPECT_EQ(manager->QuerySettingNumByID(1), 0); }},
        {L"SettingRows::QuerySettingInfoByID", [&] { manager->QuerySettingInfoByID(&settingNode, 1, 1); }},
        {L"SettingRows::GetTaskSettingInfo", [&] { manager->GetTaskSettingInfo(1, names); }},
    };
    // The line names the operation, its label the rows' function that runs it.
    auto Operation = [](const std::wstring& function) { return function.substr(function.rfind(L"::") + 2); };
    for (const auto& c : cases) {
        platform::testing::ClearCaptured("logger");
        c.call();
        EXPECT_EQ(dbtest::LoggedLines(), (std::vector<std::wstring>{L"[DATABASE] " + Operation(c.name) +
                                                                    L" sql is not init (" + c.name + L")"}))
            << std::string(c.name, c.name + wcslen(c.name));
    }
    platform::testing::ClearCaptured("logger");
    manager->UpdateFailFileInfo(failed, 1); // refused without a word
    EXPECT_TRUE(dbtest::LoggedLines().empty());
    EXPECT_EQ(names, std::vector<std::wstring>{L"kept"});
    EXPECT_EQ(files.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dbtest::DbFile()));
}
