#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "DataBaseTestSupport.h"
#include "machine_builder.h"
#include "platform/clock.h"
#include "processthreadsapi.h"
#include "thread_state.h"
#include "winerror.h"

using dbtest::Sql;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

// "name TYPE notnull default pk" of every column, in table order (SQLite reports the declared type
// in upper case).
std::vector<std::string> Columns(Sql& sql, const std::string& table) {
    std::vector<std::string> columns;
    for (auto& row : sql.Rows("PRAGMA table_info(" + table + ")")) {
        std::string type = row[2];
        for (auto& ch : type)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        columns.push_back(row[1] + " " + type + " " + row[3] + " " + row[4] + " " + row[5]);
    }
    return columns;
}

const std::vector<std::string> FILE_COLUMNS = {
    "taskID INTEGER 1 NULL 0", "fileName TEXT 0 NULL 0",    "sendFilePath TEXT 0 NULL 0",
    "errCode INTEGER 0 -1 0",  "targetPath TEXT 0 NULL 0",  "status INTEGER 0 -1 0",
    "keptPath TEXT 0 NULL 0",  "isFolder INTEGER 0 NULL 0", "placedSize INTEGER 0 NULL 0"};
const std::vector<std::string> APP_COLUMNS = {"taskID INTEGER 1 NULL 0", "appName TEXT 0 NULL 0",
                                              "downStatusIndex INTEGER 0 -1 0",
                                              "installStatusIndex INTEGER 0 -1 0", "appIconPath TEXT 0 '' 0"};
const std::vector<std::string> SETTING_COLUMNS = {"taskID INTEGER 1 NULL 1", "settingName TEXT 0 NULL 2",
                                                  "resultType INTEGER 0 0 0"};

std::string FileIndexColumns(Sql& sql) {
    std::string columns;
    for (auto& row : sql.Rows("PRAGMA index_info(fileIndex)"))
        columns += (columns.empty() ? "" : ",") + row[2];
    return columns;
}

// Counts the statements a connection starts running.
int CountStatement(unsigned, void* counter, void*, void*) {
    ++*static_cast<int*>(counter);
    return 0;
}

} // namespace

