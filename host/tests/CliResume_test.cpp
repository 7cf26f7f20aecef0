// A migration of many small files cut and taken up again: whatever the moment of the cut, the next
// meeting of the two PCs offers it, the resumed run sends only what the new PC did not confirm, and the
// bytes moved are those of the files moved, on both PCs and in the old PC's history.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "CliMidRun.h"
#include "History.h"
#include "fileapi.h"
#include "handleapi.h"
#include "platform/machine.h"
#include "scoped_state.h"
#include "winerror.h"
#include "winreg.h"

namespace {

using clikit::Count;
using clikit::LineAfter;
using clikit::Logged;
using clikit::NewPc;
using clikit::Prompted;
using platform::testing::Environment;
using namespace std::chrono_literals;

constexpr int kBulkFiles = 2000;
constexpr size_t kBulkFileBytes = 4096;
constexpr int64_t kBulkBytes = int64_t{kBulkFiles} * kBulkFileBytes;

class CliResume : public climidrun::CliMidRun {
  protected:
    void SetUp() override {
        climidrun::CliMidRun::SetUp();
        // Each file's bytes tell its name, so that one placed under another name or cut short shows.
        const std::filesystem::path bulk = Bulk(oldPc_);
        std::filesystem::create_directories(bulk);
        for (int i = 0; i < kBulkFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof(name), "f%05d.txt", i);
            std::string content(kBulkFileBytes, static_cast<char>('a' + i % 26));
            std::memcpy(content.data(), name, std::strlen(name));
            std::ofstream(bulk / name, std::ios::binary) << content;
        }
    }
    static std::filesystem::path Bulk(const std::string& machine) {
        return std::filesystem::path(machine) / "drives" / "C" / "Bulk";
    }
    // The regular files under the new PC's C:\Bulk, whole or not.
    size_t Arrived() const {
        size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(Bulk(newPc_), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            n += it->is_regular_file() ? 1 : 0;
        return n;
    }
    // Every file of the old PC's C:\Bulk on the new PC once and whole, and nothing else there.
    void ExpectBulkWhole() const {
        EXPECT_EQ(Arrived(), static_cast<size_t>(kBulkFiles));
        size_t differing = 0;
        for (const auto& entry : std::filesystem::directory_iterator(Bulk(oldPc_))) {
            differing += platform::testing::ReadBytes(entry.path()) ==
                                 platform::testing::ReadBytes(Bulk(newPc_) / entry.path().filename())
                             ? 0
                             : 1;
        }
        EXPECT_EQ(differing, 0u);
    }
    void StartBulk(NewPc& target, std::unique_ptr<Prompted>& old, const std::string& select = "C:\\Bulk",
                   const clikit::HoldPoint* hold = nullptr) {
        ASSERT_NO_FATAL_FAILURE(
            PairOldPc(target, old, "first", {"--select", select}, hold ? hold->On(On(oldPc_)) : On(oldPc_)));
    }
    // A first run of the bulk selection (with more, when given), cut at the old PC once this many files
    // are on the new PC.
    void BulkRunCutAfter(size_t arrived, const std::string& select = "C:\\Bulk") {
        // The new PC's placing queue and the connection's buffers can hold more than a thousand of these
        // files: the old PC, free to run ahead, could have sent the last of them before the cut lands.
        // It is held at the opening of a file a little past those awaited, so a cut lands among files
        // however its threads and the new PC's are scheduled.
        clikit::HoldPoint reading(dir_ / "reading", "CreateFileW", static_cast<int>(arrived) + 200);
        NewPc target(dir_ / "new.in", On(newPc_));
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(StartBulk(target, old, select, &reading));
        clikit::FolderWatch(Bulk(newPc_)).Until([&] { return Arrived() >= arrived; });
        ASSERT_NO_FATAL_FAILURE(Cut(target, *old, &reading));
        ASSERT_LT(Arrived(), static_cast<size_t>(kBulkFiles)) << "the files were through before the cut";
    }
    // The old PC's task record: the bytes its newest task (or the task given) counts moved, and
    // whether it is closed.
    std::pair<int64_t, int> NewestTask(int task = 0) const {
        std::filesystem::path db;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(oldPc_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename() == "relocra.db")
                db = it->path();
        std::pair<int64_t, int> found{-1, -1};
        sqlite3* handle = nullptr;
        if (db.empty() || sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(handle);
            return found;
        }
        sqlite3_stmt* stmt = nullptr;
        const std::string sql = "SELECT completeSize, status FROM TransferTask" +
                                (task > 0 ? " WHERE taskID = " + std::to_string(task) : std::string()) +
                                " ORDER BY taskID DESC LIMIT 1";
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            found = {sqlite3_column_int64(stmt, 0), sqlite3_column_int(stmt, 1)};
        sqlite3_finalize(stmt);
        sqlite3_close(handle);
        return found;
    }
    // The old PC's settings rows of a task: each setting's name and result, in name order.
    std::vector<std::pair<std::string, int>> SettingRows(int task) const {
        const std::filesystem::path db = std::filesystem::path(oldPc_) / "drives" / "C" / "ProgramData" /
                                         "Vaved" / "Relocra" / "relocra.db";
        std::vector<std::pair<std::string, int>> rows;
        sqlite3* handle = nullptr;
        if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            const std::string sql =
                "SELECT settingName, resultType FROM TransferSettingInfo WHERE taskID = " +
                std::to_string(task) + " ORDER BY settingName";
            if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK)
                while (sqlite3_step(stmt) == SQLITE_ROW)
                    rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                                      sqlite3_column_int(stmt, 1));
            sqlite3_finalize(stmt);
        }
        sqlite3_close(handle);
        return rows;
    }
    // Runs statements on the old PC's task database, as an earlier version or a lost write left it.
    void OnOldDb(const std::string& sql) const {
        const std::filesystem::path db = std::filesystem::path(oldPc_) / "drives" / "C" / "ProgramData" /
                                         "Vaved" / "Relocra" / "relocra.db";
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "") << ": " << sql;
        sqlite3_free(error);
        sqlite3_close(handle);
    }
    // The name of a bulk file whose row the old PC's newest task holds confirmed placed, the last of them
    // as the rows are written; empty when none is.
    std::string PlacedBulkFile() const {
        const std::filesystem::path db = std::filesystem::path(oldPc_) / "drives" / "C" / "ProgramData" /
                                         "Vaved" / "Relocra" / "relocra.db";
        std::string name;
        sqlite3* handle = nullptr;
        if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(handle,
                                   "SELECT fileName FROM TransferFileInfo WHERE status = 1 AND taskID = "
                                   "(SELECT MAX(taskID) FROM TransferTask) ORDER BY rowid DESC LIMIT 1",
                                   -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW)
                name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            sqlite3_finalize(stmt);
        }
        sqlite3_close(handle);
        return name;
    }
    // A bulk file of the old PC replaced by a folder of its name, which holds a file.
    void TurnIntoAFolder(const std::string& name) const {
        std::filesystem::remove(Bulk(oldPc_) / name);
        std::filesystem::create_directories(Bulk(oldPc_) / name);
        std::ofstream(Bulk(oldPc_) / name / "inside.txt") << "not selected";
    }
    // A bulk file's content as it was made.
    static std::string BulkContent(const std::string& name) {
        const int i = std::atoi(name.c_str() + 1);
        std::string content(kBulkFileBytes, static_cast<char>('a' + i % 26));
        std::memcpy(content.data(), name.data(), name.size());
        return content;
    }
    std::string OnNewPc(const std::string& name) const {
        return platform::testing::ReadBytes(Bulk(newPc_) / name);
    }
    // A cut after some files, one of them placed then grown on the old PC (its confirmation lost too,
    // when asked), and the resume: every file counts moved once, at the bytes it was placed with.
    void GrownBeforeTheResume(bool confirmationLost) {
        ASSERT_NO_FATAL_FAILURE(BulkRunCutAfter(300));
        const std::string grown = PlacedBulkFile();
        ASSERT_FALSE(grown.empty());
        if (confirmationLost) {
            ASSERT_NO_FATAL_FAILURE(OnOldDb(
                "UPDATE TransferFileInfo SET status = -1, errCode = -1 WHERE fileName = '" + grown + "'"));
        }
        std::filesystem::resize_file(Bulk(oldPc_) / grown, 1 << 20);

        std::unique_ptr<NewPc> target;
        std::unique_ptr<Prompted> old;
        ASSERT_TRUE(Offered(target, old, "resumed")) << Said(old, target);
        old->Type("y");
        ExpectAllCounted(*old, *target);
        EXPECT_EQ(Arrived(), static_cast<size_t>(kBulkFiles));
        EXPECT_EQ(OnNewPc(grown), BulkContent(grown));
    }
    // A Ctrl-C at the old PC, stopped first so that it lands mid-files (and let go on from its hold,
    // when one holds it, once the Ctrl-C is there); both PCs end.
    static void Cut(NewPc& target, Prompted& old, const clikit::HoldPoint* hold = nullptr) {
        old.Signal(SIGSTOP);
        old.Interrupt();
        if (hold)
            hold->Release();
        old.Signal(SIGCONT);
        EXPECT_EQ(old.Wait(30s), 130) << old.Text();
        EXPECT_NE(target.pc.Wait(2min), -2) << target.pc.Text();
    }
    // The folders the new PC stored a wallpaper's pictures in.
    size_t WallpaperFolders() const {
        size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(Pictures(), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            n += it->is_directory() && it->path().filename() == "wallpaper" ? 1 : 0;
        return n;
    }
    std::filesystem::path Pictures() const {
        return std::filesystem::path(newPc_) / "drives" / "C" / "Users" / "User" / "Pictures";
    }
    // The mouse's speed on the new PC, set first when set is given, as its user would set it.
    std::wstring MouseSpeed(const wchar_t* set) const {
        platform::testing::ScopedCurrentMachine back;
        platform::Machine::Use(newPc_);
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Mouse", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        if (set)
            RegSetValueExW(key, L"MouseSensitivity", 0, REG_SZ, reinterpret_cast<const BYTE*>(set),
                           static_cast<DWORD>((wcslen(set) + 1) * sizeof(wchar_t)));
        wchar_t value[32] = {};
        DWORD size = sizeof(value) - sizeof(wchar_t);
        RegQueryValueExW(key, L"MouseSensitivity", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
        return std::wstring(value);
    }
    // The old PC's history of its newest task, or of the task given.
    std::string History(int task = 0) {
        std::string history;
        EXPECT_EQ(Run({"history"}, &history, {{"RELOCRA_MACHINE", oldPc_}}), 0) << history;
        const size_t from = task > 0 ? history.find("Task " + std::to_string(task) + " ") : 0;
        if (from == std::string::npos)
            return "";
        return history.substr(from, history.find("\nTask ", from + 1) - from);
    }
    // Small files under C:\Few on the old PC, each holding its own name.
    void WriteFew(std::initializer_list<const char*> names) {
        const std::filesystem::path few = std::filesystem::path(oldPc_) / "drives" / "C" / "Few";
        std::filesystem::create_directories(few);
        for (const char* name : names)
            std::ofstream(few / name) << name;
    }
    // Both PCs started again, the interrupted migration offered and taken up, and both ending whole.
    void ResumeTakenUp(std::unique_ptr<NewPc>& target, std::unique_ptr<Prompted>& old) {
        ASSERT_TRUE(Offered(target, old, "resumed")) << Said(old, target);
        old->Type("y");
        EXPECT_EQ(old->Wait(), 0) << old->Text();
        EXPECT_EQ(target->pc.Wait(), 0) << target->pc.Text();
    }
    // What explains a failed offer: the old PC's words, or the new PC's when the old PC never paired.
    static std::string Said(const std::unique_ptr<Prompted>& old, const std::unique_ptr<NewPc>& target) {
        return old ? old->Text() : target ? target->pc.Text() : std::string();
    }
    // Both PCs started again; true once the old PC offers the interrupted migration, false once it asks
    // for a new selection instead.
    bool Offered(std::unique_ptr<NewPc>& target, std::unique_ptr<Prompted>& old, const std::string& tag) {
        target = std::make_unique<NewPc>(dir_ / ("new-" + tag + ".in"), On(newPc_));
        PairOldPc(*target, old, tag);
        if (!old)
            return false;
        for (int i = 0; i < 120; ++i) {
            if (old->WaitFor("Resume the interrupted migration", 1, 1s))
                return true;
            if (Count(old->Text(), "Select (") > 0)
                return false;
        }
        return false;
    }
    // A resumed run that ends with every file moved: both PCs count the selection's files and bytes,
    // and so does the history.
    void ExpectAllMoved(Prompted& old, NewPc& target, int task = 0) {
        ExpectAllCounted(old, target, task);
        ExpectBulkWhole();
    }
    // The same without looking at the files on the new PC: both PCs, the history and the task record
    // count the selection's files and bytes as moved, and the task is closed.
    void ExpectAllCounted(Prompted& old, NewPc& target, int task = 0) {
        EXPECT_EQ(old.Wait(), 0) << old.Text();
        EXPECT_EQ(target.pc.Wait(), 0) << target.pc.Text();
        const std::string figures = std::to_string(kBulkFiles) + ", failed: 0, " +
                                    relocra_host::FormatBytes(static_cast<uint64_t>(kBulkBytes));
        EXPECT_EQ(Figures(old.Text()), figures) << old.Text();
        EXPECT_EQ(Figures(target.pc.Text()), figures) << target.pc.Text();
        for (const std::string* text : {&old.Text(), &target.pc.Text()})
            EXPECT_EQ(text->find("Kept beside"), std::string::npos) << *text;
        const std::string history = History(task);
        EXPECT_NE(history.find(std::to_string(kBulkFiles) + " of " + std::to_string(kBulkFiles) + " moved, " +
                               relocra_host::FormatBytes(static_cast<uint64_t>(kBulkBytes))),
                  std::string::npos)
            << history;
        EXPECT_NE(history.find("(finished)"), std::string::npos) << history;
        EXPECT_EQ(NewestTask(task), std::make_pair(kBulkBytes, 1));
    }
    // What follows a run in which the new PC was killed mid-files: the resume is declined and the same
    // selection goes as a new migration, or the resume is taken up and the selection then goes once more
    // as a new one. No run keeps a file beside another, and every file is there once and whole.
    enum class AfterTheKill { DECLINE, TAKE_UP };
    void NothingKeptBesideAfterTheKill(AfterTheKill next, const std::string& tag) {
        std::unique_ptr<NewPc> target;
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(MeetAgain(target, old, tag));
        if (next == AfterTheKill::DECLINE) {
            old->Type("n");
            ASSERT_TRUE(old->WaitFor("Select (")) << old->Text();
            old->Type("C:\\Bulk");
        } else {
            old->Type("y");
        }
        EXPECT_EQ(old->Wait(), 0) << old->Text();
        EXPECT_EQ(target->pc.Wait(), 0) << target->pc.Text();
        for (const std::string* text : {&old->Text(), &target->pc.Text()})
            EXPECT_EQ(text->find("Kept beside"), std::string::npos) << *text;
        if (next == AfterTheKill::TAKE_UP) {
            NewPc again(dir_ / ("new-" + tag + "-again.in"), On(newPc_));
            ASSERT_NO_FATAL_FAILURE(StartBulk(again, old));
            EXPECT_EQ(old->Wait(), 0) << old->Text();
            EXPECT_EQ(again.pc.Wait(), 0) << again.pc.Text();
            for (const std::string* text : {&old->Text(), &again.pc.Text()})
                EXPECT_EQ(text->find("Kept beside"), std::string::npos) << *text;
        }
        ExpectBulkWhole();
    }
    // The new PC, started on env, is killed in the bulk migration once a thread of it is held at hold;
    // the old PC is then stopped by Ctrl-C.
    void BulkRunWithTheNewPcKilled(const Environment& env, const clikit::HoldPoint& hold) {
        NewPc target(dir_ / "new.in", env);
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(StartBulk(target, old));
        ASSERT_TRUE(hold.Held()) << old->Text() << target.pc.Text();
        target.pc.Signal(SIGKILL);
        EXPECT_EQ(target.pc.Wait(2min), -1) << target.pc.Text();
        old->Interrupt();
        EXPECT_NE(old->Wait(60s), -2) << old->Text();
    }
    // The next meeting offers the cut migration, the user takes it up, and it ends with every file moved
    // once (the task given, or the newest).
    void ResumeAllMoved(int task = 0) {
        std::unique_ptr<NewPc> target;
        std::unique_ptr<Prompted> old;
        ASSERT_TRUE(Offered(target, old, "resumed")) << Said(old, target);
        old->Type("y");
        ExpectAllMoved(*old, *target, task);
    }
};

// The old PC's send ends once its last file is written to the connection, while the new PC still
// places what it received. A Ctrl-C at the old PC then leaves the task open: the new PC's result, which
// names fewer files than were sent, does not close it.
TEST_F(CliResume, ACtrlCAtTheOldPcAfterItsSendEndedLeavesTheMigrationToResume) {
    {
        // The new PC places no more than three quarters of the files until the old PC has been cut: the
        // rest it receives waits in its placing queue, which holds them all, so the old PC's send ends.
        clikit::HoldPoint placing(dir_ / "placing", "MoveFileExW", kBulkFiles * 3 / 4);
        NewPc target(dir_ / "new.in", placing.On(On(newPc_)));
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(StartBulk(target, old));
        ASSERT_TRUE(clikit::WaitLogged(oldPc_, "Client finish send files")) << old->Text();
        ASSERT_TRUE(placing.Held()) << target.pc.Text();
        old->Interrupt();
        EXPECT_EQ(old->Wait(30s), 130) << old->Text();
        const size_t placed = Arrived();
        placing.Release();
        EXPECT_NE(target.pc.Wait(2min), -2) << target.pc.Text();
        ASSERT_LT(placed, static_cast<size_t>(kBulkFiles)) << "the new PC had placed every file";
    }
    EXPECT_EQ(NewestTask().second, 0);
    ASSERT_NO_FATAL_FAILURE(ResumeAllMoved());
}

// The new PC's placing threads confirm out of order: at a cut, files after the first one it had not
// placed are placed already. The resumed run neither sends nor counts them again.
TEST_F(CliResume, ACutAmongSmallFilesIsResumedWithEachFileCountedOnce) {
    ASSERT_NO_FATAL_FAILURE(BulkRunCutAfter(300));
    const auto [bytes, status] = NewestTask();
    EXPECT_EQ(status, 0);
    EXPECT_LE(bytes, kBulkBytes);
    ASSERT_NO_FATAL_FAILURE(ResumeAllMoved());
}

// The input ends at the question to resume (a script's pipe closes): that is no answer. The old PC
// ends and says how to answer; the migration stays open, is offered at the next meeting, and its
// resume keeps nothing beside itself.
TEST_F(CliResume, TheInputEndedAtTheResumeQuestionLeavesTheMigrationOpen) {
    ASSERT_NO_FATAL_FAILURE(BulkRunCutAfter(100));
    {
        std::unique_ptr<NewPc> target;
        std::unique_ptr<Prompted> old;
        ASSERT_TRUE(Offered(target, old, "ended")) << Said(old, target);
        old->CloseInput();
        EXPECT_EQ(old->Wait(1min), 1) << old->Text();
        EXPECT_NE(old->Text().find("no answer was typed"), std::string::npos) << old->Text();
        EXPECT_NE(old->Text().find("--resume yes"), std::string::npos) << old->Text();
        EXPECT_NE(target->pc.Wait(2min), -2) << target->pc.Text();
        // The new PC holds what the open migration moved: it does not say that nothing was moved.
        EXPECT_EQ(target->pc.Text().find("nothing was moved."), std::string::npos) << target->pc.Text();
        EXPECT_NE(target->pc.Text().find("What earlier runs moved to this PC stays"), std::string::npos)
            << target->pc.Text();
    }
    EXPECT_EQ(NewestTask().second, 0);
    EXPECT_NE(History().find("(not finished)"), std::string::npos) << History();
    ASSERT_NO_FATAL_FAILURE(ResumeAllMoved());
}

// A selected file replaced by a folder of its name between the cut and the resume is no longer there:
// it fails as such on both PCs and in the history, and no empty folder stands for it on the new PC.
TEST_F(CliResume, AFileReplacedByAFolderBeforeTheResumeFails) {
    ASSERT_NO_FATAL_FAILURE(BulkRunCutAfter(100));
    // The last file in name order that has not arrived.
    std::string name;
    for (int i = kBulkFiles - 1; i >= 0 && name.empty(); --i) {
        char candidate[32];
        std::snprintf(candidate, sizeof(candidate), "f%05d.txt", i);
        if (!std::filesystem::exists(Bulk(newPc_) / candidate))
            name = candidate;
    }
    ASSERT_FALSE(name.empty()) << "every file had arrived";
    TurnIntoAFolder(name);

    std::unique_ptr<NewPc> target;
    std::unique_ptr<Prompted> old;
    ASSERT_TRUE(Offered(target, old, "resumed")) << Said(old, target);
    old->Type("y");
    EXPECT_EQ(old->Wait(), 1) << old->Text();
    EXPECT_EQ(target->pc.Wait(), 1) << target->pc.Text();
    EXPECT_FALSE(std::filesystem::exists(Bulk(newPc_) / name));
    EXPECT_EQ(Arrived(), static_cast<size_t>(kBulkFiles - 1));
    const std::string figures = std::to_string(kBulkFiles - 1) + ", failed: 1, " +
                                relocra_host::FormatBytes(static_cast<uint64_t>(kBulkBytes - kBulkFileBytes));
    for (const std::string* text : {&old->Text(), &target->pc.Text()}) {
        EXPECT_EQ(Figures(*text), figures) << *text;
        EXPECT_NE(text->find(name + ": changed kind on the old PC"), std::string::npos) << *text;
        EXPECT_EQ(text->find("Kept beside"), std::string::npos) << *text;
    }
    const std::string history = History();
    EXPECT_NE(history.find("; 1 failed"), std::string::npos) << history;
    EXPECT_NE(history.find(name), std::string::npos) << history;
    EXPECT_NE(history.find("changed kind on the old PC"), std::string::npos) << history;
}

// The old PC meets a second new PC after a migration with the first was cut, and moves a few files and a
// setting to it. Back with the first, the migration of that pair is offered, though the newest task is
// another's, and it is that migration's own setting that goes and whose result is recorded.
TEST_F(CliResume, AnOpenMigrationOfTheFirstNewPcIsOfferedAfterOneWithASecond) {
    const std::string second = Machine("second", "new");
    WriteFew({"a.txt", "b.txt", "c.txt"});
    ASSERT_NO_FATAL_FAILURE(BulkRunCutAfter(100, "C:\\Bulk,setting:mouse"));
    EXPECT_EQ(SettingRows(1), (std::vector<std::pair<std::string, int>>{{"mouse", 0}}));
    {
        NewPc target(dir_ / "second.in", On(second));
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(PairOldPc(target, old, "second", {"--select", "C:\\Few,setting:keyboard"}));
        EXPECT_EQ(old->Wait(), 0) << old->Text();
        EXPECT_EQ(target.pc.Wait(), 0) << target.pc.Text();
        EXPECT_EQ(old->Text().find("Resume the interrupted migration"), std::string::npos) << old->Text();
        EXPECT_TRUE(
            std::filesystem::exists(std::filesystem::path(second) / "drives" / "C" / "Few" / "c.txt"));
    }
    const std::vector<std::pair<std::string, int>> secondRows{{"keyboard", 2}};
    EXPECT_EQ(SettingRows(2), secondRows);
    ASSERT_NO_FATAL_FAILURE(ResumeAllMoved(1));
    EXPECT_EQ(NewestTask(2).second, 1);
    EXPECT_EQ(SettingRows(1), (std::vector<std::pair<std::string, int>>{{"mouse", 2}}));
    EXPECT_EQ(SettingRows(2), secondRows);
}

// A file fails on the new PC's full disk: the migration stays open for it, and both PCs say that running
// them again resumes it. Room made, the next meeting sends that file alone, nothing kept beside itself.
// The full disk is a small file system of the new PC's own, mounted in a mount namespace of its own,
// which needs the right to mount; it is gone with the new PC's first run.
TEST_F(CliResume, AFileFailedOnAFullDiskGoesWhenBothPcsRunAgain) {
    const std::filesystem::path from = std::filesystem::path(oldPc_) / "drives" / "C" / "Projekte";
    std::filesystem::create_directories(from / "Gross");
    std::ofstream(from / "klein.txt") << std::string(100, 'k');
    std::ofstream(from / "Gross" / "gross.bin", std::ios::binary) << std::string(1 << 20, 'g');
    const std::filesystem::path to = std::filesystem::path(newPc_) / "drives" / "C" / "Projekte";
    std::filesystem::create_directories(to / "Gross");
    {
        int output = -1;
        const pid_t pid =
            platform::testing::Start("/bin/bash",
                                     {"-c",
                                      "exec unshare -m /bin/bash -c 'mount -t tmpfs -o size=256k "
                                      "relocra-full \"$1\" || exit 77; exec \"$0\" "
                                      "new-pc </dev/null' \"$0\" \"$1\"",
                                      clikit::Program(), (to / "Gross").string()},
                                     On(newPc_), &output);
        ASSERT_GT(pid, 0);
        std::string text;
        const bool shown = clikit::ReadUntil(output, text, [](const std::string& t) {
            return t.find("On the old PC, run") != std::string::npos;
        });
        if (!shown) {
            kill(pid, SIGKILL);
            const int code = platform::testing::WaitChild(pid, output, &text);
            if (code == 77)
                GTEST_SKIP() << "no right to mount a file system here: " << text;
            FAIL() << text;
        }
        Prompted old(dir_ / "old-full.in",
                     {"old-pc", "--network", LineAfter(text, "Network: "), "--select", "C:\\Projekte"},
                     On(oldPc_));
        ASSERT_TRUE(old.WaitFor("PIN: ")) << old.Text();
        old.Type(LineAfter(text, "PIN: "));
        EXPECT_EQ(old.Wait(), 1) << old.Text();
        std::string rest;
        EXPECT_EQ(platform::testing::WaitChild(pid, output, &rest), 1) << text << rest;
        text += rest;
        for (const std::string* said : {&old.Text(), static_cast<const std::string*>(&text)}) {
            EXPECT_NE(said->find("gross.bin: the new PC's disk is full"), std::string::npos) << *said;
            EXPECT_NE(said->find("run both PCs again to resume the migration"), std::string::npos) << *said;
        }
    }
    EXPECT_EQ(NewestTask().second, 0);
    EXPECT_NE(History().find("(not finished)"), std::string::npos) << History();

    std::unique_ptr<NewPc> target;
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(ResumeTakenUp(target, old));
    for (const std::string* text : {&old->Text(), &target->pc.Text()}) {
        EXPECT_NE(text->find("Files moved: 2, failed: 0"), std::string::npos) << *text;
        EXPECT_EQ(text->find("Kept beside"), std::string::npos) << *text;
    }
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(to))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(std::filesystem::file_size(to / "Gross" / "gross.bin"), 1u << 20);
    EXPECT_EQ(std::filesystem::file_size(to / "klein.txt"), 100u);
    EXPECT_EQ(NewestTask(), std::make_pair(int64_t{(1 << 20) + 100}, 1));
}

