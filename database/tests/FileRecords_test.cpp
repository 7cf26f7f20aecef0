// File rows of a task: the rows a selected tree gives and their order, the transactions of a large
// selection, failures and the host's fixed records, the restore of a selection, and two writers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "DataBaseTestSupport.h"
#include "ItemCodes.h"
#include "machine_builder.h"
#include "platform/clock.h"
#include "processthreadsapi.h"
#include "thread_state.h"

namespace file_records_test {

using dbtest::Sql;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

// The nodes of a hand-made tree, freed together as the tree manager frees a real one.
class Tree {
  public:
    DirTreeNode* Root() { return root_; }
    DirTreeNode* Add(DirTreeNode* parent, const std::wstring& name, bool isDir, int64_t size = 1) {
        std::wstring path = parent == root_ ? name : parent->path + L"\\" + name;
        nodes_.push_back(std::make_unique<DirTreeNode>(path, name, isDir, size));
        parent->AddTreeNode(nodes_.back().get());
        return nodes_.back().get();
    }

  private:
    std::vector<std::unique_ptr<DirTreeNode>> nodes_;
    DirTreeNode* root_ = [this] {
        nodes_.push_back(std::make_unique<DirTreeNode>(L"/", L"/", true, 0));
        return nodes_.back().get();
    }();
};

// Counts the rows each commit of any connection of this process carries into TransferFileInfo.
std::vector<int>& CommitSizes() {
    static std::vector<int> sizes;
    return sizes;
}
int g_pending = 0;

void OnUpdate(void*, int, const char*, const char* table, sqlite3_int64) {
    if (std::string(table) == "TransferFileInfo")
        ++g_pending;
}

int OnCommit(void*) {
    if (g_pending)
        CommitSizes().push_back(g_pending);
    g_pending = 0;
    return 0;
}

int WatchCommits(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_update_hook(db, OnUpdate, nullptr);
    sqlite3_commit_hook(db, OnCommit, nullptr);
    return SQLITE_OK;
}

std::u16string U16(const std::wstring& text) {
    return std::u16string(text.begin(), text.end());
}

MapFailPariNode Sentinel() {
    MapFailPariNode node;
    std::memset(&node, 0x5A, sizeof(node));
    return node;
}

// Tasks 1 and 2, and file rows given as SQL values (taskID,fileName,sendFilePath,targetPath,status,errCode).
void InsertTasksAndRows(const std::string& values) {
    dbtest::InsertTasks(2);
    Sql sql;
    ASSERT_EQ(
        sql.Exec("INSERT INTO TransferFileInfo (taskID,fileName,sendFilePath,targetPath,status,errCode) "
                 "VALUES " +
                 values),
        SQLITE_OK);
}

} // namespace

TEST(FileRecords, SelectedFilesAndEmptyFoldersAreWrittenDepthFirst) {
    Tree tree;
    DirTreeNode* drive = tree.Add(tree.Root(), L"C:", true, 0);
    tree.Add(drive, L"b.txt", false);
    DirTreeNode* a = tree.Add(drive, L"a.txt", false);
    tree.Add(drive, L"Empty", true, 0);
    DirTreeNode* docs = tree.Add(drive, L"Docs", true, 0);
    tree.Add(docs, L"z.txt", false);
    tree.Add(docs, L"y.txt", false);
    DirTreeNode* alpha = tree.Add(drive, L"Alpha", true, 0);
    tree.Add(alpha, L"m.txt", false);
    DirTreeNode* skip = tree.Add(drive, L"Skip", true, 0);
    DirTreeNode* hidden = tree.Add(skip, L"s.txt", false);
    for (auto& child : drive->children)
        if (child.first != L"Skip")
            child.second->Select();
    // Selected below a folder that is not: the walk never reaches it.
    hidden->selectState = 2;
    a->targetPath = L"D:\\Moved\\a.txt";
    dbtest::InsertTasks(1);

    DataBaseManager::GetInstance()->InsertFileInfo(tree.Root(), 1);
    Sql sql;
    EXPECT_EQ(sql.Rows("SELECT taskID,fileName,sendFilePath,targetPath,status,errCode FROM TransferFileInfo "
                       "ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{
                  {"1", "Empty", "C:\\Empty", "C:\\Empty", "-1", "-1"},
                  {"1", "a.txt", "C:\\a.txt", "D:\\Moved\\a.txt", "-1", "-1"},
                  {"1", "b.txt", "C:\\b.txt", "C:\\b.txt", "-1", "-1"},
                  {"1", "m.txt", "C:\\Alpha\\m.txt", "C:\\Alpha\\m.txt", "-1", "-1"},
                  {"1", "y.txt", "C:\\Docs\\y.txt", "C:\\Docs\\y.txt", "-1", "-1"},
                  {"1", "z.txt", "C:\\Docs\\z.txt", "C:\\Docs\\z.txt", "-1", "-1"},
              }));
    EXPECT_TRUE(dbtest::Logged(L"[DATABASE] Start insert file info. (FileRows::InsertFileInfo)"));
    EXPECT_TRUE(dbtest::Logged(L"[DATABASE] Finish insert file info. (FileRows::InsertFileInfo)"));
}

