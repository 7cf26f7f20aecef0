#include <cstring>
#include <ctime>
#include <functional>

#include "DataBaseTestSupport.h"
#include "windows.h"

namespace task_records_test {

using dbtest::Sql;

namespace {

std::string Hex(const unsigned char* bytes, size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

const char* TASK_ROW =
    "SELECT taskID,startTime,endTime,transferFileNums,completeNums,transferSize,completeSize,"
    "status,transferAppNums,transferSucAppNums,macAddr,transferSettingNums,"
    "transferSucSettingNums,hex(session),fileStatus,appStatus,settingStatus,"
    "completeEmptyFolderNum FROM TransferTask WHERE taskID = ";

std::vector<std::string> TaskRow(Sql& sql, int taskID) {
    auto rows = sql.Rows(TASK_ROW + std::to_string(taskID));
    return rows.empty() ? std::vector<std::string>() : rows[0];
}

TaskInfoNode Sentinel() {
    TaskInfoNode node;
    std::memset(&node, 0x5A, sizeof(node));
    return node;
}

} // namespace

TEST(TaskRecords, EmptyDatabaseGivesEmptyResults) {
    auto* manager = DataBaseManager::GetInstance();
    EXPECT_EQ(manager->GetMaxTaskID(), 0);
    EXPECT_EQ(manager->GetMigrationConsumerTime(), 0);
    TaskInfoNode nodes[3] = {Sentinel(), Sentinel(), Sentinel()};
    EXPECT_EQ(manager->GetAllTaskInfo(nodes, 3), 0);
    EXPECT_EQ(std::memcmp(&nodes[0], &nodes[2], sizeof(TaskInfoNode)), 0);

    TransferTask last = dbtest::MakeTask(7, 8, 3);
    manager->GetLastUnCompleteTask(last);
    EXPECT_EQ(last.startTime, 7);
    EXPECT_EQ(last.transferFileNums, 13);
    int32_t files = -1, folders = -2;
    int64_t bytes = -3;
    manager->QueryTaskCompleteInfoByID(1, files, bytes, folders);
    EXPECT_EQ(files, -1);
    EXPECT_EQ(bytes, -3);
    EXPECT_EQ(folders, -2);
}

TEST(TaskRecords, RecordInsertStoresEveryFieldInItsColumn) {
    auto* manager = DataBaseManager::GetInstance();
    TransferTask task = dbtest::MakeTask(1700000000, 1700000100, 1);
    task.taskID = 99; // the database assigns the identifier
    task.transferSize = 5000000000LL;
    task.status = static_cast<TaskStatus>(2);
    task.macAddr = "it's'); DROP TABLE TransferTask;--";
    task.fileStatus = task.appStatus = task.settingStatus = static_cast<PhaseStatus>(7);
    task.completeEmptyFolderNum = 7;
    manager->InsertOneTask(task);
    Sql sql;
    EXPECT_EQ(TaskRow(sql, 1),
              (std::vector<std::string>{"1", "1700000000", "1700000100", "11", "21", "5000000000", "41", "2",
                                        "51", "61", "it's'); DROP TABLE TransferTask;--", "71", "81",
                                        "101112131415161718191A1B1C1D1E1F", "0", "0", "0", "0"}));
}

TEST(TaskRecords, CountsInsertMakesANewTaskAfterEveryEarlierOne) {
    auto* manager = DataBaseManager::GetInstance();
    dbtest::InsertTasks(2);
    manager->CleanTransferHistory();
    const unsigned char session[16] = {0, 1, 0, 2, 0, 3, 0, 0, 4, 0, 5, 0, 6, 0, 7, 0};
    int64_t before = time(nullptr);
    manager->InsertOneTask(12, session, 3);
    int64_t after = time(nullptr);

    EXPECT_EQ(manager->GetMaxTaskID(), 3);
    Sql sql;
    auto row = TaskRow(sql, 3);
    ASSERT_EQ(row.size(), 18u);
    int64_t start = std::stoll(row[1]);
    EXPECT_TRUE(start >= before && start <= after) << start;
    EXPECT_EQ(row[2], row[1]);
    EXPECT_EQ(std::vector<std::string>(row.begin() + 3, row.end()),
              (std::vector<std::string>{"12", "0", "0", "0", "0", "3", "0", " ", "0", "0",
                                        "00010002000300000400050006000700", "0", "0", "0", "0"}));

    TransferTask read;
    manager->GetLastUnCompleteTask(read);
    EXPECT_EQ(Hex(read.session, 16), Hex(session, 16));
}

TEST(TaskRecords, CountsInsertWithoutSessionStoresZeroBytes) {
    auto* manager = DataBaseManager::GetInstance();
    SetLastError(ERROR_INVALID_DATA);
    manager->InsertOneTask(1, nullptr, 0);
    Sql sql;
    EXPECT_EQ(sql.Text("SELECT hex(session) FROM TransferTask WHERE taskID = 1"), std::string(32, '0'));
    EXPECT_TRUE(dbtest::Logged(L"[DATABASE] memcpy_s failed, GetLastError=13 (TaskRows::InsertOneTask)"));
}

TEST(TaskRecords, EachUpdateWritesOnlyItsColumns) {
    auto* manager = DataBaseManager::GetInstance();
    struct Case {
        const char* name;
        std::function<void(int32_t taskID)> update;
        std::vector<std::pair<size_t, std::string>> changed; // column index in TASK_ROW, new value
    } cases[] = {
        {"file stage",
         [&](int32_t id) {
             TransferTask t = dbtest::MakeTask(1, 2000, 5);
             t.taskID = id;
             t.fileStatus = PHASE_ENDED;
             t.completeEmptyFolderNum = 9;
             t.completeSize = 6000000000LL;
             manager->UpdateFileTaskInfo(t);
         },
         {{2, "2000"}, {4, "25"}, {6, "6000000000"}, {14, "1"}, {17, "9"}}},
        {"application stage",
         [&](int32_t id) {
             TransferTask t = dbtest::MakeTask(1, 3000, 5);
             t.taskID = id;
             t.appStatus = PHASE_ENDED;
             manager->UpdateAppTaskInfo(t);
         },
         {{2, "3000"}, {8, "55"}, {9, "65"}, {15, "1"}}},
        {"settings stage",
         [&](int32_t id) {
             TransferTask t = dbtest::MakeTask(1, 4000, 5);
             t.taskID = id;
             t.settingStatus = PHASE_ENDED;
             manager->UpdateSettingTaskInfo(t);
         },
         {{2, "4000"}, {11, "75"}, {12, "85"}, {16, "1"}}},
        {"status of a record",
         [&](int32_t id) {
             TransferTask t = dbtest::MakeTask(1, 1, 5);
             t.taskID = id;
             t.status = TASK_FINISHED;
             manager->UpdateTaskStatus(t);
         },
         {{7, "1"}}},
        {"status by identifier", [&](int32_t id) { manager->UpdateTaskStatusById(id, 1); }, {{7, "1"}}},
        {"session by identifier",
         [&](int32_t id) {
             const unsigned char session[16] = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE};
             manager->UpdateTaskSessionById(id, session);
         },
         {{13, "FF0000000000000000000000000000EE"}}},
        {"completed counts",
         [&](int32_t id) { manager->UpdateTaskCompleteInfoById(id, 33, 7000000000LL, 44); },
         {{4, "33"}, {6, "7000000000"}, {17, "44"}}},
    };
    Sql sql;
    for (const auto& c : cases) {
        dbtest::InsertTasks(1);
        int32_t id = manager->GetMaxTaskID();
        auto expected = TaskRow(sql, id);
        ASSERT_EQ(expected.size(), 18u) << c.name;
        for (const auto& [column, value] : c.changed)
            expected[column] = value;
        c.update(id);
        EXPECT_EQ(TaskRow(sql, id), expected) << c.name;
        // The task before it is left alone.
        if (id > 1) {
            EXPECT_EQ(TaskRow(sql, id - 1)[3], "11") << c.name;
        }
    }
}

TEST(TaskRecords, UpdateOfAMissingTaskChangesAndLogsNothing) {
    auto* manager = DataBaseManager::GetInstance();
    dbtest::InsertTasks(1);
    Sql sql;
    auto before = TaskRow(sql, 1);
    platform::testing::ClearCaptured("logger");
    manager->UpdateTaskStatusById(42, 1);
    manager->UpdateTaskCompleteInfoById(-1, 1, 1, 1);
    EXPECT_EQ(TaskRow(sql, 1), before);
    EXPECT_TRUE(dbtest::LoggedLines().empty());
}

TEST(TaskRecords, CompletedCountsAreReadBack) {
    auto* manager = DataBaseManager::GetInstance();
    dbtest::InsertTasks(2);
    manager->UpdateTaskCompleteInfoById(1, 17, 9000000000LL, 4);
    int32_t files = 0, folders = 0;
    int64_t bytes = 0;
    manager->QueryTaskCompleteInfoByID(1, files, bytes, folders);
    EXPECT_EQ(files, 17);
    EXPECT_EQ(bytes, 9000000000LL);
    EXPECT_EQ(folders, 4);
}

TEST(TaskRecords, LastTaskIsTheNewestWhateverItsStatus) {
    auto* manager = DataBaseManager::GetInstance();
    dbtest::InsertTasks(3);
    manager->UpdateTaskStatusById(3, 1);
    TransferTask last;
    last.transferAppNums = -7; // not read by the query
    last.fileStatus = static_cast<PhaseStatus>(-8);
    manager->GetLastUnCompleteTask(last);
    EXPECT_EQ(last.taskID, 3);
    EXPECT_EQ(last.status, 1);
    EXPECT_EQ(last.startTime, 3000);
    EXPECT_EQ(last.endTime, 3100);
    EXPECT_EQ(last.transferFileNums, 13);
    EXPECT_EQ(last.completeNums, 23);
    EXPECT_EQ(last.transferSize, 33);
    EXPECT_EQ(last.completeSize, 43);
    EXPECT_EQ(Hex(last.session, 16), "303132333435363738393A3B3C3D3E3F");
    EXPECT_EQ(last.transferAppNums, -7);
    EXPECT_EQ(last.fileStatus, -8);
}

TEST(TaskRecords, OnlyASixteenByteSessionIsCopied) {
    auto* manager = DataBaseManager::GetInstance();
    dbtest::InsertTasks(1);
    struct Case {
        const char* stored;
        const wchar_t* logged;
    } cases[] = {
        {"NULL", L"[DATABASE] SQLite error, session is nullptr (TaskRows::GetLastUnCompleteTask)"},
        {"''", L"[DATABASE] SQLite error, session is nullptr (TaskRows::GetLastUnCompleteTask)"},
        {"x'01020304'", L"[DATABASE] SQLite error, session size is 4 (TaskRows::GetLastUnCompleteTask)"},
        {"zeroblob(20)", L"[DATABASE] SQLite error, session size is 20 (TaskRows::GetLastUnCompleteTask)"},
    };
    Sql sql;
    for (const auto& c : cases) {
        ASSERT_EQ(sql.Exec(std::string("UPDATE TransferTask SET session = ") + c.stored), SQLITE_OK);
        platform::testing::ClearCaptured("logger");
        TransferTask last;
        std::memset(last.session, 0xAB, sizeof(last.session));
        manager->GetLastUnCompleteTask(last);
        EXPECT_EQ(last.taskID, 1) << c.stored;
        EXPECT_EQ(Hex(last.session, 16), "ABABABABABABABABABABABABABABABAB") << c.stored;
        EXPECT_EQ(dbtest::LoggedLines(), std::vector<std::wstring>{c.logged}) << c.stored;
    }
}

TEST(TaskRecords, NewestTasksFillAtMostThreeRecordsNewestFirst) {
    auto* manager = DataBaseManager::GetInstance();
    dbtest::InsertTasks(5);
    manager->UpdateTaskStatusById(5, 1);
    struct Case {
        int32_t count;
        std::vector<int32_t> ids;
    } cases[] = {{10, {5, 4, 3}}, {3, {5, 4, 3}}, {2, {5, 4}}, {1, {5}}, {0, {}}, {-1, {}}};
    for (const auto& c : cases) {
        TaskInfoNode nodes[4] = {Sentinel(), Sentinel(), Sentinel(), Sentinel()};
        int32_t filled = manager->GetAllTaskInfo(nodes, c.count);
        ASSERT_EQ(filled, static_cast<int32_t>(c.ids.size())) << c.count;
        for (size_t i = 0; i < c.ids.size(); ++i)
            EXPECT_EQ(nodes[i].taskId, c.ids[i]) << c.count;
        TaskInfoNode untouched = Sentinel();
        EXPECT_EQ(std::memcmp(&nodes[c.ids.size()], &untouched, sizeof(TaskInfoNode)), 0) << c.count;
    }

    TaskInfoNode node = Sentinel();
    ASSERT_EQ(manager->GetAllTaskInfo(&node, 1), 1);
    EXPECT_EQ(node.taskId, 5);
    EXPECT_EQ(node.startTime, 5000);
    EXPECT_EQ(node.endTime, 5100);
    EXPECT_EQ(node.transferFileNums, 15);
    EXPECT_EQ(node.completeNums, 25);
    EXPECT_EQ(node.completeSize, 45);
    EXPECT_EQ(node.status, 1);
    EXPECT_EQ(node.transferAppNums, 55);
    EXPECT_EQ(node.transferSucAppNums, 65);
    EXPECT_EQ(node.transferSettingNums, 75);
    EXPECT_EQ(node.transferSucSettingNums, 85);
}

TEST(TaskRecords, ConsumerTimeIsThatOfTheNewestTask) {
    auto* manager = DataBaseManager::GetInstance();
    TransferTask older = dbtest::MakeTask(10, 5000);
    manager->InsertOneTask(older);
    TransferTask newest = dbtest::MakeTask(1000, 1600);
    manager->InsertOneTask(newest);
    EXPECT_EQ(manager->GetMigrationConsumerTime(), 600);
    TransferTask later = dbtest::MakeTask(0, 0);
    later.taskID = 2;
    later.endTime = 1000 + 5000000000LL;
    manager->UpdateFileTaskInfo(later);
    EXPECT_EQ(manager->GetMigrationConsumerTime(), 5000000000LL);
}

TEST(TaskRecords, TimesOfADamagedRowThatSpanNoNumberGiveNoConsumerTime) {
    auto* manager = DataBaseManager::GetInstance();
    TransferTask task = dbtest::MakeTask(INT64_MIN, INT64_MAX);
    manager->InsertOneTask(task);
    EXPECT_EQ(manager->GetMigrationConsumerTime(), 0);
    EXPECT_TRUE(dbtest::Logged(
        L"[DATABASE] SQLite error, task times out of range (TaskRows::GetMigrationConsumerTime)"));
}

// A resume is offered only for a task that did not finish, the newest first; a task's file stage reads
// as ended only once its result was recorded.
TEST(TaskRecords, OnlyUnfinishedTasksAreOfferedAndAFileStageEndsWithItsResult) {
    auto* manager = DataBaseManager::GetInstance();
    dbtest::InsertTasks(4);
    ASSERT_TRUE(manager->UpdateTaskStatusById(2, TASK_FINISHED));
    ASSERT_TRUE(manager->UpdateTaskStatusById(4, TASK_FINISHED));
    std::vector<int32_t> offered;
    for (const TransferTask& task : manager->GetUnCompleteTasks()) {
        offered.push_back(task.taskID);
        EXPECT_EQ(task.status, TASK_UNFINISHED);
        EXPECT_EQ(task.session[0], static_cast<unsigned char>(task.taskID * 16)) << task.taskID;
    }
    EXPECT_EQ(offered, (std::vector<int32_t>{3, 1}));

    auto fileStatus = [&](int32_t taskID) {
        TaskHistoryRecord record;
        EXPECT_TRUE(manager->ReadTaskHistory(taskID, record));
        return record.fileStatus;
    };
    EXPECT_EQ(fileStatus(3), PHASE_RUNNING);
    TransferTask task = dbtest::MakeTask(1, 2, 3);
    task.taskID = 3;
    task.fileStatus = PHASE_ENDED;
    ASSERT_TRUE(manager->UpdateFileTaskInfo(task));
    EXPECT_EQ(fileStatus(3), PHASE_ENDED);
    EXPECT_EQ(fileStatus(1), PHASE_RUNNING);
    EXPECT_EQ(fileStatus(99), PHASE_RUNNING); // no such task
}

TEST(TaskInfoNodeLayout, SizeIsThatOfTheHostsDeclaration) {
    // int32, pad, two int64, two int32, int64, five int32, pad: natural alignment.
    EXPECT_EQ(sizeof(TaskInfoNode), 64u);
    EXPECT_EQ(alignof(TaskInfoNode), 8u);
}

// The PC's identity is made once: a later candidate does not change it, nor does the history's clean-up.
TEST(TaskRecords, ThePcsIdentityIsKeptFromItsFirstCandidate) {
    auto* manager = DataBaseManager::GetInstance();
    const unsigned char first[16] = {1, 2, 3}, second[16] = {9, 9, 9};
    unsigned char kept[16] = {}, again[16] = {};
    ASSERT_TRUE(manager->KeepPcIdentity(first, kept));
    manager->CleanTransferHistory();
    ASSERT_TRUE(manager->KeepPcIdentity(second, again));
    EXPECT_EQ(std::memcmp(kept, again, 16), 0);
    EXPECT_EQ(std::memcmp(again, first, 16), 0);
    EXPECT_FALSE(manager->KeepPcIdentity(nullptr, again));
}

} // namespace task_records_test