// A selected file another program holds open without sharing on the old PC (a mail store, a document its
// editor locked) fails with words that say so and what to do, on both PCs; the migration stays open, and
// once the program lets it go, running both PCs again sends those files alone, nothing kept beside.
TEST_F(CliResume, AFileHeldByAnotherProgramKeepsTheMigrationOpenAndGoesOnceLetGo) {
    const std::wstring heldPaths[] = {L"C:\\Bulk\\f00500.txt", L"C:\\Bulk\\f01500.txt"};
    std::vector<HANDLE> held;
    {
        platform::testing::ScopedCurrentMachine back;
        platform::Machine::Use(oldPc_);
        for (const std::wstring& path : heldPaths) {
            held.push_back(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_NE(held.back(), INVALID_HANDLE_VALUE);
        }
    }
    auto letGo = [&] {
        platform::testing::ScopedCurrentMachine back;
        platform::Machine::Use(oldPc_);
        for (HANDLE handle : std::exchange(held, {}))
            CloseHandle(handle);
    };
    {
        NewPc target(dir_ / "new.in", On(newPc_));
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(StartBulk(target, old));
        EXPECT_EQ(old->Wait(), 1) << old->Text();
        EXPECT_EQ(target.pc.Wait(), 1) << target.pc.Text();
        for (const std::string* text : {&old->Text(), &target.pc.Text()}) {
            for (const char* name : {"f00500.txt", "f01500.txt"})
                EXPECT_NE(text->find(std::string(name) +
                                     ": held by another program on the old PC: close it and move it again"),
                          std::string::npos)
                    << *text;
            EXPECT_NE(text->find("run both PCs again to resume the migration"), std::string::npos) << *text;
            EXPECT_EQ(text->find("could not be read"), std::string::npos) << *text;
        }
    }
    EXPECT_EQ(Arrived(), static_cast<size_t>(kBulkFiles - 2));
    EXPECT_EQ(NewestTask().second, 0);
    EXPECT_NE(History().find("(not finished)"), std::string::npos) << History();
    letGo();
    ASSERT_NO_FATAL_FAILURE(ResumeAllMoved());
    // The resumed run passed over every file the first one placed and sent the two alone.
    EXPECT_TRUE(Logged(oldPc_, "rows: 2000 start: 1998 placed: 1998 ")) << "see the old PC's log";
}

// A migration of a folder and the settings kept open by a file another program holds: its first run
// applied the settings, and its resume neither sends nor applies them again. The new PC keeps one copy
// of the wallpaper's picture and what its user changed since; the old PC still lists each setting by the
// result recorded for it, and so does its history.
TEST_F(CliResume, AResumeAppliesNoSettingThatAnEarlierRunApplied) {
    WriteFew({"a.txt", "b.txt", "c.txt"});
    HANDLE held = INVALID_HANDLE_VALUE;
    {
        platform::testing::ScopedCurrentMachine back;
        platform::Machine::Use(oldPc_);
        held = CreateFileW(L"C:\\Few\\b.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    const std::vector<std::pair<std::string, int>> applied{
        {"keyboard", 2}, {"mouse", 2}, {"power_plan", 2}, {"wallpaper", 2}, {"wlan_settings", 2}};
    {
        NewPc target(dir_ / "new.in", On(newPc_));
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(StartBulk(target, old, "C:\\Few,settings"));
        EXPECT_EQ(old->Wait(), 1) << old->Text();
        EXPECT_EQ(target.pc.Wait(), 1) << target.pc.Text();
    }
    ASSERT_EQ(SettingRows(1), applied);
    EXPECT_EQ(WallpaperFolders(), 1u);
    // The new PC's user sets the mouse's speed meanwhile.
    ASSERT_EQ(MouseSpeed(L"17"), L"17");
    {
        platform::testing::ScopedCurrentMachine back;
        platform::Machine::Use(oldPc_);
        CloseHandle(held);
    }

    std::unique_ptr<NewPc> target;
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(ResumeTakenUp(target, old));
    EXPECT_EQ(WallpaperFolders(), 1u);
    EXPECT_EQ(MouseSpeed(nullptr), L"17");
    EXPECT_EQ(SettingRows(1), applied);
    for (const auto& [name, result] : applied)
        for (const std::string* text : {&old->Text(), &target->pc.Text()})
            EXPECT_NE(text->find("    " + name + ": applied\n"), std::string::npos) << name << "\n" << *text;
    const std::string history = History(1);
    EXPECT_NE(history.find("settings: 5 of 5 succeeded"), std::string::npos) << history;
    EXPECT_NE(history.find("(finished)"), std::string::npos) << history;
    EXPECT_EQ(platform::testing::ReadBytes(std::filesystem::path(newPc_) / "drives" / "C" / "Few" / "b.txt"),
              "b.txt");
}

// The new PC applies the settings as the old PC is cut (by Ctrl-C or killed) before their result reaches
// it: the new PC is held in the power plan's application, after the mouse and the wallpaper, while the
// old PC is cut. The resume applies none of them again: the new PC's ledger names them applied, the old
// PC records them so and its history says so, the mouse keeps what the new PC's user set since, and the
// wallpaper's pictures stay in one folder.
class CliResumeSettingsCut : public CliResume, public ::testing::WithParamInterface<int> {};

TEST_P(CliResumeSettingsCut, SettingsTheNewPcAppliedAsTheOldPcWasCutAreAppliedOnce) {
    const int signal = GetParam();
    WriteFew({"a.txt", "b.txt"});
    {
        clikit::HoldPoint applying(dir_ / "applying", "PowerSetActiveScheme", 1);
        NewPc target(dir_ / "new.in", applying.On(On(newPc_)));
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(StartBulk(target, old, "C:\\Few,settings"));
        ASSERT_TRUE(applying.Held()) << old->Text() << target.pc.Text();
        if (signal == SIGINT) {
            old->Interrupt();
            EXPECT_EQ(old->Wait(30s), 130) << old->Text();
        } else {
            old->Signal(SIGKILL);
            EXPECT_EQ(old->Wait(10s), -1) << old->Text();
        }
        applying.Release();
        // The new PC has applied every setting; it would wait for the old PC to come back.
        EXPECT_TRUE(clikit::WaitLogged(newPc_, "SetSystemSettings end")) << target.pc.Text();
        target.pc.Interrupt();
        EXPECT_NE(target.pc.Wait(2min), -2) << target.pc.Text();
    }
    EXPECT_EQ(WallpaperFolders(), 1u);
    ASSERT_EQ(MouseSpeed(L"17"), L"17");

    std::unique_ptr<NewPc> target;
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(ResumeTakenUp(target, old));
    EXPECT_EQ(WallpaperFolders(), 1u);
    EXPECT_EQ(MouseSpeed(nullptr), L"17");
    const std::vector<std::pair<std::string, int>> applied{
        {"keyboard", 2}, {"mouse", 2}, {"power_plan", 2}, {"wallpaper", 2}, {"wlan_settings", 2}};
    EXPECT_EQ(SettingRows(1), applied);
    for (const auto& [name, result] : applied)
        for (const std::string* text : {&old->Text(), &target->pc.Text()})
            EXPECT_NE(text->find("    " + name + ": applied\n"), std::string::npos) << name << "\n" << *text;
    const std::string history = History(1);
    EXPECT_NE(history.find("settings: 5 of 5 succeeded"), std::string::npos) << history;
    EXPECT_NE(history.find("(finished)"), std::string::npos) << history;
    // The resumed run sent none of the wallpaper's files: the new PC said it holds them.
    EXPECT_FALSE(Logged(newPc_, "files of a setting applied before")) << "see the new PC's log";
}

INSTANTIATE_TEST_SUITE_P(ByCtrlCAndByKill, CliResumeSettingsCut, ::testing::Values(SIGINT, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "CtrlC" : "Kill");
                         });

// A Ctrl-C at the old PC while the wallpaper's own files go leaves a part of them on the new PC; the
// resume stores them all in that same folder, whole, and applies the wallpaper once.
TEST_F(CliResume, ACtrlCWhileTheSettingsFilesGoLeavesOnePictureFolder) {
    const std::filesystem::path slides =
        std::filesystem::path(oldPc_) / "drives" / "C" / "Users" / "User" / "Pictures" / "Slides";
    std::filesystem::create_directories(slides);
    // Large enough that the second is still on its way when the first is whole on the new PC, whichever
    // goes first.
    constexpr uintmax_t kSlideBytes = 96u << 20;
    for (const char* name : {"Strand.bmp", "Urlaub.bmp"}) {
        { std::ofstream(slides / name, std::ios::binary) << "BM" << name; }
        std::filesystem::resize_file(slides / name, kSlideBytes);
    }
    std::ofstream(std::filesystem::path(oldPc_) / "desktop.json", std::ios::trunc)
        << R"({"wallpaper": "", "slideshow": ["C:\\Users\\User\\Pictures\\Slides"], "shuffle": 1,
              "interval": 60000, "position": 4, "background": 0, "enabled": true})";
    // The whole setting files on the new PC.
    auto wholeSlides = [this] {
        size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(Pictures(), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            n += it->is_regular_file() && it->path().parent_path().filename() == "wallpaper" &&
                         it->file_size() == kSlideBytes
                     ? 1
                     : 0;
        return n;
    };
    {
        NewPc target(dir_ / "new.in", On(newPc_));
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(StartBulk(target, old, "setting:wallpaper"));
        ASSERT_TRUE(clikit::FolderWatch(Pictures(), clikit::FolderWatch::kWrites)
                        .Until([&] { return wholeSlides() >= 1; }, 3min))
            << old->Text() << target.pc.Text();
        ASSERT_NO_FATAL_FAILURE(Cut(target, *old));
        target.pc.Interrupt();
        EXPECT_NE(target.pc.Wait(2min), -2) << target.pc.Text();
    }
    ASSERT_EQ(wholeSlides(), 1u) << "the files were through before the cut";
    ASSERT_EQ(WallpaperFolders(), 1u);

    std::unique_ptr<NewPc> target;
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(ResumeTakenUp(target, old));
    EXPECT_EQ(WallpaperFolders(), 1u);
    EXPECT_EQ(wholeSlides(), 2u);
    EXPECT_NE(old->Text().find("    wallpaper: applied\n"), std::string::npos) << old->Text();
    EXPECT_NE(History(1).find("settings: 1 of 1 succeeded"), std::string::npos) << History(1);
}