TEST(FileRecords, LargeSelectionsAreCommittedInBatchesOf10001Rows) {
    ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(&WatchCommits)), SQLITE_OK);
    Tree tree;
    DirTreeNode* drive = tree.Add(tree.Root(), L"C:", true, 0);
    for (int folder = 0; folder < 25; ++folder) {
        DirTreeNode* dir = tree.Add(drive, L"F" + std::to_wstring(folder), true, 0);
        for (int file = 0; file < 1000; ++file)
            tree.Add(dir, L"f" + std::to_wstring(file), false);
    }
    drive->Select();
    dbtest::InsertTasks(1);
    CommitSizes().clear();
    DataBaseManager::GetInstance()->InsertFileInfo(tree.Root(), 1);
    sqlite3_reset_auto_extension();
    EXPECT_EQ(CommitSizes(), (std::vector<int>{10001, 10001, 4998}));
    Sql sql;
    EXPECT_EQ(sql.Int("SELECT COUNT(1) FROM TransferFileInfo WHERE taskID = 1"), 25000);
}

TEST(FileRecords, FailuresAreCountedAndListedForTheHost) {
    auto* manager = DataBaseManager::GetInstance();
    dbtest::InsertTasks(2);
    Tree tree;
    DirTreeNode* drive = tree.Add(tree.Root(), L"C:", true, 0);
    const std::wstring longName(600, L'n');
    for (const auto& name : {std::wstring(L"a"), std::wstring(L"b"), std::wstring(L"c"), std::wstring(L"d"),
                             std::wstring(L"e"), longName, std::wstring(L"ok")})
        tree.Add(drive, name, false);
    drive->Select();
    manager->InsertFileInfo(tree.Root(), 2);
    std::vector<SendFailedFileInfo> failed{{L"a", L"C:\\a", 11}, {L"b", L"C:\\b", 12},
                                           {L"c", L"C:\\c", 13}, {L"d", L"C:\\d", 14},
                                           {L"e", L"C:\\e", 15}, {L"x", L"C:\\nowhere", 16}};
    manager->UpdateFailFileInfo(failed, 2);
    EXPECT_EQ(manager->QueryFailNumByID(2), 5);
    EXPECT_EQ(manager->QueryFailNumByID(1), 0);

    MapFailPariNode nodes[3] = {Sentinel(), Sentinel(), Sentinel()};
    manager->QueryFailFileInfoByID(nodes, 2, 2);
    EXPECT_EQ(dbtest::FieldText(nodes[0].fileName), u"a");
    EXPECT_EQ(dbtest::FieldText(nodes[0].sendFilePath), u"C:\\a");
    EXPECT_EQ(nodes[0].errCode, 11);
    EXPECT_EQ(dbtest::FieldText(nodes[1].fileName), u"b");
    EXPECT_EQ(nodes[1].errCode, 12);
    EXPECT_EQ(std::memcmp(&nodes[2], &nodes[0], 0), 0);
    MapFailPariNode untouched = Sentinel();
    EXPECT_EQ(std::memcmp(&nodes[2], &untouched, sizeof(untouched)), 0);
    manager->QueryFailFileInfoByID(nodes, 2, 0);
    manager->QueryFailFileInfoByID(nodes, 2, -1);
    EXPECT_EQ(std::memcmp(&nodes[2], &untouched, sizeof(untouched)), 0);

    // A failed name longer than a record holds comes back cut to 511 units.
    std::vector<SendFailedFileInfo> longFailure{{longName, L"C:\\" + longName, 20}};
    manager->UpdateFailFileInfo(longFailure, 2);
    MapFailPariNode all[6] = {};
    manager->QueryFailFileInfoByID(all, 2, 6);
    EXPECT_EQ(dbtest::FieldText(all[5].fileName), U16(longName.substr(0, 511)));
    EXPECT_EQ(dbtest::FieldText(all[5].sendFilePath), U16((L"C:\\" + longName).substr(0, 511)));
    EXPECT_EQ(all[5].errCode, 20);

    TransferFileInfo status;
    status.taskID = 2;
    status.filePath = L"C:\\ok";
    status.status = 7;
    status.errCode = 8;
    manager->UpdateTaskFileStatus(status);
    std::vector<TransferFileInfo> files{TransferFileInfo{}};
    manager->GetTaskFileInfo(2, files);
    ASSERT_EQ(files.size(), 7u);
    EXPECT_EQ(files[6].filePath, L"C:\\ok");
    EXPECT_EQ(files[6].status, 7);
    Sql sql;
    EXPECT_EQ(sql.Text("SELECT errCode FROM TransferFileInfo WHERE sendFilePath = 'C:\\ok'"), "8");
}