TEST(DataBaseStore, FreshDatabaseHasTheSchemaIndexAndSettings) {
    DataBaseManager::GetInstance();
    ASSERT_TRUE(std::filesystem::exists(dbtest::DbFile()));
    Sql sql;
    EXPECT_EQ(Columns(sql, "TransferTask"), (std::vector<std::string>{
                                                "taskID INTEGER 0 NULL 1",
                                                "startTime INTEGER 0 NULL 0",
                                                "endTime INTEGER 0 NULL 0",
                                                "transferFileNums INTEGER 1 NULL 0",
                                                "completeNums INTEGER 1 NULL 0",
                                                "transferSize INTEGER 1 NULL 0",
                                                "completeSize INTEGER 1 NULL 0",
                                                "completeEmptyFolderNum INTEGER 0 0 0",
                                                "status INTEGER 1 NULL 0",
                                                "transferAppNums INTEGER 1 NULL 0",
                                                "transferSucAppNums INTEGER 1 NULL 0",
                                                "macAddr TEXT 0 NULL 0",
                                                "transferSettingNums INTEGER 1 NULL 0",
                                                "transferSucSettingNums INTEGER 1 NULL 0",
                                                "session BLOB 0 '' 0",
                                                "fileStatus INTEGER 0 0 0",
                                                "appStatus INTEGER 0 0 0",
                                                "settingStatus INTEGER 0 0 0",
                                                "pendingSession BLOB 0 '' 0",
                                            }));
    EXPECT_EQ(Columns(sql, "TransferFileInfo"), FILE_COLUMNS);
    EXPECT_EQ(Columns(sql, "TransferAppInfo"), APP_COLUMNS);
    EXPECT_EQ(Columns(sql, "TransferSettingInfo"), SETTING_COLUMNS);
    EXPECT_EQ(FileIndexColumns(sql), "taskID,sendFilePath");
    // The upgrade run adds nothing to a fresh file but the index.
    EXPECT_EQ(sql.Int("select count(1) from sqlite_master where type = 'index' and name not like 'sqlite_%'"),
              1);
    EXPECT_EQ(sql.Text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(sql.Text("PRAGMA auto_vacuum"), "1");
    EXPECT_TRUE(dbtest::Logged(L"[DATABASE] Start update table. (TaskStore::UpdateTable)"));
    EXPECT_TRUE(dbtest::Logged(L"[DATABASE] End update table. (TaskStore::UpdateTable)"));
}

TEST(DataBaseStore, OldSchemaIsUpgradedWithItsRowsIntact) {
    // The file an older version left, in place of the one this case's start made.
    DataBaseManagerTestAccess::Unstarted();
    {
        Sql old;
        ASSERT_EQ(
            old.Exec("CREATE TABLE TransferTask (taskID INTEGER PRIMARY KEY AUTOINCREMENT,startTime integer,"
                     "endTime integer,transferFileNums INTEGER NOT NULL,completeNums INTEGER NOT NULL,"
                     "transferSize INTEGER NOT NULL,completeSize INTEGER NOT NULL,status INTEGER NOT NULL,"
                     "transferAppNums INTEGER NOT NULL,transferSucAppNums INTEGER NOT NULL,macAddr TEXT)"),
            SQLITE_OK);
        ASSERT_EQ(old.Exec("create table TransferFileInfo (taskID integer not null,fileName text,"
                           "sendFilePath text,errCode integer DEFAULT -1)"),
                  SQLITE_OK);
        ASSERT_EQ(old.Exec("CREATE TABLE TransferAppInfo (taskID INTEGER NOT NULL,appName TEXT,"
                           "downStatusIndex INTEGER DEFAULT -1,installStatusIndex INTEGER DEFAULT -1)"),
                  SQLITE_OK);
        ASSERT_EQ(old.Exec("INSERT INTO TransferTask VALUES (NULL,100,200,5,4,300,250,1,2,1,' ');"
                           "INSERT INTO TransferTask VALUES (NULL,400,500,6,6,600,600,0,0,0,' ');"
                           "INSERT INTO TransferFileInfo VALUES (2,'a.txt','C:\\a.txt',0);"
                           "INSERT INTO TransferAppInfo VALUES (2,'Editor',1,2);"),
                  SQLITE_OK);
    }
    DataBaseManagerTestAccess::Restart();
    Sql sql;
    auto task = Columns(sql, "TransferTask");
    ASSERT_EQ(task.size(), 19u);
    EXPECT_EQ(
        std::vector<std::string>(task.begin() + 11, task.end()),
        (std::vector<std::string>{"transferSettingNums INTEGER 0 0 0", "transferSucSettingNums INTEGER 0 0 0",
                                  "session BLOB 0 '' 0", "fileStatus INTEGER 0 0 0",
                                  "appStatus INTEGER 0 0 0", "settingStatus INTEGER 0 0 0",
                                  "completeEmptyFolderNum INTEGER 0 0 0", "pendingSession BLOB 0 '' 0"}));
    EXPECT_EQ(Columns(sql, "TransferFileInfo"), FILE_COLUMNS);
    EXPECT_EQ(Columns(sql, "TransferAppInfo"), APP_COLUMNS);
    EXPECT_EQ(Columns(sql, "TransferSettingInfo"), SETTING_COLUMNS);
    EXPECT_EQ(FileIndexColumns(sql), "taskID,sendFilePath");

    EXPECT_EQ(sql.Rows("SELECT * FROM TransferTask ORDER BY taskID"),
              (std::vector<std::vector<std::string>>{{"1", "100", "200", "5", "4", "300", "250", "1", "2",
                                                      "1", " ", "0", "0", "", "0", "0", "0", "0", ""},
                                                     {"2", "400", "500", "6", "6", "600", "600", "0", "0",
                                                      "0", " ", "0", "0", "", "0", "0", "0", "0", ""}}));
    EXPECT_EQ(sql.Rows("SELECT * FROM TransferFileInfo"),
              (std::vector<std::vector<std::string>>{
                  {"2", "a.txt", "C:\\a.txt", "0", "NULL", "-1", "NULL", "NULL", "NULL"}}));
    EXPECT_EQ(sql.Rows("SELECT * FROM TransferAppInfo"),
              (std::vector<std::vector<std::string>>{{"2", "Editor", "1", "2", ""}}));
    // The upgraded file takes new tasks after its old ones.
    dbtest::InsertTasks(1);
    EXPECT_EQ(DataBaseManager::GetInstance()->GetMaxTaskID(), 3);
}

TEST(DataBaseStore, ASecondInitInstanceRunsNoCreationOrUpgrade) {
    auto* manager = DataBaseManager::GetInstance();
    manager->InitInstance();
    EXPECT_EQ(dbtest::CountLogged(L"[DATABASE] Start update table. (TaskStore::UpdateTable)"), 1u);
    dbtest::InsertTasks(1);
    EXPECT_EQ(manager->GetMaxTaskID(), 1);
}

TEST(DataBaseStore, EveryStartRunsEachCreateStatementOnce) {
    DataBaseManager::GetInstance();
    // A file that is no database makes every statement fail, so each one run leaves its line.
    std::filesystem::remove(dbtest::DbFile().string() + "-wal");
    std::filesystem::remove(dbtest::DbFile().string() + "-shm");
    platform::testing::WriteBytes(dbtest::DbFile(), std::string(4096, 'x'));
    auto failures = [] {
        size_t n = 0;
        for (const auto& line : dbtest::LoggedLines())
            n += line.find(L"ExecuteNoQuerySqlCmd failed") != std::wstring::npos;
        return n;
    };
    std::vector<size_t> perStart;
    for (int start = 0; start < 3; ++start) {
        platform::testing::ClearCaptured("logger");
        DataBaseManagerTestAccess::Restart();
        perStart.push_back(failures());
    }
    EXPECT_GT(perStart[0], 0u);
    EXPECT_EQ(perStart[1], perStart[0]);
    EXPECT_EQ(perStart[2], perStart[0]);
}

// How the manager comes up depends on the identity the process may take and on the common folder.
struct InitCase {
    const char* name;
    bool isService;
    const char* failFunction; // nullptr: nothing fails
    DWORD failError;
    bool initialised;
    const wchar_t* logged;
};

void PrintTo(const InitCase& c, std::ostream* os) {
    *os << c.name;
}

class DataBaseInit : public ::testing::TestWithParam<InitCase> {
  protected:
    void TearDown() override { platform::testing::ClearFailures(); }
};

TEST_P(DataBaseInit, ManagerComesUpOrStaysUninitialised) {
    const InitCase& c = GetParam();
    ScopedMachine m(MachineBuilder().Fact("/isService", c.isService));
    if (c.failFunction)
        platform::testing::FailNext(c.failFunction, c.failError);
    DataBaseManagerTestAccess::Restart();
    auto* manager = DataBaseManager::GetInstance();
    if (c.logged) {
        EXPECT_TRUE(dbtest::Logged(c.logged));
    }
    dbtest::InsertTasks(2);
    if (c.initialised) {
        EXPECT_EQ(manager->GetMaxTaskID(), 2);
    } else {
        EXPECT_EQ(manager->GetMaxTaskID(), 0);
        EXPECT_TRUE(dbtest::Logged(L"[DATABASE] GetMaxTaskID sql is not init (TaskRows::GetMaxTaskID)"));
        EXPECT_FALSE(std::filesystem::exists(dbtest::DbFile()));
    }
    // Never a database at the drive root, whatever the common folder gave.
    EXPECT_FALSE(std::filesystem::exists(m.Map(L"C:\\relocra.db")));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DataBaseInit,
    ::testing::Values(
        InitCase{"ServiceActsAsConsoleUser", true, nullptr, 0, true, nullptr},
        InitCase{"UserProcessUsesItsOwnIdentity", false, nullptr, 0, true, nullptr},
        InitCase{"TokenQueryFails", false, "WTSQueryUserToken", ERROR_NO_TOKEN, false,
                 L"[DATABASE] DataBaseManager WTSQueryUserToken failed!: 1008 (TaskStore::InitInstance)"},
        InitCase{"ImpersonationFails", true, "ImpersonateLoggedOnUser", ERROR_ACCESS_DENIED, false,
                 L"[DATABASE] DataBaseManager ImpersonateLoggedOnUser failed! (TaskStore::InitInstance)"},
        InitCase{"CommonFolderUnknown", false, "SHGetFolderPathA", ERROR_PATH_NOT_FOUND, false,
                 L"[DATABASE] Get database folder failed,error code is 3 (TaskStore::Initialize)"}),
    [](const ::testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

TEST(DataBaseStore, BusyHandlerGivesUpAtItsFiveHundredthCall) {
    platform::clock::SetScale(0.0001);
    for (int count : {0, 1, 250, 499})
        EXPECT_NE(DataBaseManagerTestAccess::BusyHandler(count), 0) << count;
    EXPECT_EQ(DataBaseManagerTestAccess::BusyHandler(500), 0);
}

TEST(DataBaseStore, ExecuteRetriesABusyStatementFourTimesThenReportsBusy) {
    platform::clock::SetScale(0.001);
    DataBaseManager::GetInstance();
    Sql holder;
    ASSERT_EQ(holder.Exec("BEGIN IMMEDIATE"), SQLITE_OK);

    sqlite3* db = nullptr;
    ASSERT_TRUE(DataBaseManagerTestAccess::ConnectDb(&db, false));
    int runs = 0;
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, CountStatement, &runs);
    EXPECT_EQ(DataBaseManagerTestAccess::ExecuteNoQuerySqlCmd(db, "DELETE FROM TransferTask"), SQLITE_BUSY);
    EXPECT_EQ(runs, 4);
    EXPECT_TRUE(
        dbtest::Logged(L"[DATABASE] SQLite error:ExecuteNoQuerySqlCmd failed,error code is 5,reason:database "
                       L"is locked (TaskStore::ExecuteNoQuerySqlCmd)"));

    ASSERT_EQ(holder.Exec("COMMIT"), SQLITE_OK);
    runs = 0;
    EXPECT_EQ(DataBaseManagerTestAccess::ExecuteNoQuerySqlCmd(db, "DELETE FROM TransferTask"), SQLITE_OK);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(DataBaseManagerTestAccess::CloseDb(db));
}

TEST(DataBaseStore, ATaskWriteWaitsForAnotherWritersLockThenSaysItFailed) {
    platform::clock::SetScale(0.001);
    auto* manager = DataBaseManager::GetInstance();
    dbtest::InsertTasks(1);
    Sql holder;
    ASSERT_EQ(holder.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
    platform::testing::ClearCaptured("logger");

    // A lock held past the busy handler's bound: the writes wait it out, then fail with a line and a
    // false that the caller sees.
    EXPECT_FALSE(manager->UpdateTaskStatusById(1, 1));
    TransferTask progress = dbtest::MakeTask(0, 5000, 9);
    progress.taskID = 1;
    EXPECT_FALSE(manager->UpdateFileTaskInfo(progress));
    EXPECT_EQ(dbtest::LoggedLines(),
              (std::vector<std::wstring>{
                  L"[DATABASE] SQLite error:database is locked (TaskRows::UpdateTaskStatusById)",
                  L"[DATABASE] SQLite error:database is locked (TaskRows::UpdateFileTaskInfo)"}));
    ASSERT_EQ(holder.Exec("COMMIT"), SQLITE_OK);
    Sql sql;
    EXPECT_EQ(sql.Text("SELECT status || ',' || endTime FROM TransferTask"), "0,1100");
}

// Another connection (a second program, the progress thread) holds the write lock for 300 ms while
// each task-row write runs: every write waits and lands, so a finished migration never reads as
// interrupted.
TEST(DataBaseStore, EveryTaskRowWriteOutwaitsAShortLockOfAnotherConnection) {
    platform::clock::SetScale(1.0);
    auto* manager = DataBaseManager::GetInstance();
    dbtest::InsertTasks(1);
    const unsigned char session[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    struct Write {
        const char* name;
        std::function<bool()> run;
        const char* check; // a query whose text shows the write landed
        const char* expected;
    };
    TransferTask task = dbtest::MakeTask(0, 7000, 5);
    task.taskID = 1;
    task.status = TASK_FINISHED;
    task.fileStatus = PHASE_ENDED;
    task.appStatus = PHASE_ENDED;
    task.settingStatus = PHASE_ENDED;
    const std::vector<Write> writes = {
        {"InsertOneTask", [&] { return manager->InsertOneTask(task); }, "SELECT count(*) FROM TransferTask",
         "2"},
        {"UpdateTaskStatus", [&] { return manager->UpdateTaskStatus(task); },
         "SELECT status FROM TransferTask WHERE taskID = 1", "1"},
        {"UpdateTaskStatusById", [&] { return manager->UpdateTaskStatusById(1, 2); },
         "SELECT status FROM TransferTask WHERE taskID = 1", "2"},
        {"UpdateTaskSessionById", [&] { return manager->UpdateTaskSessionById(1, session); },
         "SELECT hex(session) FROM TransferTask WHERE taskID = 1", "09090909090909090909090909090909"},
        {"UpdateTaskCompleteInfoById", [&] { return manager->UpdateTaskCompleteInfoById(1, 77, 88, 3); },
         "SELECT completeNums || ',' || completeSize FROM TransferTask WHERE taskID = 1", "77,88"},
        {"UpdateFileTaskInfo", [&] { return manager->UpdateFileTaskInfo(task); },
         "SELECT fileStatus || ',' || endTime FROM TransferTask WHERE taskID = 1", "1,7000"},
        {"UpdateAppTaskInfo", [&] { return manager->UpdateAppTaskInfo(task); },
         "SELECT transferSucAppNums FROM TransferTask WHERE taskID = 1", "65"},
        {"UpdateSettingTaskInfo", [&] { return manager->UpdateSettingTaskInfo(task); },
         "SELECT transferSucSettingNums FROM TransferTask WHERE taskID = 1", "85"},
    };
    for (const Write& write : writes) {
        SCOPED_TRACE(write.name);
        Sql holder;
        ASSERT_EQ(holder.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            holder.Exec("COMMIT");
        });
        const bool written = write.run();
        release.join();
        EXPECT_TRUE(written);
        Sql sql;
        EXPECT_EQ(sql.Text(write.check), write.expected);
    }
}

TEST(DataBaseStore, ProgressUpdateWaitsForAnotherWriterToFinish) {
    platform::clock::SetScale(1.0);
    auto* manager = DataBaseManager::GetInstance();
    dbtest::InsertTasks(1);
    Sql holder;
    ASSERT_EQ(holder.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
    std::atomic<DWORD> writerId{0};
    std::thread writer([&] {
        writerId = GetCurrentThreadId();
        TransferTask progress = dbtest::MakeTask(0, 5000, 9);
        progress.taskID = 1;
        progress.fileStatus = PHASE_ENDED;
        manager->UpdateFileTaskInfo(progress);
    });
    while (writerId == 0)
        std::this_thread::yield();
    // The writer met the lock and waits in its busy handler; only then does the other writer finish.
    EXPECT_TRUE(platform::testing::WaitUntilBlocked(writerId, platform::testing::Blocked::Sleep));
    holder.Exec("COMMIT");
    writer.join();
    Sql sql;
    EXPECT_EQ(sql.Text("SELECT endTime || ',' || fileStatus FROM TransferTask"), "5000,1");
}

TEST(DataBaseStore, DeletedFolderIsRecreatedButTheFileIsNot) {
    auto* manager = DataBaseManager::GetInstance();
    dbtest::InsertTasks(1);
    std::filesystem::remove_all(dbtest::DbFolder());
    platform::testing::ClearCaptured("logger");
    manager->UpdateTaskStatusById(1, 1);
    EXPECT_TRUE(std::filesystem::is_directory(dbtest::DbFolder()));
    EXPECT_FALSE(std::filesystem::exists(dbtest::DbFile()));
    EXPECT_TRUE(
        dbtest::Logged(L"[DATABASE] SQLite error:Open database failed,error code is 14,reason:unable to "
                       L"open database file (TaskStore::ConnectDb)"));
    EXPECT_EQ(manager->GetMaxTaskID(), 0);
}

TEST(DataBaseStore, NullConnectionIsClosedAndRefusedQuietly) {
    DataBaseManager::GetInstance();
    platform::testing::ClearCaptured("logger");
    EXPECT_TRUE(DataBaseManagerTestAccess::CloseDb(nullptr));
    EXPECT_EQ(DataBaseManagerTestAccess::ExecuteNoQuerySqlCmd(nullptr, "DELETE FROM TransferTask"), 1);
    EXPECT_TRUE(dbtest::LoggedLines().empty());
}

// A store opened on a folder of its own (a test, or a second PC in the same process) keeps its tasks
// there: apart from the process's store and from another store of its own, each numbering its tasks.
TEST(DataBaseStore, AStoreOnAFolderOfItsOwnKeepsItsTasksApart) {
    DataBaseManager* process = DataBaseManager::GetInstance();
    const int32_t processTasks = process->GetMaxTaskID();
    DataBaseManager one(std::string("C:\\Stores\\One"));
    DataBaseManager two(std::string("C:\\Stores\\Two"));
    ASSERT_TRUE(one.IsInit());
    ASSERT_TRUE(two.IsInit());
    const unsigned char session[16] = {1};
    EXPECT_EQ(one.InsertOneTask(3, session, 0), 1);
    EXPECT_EQ(one.InsertOneTask(4, session, 0), 2);
    EXPECT_EQ(two.InsertOneTask(5, session, 0), 1);
    EXPECT_EQ(one.GetMaxTaskID(), 2);
    EXPECT_EQ(two.GetMaxTaskID(), 1);
    EXPECT_EQ(process->GetMaxTaskID(), processTasks);
    // Opened again on its folder, a store finds what it kept.
    DataBaseManager again(std::string("C:\\Stores\\One"));
    EXPECT_EQ(again.GetMaxTaskID(), 2);
}