// The new PC killed while it applies the power plan, after the wallpaper, the mouse and the keyboard: the
// resume applies the power plan again, as it was cut midway, and the setting after it, once each, and none
// of those before it.
TEST_F(CliResume, ASettingCutMidwayAtTheNewPcIsAppliedAgainOnceAndNoneBeforeIt) {
    WriteFew({"a.txt", "b.txt"});
    {
        clikit::HoldPoint applying(dir_ / "applying", "PowerSetActiveScheme", 1);
        NewPc target(dir_ / "new.in", applying.On(On(newPc_)));
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(StartBulk(target, old, "C:\\Few,settings"));
        ASSERT_TRUE(applying.Held()) << old->Text() << target.pc.Text();
        target.pc.Signal(SIGKILL);
        EXPECT_EQ(target.pc.Wait(10s), -1) << target.pc.Text();
        // The old PC would wait for the new PC to come back.
        old->Interrupt();
        EXPECT_NE(old->Wait(30s), -2) << old->Text();
    }
    const char* const before[] = {"wallpaper", "mouse", "keyboard"};
    for (const char* name : before)
        ASSERT_EQ(clikit::TimesLogged(newPc_, std::string("start set,tagName = ") + name), 1u) << name;
    ASSERT_EQ(MouseSpeed(L"17"), L"17");

    std::unique_ptr<NewPc> target;
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(ResumeTakenUp(target, old));
    for (const char* name : before)
        EXPECT_EQ(clikit::TimesLogged(newPc_, std::string("start set,tagName = ") + name), 1u) << name;
    EXPECT_EQ(clikit::TimesLogged(newPc_, "start set,tagName = power_plan"), 2u);
    EXPECT_EQ(clikit::TimesLogged(newPc_, "start set,tagName = wlan_settings"), 1u);
    EXPECT_EQ(MouseSpeed(nullptr), L"17");
    EXPECT_EQ(WallpaperFolders(), 1u);
    const std::string history = History(1);
    EXPECT_NE(history.find("settings: 5 of 5 succeeded"), std::string::npos) << history;
    EXPECT_NE(history.find("(finished)"), std::string::npos) << history;
}