// A resumed run reads the rows of the task it is given: a resumed task need not be the newest.
TEST(FileRecords, ItemRowsAreTheGivenTasksInOrderWhateverTaskIsNewer) {
    auto* manager = DataBaseManager::GetInstance();
    ASSERT_NO_FATAL_FAILURE(
        InsertTasksAndRows("(1,'a.txt','C:\\Data\\a.txt','D:\\New\\a.txt',-1,-1),"
                           "(2,'c.txt','C:\\Data\\c.txt','X:\\c.txt',0,1),"
                           "(1,'b.txt','C:\\Data\\b.txt','E:\\b.txt',0,5),"
                           "(1,'gone.txt','C:\\Data\\gone.txt','C:\\Data\\gone.txt',0,7)"));
    ASSERT_EQ(manager->GetMaxTaskID(), 2);
    std::vector<ItemRow> rows = manager->QueryItemRowsByID(1);

    ASSERT_EQ(rows.size(), 3u); // the rows of the newer task are not read
    EXPECT_EQ(rows[0].name, L"a.txt");
    EXPECT_EQ(rows[0].path, L"C:\\Data\\a.txt");
    EXPECT_EQ(rows[0].target, L"D:\\New\\a.txt");
    EXPECT_EQ(rows[0].state, ITEM_OPEN);
    EXPECT_EQ(rows[1].path, L"C:\\Data\\b.txt");
    EXPECT_EQ(rows[1].target, L"E:\\b.txt");
    EXPECT_EQ(rows[1].state, ITEM_FAILED);
    EXPECT_EQ(rows[1].code, 5);
    EXPECT_EQ(rows[2].path, L"C:\\Data\\gone.txt");
    EXPECT_EQ(rows[2].state, ITEM_FAILED);
    EXPECT_EQ(rows[2].code, 7);

    rows = manager->QueryItemRowsByID(2);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].path, L"C:\\Data\\c.txt");
    EXPECT_TRUE(manager->QueryItemRowsByID(3).empty()); // no such task
}

