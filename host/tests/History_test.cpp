// `relocra history` over a task database that holds what a migration leaves: tasks with their counts,
// failed files, settings' and applications' results, and a database with no task at all.
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataBaseManager.h"
#include "DataBaseTestSupport.h"
#include "DirTreeNode.h"
#include "History.h"
#include "HostMain.h"
#include "machine_builder.h"
#include "platform/testing.h"
#include "AppMigrationTypes.h"
#include "processenv.h"
#include "winerror.h"
#include "winreg.h"

namespace {

using namespace relocra_host;

// A machine of the case's own whose task store this process has not opened yet, as a new run of the
// program finds it: the store is one object per process, and an earlier case may have left it open on
// a machine of its own, where its tables stay.
class FreshMachine : public platform::testing::ScopedMachine {
  public:
    FreshMachine() { DataBaseManagerTestAccess::Unstarted(); }
};

TransferTask Task(int64_t start, int32_t files, int32_t done, int64_t bytes, int32_t status) {
    TransferTask task;
    task.startTime = start;
    task.endTime = start + 95;
    task.transferFileNums = files;
    task.completeNums = done;
    task.transferSize = bytes;
    task.completeSize = bytes;
    task.status = static_cast<TaskStatus>(status);
    return task;
}

TEST(History, NoTaskSaysSo) {
    FreshMachine machine;
    EXPECT_TRUE(ReadHistory().empty());
    EXPECT_EQ(FormatHistory({}), "No transfer tasks are kept on this PC.\n");
}

// The new PC keeps no task: the old PC does. What it keeps of a migration it received is the task's
// identifier, under which the old PC may offer to resume it; its history says so.
TEST(History, TheNewPcSaysWhereItsMigrationsAreKept) {
    FreshMachine machine;
    EXPECT_FALSE(HoldsReceivedMigration());
    auto keep = [](const std::vector<unsigned char>& session) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Relocra", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, L"session", 0, REG_BINARY, session.data(),
                                 static_cast<DWORD>(session.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    };
    // A new PC that received nothing keeps zeros.
    keep(std::vector<unsigned char>(16, 0));
    EXPECT_FALSE(HoldsReceivedMigration());
    keep(std::vector<unsigned char>(16, 0x5a));
    EXPECT_TRUE(HoldsReceivedMigration());

    std::string text = FormatHistory({}, true);
    EXPECT_NE(text.find("This PC received a migration"), std::string::npos) << text;
    EXPECT_NE(text.find("kept on the old PC"), std::string::npos) << text;
    EXPECT_EQ(FormatHistory({}, false), "No transfer tasks are kept on this PC.\n");
}

// What this PC took from an old PC is in its own list of sessions, in its record folder: the registry's
// value is the machine's, which an earlier version wrote, and is read only where this PC keeps no list.
TEST(History, TheNewPcTellsByItsOwnListOfSessions) {
    const std::string named(32, 'a'), none(32, '0');
    struct Case {
        const char* name;
        std::optional<std::string> list;       // the list file's text, absent when none is kept
        std::optional<unsigned char> registry; // the bytes of the machine's "session" value
        bool received;
    };
    const Case cases[] = {
        {"the list names the last session, the registry nothing", "last " + named + "\n", std::nullopt, true},
        {"the list names none, the registry one written for another PC", "last " + none + "\n", 0x5a, false},
        {"no list: an earlier version's registry value", std::nullopt, 0x5a, true},
        {"no list, no registry value", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshMachine machine;
        if (c.registry) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Relocra", 0, nullptr, 0, KEY_ALL_ACCESS,
                                      nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            const std::vector<unsigned char> session(16, *c.registry);
            ASSERT_EQ(RegSetValueExW(key, L"session", 0, REG_BINARY, session.data(),
                                     static_cast<DWORD>(session.size())),
                      ERROR_SUCCESS);
            RegCloseKey(key);
        }
        if (c.list) {
            wchar_t local[MAX_PATH] = {};
            const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
            ASSERT_GT(n, 0u);
            ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
            const std::filesystem::path file =
                machine.Map(std::wstring(local, n) + L"\\Relocra\\TaskSessions.txt");
            std::filesystem::create_directories(file.parent_path());
            platform::testing::WriteBytes(file, *c.list);
        }
        EXPECT_EQ(HoldsReceivedMigration(), c.received);
    }
}

TEST(History, ADamagedDatabaseIsNotShownAsAnEmptyHistory) {
    FreshMachine machine;
    const std::string damaged(8192, 'x');
    platform::testing::WriteBytes(machine.Map(L"C:\\ProgramData\\Vaved\\Relocra\\relocra.db"), damaged);
    std::ostringstream out, err;
    EXPECT_EQ(RunHost({"history", "--machine", machine.Root().string()}, out, err), 1);
    EXPECT_NE(err.str().find("relocra: the task database of this PC could not be read"), std::string::npos)
        << err.str();
    EXPECT_EQ(out.str().find("No transfer tasks"), std::string::npos) << out.str();
    EXPECT_EQ(platform::testing::ReadBytes(machine.Map(L"C:\\ProgramData\\Vaved\\Relocra\\relocra.db")),
              damaged);
}

TEST(History, TasksWithTheirFailuresSettingsAndApplications) {
    FreshMachine machine;
    DataBaseManager* db = DataBaseManager::GetInstance();
    db->InitInstance();

    TransferTask first = Task(1796000000, 3, 2, 5 * 1024 * 1024, 1); // 2026-11-30 00:53:20 UTC
    first.transferSettingNums = 2;
    first.transferSucSettingNums = 1;
    first.transferAppNums = 1;
    db->InsertOneTask(first);
    int32_t firstId = db->GetMaxTaskID();
    TransferTask second = Task(1796003600, 1, 0, 0, 0);
    db->InsertOneTask(second);
    int32_t secondId = db->GetMaxTaskID();
    ASSERT_NE(firstId, secondId);

    // The first task's file rows come from a selected tree; one of them failed.
    std::vector<std::unique_ptr<DirTreeNode>> nodes;
    nodes.push_back(std::make_unique<DirTreeNode>(L"/", L"/", true, 0));
    for (const wchar_t* name : {L"C:\\Résumé.pdf", L"C:\\b.txt", L"C:\\c.txt"}) {
        nodes.push_back(std::make_unique<DirTreeNode>(name, std::wstring(name).substr(3), false, 10));
        nodes.front()->AddTreeNode(nodes.back().get());
        nodes.back()->Select();
    }
    db->InsertFileInfo(nodes.front().get(), firstId);
    std::vector<SendFailedFileInfo> failed = {{L"Résumé.pdf", L"C:\\Résumé.pdf", 5}};
    db->UpdateFailFileInfo(failed, firstId);
    first.taskID = firstId;
    first.fileStatus = PHASE_ENDED; // its file result came
    db->UpdateFileTaskInfo(first);
    std::vector<TransferSettingInfo> settings = {{L"wallpaper", SETTING_RESULT_SUCCESS},
                                                 {L"power_plan", SETTING_RESULT_SET_FAILED}};
    db->InsertSettingInfo(settings, firstId);
    std::vector<SendAppInfo> apps = {
        {L"WeChat", static_cast<AppDownloadStatus>(1), static_cast<AppInstallStatus>(2), L""}};
    db->InsertAppInfo(apps, firstId);

    auto tasks = ReadHistory();
    ASSERT_EQ(tasks.size(), 2u);
    const HistoryTask& t = tasks[0].id == firstId ? tasks[0] : tasks[1];
    ASSERT_EQ(t.id, firstId);
    EXPECT_EQ(t.files, 3);
    EXPECT_EQ(t.completedFiles, 2);
    ASSERT_EQ(t.failedFiles.size(), 1u);
    EXPECT_EQ(t.failedFiles[0].path, L"C:\\Résumé.pdf");
    EXPECT_EQ(t.failedFiles[0].errorCode, 5);
    EXPECT_EQ(t.settingResults.size(), 2u);
    ASSERT_EQ(t.appResults.size(), 1u);
    EXPECT_EQ(t.appResults[0].name, L"WeChat");
    EXPECT_EQ(t.appResults[0].downloadStatus, 1);

    std::string text = FormatHistory(tasks);
    for (const char* expected :
         {"Task 1  2026-11-30 00:53:20 -> 2026-11-30 00:54:55  (finished)",
          "files and folders: 2 of 3 moved, 5.0 MB; 1 failed\n",
          "    failed: C:\\Résumé.pdf: not moved (error 5)", "settings: 1 of 2 succeeded",
          "    wallpaper: applied", "    power_plan: could not be applied", "applications: 0 of 1 succeeded",
          "    WeChat: not installed (status 1)", "Task 2 ", "(not finished)",
          "files and folders: 0 of 1 moved, 0 B; 0 failed; 1 not reached\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

// A folder that failed is one of the task's items like a file: moved, failed and not reached add up
// to the items chosen, whether the file result came or the run stopped before it.
TEST(History, MovedFailedAndNotReachedAddUpToTheItemsChosen) {
    FreshMachine machine;
    DataBaseManager* db = DataBaseManager::GetInstance();
    db->InitInstance();
    // Three files and an empty folder chosen; the folder could not be read on the old PC.
    std::vector<std::unique_ptr<DirTreeNode>> nodes;
    nodes.push_back(std::make_unique<DirTreeNode>(L"/", L"/", true, 0));
    nodes.push_back(std::make_unique<DirTreeNode>(L"C:\\Docs", L"Docs", true, 0));
    nodes.front()->AddTreeNode(nodes.back().get());
    DirTreeNode* docs = nodes.back().get();
    for (const wchar_t* name :
         {L"C:\\Docs\\a.txt", L"C:\\Docs\\b.txt", L"C:\\Docs\\c.txt", L"C:\\Docs\\empty"}) {
        bool folder = std::wstring(name).back() == L'y';
        nodes.push_back(
            std::make_unique<DirTreeNode>(name, std::wstring(name).substr(8), folder, folder ? 0 : 10));
        docs->AddTreeNode(nodes.back().get());
    }
    docs->Select();
    std::vector<SendFailedFileInfo> failed = {{L"empty", L"C:\\Docs\\empty", 2}};

    // Finished: the new PC moved the three files and made no folder.
    TransferTask done = Task(1796000000, 3, 3, 30, 1);
    db->InsertOneTask(done);
    done.taskID = db->GetMaxTaskID();
    db->InsertFileInfo(nodes.front().get(), done.taskID);
    db->UpdateFailFileInfo(failed, done.taskID);
    done.fileStatus = PHASE_ENDED;
    db->UpdateFileTaskInfo(done);
    // Stopped: the new PC had handled two items, the failed folder one of them.
    TransferTask stopped = Task(1796003600, 3, 0, 10, 0);
    db->InsertOneTask(stopped);
    stopped.taskID = db->GetMaxTaskID();
    db->InsertFileInfo(nodes.front().get(), stopped.taskID);
    db->UpdateFailFileInfo(failed, stopped.taskID);
    db->UpdateTaskCompleteInfoById(stopped.taskID, 2, 10, 0);

    auto tasks = ReadHistory();
    ASSERT_EQ(tasks.size(), 2u);
    for (const HistoryTask& task : tasks) {
        ItemCounts counts = CountItems(task);
        EXPECT_EQ(counts.total, 4) << task.id;
        EXPECT_EQ(counts.moved + counts.failed + counts.notReached, counts.total) << task.id;
        EXPECT_EQ(counts.failed, 1) << task.id;
        EXPECT_EQ(counts.moved, task.id == done.taskID ? 3 : 1) << task.id;
    }
    std::string text = FormatHistory(tasks);
    for (const char* expected : {"files and folders: 3 of 4 moved, 30 B; 1 failed\n",
                                 "files and folders: 1 of 4 moved, 10 B; 1 failed; 2 not reached\n",
                                 "    failed: C:\\Docs\\empty: could not be read on the old PC (error 2)\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

// A task's records are read together: its items and those the new PC confirmed, each failed item and
// each file kept beside in the order of their paths, its settings in the order of their names and its
// applications as they were written.
TEST(History, ATasksRecordsComeInTheirOrder) {
    FreshMachine machine;
    DataBaseManager* db = DataBaseManager::GetInstance();
    db->InitInstance();
    TransferTask task = Task(1796000000, 4, 1, 40, 0);
    db->InsertOneTask(task);
    task.taskID = db->GetMaxTaskID();
    std::vector<std::unique_ptr<DirTreeNode>> nodes;
    nodes.push_back(std::make_unique<DirTreeNode>(L"/", L"/", true, 0));
    for (const wchar_t* name : {L"C:\\d.txt", L"C:\\b.txt", L"C:\\c.txt", L"C:\\a.txt"}) {
        nodes.push_back(std::make_unique<DirTreeNode>(name, std::wstring(name).substr(3), false, 10));
        nodes.front()->AddTreeNode(nodes.back().get());
        nodes.back()->Select();
    }
    db->InsertFileInfo(nodes.front().get(), task.taskID);
    std::vector<SendFailedFileInfo> failed = {{L"d.txt", L"C:\\d.txt", 5}, {L"b.txt", L"C:\\b.txt", 2}};
    db->UpdateFailFileInfo(failed, task.taskID);
    ASSERT_TRUE(db->RecordConfirmedItems(task.taskID, {{L"C:\\c.txt", ITEM_PLACED, std::nullopt}}, nullptr));
    db->UpdateKeptFileInfo({{L"C:\\c.txt", L"C:\\c (2).txt"}}, task.taskID);
    std::vector<TransferSettingInfo> settings = {{L"wallpaper", SETTING_RESULT_SUCCESS},
                                                 {L"power_plan", SETTING_RESULT_SET_FAILED}};
    db->InsertSettingInfo(settings, task.taskID);
    std::vector<SendAppInfo> apps = {{L"Zoom", APP_DOWNLOAD_INSTALLED, APP_INSTALL_NOT_REPORTED, L""},
                                     {L"Chrome", APP_DOWNLOAD_FAILED, APP_INSTALL_NOT_REPORTED, L""}};
    db->InsertAppInfo(apps, task.taskID);

    auto tasks = ReadHistory();
    ASSERT_EQ(tasks.size(), 1u);
    const HistoryTask& t = tasks[0];
    EXPECT_EQ(t.items, 4);
    EXPECT_EQ(t.confirmedItems, 1);
    EXPECT_FALSE(t.fileResult);
    ASSERT_EQ(t.failedFiles.size(), 2u);
    EXPECT_EQ(t.failedFiles[0].path, L"C:\\b.txt");
    EXPECT_EQ(t.failedFiles[0].errorCode, 2);
    EXPECT_EQ(t.failedFiles[1].path, L"C:\\d.txt");
    EXPECT_EQ(t.keptBeside,
              (std::vector<std::pair<std::wstring, std::wstring>>{{L"C:\\c.txt", L"C:\\c (2).txt"}}));
    ASSERT_EQ(t.settingResults.size(), 2u);
    EXPECT_EQ(t.settingResults[0].name, L"power_plan");
    EXPECT_EQ(t.settingResults[1].name, L"wallpaper");
    ASSERT_EQ(t.appResults.size(), 2u);
    EXPECT_EQ(t.appResults[0].name, L"Zoom");
    EXPECT_EQ(t.appResults[1].name, L"Chrome");
    EXPECT_EQ(t.appResults[1].downloadStatus, 5);
    ItemCounts counts = CountItems(t);
    EXPECT_EQ(counts.moved, 1);
    EXPECT_EQ(counts.failed, 2);
    EXPECT_EQ(counts.notReached, 1);
}

TEST(History, ByteAndResultTexts) {
    const std::pair<uint64_t, const char*> bytes[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536 * 1024, "1.5 MB"}, {3ull << 30, "3.00 GB"}};
    for (const auto& [value, text] : bytes)
        EXPECT_EQ(FormatBytes(value), text);
    EXPECT_STREQ(SettingResultText(SETTING_RESULT_CANCELED), "cancelled");
    EXPECT_STREQ(SettingResultText(42), "unknown result");
}

TEST(History, WhyAFileDidNotArriveInWordsWithItsCode) {
    const std::pair<int32_t, const char*> cases[] = {
        {6, "cut by the cancel before it was sent (error 6)"},
        {600000 + 995, "could not be read on the old PC (error 600995)"},
        {200000 + 6, "could not be read on the old PC (error 200006)"},
        {600000 + 5, "the old PC refused access to it (error 600005)"},
        {600000 + 206, "its path is too long to be moved (error 600206)"},
        {9, "no longer on the old PC (deleted, renamed or moved since it was selected) (error 9)"},
        {10, "changed kind on the old PC since it was selected (a file is now a folder, or a folder a file) "
             "(error 10)"},
        {2, "could not be read on the old PC (error 2)"},
        {7,
         "changed on the old PC while it was being sent: close what writes it and move it again (error 7)"},
        {3, "could not be written on the new PC (error 3)"},
        {8, "the new PC's disk is full (error 8)"},
        {4, "the new PC refused its target or could not create it (error 4)"},
        {400000 + 82, "the new PC refused its target or could not create it (error 400082)"},
        {100000 + 112, "the disk is full (error 100112)"},
        {500000 + 10054, "the link to the new PC broke (error 510054)"},
        {5, "not moved (error 5)"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(FileFailureText(code), text) << code;
}

// Only the cancel's own code tells a cancelled run: a folder the old PC could not list, a path too long
// for the stream and a read that failed are failures of their items in a task that finished, and a task
// closed before all its items were reached (a resume refused) ended unfinished.
TEST(History, ACancelledMigrationIsCalledCancelled) {
    HistoryTask cut;
    cut.id = 7;
    cut.status = TASK_FINISHED; // the engine ends a cancelled run as finished
    cut.files = 3;
    cut.completedFiles = 1;
    cut.fileResult = true;
    cut.failedFiles = {{L"C:\\Archiv\\b.txt", 600000 + 995}, {L"C:\\Archiv\\c.txt", 6}};
    HistoryTask unreadable = cut;
    unreadable.id = 8;
    unreadable.failedFiles = {{L"C:\\Archiv\\b.txt", 2},
                              {L"C:\\Archiv\\locked", 600000 + ERROR_ACCESS_DENIED},
                              {L"C:\\Archiv\\long", 600000 + ERROR_FILENAME_EXCED_RANGE}};
    unreadable.files = 4;
    HistoryTask open = cut;
    open.id = 9;
    open.status = TASK_UNFINISHED;
    HistoryTask refused = cut;
    refused.id = 10;
    refused.files = 5;
    refused.failedFiles.clear();
    std::string text = FormatHistory({cut, unreadable, open, refused});
    for (const char* expected :
         {"Task 7  - -> -  (cancelled)\n",
          "    failed: C:\\Archiv\\b.txt: could not be read on the old PC (error 600995)\n",
          "    failed: C:\\Archiv\\c.txt: cut by the cancel before it was sent (error 6)\n",
          "Task 8  - -> -  (finished)\n",
          "    failed: C:\\Archiv\\b.txt: could not be read on the old PC (error 2)\n",
          "    failed: C:\\Archiv\\locked: the old PC refused access to it (error 600005)\n",
          "    failed: C:\\Archiv\\long: its path is too long to be moved (error 600206)\n",
          "Task 9  - -> -  (not finished)\n", "Task 10  - -> -  (ended unfinished)\n",
          "files and folders: 1 of 5 moved, 0 B; 0 failed; 4 not reached\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    EXPECT_TRUE(WasCancelled(cut.failedFiles));
    EXPECT_FALSE(WasCancelled(unreadable.failedFiles));
}

} // namespace

// A task cut before its settings went keeps a row for each chosen setting, while its count of them is
// written only once they went: the count is the rows', so the line and the rows under it agree.
TEST(History, SettingsNotSentYetAreCountedAsChosen) {
    HistoryTask cut;
    cut.id = 3;
    cut.settingResults = {{L"keyboard", SETTING_RESULT_NONE}, {L"mouse", SETTING_RESULT_NONE}};
    HistoryTask done = cut;
    done.id = 4;
    done.status = TASK_FINISHED;
    done.settings = 2;
    done.succeededSettings = 1;
    done.settingResults = {{L"keyboard", SETTING_RESULT_SUCCESS}, {L"mouse", SETTING_RESULT_SET_FAILED}};
    const std::string text = FormatHistory({cut, done});
    for (const char* expected : {"Task 3  - -> -  (not finished)\n", "  settings: 0 of 2 succeeded\n",
                                 "    keyboard: not done\n", "Task 4  - -> -  (finished)\n",
                                 "  settings: 1 of 2 succeeded\n", "    mouse: could not be applied\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    EXPECT_EQ(text.find("settings: 0 of 0"), std::string::npos) << text;
}

// A migration without applications says so as its summary does; one with them counts them.
TEST(History, AMigrationWithoutApplicationsSaysNone) {
    HistoryTask none;
    none.id = 5;
    none.status = TASK_FINISHED;
    HistoryTask some = none;
    some.id = 6;
    some.apps = 1;
    some.appResults = {{L"DingTalk", 3, -1}};
    const std::string text = FormatHistory({none, some});
    EXPECT_NE(text.find("Task 5  - -> -  (finished)\n  files and folders: 0 of 0 moved, 0 B; 0 failed\n  "
                        "settings: none selected\n  applications: none\nTask 6"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  applications: 0 of 1 succeeded\n    DingTalk: not installed"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("applications: 0 of 0"), std::string::npos) << text;
}

// The counts are those of the rows listed under them: a run that took one application's status and then
// gave up on the rest, or one cut before its figures were written, never says fewer succeeded than the
// lines below it say.
TEST(History, TheCountsAreThoseOfTheRowsBelowThem) {
    HistoryTask cut;
    cut.id = 11;
    cut.apps = 3;
    cut.succeededApps = 0;
    cut.appResults = {{L"DingTalk", APP_DOWNLOAD_INSTALLED, 0}, {L"WeChat", -1, -1}, {L"QQ", -1, -1}};
    cut.settings = 2;
    cut.succeededSettings = 0;
    cut.settingResults = {{L"keyboard", SETTING_RESULT_SUCCESS}, {L"mouse", SETTING_RESULT_NONE}};
    const std::string text = FormatHistory({cut});
    for (const char* expected : {"  applications: 1 of 3 succeeded\n    DingTalk: installed\n",
                                 "  settings: 1 of 2 succeeded\n    keyboard: applied\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}