// A migration that ended whole, run again as a new one with nothing changed: the new PC replaces the
// files it placed the first time and keeps none beside itself; a file its user edited meanwhile keeps its
// name, and the arriving one is kept beside it as before.
TEST_F(CliResume, AFinishedMigrationRunAgainKeepsBesideOnlyTheFileTheUserEdited) {
    const std::filesystem::path few = std::filesystem::path(oldPc_) / "drives" / "C" / "Few";
    const std::filesystem::path arrived = std::filesystem::path(newPc_) / "drives" / "C" / "Few";
    std::filesystem::create_directories(few);
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        std::ofstream(few / name) << name;
    for (const char* run : {"first", "again"}) {
        NewPc target(dir_ / (std::string(run) + ".in"), On(newPc_));
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(PairOldPc(target, old, run, {"--select", "C:\\Few"}));
        EXPECT_EQ(old->Wait(), 0) << old->Text();
        EXPECT_EQ(target.pc.Wait(), 0) << target.pc.Text();
        if (std::string(run) == "first") {
            for (const std::string* text : {&old->Text(), &target.pc.Text()})
                EXPECT_EQ(text->find("Kept beside"), std::string::npos) << *text;
            std::ofstream(arrived / "b.txt", std::ios::app) << " edited";
        } else {
            for (const std::string* text : {&old->Text(), &target.pc.Text()})
                EXPECT_NE(text->find("Kept beside files already on the new PC, under new names: 1"),
                          std::string::npos)
                    << *text;
        }
    }
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(arrived))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 4u);
    EXPECT_EQ(platform::testing::ReadBytes(arrived / "a.txt"), "a.txt");
    EXPECT_EQ(platform::testing::ReadBytes(arrived / "b.txt"), "b.txt edited");
    EXPECT_EQ(platform::testing::ReadBytes(arrived / "c.txt"), "c.txt");
}