TEST(FileRecords, OldRowsWithoutATargetPathAreReadWithoutOne) {
    DataBaseManagerTestAccess::Unstarted();
    {
        Sql old;
        ASSERT_EQ(
            old.Exec("CREATE TABLE TransferTask (taskID INTEGER PRIMARY KEY AUTOINCREMENT,startTime integer,"
                     "endTime integer,transferFileNums INTEGER NOT NULL,completeNums INTEGER NOT NULL,"
                     "transferSize INTEGER NOT NULL,completeSize INTEGER NOT NULL,status INTEGER NOT NULL,"
                     "transferAppNums INTEGER NOT NULL,transferSucAppNums INTEGER NOT NULL,macAddr TEXT);"
                     "create table TransferFileInfo (taskID integer not null,fileName text,"
                     "sendFilePath text,errCode integer DEFAULT -1);"
                     "INSERT INTO TransferTask VALUES (NULL,100,200,1,0,5,0,1,0,0,' ');"
                     "INSERT INTO TransferFileInfo VALUES (1,'a.txt','C:\\Data\\a.txt',-1);"
                     "INSERT INTO TransferFileInfo VALUES (1,NULL,NULL,-1);"),
            SQLITE_OK);
    }
    DataBaseManagerTestAccess::Restart();
    std::vector<ItemRow> rows = DataBaseManager::GetInstance()->QueryItemRowsByID(1);
    ASSERT_EQ(rows.size(), 2u);
    // Whatever order the upgraded table gives: the row without a path first.
    std::sort(rows.begin(), rows.end(), [](const ItemRow& x, const ItemRow& y) { return x.path < y.path; });
    EXPECT_EQ(rows[0].path, L"");
    EXPECT_EQ(rows[0].state, ITEM_OPEN);
    EXPECT_EQ(rows[1].path, L"C:\\Data\\a.txt");
    EXPECT_EQ(rows[1].target, L"");
    EXPECT_FALSE(rows[1].folder.has_value());
    EXPECT_EQ(rows[1].state, ITEM_OPEN);
}

TEST(FileRecords, TwoWritersAtOnceBothWaitAndAreStored) {
    platform::clock::SetScale(1.0);
    auto* manager = DataBaseManager::GetInstance();
    dbtest::InsertTasks(1);
    {
        Sql sql;
        ASSERT_EQ(sql.Exec("INSERT INTO TransferFileInfo (taskID,fileName,sendFilePath,targetPath) VALUES "
                           "(1,'a','C:\\a','C:\\a'),(1,'b','C:\\b','C:\\b')"),
                  SQLITE_OK);
    }
    Sql holder;
    ASSERT_EQ(holder.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
    std::atomic<DWORD> statusId{0}, failureId{0};
    std::thread status([&] {
        statusId = GetCurrentThreadId();
        TransferFileInfo file;
        file.taskID = 1;
        file.filePath = L"C:\\a";
        file.status = 3;
        file.errCode = 4;
        manager->UpdateTaskFileStatus(file);
    });
    std::thread failure([&] {
        failureId = GetCurrentThreadId();
        std::vector<SendFailedFileInfo> failed{{L"b", L"C:\\b", 9}};
        manager->UpdateFailFileInfo(failed, 1);
    });
    while (statusId == 0 || failureId == 0)
        std::this_thread::yield();
    // Both met the other connection's write and wait for it instead of failing.
    EXPECT_TRUE(platform::testing::WaitUntilBlocked(statusId, platform::testing::Blocked::Sleep));
    EXPECT_TRUE(platform::testing::WaitUntilBlocked(failureId, platform::testing::Blocked::Sleep));
    ASSERT_EQ(holder.Exec("COMMIT"), SQLITE_OK);
    status.join();
    failure.join();
    Sql sql;
    EXPECT_EQ(sql.Rows("SELECT sendFilePath,status,errCode FROM TransferFileInfo ORDER BY sendFilePath"),
              (std::vector<std::vector<std::string>>{{"C:\\a", "3", "4"}, {"C:\\b", "0", "9"}}));
    EXPECT_EQ(manager->QueryFailNumByID(1), 1);
}

// The rows of files a resumed run sends again go back to rows not yet sent, in one commit that outwaits
// another connection's 300 ms write lock; other rows and other tasks keep their state. A lock held past
// the busy handler's bound leaves every row as it was and says so.
TEST(FileRecords, RowsSentAgainAreResetTogetherAfterAnotherWritersLock) {
    auto* manager = DataBaseManager::GetInstance();
    ASSERT_NO_FATAL_FAILURE(InsertTasksAndRows(
        "(1,'b','C:\\b','C:\\b',0,510054),(2,'a','C:\\a','C:\\a',0,3),"
        "(2,'b','C:\\b','C:\\b',0,510054),(2,'c','C:\\c','C:\\c',0,2),(2,'d','C:\\d','C:\\d',-1,-1)"));
    const std::vector<std::wstring> again{L"C:\\b", L"C:\\c", L"C:\\d", L"C:\\nowhere"};
    auto rows = [] {
        return Sql().Rows("SELECT taskID,sendFilePath,status,errCode FROM TransferFileInfo ORDER BY taskID,"
                          "sendFilePath");
    };
    const auto before = rows();

    platform::clock::SetScale(0.001);
    {
        Sql holder;
        ASSERT_EQ(holder.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
        EXPECT_FALSE(manager->ResetFileStatus(again, 2));
        ASSERT_EQ(holder.Exec("COMMIT"), SQLITE_OK);
    }
    EXPECT_EQ(rows(), before);

    platform::clock::SetScale(1.0);
    Sql holder;
    ASSERT_EQ(holder.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.Exec("COMMIT");
    });
    ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(&WatchCommits)), SQLITE_OK);
    CommitSizes().clear();
    const bool reset = manager->ResetFileStatus(again, 2);
    sqlite3_reset_auto_extension();
    release.join();
    EXPECT_TRUE(reset);
    EXPECT_EQ(CommitSizes(), std::vector<int>{3});
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{{"1", "C:\\b", "0", "510054"},
                                                             {"2", "C:\\a", "0", "3"},
                                                             {"2", "C:\\b", "-1", "-1"},
                                                             {"2", "C:\\c", "-1", "-1"},
                                                             {"2", "C:\\d", "-1", "-1"}}));
    EXPECT_EQ(manager->QueryFailNumByID(2), 1);
    EXPECT_EQ(manager->QueryFailNumByID(1), 1);
    EXPECT_TRUE(manager->ResetFileStatus({}, 2));
}

