#include <cstring>
#include <functional>

#include "DataBaseTestSupport.h"
#include "winerror.h"

using dbtest::Sql;

// A manager whose console-user token could not be had: every guarded operation says so and gives
// its empty result, while clearing still reaches whatever file exists.
class UninitialisedManager : public ::testing::Test {
  protected:
    void SetUp() override {
        DataBaseManagerTestAccess::Unstarted();
        platform::testing::FailNext("WTSQueryUserToken", ERROR_NO_TOKEN);
        DataBaseManagerTestAccess::Restart();
        manager_ = DataBaseManager::GetInstance();
        platform::testing::ClearFailures();
        platform::testing::ClearCaptured("logger");
    }
    DataBaseManager* manager_ = nullptr;
};

TEST_F(UninitialisedManager, EveryOperationLogsItsNameAndGivesItsEmptyResult) {
    TransferTask task = dbtest::MakeTask(1, 2, 3);
    const unsigned char session[16] = {};
    int32_t files = -1, folders = -2;
    int64_t bytes = -3;
    TaskInfoNode node;
    std::memset(&node, 0x5A, sizeof(node));
    struct Case {
        const wchar_t* name;
        std::function<void()> call;
    } cases[] = {
        {L"InsertOneTask", [&] { manager_->InsertOneTask(task); }},
        {L"InsertOneTask", [&] { manager_->InsertOneTask(3, session, 4); }},
        {L"UpdateFileTaskInfo", [&] { manager_->UpdateFileTaskInfo(task); }},
        {L"UpdateAppTaskInfo", [&] { manager_->UpdateAppTaskInfo(task); }},
        {L"UpdateSettingTaskInfo", [&] { manager_->UpdateSettingTaskInfo(task); }},
        {L"UpdateTaskStatus", [&] { manager_->UpdateTaskStatus(task); }},
        {L"UpdateTaskStatusById", [&] { manager_->UpdateTaskStatusById(1, 1); }},
        {L"UpdateTaskSessionById", [&] { manager_->UpdateTaskSessionById(1, session); }},
        {L"UpdateTaskCompleteInfoById", [&] { manager_->UpdateTaskCompleteInfoById(1, 1, 1, 1); }},
        {L"QueryTaskCompleteInfoByID",
         [&] { manager_->QueryTaskCompleteInfoByID(1, files, bytes, folders); }},
        {L"GetLastUnCompleteTask", [&] { manager_->GetLastUnCompleteTask(task); }},
        {L"GetMigrationConsumerTime", [&] { EXPECT_EQ(manager_->GetMigrationConsumerTime(), 0); }},
        {L"GetMaxTaskID", [&] { EXPECT_EQ(manager_->GetMaxTaskID(), 0); }},
        {L"GetAllTaskInfo", [&] { EXPECT_EQ(manager_->GetAllTaskInfo(&node, 1), 0); }},
    };
    for (const auto& c : cases) {
        platform::testing::ClearCaptured("logger");
        c.call();
        EXPECT_EQ(dbtest::LoggedLines(),
                  std::vector<std::wstring>{L"[DATABASE] " + std::wstring(c.name) +
                                            L" sql is not init (DataBaseManager::" + c.name + L")"});
    }
    EXPECT_EQ(task.startTime, 1);
    EXPECT_EQ(task.session[1], 49);
    EXPECT_EQ(files, -1);
    EXPECT_EQ(bytes, -3);
    EXPECT_EQ(folders, -2);
    EXPECT_EQ(node.taskId, 0x5A5A5A5A);
    EXPECT_FALSE(std::filesystem::exists(dbtest::DbFile()));
}

TEST_F(UninitialisedManager, HistoryRuleAndCountStaySilent) {
    manager_->UpdateTransferHistory();
    EXPECT_EQ(manager_->GetTransferHistoryNum(), 0);
    EXPECT_EQ(DataBaseManagerTestAccess::GetMinTaskID(), 0);
    EXPECT_TRUE(dbtest::LoggedLines().empty());
}

TEST_F(UninitialisedManager, CleaningStillEmptiesAnExistingFile) {
    {
        Sql sql;
        ASSERT_EQ(sql.Exec("CREATE TABLE TransferTask (taskID INTEGER PRIMARY KEY, status INTEGER);"
                           "INSERT INTO TransferTask VALUES (1, 0)"),
                  SQLITE_OK);
    }
    EXPECT_TRUE(manager_->CleanTransferHistory());
    Sql sql;
    EXPECT_EQ(sql.Int("SELECT count(1) FROM TransferTask"), 0);
    EXPECT_TRUE(
        dbtest::Logged(L"[DATABASE] SQLite error:DeleteErrorTask failed,error code is 1,reason:no such "
                       L"table: TransferFileInfo (DataBaseManager::ClearData)"));
}

TEST_F(UninitialisedManager, CleaningWithoutAFileReportsTheFailedOpen) {
    EXPECT_TRUE(manager_->CleanTransferHistory());
    EXPECT_TRUE(
        dbtest::Logged(L"[DATABASE] SQLite error:Open database failed,error code is 14,reason:unable to "
                       L"open database file (DataBaseManager::ConnectDb)"));
    EXPECT_FALSE(std::filesystem::exists(dbtest::DbFile()));
}