// Two old PCs whose adapters name the same address (every sample old PC's does) move a file of the
// same path, with other bytes, into one new PC: the second is no migration of the first PC run again,
// so both files are kept, the second beside the first under a new name.
TEST_F(CliResume, TwoOldPcsOfOneAdapterAddressBothKeepTheirFileOfTheSamePath) {
    const std::string other = Machine("other-old", "old");
    const std::vector<std::pair<std::string, std::string>> pcs{{oldPc_, "the first PC's report"},
                                                               {other, "the second PC's report"}};
    for (const auto& [machine, bytes] : pcs) {
        const std::filesystem::path projekte = std::filesystem::path(machine) / "drives" / "C" / "Projekte";
        std::filesystem::create_directories(projekte);
        std::ofstream(projekte / "Bericht.docx", std::ios::binary) << bytes;
    }
    for (size_t run = 0; run < pcs.size(); ++run) {
        const std::string tag = "pc" + std::to_string(run);
        NewPc target(dir_ / (tag + ".in"), On(newPc_));
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(
            PairOldPc(target, old, tag, {"--select", "C:\\Projekte"}, On(pcs[run].first)));
        EXPECT_EQ(old->Wait(), 0) << old->Text();
        EXPECT_EQ(target.pc.Wait(), 0) << target.pc.Text();
        if (run == 1) {
            EXPECT_NE(old->Text().find("Kept beside files already on the new PC, under new names: 1"),
                      std::string::npos)
                << old->Text();
        }
    }
    std::vector<std::string> arrived;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(newPc_) / "drives" / "C" / "Projekte"))
        arrived.push_back(platform::testing::ReadBytes(entry.path()));
    std::sort(arrived.begin(), arrived.end());
    EXPECT_EQ(arrived, (std::vector<std::string>{pcs[0].second, pcs[1].second}));
    EXPECT_EQ(platform::testing::ReadBytes(std::filesystem::path(newPc_) / "drives" / "C" / "Projekte" /
                                           "Bericht.docx"),
              pcs[0].second);
}