// Writes of many rows that reach the store through the front: the failures of a run, the files kept
// beside another, and the new PC's confirmations with its position are each one commit, and a row's
// status reads back as the new PC gave it.
TEST(FileRecords, EachWriteOfManyRowsIsOneCommit) {
    auto* manager = DataBaseManager::GetInstance();
    ASSERT_NO_FATAL_FAILURE(
        InsertTasksAndRows("(1,'a','C:\\a','X:\\a',-1,-1),(1,'b','C:\\b','X:\\b',-1,-1),"
                           "(1,'c','C:\\c','X:\\c',-1,-1),(1,'d','C:\\d','X:\\d',-1,-1)"));
    ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(&WatchCommits)), SQLITE_OK);
    struct Case {
        const char* name;
        std::function<void()> write;
        int rows;
    } cases[] = {
        {"failures",
         [&] {
             std::vector<SendFailedFileInfo> failed{{L"a", L"C:\\a", 5}, {L"b", L"C:\\b", 6}};
             manager->UpdateFailFileInfo(failed, 1);
         },
         2},
        {"kept",
         [&] {
             manager->UpdateKeptFileInfo({{L"C:\\a", L"X:\\a (1)"}, {L"C:\\c", L"X:\\c (1)"}}, 1);
         },
         2},
        {"confirmations",
         [&] {
             ItemPosition position{3, 300, 1};
             EXPECT_TRUE(manager->RecordConfirmedItems(1,
                                                       {{L"C:\\b", ITEM_PLACED, std::nullopt},
                                                        {L"C:\\c", ITEM_PLACED, std::nullopt},
                                                        {L"C:\\d", ITEM_MADE, std::nullopt}},
                                                       &position));
         },
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommitSizes().clear();
        c.write();
        EXPECT_EQ(CommitSizes(), std::vector<int>{c.rows});
    }
    sqlite3_reset_auto_extension();

    std::vector<std::pair<std::wstring, std::wstring>> kept;
    manager->QueryKeptFileInfoByID(1, kept);
    EXPECT_EQ(kept, (std::vector<std::pair<std::wstring, std::wstring>>{{L"C:\\a", L"X:\\a (1)"},
                                                                        {L"C:\\c", L"X:\\c (1)"}}));
    EXPECT_EQ(manager->QueryFailNumByID(1), 1);
    const ItemRowCounts counts = manager->QueryItemCountsByID(1);
    EXPECT_EQ(counts.items, 4);
    EXPECT_EQ(counts.placed, 2);
    EXPECT_EQ(counts.made, 1);
    EXPECT_EQ(counts.failed, 1);
    std::vector<int32_t> states;
    for (const ItemRow& row : manager->QueryItemRowsByID(1))
        states.push_back(row.state);
    EXPECT_EQ(states, (std::vector<int32_t>{ITEM_FAILED, ITEM_PLACED, ITEM_PLACED, ITEM_MADE}));
    int32_t items = 0, folders = 0;
    int64_t bytes = 0;
    manager->QueryTaskCompleteInfoByID(1, items, bytes, folders);
    EXPECT_EQ(items, 3);
    EXPECT_EQ(bytes, 300);
    EXPECT_EQ(folders, 1);
}

