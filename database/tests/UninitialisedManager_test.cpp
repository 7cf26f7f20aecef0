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
        {L"TaskRows::InsertOneTask", [&] { manager_->InsertOneTask(task); }},
        {L"TaskRows::InsertOneTask", [&] { manager_->InsertOneTask(3, session, 4); }},
        {L"TaskRows::UpdateFileTaskInfo", [&] { manager_->UpdateFileTaskInfo(task); }},
        {L"TaskRows::UpdateAppTaskInfo", [&] { manager_->UpdateAppTaskInfo(task); }},
        {L"TaskRows::UpdateSettingTaskInfo", [&] { manager_->UpdateSettingTaskInfo(task); }},
        {L"TaskRows::UpdateTaskStatus", [&] { manager_->UpdateTaskStatus(task); }},
        {L"TaskRows::UpdateTaskStatusById", [&] { manager_->UpdateTaskStatusById(1, 1); }},
        {L"TaskRows::UpdateTaskSessionById", [&] { manager_->UpdateTaskSessionById(1, session); }},
        {L"TaskRows::UpdateTaskCompleteInfoById", [&] { manager_->UpdateTaskCompleteInfoById(1, 1, 1, 1); }},
        {L"TaskRows::QueryTaskCompleteInfoByID",
         [&] { manager_->QueryTaskCompleteInfoByID(1, files, bytes, folders); }},
        {L"TaskRows::GetLastUnCompleteTask", [&] { manager_->GetLastUnCompleteTask(task); }},
        {L"TaskRows::GetMigrationConsumerTime", [&] { EXPECT_EQ(manager_->GetMigrationConsumerTime(), 0); }},
        {L"TaskRows::GetMaxTaskID", [&] { EXPECT_EQ(manager_->GetMaxTaskID(), 0); }},
        {L"TaskRows::GetAllTaskInfo", [&] { EXPECT_EQ(manager_->GetAllTaskInfo(&node, 1), 0); }},
    };
    // The line names the operation, its label the rows' function that runs it.
    auto Operation = [](const std::wstring& function) { return function.substr(function.rfind(L"::") + 2); };
    for (const auto& c : cases) {
        platform::testing::ClearCaptured("logger");
        c.call();
        EXPECT_EQ(dbtest::LoggedLines(), std::vector<std::wstring>{L"[DATABASE] " + Operation(c.name) +
                                                                   L" sql is not init (" + c.name + L")"});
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
                       L"table: TransferFileInfo (HistoryRows::CleanTransferHistory)"));
}

TEST_F(UninitialisedManager, CleaningWithoutAFileReportsTheFailedOpen) {
    EXPECT_TRUE(manager_->CleanTransferHistory());
    EXPECT_TRUE(
        dbtest::Logged(L"[DATABASE] SQLite error:Open database failed,error code is 14,reason:unable to "
                       L"open database file (TaskStore::ConnectDb)"));
    EXPECT_FALSE(std::filesystem::exists(dbtest::DbFile()));
}