// A song retagged on the new PC by a tagger that keeps the file's date (same size, last write set back)
// is the user's own file: the same migration run again keeps it and puts the arriving copy beside it.
TEST_F(CliResume, AFileEditedInPlaceAtItsSizeAndDateSurvivesTheMigrationRunAgain) {
    const std::filesystem::path music = std::filesystem::path(oldPc_) / "drives" / "C" / "Musik";
    const std::filesystem::path song = std::filesystem::path(newPc_) / "drives" / "C" / "Musik" / "Lied.mp3";
    std::filesystem::create_directories(music);
    std::ofstream(music / "Lied.mp3", std::ios::binary) << "ID3 title=old.......... audio";
    for (const char* run : {"first", "again"}) {
        NewPc target(dir_ / (std::string(run) + ".in"), On(newPc_));
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(PairOldPc(target, old, run, {"--select", "C:\\Musik"}));
        EXPECT_EQ(old->Wait(), 0) << old->Text();
        EXPECT_EQ(target.pc.Wait(), 0) << target.pc.Text();
        if (std::string(run) == "first") {
            const auto when = std::filesystem::last_write_time(song);
            std::fstream(song, std::ios::binary | std::ios::in | std::ios::out) << "ID3 title=Retagged!";
            std::filesystem::last_write_time(song, when);
        } else {
            EXPECT_NE(old->Text().find("Kept beside files already on the new PC, under new names: 1"),
                      std::string::npos)
                << old->Text();
        }
    }
    EXPECT_EQ(platform::testing::ReadBytes(song), "ID3 title=Retagged!.... audio");
}