// The statements a connection prepares that set a row's status, counted as SQLite authorizes them.
std::atomic<int> g_statusStatements{0};

int CountStatusStatements(void*, int action, const char* table, const char* column, const char*,
                          const char*) {
    if (action == SQLITE_UPDATE && table && column && std::string(table) == "TransferFileInfo" &&
        std::string(column) == "status")
        ++g_statusStatements;
    return SQLITE_OK;
}

int WatchStatements(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_set_authorizer(db, CountStatusStatements, nullptr);
    return SQLITE_OK;
}

// A run's confirmations come by thousands at a time: they share one statement, prepared once, instead of
// paying for a statement per row, and each row still reads back as confirmed.
TEST(FileRecords, ConfirmationsOfManyRowsShareOneStatement) {
    constexpr int kRows = 200;
    std::string values;
    std::vector<ItemConfirmation> confirmed;
    for (int i = 0; i < kRows; ++i) {
        const std::string path = "C:\\f" + std::to_string(i);
        values += (i ? "," : "") + std::string("(1,'f") + std::to_string(i) + "','" + path + "','X:\\f" +
                  std::to_string(i) + "',-1,-1)";
        confirmed.push_back({L"C:\\f" + std::to_wstring(i), i % 2 ? ITEM_PLACED : ITEM_MADE, std::nullopt});
    }
    ASSERT_NO_FATAL_FAILURE(InsertTasksAndRows(values));
    g_statusStatements = 0;
    ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(&WatchStatements)), SQLITE_OK);
    ItemPosition position{kRows, 4000, kRows / 2};
    const bool recorded = DataBaseManager::GetInstance()->RecordConfirmedItems(1, confirmed, &position);
    sqlite3_reset_auto_extension();
    EXPECT_TRUE(recorded);
    EXPECT_EQ(g_statusStatements.load(), 1);

    const ItemRowCounts counts = DataBaseManager::GetInstance()->QueryItemCountsByID(1);
    EXPECT_EQ(counts.items, kRows);
    EXPECT_EQ(counts.placed, kRows / 2);
    EXPECT_EQ(counts.made, kRows / 2);
    int32_t items = 0, folders = 0;
    int64_t bytes = 0;
    DataBaseManager::GetInstance()->QueryTaskCompleteInfoByID(1, items, bytes, folders);
    EXPECT_EQ(items, kRows);
    EXPECT_EQ(bytes, 4000);
    EXPECT_EQ(folders, kRows / 2);
}

