// A task database file that SQLite cannot use: damaged before the store starts, or losing a table
// while the program runs. The store says so in its lines instead of answering as if it were empty,
// and it never destroys what the file holds.
#include <filesystem>
#include <functional>
#include <memory>

#include "DataBaseTestSupport.h"
#include "DirTreeNode.h"
#include "machine_builder.h"
#include "platform/text.h"

using dbtest::Sql;

namespace {

bool LoggedStartingWith(const std::wstring& prefix) {
    for (const auto& line : dbtest::LoggedLines())
        if (line.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// A root with two selected files below it, as the transfer engine hands it over.
struct SelectedTree {
    SelectedTree() {
        nodes.push_back(std::make_unique<DirTreeNode>(L"/", L"/", true, 0));
        for (const wchar_t* path : {L"C:\\a.txt", L"C:\\b.txt"}) {
            nodes.push_back(std::make_unique<DirTreeNode>(path, std::wstring(path).substr(3), false, 10));
            nodes.front()->AddTreeNode(nodes.back().get());
            nodes.back()->Select();
        }
    }
    DirTreeNode* Root() { return nodes.front().get(); }
    std::vector<std::unique_ptr<DirTreeNode>> nodes;
};

} // namespace

TEST(DamagedDatabase, AFileThatIsNoDatabaseLeavesTheStoreUninitialisedAndUntouched) {
    DataBaseManager::GetInstance();
    std::filesystem::remove(dbtest::DbFile().string() + "-wal");
    std::filesystem::remove(dbtest::DbFile().string() + "-shm");
    const std::string damaged(8192, 'x');
    platform::testing::WriteBytes(dbtest::DbFile(), damaged);
    platform::testing::ClearCaptured("logger");
    DataBaseManagerTestAccess::Restart();

    auto* manager = DataBaseManager::GetInstance();
    EXPECT_FALSE(manager->IsInit());
    // No upgrade runs on tables that could not be made.
    EXPECT_FALSE(dbtest::Logged(L"[DATABASE] Start update table. (TaskStore::UpdateTable)"));
    dbtest::InsertTasks(1);
    EXPECT_EQ(manager->GetMaxTaskID(), 0);
    EXPECT_TRUE(dbtest::Logged(L"[DATABASE] GetMaxTaskID sql is not init (TaskRows::GetMaxTaskID)"));
    EXPECT_TRUE(dbtest::Logged(L"[DATABASE] InsertOneTask sql is not init (TaskRows::InsertOneTask)"));

    // The one writer without a guard says why its rows were not written.
    SelectedTree tree;
    platform::testing::ClearCaptured("logger");
    manager->InsertFileInfo(tree.Root(), 1);
    EXPECT_TRUE(dbtest::Logged(L"[DATABASE] SQLite error:file is not a database "
                               L"(FileRows::InsertFileInfo)"))
        << testing::PrintToString(dbtest::LoggedLines());
    EXPECT_FALSE(dbtest::Logged(L"[DATABASE] Finish insert file info. (FileRows::InsertFileInfo)"));

    EXPECT_EQ(platform::testing::ReadBytes(dbtest::DbFile()), damaged);
}

TEST(DamagedDatabase, TheStoreComesUpOnceTheFileIsUsableAgain) {
    DataBaseManager::GetInstance();
    std::filesystem::remove(dbtest::DbFile().string() + "-wal");
    std::filesystem::remove(dbtest::DbFile().string() + "-shm");
    platform::testing::WriteBytes(dbtest::DbFile(), std::string(8192, 'x'));
    DataBaseManagerTestAccess::Restart();
    ASSERT_FALSE(DataBaseManager::GetInstance()->IsInit());

    // The user moved the damaged file away; the next start of the transfer library opens the store.
    std::filesystem::remove(dbtest::DbFile());
    DataBaseManager::GetInstance()->InitInstance();
    EXPECT_TRUE(DataBaseManager::GetInstance()->IsInit());
    dbtest::InsertTasks(2);
    EXPECT_EQ(DataBaseManager::GetInstance()->GetMaxTaskID(), 2);
}

// Every read answers as for an empty table, but each one leaves SQLite's reason with its own name.
TEST(DamagedDatabase, AQueryThatCannotRunSaysWhyUnderItsOwnName) {
    auto* manager = DataBaseManager::GetInstance();
    ASSERT_TRUE(manager->IsInit());
    dbtest::InsertTasks(1);
    {
        Sql sql;
        for (const char* table :
             {"TransferTask", "TransferFileInfo", "TransferAppInfo", "TransferSettingInfo"})
            ASSERT_EQ(sql.Exec(std::string("DROP TABLE ") + table), SQLITE_OK);
    }
    TransferTask task = dbtest::MakeTask(7, 8, 9);
    int32_t files = -1, folders = -1;
    int64_t bytes = -1;
    TaskInfoNode node{};
    MapFailPariNode failed{};
    AppInfoPariNode app{};
    SettingInfoPariNode setting{};
    std::vector<std::wstring> names;
    std::vector<TransferFileInfo> fileRows;
    struct Case {
        const wchar_t* table;
        const wchar_t* function;
        std::function<void()> call;
    } cases[] = {
        {L"TransferTask", L"TaskRows::GetMaxTaskID", [&] { EXPECT_EQ(manager->GetMaxTaskID(), 0); }},
        {L"TransferTask", L"HistoryRows::GetTransferHistoryNum",
         [&] { EXPECT_EQ(manager->GetTransferHistoryNum(), 0); }},
        {L"TransferTask", L"TaskRows::GetAllTaskInfo",
         [&] { EXPECT_EQ(manager->GetAllTaskInfo(&node, 1), 0); }},
        {L"TransferTask", L"TaskRows::GetLastUnCompleteTask", [&] { manager->GetLastUnCompleteTask(task); }},
        {L"TransferTask", L"TaskRows::QueryTaskCompleteInfoByID",
         [&] { manager->QueryTaskCompleteInfoByID(1, files, bytes, folders); }},
        {L"TransferTask", L"TaskRows::GetMigrationConsumerTime",
         [&] { EXPECT_EQ(manager->GetMigrationConsumerTime(), 0); }},
        {L"TransferFileInfo", L"TaskStore::QueryCountById",
         [&] { EXPECT_EQ(manager->QueryFailNumByID(1), 0); }},
        {L"TransferFileInfo", L"FileRows::QueryFailFileInfoByID",
         [&] { manager->QueryFailFileInfoByID(&failed, 1, 1); }},
        {L"TransferFileInfo", L"FileRows::GetTaskFileInfo", [&] { manager->GetTaskFileInfo(1, fileRows); }},
        {L"TransferAppInfo", L"AppRows::QueryAppInfoByID", [&] { manager->QueryAppInfoByID(&app, 1, 1); }},
        {L"TransferAppInfo", L"AppRows::QueryAllAppNameByID",
         [&] { manager->QueryAllAppNameByID(names, 1); }},
        {L"TransferSettingInfo", L"SettingRows::QuerySettingInfoByID",
         [&] { manager->QuerySettingInfoByID(&setting, 1, 1); }},
        {L"TransferSettingInfo", L"SettingRows::GetTaskSettingInfo",
         [&] { manager->GetTaskSettingInfo(1, names); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.function)));
        platform::testing::ClearCaptured("logger");
        c.call();
        EXPECT_TRUE(dbtest::Logged(L"[DATABASE] SQLite error:no such table: " + std::wstring(c.table) +
                                   L" (" + c.function + L")"))
            << testing::PrintToString(dbtest::LoggedLines());
    }
    EXPECT_EQ(task.startTime, 7);
    EXPECT_EQ(files, -1);
    EXPECT_EQ(bytes, -1);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(fileRows.empty());

    SelectedTree tree;
    platform::testing::ClearCaptured("logger");
    manager->InsertFileInfo(tree.Root(), 1);
    EXPECT_TRUE(dbtest::Logged(L"[DATABASE] SQLite error:no such table: TransferFileInfo "
                               L"(FileRows::InsertFileInfo)"));
    EXPECT_FALSE(LoggedStartingWith(L"[DATABASE] Finish insert file info."));
}

// A table whose pages are damaged while the file itself still opens: the schema names it, so making
// the tables succeeds, but no row of it can be read. The store stays closed, as for a file that is
// no database, instead of answering as if no task were kept; the file is left as it was.
TEST(DamagedDatabase, ATableThatCannotBeReadLeavesTheStoreUninitialisedAndUntouched) {
    for (const char* table : {"TransferTask", "TransferFileInfo", "TransferAppInfo", "TransferSettingInfo"}) {
        SCOPED_TRACE(table);
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(dbtest::DbFile().string() + suffix);
        DataBaseManagerTestAccess::Restart();
        ASSERT_TRUE(DataBaseManager::GetInstance()->IsInit());
        dbtest::InsertTasks(2);
        long long root = 0, pageSize = 0;
        {
            Sql sql;
            root = sql.Int(std::string("SELECT rootpage FROM sqlite_master WHERE name = '") + table + "'");
            pageSize = sql.Int("PRAGMA page_size");
            ASSERT_EQ(sql.Exec("PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
        }
        std::string bytes = platform::testing::ReadBytes(dbtest::DbFile());
        ASSERT_GE(bytes.size(), static_cast<size_t>(root * pageSize));
        std::fill_n(bytes.begin() + (root - 1) * pageSize, pageSize, '\0');
        platform::testing::WriteBytes(dbtest::DbFile(), bytes);

        platform::testing::ClearCaptured("logger");
        DataBaseManagerTestAccess::Restart();
        EXPECT_FALSE(DataBaseManager::GetInstance()->IsInit());
        EXPECT_TRUE(dbtest::Logged(std::wstring(L"[DATABASE] SQLite error:Table ") +
                                   platform::Utf8ToWide(table) +
                                   L" cannot be read, the database is not usable (TaskStore::Initialize)"))
            << testing::PrintToString(dbtest::LoggedLines());
        EXPECT_EQ(DataBaseManager::GetInstance()->GetMaxTaskID(), 0);
        // Past the file's header, whose change counter the store's start-up pragma moves on.
        std::string after = platform::testing::ReadBytes(dbtest::DbFile());
        ASSERT_EQ(after.size(), bytes.size());
        EXPECT_TRUE(after.compare(100, std::string::npos, bytes, 100) == 0) << "the damaged file was changed";
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(dbtest::DbFile().string() + suffix);
    DataBaseManagerTestAccess::Restart();
    EXPECT_TRUE(DataBaseManager::GetInstance()->IsInit());
}
