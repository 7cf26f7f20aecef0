#include <set>

#include "DataBaseTestSupport.h"
#include "platform/clock.h"
#include "winerror.h"

using dbtest::Sql;

namespace {

const char* TABLES[] = {"TransferTask", "TransferFileInfo", "TransferAppInfo", "TransferSettingInfo"};

// File, application and setting rows for each of the tasks.
void AddResultRows(Sql& sql, const std::vector<int>& taskIDs) {
    for (int id : taskIDs) {
        std::string t = std::to_string(id);
        ASSERT_EQ(sql.Exec("INSERT INTO TransferFileInfo (taskID,fileName,sendFilePath) VALUES (" + t +
                           ",'f','C:\\f');INSERT INTO TransferAppInfo (taskID,appName) VALUES (" + t +
                           ",'a');INSERT INTO TransferSettingInfo (taskID,settingName) VALUES (" + t +
                           ",'s')"),
                  SQLITE_OK);
    }
}

std::set<int> TaskIDs(Sql& sql, const std::string& table) {
    std::set<int> ids;
    for (auto& row : sql.Rows("SELECT DISTINCT taskID FROM " + table))
        ids.insert(std::stoi(row[0]));
    return ids;
}

} // namespace

struct HistoryCase {
    const char* name;
    int tasks;          // tasks 1..tasks are created
    int deletedUpTo;    // tasks 1..deletedUpTo are gone before the rule runs
    bool orphans;       // file rows of task 0 exist
    std::set<int> kept; // task identifiers left in every table
};

void PrintTo(const HistoryCase& c, std::ostream* os) {
    *os << c.name;
}

class TransferHistoryRule : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(TransferHistoryRule, KeepsTheNewestThreeTasksInEveryTable) {
    const HistoryCase& c = GetParam();
    auto* manager = DataBaseManager::GetInstance();
    dbtest::InsertTasks(c.tasks);
    Sql sql;
    std::vector<int> ids;
    for (int i = 1; i <= c.tasks; ++i)
        ids.push_back(i);
    AddResultRows(sql, ids);
    for (const char* table : TABLES)
        ASSERT_EQ(sql.Exec(std::string("DELETE FROM ") + table +
                           " WHERE taskID <= " + std::to_string(c.deletedUpTo)),
                  SQLITE_OK);
    if (c.orphans)
        AddResultRows(sql, {0});

    manager->UpdateTransferHistory();
    for (const char* table : TABLES) {
        std::set<int> expected = c.kept;
        if (c.orphans && c.tasks - c.deletedUpTo <= 3 && std::string(table) != "TransferTask")
            expected.insert(0);
        EXPECT_EQ(TaskIDs(sql, table), expected) << table;
    }
    EXPECT_EQ(sql.Int("SELECT count(1) FROM TransferFileInfo"),
              static_cast<long long>(TaskIDs(sql, "TransferFileInfo").size()));
    EXPECT_TRUE(
        dbtest::Logged(L"[DATABASE] Start update transfer history (HistoryRows::UpdateTransferHistory)"));
    EXPECT_TRUE(
        dbtest::Logged(L"[DATABASE] Finish update transfer history (HistoryRows::UpdateTransferHistory)"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferHistoryRule,
    ::testing::Values(HistoryCase{"ThreeTasksStay", 3, 0, false, {1, 2, 3}},
                      HistoryCase{"FiveTasksLoseTheOldestTwo", 5, 0, false, {3, 4, 5}},
                      HistoryCase{"LimitFollowsTheHighestIdentifier", 11, 6, false, {9, 10, 11}},
                      HistoryCase{"OrphansGoWithTheOldestTask", 4, 0, true, {2, 3, 4}},
                      HistoryCase{"OrphansStayWhileThreeTasksRemain", 3, 0, true, {1, 2, 3}}),
    [](const ::testing::TestParamInfo<HistoryCase>& info) { return std::string(info.param.name); });

TEST(TransferHistory, CountsAndLowestIdentifier) {
    auto* manager = DataBaseManager::GetInstance();
    EXPECT_EQ(manager->GetTransferHistoryNum(), 0);
    EXPECT_EQ(DataBaseManagerTestAccess::GetMinTaskID(), 0);
    dbtest::InsertTasks(6);
    Sql sql;
    ASSERT_EQ(sql.Exec("DELETE FROM TransferTask WHERE taskID <= 2"), SQLITE_OK);
    EXPECT_EQ(manager->GetTransferHistoryNum(), 4);
    EXPECT_EQ(DataBaseManagerTestAccess::GetMinTaskID(), 3);
}

TEST(TransferHistory, LockedTablesAreLoggedAndPrunedOnTheNextRun) {
    platform::clock::SetScale(0.001);
    auto* manager = DataBaseManager::GetInstance();
    dbtest::InsertTasks(5);
    Sql sql;
    AddResultRows(sql, {1, 2, 3, 4, 5});
    {
        Sql holder;
        ASSERT_EQ(holder.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
        manager->UpdateTransferHistory();
        ASSERT_EQ(holder.Exec("COMMIT"), SQLITE_OK);
    }
    EXPECT_EQ(
        dbtest::CountLogged(L"[DATABASE] SQLite error:UpdateTransferHistory failed,error code is 5,reason:"
                            L"database is locked (HistoryRows::UpdateTransferHistory)"),
        4u);
    EXPECT_EQ(manager->GetTransferHistoryNum(), 5);
    manager->UpdateTransferHistory();
    for (const char* table : TABLES)
        EXPECT_EQ(TaskIDs(sql, table), (std::set<int>{3, 4, 5})) << table;
}

TEST(TransferHistory, TheLowestIdentifiersOfADamagedTableAreTrimmedWithoutOverflow) {
    auto* manager = DataBaseManager::GetInstance();
    Sql sql;
    // The newest task carries the lowest 32-bit identifier; the limit lies below it.
    for (long long id = -2147483651LL; id <= -2147483648LL; ++id)
        ASSERT_EQ(sql.Exec("INSERT INTO TransferTask (taskID,transferFileNums,completeNums,transferSize,"
                           "completeSize,status,transferAppNums,transferSucAppNums,transferSettingNums,"
                           "transferSucSettingNums) VALUES (" +
                           std::to_string(id) + ",0,0,0,0,0,0,0,0,0)"),
                  SQLITE_OK);
    manager->UpdateTransferHistory();
    EXPECT_EQ(manager->GetTransferHistoryNum(), 3);
    EXPECT_EQ(sql.Int("SELECT MIN(taskID) FROM TransferTask"), -2147483650LL);
}

TEST(TransferHistory, CleaningEmptiesEveryTableAndIdentifiersKeepGrowing) {
    auto* manager = DataBaseManager::GetInstance();
    dbtest::InsertTasks(5);
    Sql sql;
    AddResultRows(sql, {1, 2, 3, 4, 5});
    EXPECT_TRUE(manager->CleanTransferHistory());
    for (const char* table : TABLES)
        EXPECT_EQ(sql.Int(std::string("SELECT count(1) FROM ") + table), 0) << table;
    dbtest::InsertTasks(1);
    EXPECT_EQ(manager->GetMaxTaskID(), 6);
}