// The new PC killed between the rename that places a file and the ledger's record of it (held where the
// record reads the placed file's facts, the 300th file's): the next migration, the resume declined or
// taken up, finds every file the new PC placed, those of the cut among them, and keeps nothing beside.
TEST_F(CliResume, TheNewPcKilledBetweenARenameAndItsRecordKeepsNothingBesideAfterwards) {
    const std::pair<AfterTheKill, std::string> cases[] = {{AfterTheKill::DECLINE, "declined"},
                                                          {AfterTheKill::TAKE_UP, "taken-up"}};
    for (const auto& [next, tag] : cases) {
        SCOPED_TRACE(tag);
        std::filesystem::remove_all(Bulk(newPc_));
        {
            clikit::HoldPoint recording(dir_ / ("recording-" + tag), "GetFileInformationByHandle", 300);
            ASSERT_NO_FATAL_FAILURE(BulkRunWithTheNewPcKilled(recording.On(On(newPc_)), recording));
        }
        ASSERT_GE(Arrived(), 300u);
        ASSERT_NO_FATAL_FAILURE(NothingKeptBesideAfterTheKill(next, tag));
    }
}

// The new PC killed at a seeded point among its files, over rounds: once a thread is held after a file's
// rename and before its record, or at a rename (its row written, the file not yet at its name), the other
// placing threads wherever they are then. Whatever the point, the next
// migration, the resume declined or taken up, keeps nothing beside and every file is there once.
// RELOCRA_KILL_SEED replays a schedule; the seed in use is printed.
TEST_F(CliResume, TheNewPcKilledAtSeededPointsAmongItsFilesKeepsNothingBesideAfterwards) {
    constexpr int ROUNDS = 3;
    const char* given = std::getenv("RELOCRA_KILL_SEED");
    const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                : static_cast<unsigned>(std::random_device{}());
    std::printf("RELOCRA_KILL_SEED=%u\n", seed);
    std::mt19937 random(seed);
    for (int round = 0; round < ROUNDS; ++round) {
        const char* function = random() % 2 == 0 ? "GetFileInformationByHandle" : "MoveFileExW";
        const int call = static_cast<int>(1 + random() % (kBulkFiles - 1));
        const AfterTheKill next = random() % 2 == 0 ? AfterTheKill::DECLINE : AfterTheKill::TAKE_UP;
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ": killed at " +
                     function + " " + std::to_string(call) +
                     (next == AfterTheKill::DECLINE ? ", resume declined" : ", resume taken up"));
        std::filesystem::remove_all(Bulk(newPc_));
        {
            clikit::HoldPoint point(dir_ / ("point-" + std::to_string(round)), function, call);
            ASSERT_NO_FATAL_FAILURE(BulkRunWithTheNewPcKilled(point.On(On(newPc_)), point));
        }
        ASSERT_NO_FATAL_FAILURE(NothingKeptBesideAfterTheKill(next, "round" + std::to_string(round)));
    }
}