// The counts the history shows and the old PC's end of a run read: failures whose reason the user can
// mend (a full disk, a file changed while sent, one held by another program) are counted apart, whatever
// code of their range they carry; a confirmed row or an open one is none, whatever code it kept.
TEST(FileRecords, CountsTellTheFailuresThatCanBeMended) {
    const std::string rows[] = {
        "(1,'p','C:\\p','X:\\p',1,0)",
        "(1,'m','C:\\m','X:\\m',2,0)",
        "(1,'o','C:\\o','X:\\o',-1,-1)",
        "(1,'changed','C:\\c','X:\\c',0," + std::to_string(item_codes::CHANGED) + ")",
        "(1,'full','C:\\f','X:\\f',0," + std::to_string(item_codes::NEW_PC_DISK_FULL) + ")",
        "(1,'full2','C:\\f2','X:\\f2',0," + std::to_string(item_codes::DISK_FULL_BASE + 112) + ")",
        "(1,'held','C:\\h','X:\\h',0," + std::to_string(item_codes::SHARING_VIOLATION) + ")",
        "(1,'gone','C:\\g','X:\\g',0," + std::to_string(item_codes::GONE) + ")",
        "(1,'denied','C:\\d','X:\\d',0," + std::to_string(item_codes::ACCESS_DENIED) + ")",
        "(1,'cut','C:\\x','X:\\x',0," + std::to_string(item_codes::CUT_BY_CANCEL) + ")",
        // Placed in the end although a code of a full disk stayed from an earlier run's failure.
        "(1,'again','C:\\a','X:\\a',1," + std::to_string(item_codes::NEW_PC_DISK_FULL) + ")",
        "(2,'other','C:\\z','X:\\z',0," + std::to_string(item_codes::CHANGED) + ")",
    };
    std::string values;
    for (const auto& row : rows)
        values += (values.empty() ? "" : ",") + row;
    ASSERT_NO_FATAL_FAILURE(InsertTasksAndRows(values));
    const ItemRowCounts counts = DataBaseManager::GetInstance()->QueryItemCountsByID(1);
    EXPECT_EQ(counts.items, 11);
    EXPECT_EQ(counts.placed, 2);
    EXPECT_EQ(counts.made, 1);
    EXPECT_EQ(counts.failed, 7);
    EXPECT_EQ(counts.mendable, 4);
    EXPECT_EQ(counts.Open(), 1);
    EXPECT_EQ(DataBaseManager::GetInstance()->QueryItemCountsByID(2).mendable, 1);
    EXPECT_EQ(DataBaseManager::GetInstance()->QueryItemCountsByID(3).mendable, 0);
}

// A database written before the item state was one enum keeps the same numbers: each reads back as the
// state it was written as, an unknown one stays its number, and only what the new PC confirmed or a
// failure a resumed run would meet again is settled.
TEST(FileRecords, ItemStatesReadBackAsTheNumbersTheyWereWrittenWith) {
    const std::string gone = std::to_string(item_codes::GONE);
    const std::string cut = std::to_string(item_codes::CUT_BY_CANCEL);
    ASSERT_NO_FATAL_FAILURE(InsertTasksAndRows("(1,'o','C:\\o','X:\\o',-1,-1),(1,'f','C:\\f','X:\\f',0," +
                                               gone + "),(1,'c','C:\\c','X:\\c',0," + cut +
                                               "),(1,'p','C:\\p','X:\\p',1,0),(1,'m','C:\\m','X:\\m',2,0),"
                                               "(1,'u','C:\\u','X:\\u',5,0)"));
    struct Expected {
        const wchar_t* path;
        int32_t state;
        bool settled;
    };
    const Expected expected[] = {{L"C:\\o", ITEM_OPEN, false},   {L"C:\\f", ITEM_FAILED, true},
                                 {L"C:\\c", ITEM_FAILED, false}, {L"C:\\p", ITEM_PLACED, true},
                                 {L"C:\\m", ITEM_MADE, true},    {L"C:\\u", 5, false}};
    const std::vector<ItemRow> rows = DataBaseManager::GetInstance()->QueryItemRowsByID(1);
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].path, expected[i].path);
        EXPECT_EQ(rows[i].state, expected[i].state);
        EXPECT_EQ(rows[i].Settled(), expected[i].settled);
    }
}

} // namespace file_records_test