// A migration cut between the old PC O and the new PC A, then one of another old PC P moved whole to A:
// when O meets A again the cut migration is offered and ends with every file once.
TEST_F(CliResume, AnOpenMigrationIsOfferedAfterTheNewPcTookOneFromAnotherOldPc) {
    ASSERT_NO_FATAL_FAILURE(BulkRunCutAfter(300));
    const std::string other = Machine("other-old", "old");
    const std::filesystem::path few = std::filesystem::path(other) / "drives" / "C" / "Few";
    std::filesystem::create_directories(few);
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        std::ofstream(few / name) << name;
    {
        NewPc target(dir_ / "new-other.in", On(newPc_));
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(PairOldPc(target, old, "other", {"--select", "C:\\Few"}, On(other)));
        EXPECT_EQ(old->Wait(), 0) << old->Text();
        EXPECT_EQ(target.pc.Wait(), 0) << target.pc.Text();
    }
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(newPc_) / "drives" / "C" / "Few" / "c.txt"));
    ASSERT_NO_FATAL_FAILURE(ResumeAllMoved());
}

// A file placed before the cut and grown on the old PC before the resume (a mail store, a log) counts the
// bytes it was placed with, on both PCs and in the history, whether the old PC heard that it was placed
// (the resume does not send it again) or lost that word with its kill (the resume sends it, and the new
// PC keeps the file it placed).
TEST_F(CliResume, AFilePlacedBeforeTheCutAndGrownSinceCountsTheBytesItWasPlacedWith) {
    ASSERT_NO_FATAL_FAILURE(GrownBeforeTheResume(false));
}

TEST_F(CliResume, AFilePlacedWithItsConfirmationLostAndGrownSinceCountsTheBytesItWasPlacedWith) {
    ASSERT_NO_FATAL_FAILURE(GrownBeforeTheResume(true));
}

// A task recorded by an earlier version, whose rows kept no confirmation of the new PC's, only its
// position and its running bytes: resumed to the end, it is finished, every file moved once and the
// bytes those of the selection.
TEST_F(CliResume, ATaskOfTheEarlierLayoutResumedToTheEndIsFinished) {
    ASSERT_NO_FATAL_FAILURE(BulkRunCutAfter(300));
    ASSERT_NO_FATAL_FAILURE(OnOldDb("UPDATE TransferFileInfo SET status = -1 WHERE status IN (1, 2)"));
    ASSERT_NO_FATAL_FAILURE(ResumeAllMoved());
}

// A file the new PC placed whole whose confirmation the old PC lost (killed before it wrote it), then
// turned into a folder on the old PC before the resume: the new PC holds it, and it stays moved.
TEST_F(CliResume, APlacedFileWhoseConfirmationWasLostStaysMovedWhenTurnedIntoAFolder) {
    ASSERT_NO_FATAL_FAILURE(BulkRunCutAfter(300));
    const std::string name = PlacedBulkFile();
    ASSERT_FALSE(name.empty());
    ASSERT_NO_FATAL_FAILURE(
        OnOldDb("UPDATE TransferFileInfo SET status = -1, errCode = -1 WHERE fileName = '" + name + "'"));
    TurnIntoAFolder(name);

    std::unique_ptr<NewPc> target;
    std::unique_ptr<Prompted> old;
    ASSERT_TRUE(Offered(target, old, "resumed")) << Said(old, target);
    old->Type("y");
    ExpectAllCounted(*old, *target);
    for (const std::string* text : {&old->Text(), &target->pc.Text()})
        EXPECT_EQ(text->find("changed kind"), std::string::npos) << *text;
    EXPECT_EQ(Arrived(), static_cast<size_t>(kBulkFiles));
    EXPECT_EQ(OnNewPc(name), BulkContent(name));
}

} // namespace
