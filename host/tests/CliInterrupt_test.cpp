// A migration cut at the new PC's end while files go: a Ctrl-C there, or the old PC dying. Either way
// both PCs say so, the task stays open on the old PC, and the next meeting of the two resumes it,
// sending only what the new PC has not placed.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "CliMidRun.h"

namespace {

using clikit::Count;
using clikit::HoldStill;
using clikit::LineAfter;
using clikit::Logged;
using clikit::NewPc;
using clikit::Prompted;
using clikit::TimesLogged;
using climidrun::kUserFolders;
using platform::testing::Environment;
using namespace std::chrono_literals;

class CliInterrupt : public climidrun::CliMidRun {
  protected:
    // The files and made folders in the user folders of the new PC, as the old PC's history counts
    // them: every file, and every empty folder that is an empty folder of the old PC's too (a folder
    // made for a file that never came is no item).
    size_t NewPcItems() const {
        size_t n = 0;
        const std::filesystem::path from = std::filesystem::path(oldPc_) / "drives" / "C" / "Users" / "User";
        const std::filesystem::path to = std::filesystem::path(newPc_) / "drives" / "C" / "Users" / "User";
        for (const char* folder : kUserFolders) {
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(to / folder, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                const std::filesystem::path source = from / it->path().lexically_relative(to);
                const bool madeFolder = it->is_directory() && std::filesystem::is_empty(it->path()) &&
                                        std::filesystem::is_directory(source) &&
                                        std::filesystem::is_empty(source);
                n += it->is_regular_file() || madeFolder ? 1 : 0;
            }
        }
        return n;
    }
    // The old PC's user files that are not on the new PC (paths on the old PC's disk), the last in
    // name order first.
    std::vector<std::filesystem::path> NotArrived() const {
        std::vector<std::filesystem::path> out;
        const std::filesystem::path from = std::filesystem::path(oldPc_) / "drives" / "C" / "Users" / "User";
        const std::filesystem::path to = std::filesystem::path(newPc_) / "drives" / "C" / "Users" / "User";
        for (const char* folder : kUserFolders) {
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(from / folder, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
                if (it->is_regular_file() &&
                    !std::filesystem::exists(to / it->path().lexically_relative(from)))
                    out.push_back(it->path());
        }
        std::sort(out.rbegin(), out.rend());
        return out;
    }
    // A Ctrl-C at the old PC while files go; with stopFirst the old PC is stopped first, so the cut
    // lands mid-files whatever the speed. The old PC ends with 130, and the new PC ends as well.
    // When a hold point holds the old PC, it is let go once the Ctrl-C is there.
    static void CutAtTheOldPc(NewPc& target, Prompted& old, bool stopFirst = true,
                              const clikit::HoldPoint* hold = nullptr) {
        if (stopFirst)
            old.Signal(SIGSTOP);
        old.Interrupt();
        if (hold)
            hold->Release();
        if (stopFirst)
            old.Signal(SIGCONT);
        EXPECT_EQ(old.Wait(30s), 130) << old.Text();
        EXPECT_NE(target.pc.Wait(2min), -2) << target.pc.Text();
    }
    // Both PCs started again, the interrupted migration offered and taken up.
    void Resume(std::unique_ptr<NewPc>& target, std::unique_ptr<Prompted>& old, const char* tag) {
        ASSERT_NO_FATAL_FAILURE(MeetAgain(target, old, tag));
        old->Type("y");
    }
    // The old PC's history of its newest task.
    std::string History() {
        std::string history;
        EXPECT_EQ(Run({"history"}, &history, {{"RELOCRA_MACHINE", oldPc_}}), 0) << history;
        return history.substr(0, history.find("\nTask ", 1));
    }
    void CutBeforeTheSessionIsHeld(NewPc& target, Prompted& old, const std::string& answer);
    static size_t MovedInHistory(const std::string& history) {
        return std::strtoul(LineAfter(history, "files and folders: ").c_str(), nullptr, 10);
    }
    // What the new PC's ledger holds open of each migration it received, newest first (its files 1,
    // settings 2, applications 4).
    std::vector<long long> NewPcOpenParts() const {
        const std::filesystem::path file = std::filesystem::path(newPc_) / "drives" / "C" / "Users" / "User" /
                                           "AppData" / "Local" / "Relocra" / "Ledger.db";
        std::vector<long long> open;
        sqlite3* db = nullptr;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT openFor FROM TaskSession ORDER BY rank DESC", -1, &stmt,
                               nullptr) == SQLITE_OK)
            while (sqlite3_step(stmt) == SQLITE_ROW)
                open.push_back(sqlite3_column_int64(stmt, 0));
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return open;
    }
};

// A Ctrl-C at the new PC while files go is an interruption, not a cancel: the new PC tells the old one
// it leaves and ends with 130; the old PC, stopped meanwhile so the cut lands mid-files whatever the
// speed, then says the new PC stopped the migration and ends with 1, its task left to resume.
TEST_F(CliInterrupt, ACtrlCAtTheNewPcWhileFilesGoLeavesTheMigrationToResume) {
    NewPc target(dir_ / "new.in", On(newPc_));
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(StartMidFiles(target, old));
    ASSERT_NO_FATAL_FAILURE(HoldStill(*old, air_.Root()));
    target.pc.Interrupt();
    EXPECT_EQ(target.pc.Wait(30s), 130) << target.pc.Text();
    old->Signal(SIGCONT);
    EXPECT_NE(target.pc.Text().find("interrupted"), std::string::npos) << target.pc.Text();
    EXPECT_NE(target.pc.Text().find("again to resume"), std::string::npos) << target.pc.Text();
    EXPECT_EQ(target.pc.Text().find("cancelled"), std::string::npos) << target.pc.Text();

    EXPECT_EQ(old->Wait(60s), 1) << old->Text();
    EXPECT_NE(old->Text().find("(interrupted)"), std::string::npos) << old->Text();
    EXPECT_NE(old->Text().find("The new PC stopped the migration"), std::string::npos) << old->Text();
    EXPECT_NE(old->Text().find("again to resume"), std::string::npos) << old->Text();
    EXPECT_EQ(old->Text().find("cancelled"), std::string::npos) << old->Text();
    EXPECT_EQ(old->Text().find("the link to it was lost"), std::string::npos) << old->Text();
    EXPECT_NE(old->Text().find("the new PC's user stopped the migration"), std::string::npos) << old->Text();
    // What the old PC counts moved is on the new PC; what it counts not moved (folders among them)
    // covers the rest.
    EXPECT_LE(Moved(old->Text()), UserFiles(newPc_)) << old->Text();
    EXPECT_GE(Moved(old->Text()) + NotMoved(old->Text()), UserFiles(oldPc_)) << old->Text();
    old.reset();

    ResumeAndCheck();
}

// The settings chosen with the files are not sent to a new PC whose user stopped it mid-files: they are
// not done, in the old PC's summary and history alike, as after a Ctrl-C at the old PC, and the task
// stays open for them.
TEST_F(CliInterrupt, SettingsAfterACtrlCAtTheNewPcMidFilesAreNotDone) {
    NewPc target(dir_ / "new.in", On(newPc_));
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(StartMidFiles(target, old, On(oldPc_), "user-folders,settings"));
    ASSERT_NO_FATAL_FAILURE(HoldStill(*old, air_.Root()));
    target.pc.Interrupt();
    EXPECT_EQ(target.pc.Wait(30s), 130) << target.pc.Text();
    old->Signal(SIGCONT);
    EXPECT_EQ(old->Wait(60s), 1) << old->Text();
    const std::string history = History();
    for (const std::string* text : {&old->Text(), &history}) {
        EXPECT_NE(text->find("    keyboard: not done\n"), std::string::npos) << *text;
        EXPECT_EQ(text->find(": not confirmed by the new PC"), std::string::npos) << *text;
    }
    EXPECT_NE(history.find("(not finished)"), std::string::npos) << history;
}

// A Ctrl-C at the new PC once every file is on it, the old PC's last words (its result, whether settings
// follow) on their way or already in: nothing is left to stop, so neither PC calls the migration
// interrupted or resumable. Both end as the old PC's record has it, whole, with the same code and
// words; the task is finished, and the next meeting offers no resume whose following would store every
// file a second time.
TEST_F(CliInterrupt, ACtrlCAtTheNewPcOnceEveryFileIsInEndsBothPcsAsTheRecordHasIt) {
    NewPc target(dir_ / "new.in", On(newPc_));
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(PairOldPc(target, old, "first", {"--select", "user-folders"}));
    clikit::FolderWatch(UserFolders(newPc_)).Until([&] { return NotArrived().empty(); }, 3min);
    ASSERT_TRUE(NotArrived().empty()) << old->Text() << target.pc.Text();
    // Stopped first, so that the Ctrl-C is taken as the program runs again, wherever its run stands.
    target.pc.Signal(SIGSTOP);
    target.pc.Interrupt();
    target.pc.Signal(SIGCONT);
    const int newCode = target.pc.Wait(2min), oldCode = old->Wait(2min);
    const std::string &newText = target.pc.Text(), &oldText = old->Text();
    EXPECT_EQ(newCode, 0) << newText;
    EXPECT_EQ(oldCode, newCode) << oldText << newText;
    EXPECT_EQ(LineAfter(newText, "Result: "), LineAfter(oldText, "Result: ")) << oldText << newText;
    EXPECT_EQ(Figures(oldText), Figures(newText)) << oldText << newText;
    for (const std::string* text : {&oldText, &newText}) {
        EXPECT_EQ(text->find("resume"), std::string::npos) << *text;
        EXPECT_EQ(text->find("interrupted"), std::string::npos) << *text;
    }
    const std::string history = History();
    EXPECT_NE(history.find("(finished)"), std::string::npos) << history;
    EXPECT_EQ(MovedInHistory(history), NewPcItems()) << history;
    old.reset();

    // The next meeting asks what to move: no migration is open.
    NewPc again(dir_ / "again.in", On(newPc_));
    std::unique_ptr<Prompted> next;
    ASSERT_NO_FATAL_FAILURE(PairOldPc(again, next, "next"));
    ASSERT_TRUE(next->WaitFor("Select (")) << next->Text();
    EXPECT_EQ(next->Text().find("Resume the interrupted migration"), std::string::npos) << next->Text();
}

// Files kept beside others of their name on the new PC in a run that was cut are the migration's: the
// resumed run's summary names them on the new PC as it does on the old PC, whose record holds them.
TEST_F(CliInterrupt, TheFilesKeptBesideInTheCutRunAreInTheNewPcsSummaryOfTheResume) {
    // The new PC holds a file of each name already: every file that arrives is kept beside it.
    const std::filesystem::path from = std::filesystem::path(oldPc_) / "drives" / "C" / "Users" / "User";
    const std::filesystem::path to = std::filesystem::path(newPc_) / "drives" / "C" / "Users" / "User";
    size_t held = 0;
    for (const char* folder : kUserFolders) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(from / folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            const std::filesystem::path there = to / it->path().lexically_relative(from);
            if (it->is_directory())
                std::filesystem::create_directories(there);
            else if (it->is_regular_file()) {
                std::ofstream(there, std::ios::binary) << "the new PC's own";
                ++held;
            }
        }
    }
    const size_t all = UserFiles(oldPc_);
    ASSERT_EQ(held, all);
    {
        NewPc target(dir_ / "new.in", On(newPc_));
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(PairOldPc(target, old, "first", {"--select", "user-folders"}));
        WaitUserFiles(newPc_, [&](size_t n) { return n >= held + 5; });
        ASSERT_GE(UserFiles(newPc_), held + 5) << old->Text() << target.pc.Text();
        ASSERT_LT(UserFiles(newPc_), held + all) << "the files were through before the cut";
        ASSERT_NO_FATAL_FAILURE(CutAtTheOldPc(target, *old));
    }
    std::unique_ptr<NewPc> target;
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(Resume(target, old, "resumed"));
    EXPECT_EQ(old->Wait(), 0) << old->Text();
    EXPECT_EQ(target->pc.Wait(), 0) << target->pc.Text();
    EXPECT_EQ(UserFiles(newPc_), held + all);
    const char kKept[] = "Kept beside files already on the new PC, under new names: ";
    EXPECT_EQ(LineAfter(old->Text(), kKept), std::to_string(all)) << old->Text();
    EXPECT_EQ(LineAfter(target->pc.Text(), kKept), std::to_string(all)) << target->pc.Text();
}

// The new PC killed while files go (no word to the old PC, its link just gone): the old PC says so,
// keeps trying to reach it until its reconnects run out, counts as failed none of the files it could
// no longer send, only what the new PC confirmed as moved, and leaves its task to resume; both PCs started
// again then count every file moved, none failed, and so does the old PC's history.
TEST_F(CliInterrupt, TheNewPcKilledWhileFilesGoLeavesTheMigrationToResume) {
    NewPc target(dir_ / "new.in", On(newPc_));
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(StartMidFiles(target, old));
    target.pc.Signal(SIGKILL);
    EXPECT_EQ(target.pc.Wait(10s), -1) << target.pc.Text();

    EXPECT_EQ(old->Wait(4min), 1) << old->Text();
    // Its user heard of it long before its reconnects ran out, and then it ended at their bound.
    const size_t said = old->Text().find("The new PC is not answering; this PC keeps trying to reach it");
    EXPECT_NE(said, std::string::npos) << old->Text();
    EXPECT_LT(said, old->Text().find("Files moved: ")) << old->Text();
    EXPECT_NE(old->Text().find("Not confirmed by the new PC: "), std::string::npos) << old->Text();
    EXPECT_NE(old->Text().find("to resume the migration"), std::string::npos) << old->Text();
    EXPECT_EQ(Failed(old->Text()), 0u) << old->Text();
    EXPECT_LE(Moved(old->Text()), UserFiles(newPc_)) << old->Text();
    EXPECT_GE(Moved(old->Text()) + NotMoved(old->Text()), UserFiles(oldPc_)) << old->Text();
    old.reset();

    ResumeAndCheck();
    // The old PC's record of the task agrees: every item moved, none failed.
    std::string history;
    EXPECT_EQ(Run({"history"}, &history, {{"RELOCRA_MACHINE", oldPc_}}), 0) << history;
    const std::string items = LineAfter(history, "files and folders: ");
    const size_t of = items.find(" of ");
    ASSERT_NE(of, std::string::npos) << history;
    EXPECT_EQ(items.substr(0, of), items.substr(of + 4, of)) << history;
    EXPECT_NE(items.find("; 0 failed"), std::string::npos) << history;
    EXPECT_EQ(items.find("not reached"), std::string::npos) << history;
    EXPECT_NE(history.find("(finished)"), std::string::npos) << history;
}

// The new PC killed while the settings go: the old PC's settings have no result from it. They are
// not shown as going on, they count as not applied, and the old PC ends with 1, the migration left open
// for them: both PCs started again resume it, and the settings are applied then.
TEST_F(CliInterrupt, TheNewPcKilledWhileTheSettingsGoLeavesThemNotConfirmed) {
    NewPc target(dir_ / "new.in", On(newPc_));
    std::unique_ptr<Prompted> oldPc;
    ASSERT_NO_FATAL_FAILURE(PairOldPc(target, oldPc, "first", {"--select", "settings"}));
    Prompted& old = *oldPc;
    ASSERT_TRUE(clikit::WaitLogged(newPc_, "start recv setting map")) << old.Text() << target.pc.Text();
    target.pc.Signal(SIGKILL);
    EXPECT_EQ(target.pc.Wait(10s), -1) << target.pc.Text();

    EXPECT_EQ(old.Wait(4min), 1) << old.Text();
    EXPECT_NE(old.Text().find("  settings:\n"), std::string::npos) << old.Text();
    EXPECT_EQ(old.Text().find("transferring"), std::string::npos) << old.Text();
    EXPECT_EQ(old.Text().find(": applied"), std::string::npos) << old.Text();
    EXPECT_NE(old.Text().find(": not confirmed"), std::string::npos) << old.Text();
    EXPECT_NE(old.Text().find("(exit code 1)"), std::string::npos) << old.Text();
    EXPECT_NE(old.Text().find("The migration stays open for them"), std::string::npos) << old.Text();
    // The new PC holds it open for its settings alone: its files are in.
    EXPECT_EQ(NewPcOpenParts(), std::vector<long long>{2});
    oldPc.reset();

    std::unique_ptr<NewPc> again;
    std::unique_ptr<Prompted> resumed;
    ASSERT_NO_FATAL_FAILURE(Resume(again, resumed, "resumed"));
    EXPECT_EQ(resumed->Wait(), 0) << resumed->Text();
    EXPECT_EQ(again->pc.Wait(), 0) << again->pc.Text();
    for (const std::string* text : {&resumed->Text(), &again->pc.Text()})
        EXPECT_NE(text->find("    keyboard: applied\n"), std::string::npos) << *text;
    EXPECT_EQ(NewPcOpenParts(), (std::vector<long long>{0, 0}));
}

// The old PC killed while files go: the new PC says so at once and keeps waiting for it, then ends by
// itself at its bound (ten minutes of its clock, run fast here) with 1. Both PCs started again resume
// the migration. Only the first new PC runs on a fast clock, so that its bound passes in seconds; the
// resumed run's PCs share one clock, as the new PC's notice of a break must outlast the old PC's
// reconnect after one. From the kill until the notice, the new PC's clock runs at a quarter of the real
// pace: a notice that waited for a bound of a quarter minute or more on that clock would come after the
// minute allowed for it, while one said when the connection closes comes far inside it.
TEST_F(CliInterrupt, TheOldPcKilledWhileFilesGoIsSaidAndTheNewPcEndsAtItsBound) {
    const std::filesystem::path slow = dir_ / "new.slow", fast = dir_ / "new.fast";
    const Environment newEnv = {
        {"RELOCRA_MACHINE", newPc_},
        {"RELOCRA_AIR", air_.Root().string()},
        {"RELOCRA_TIME_SCALE", "0.03"},
        {"RELOCRA_TIME_SCALE_LATER", "4:" + slow.string() + ";0.03:" + fast.string()}};
    NewPc target(dir_ / "new.in", newEnv);
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(StartMidFiles(target, old));
    std::ofstream(slow).flush();
    old->Signal(SIGKILL);
    EXPECT_EQ(old->Wait(10s), -1) << old->Text();
    old.reset();
    EXPECT_TRUE(target.pc.WaitFor(
        "The old PC is gone; this PC waits 10 minutes for it to come back. To resume now, press Ctrl-C and "
        "run relocra new-pc and relocra old-pc again.",
        1, 60s))
        << target.pc.Text();
    std::ofstream(fast).flush();
    EXPECT_EQ(target.pc.Wait(2min), 1) << target.pc.Text();
    EXPECT_NE(target.pc.Text().find("The old PC did not come back"), std::string::npos) << target.pc.Text();
    EXPECT_NE(target.pc.Text().find("(interrupted)"), std::string::npos) << target.pc.Text();
    EXPECT_NE(target.pc.Text().find("again to resume"), std::string::npos) << target.pc.Text();
    EXPECT_EQ(target.pc.Text().find("cancelled"), std::string::npos) << target.pc.Text();

    ResumeAndCheck();
}

} // namespace

namespace {

// Selected files deleted, renamed or moved to another selected folder on the old PC between the cuts
// of a migration, as a user who works on the old PC while the migration waits does: each fails on both
// PCs as no longer on the old PC, none counts as moved, no other file counts twice, and the old PC's
// history says the same, over two cuts and three runs.
TEST_F(CliInterrupt, SelectedFilesGoneBetweenCutsFailAsSuchAndNoOtherCountsTwice) {
    const size_t selected = UserFiles(oldPc_);
    // The new PC's placing queue holds megabytes: the old PC, free to run ahead, could have sent the
    // last file before a cut lands. In each run it is held at the opening of a file a few dozen files in
    // (its first few opens are no user file's), so that each cut leaves files to go.
    {
        clikit::HoldPoint reading(dir_ / "reading-1", "CreateFileW", 36);
        NewPc target(dir_ / "new.in", On(newPc_));
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(StartMidFiles(target, old, reading.On(On(oldPc_))));
        ASSERT_NO_FATAL_FAILURE(CutAtTheOldPc(target, *old, true, &reading));
    }
    std::vector<std::filesystem::path> waiting = NotArrived();
    ASSERT_GE(waiting.size(), 40u);
    // Of those still to go: the last one deleted, one renamed (its new name is no selected file).
    std::filesystem::remove(waiting[0]);
    std::filesystem::rename(waiting[10],
                            waiting[10].parent_path() / ("renamed-" + waiting[10].filename().string()));
    const std::string firstGone[] = {waiting[0].filename().string(), waiting[10].filename().string()};

    std::unique_ptr<NewPc> target;
    std::unique_ptr<Prompted> old;
    clikit::HoldPoint reading(dir_ / "reading-2", "CreateFileW", 40);
    target = std::make_unique<NewPc>(dir_ / "new-2.in", On(newPc_));
    ASSERT_NO_FATAL_FAILURE(PairOldPc(*target, old, "2", {}, reading.On(On(oldPc_))));
    ASSERT_TRUE(old->WaitFor("Resume the interrupted migration")) << old->Text() << target->pc.Text();
    old->Type("y");
    const size_t before = UserFiles(newPc_);
    WaitUserFiles(newPc_, [&](size_t n) { return n >= before + 5; });
    ASSERT_NO_FATAL_FAILURE(CutAtTheOldPc(*target, *old, true, &reading));
    waiting = NotArrived();
    ASSERT_GE(waiting.size(), 20u) << "the files were through before the second cut";
    // Then one moved into another selected folder, and another deleted.
    const std::filesystem::path documents =
        std::filesystem::path(oldPc_) / "drives" / "C" / "Users" / "User" / "Documents";
    const std::filesystem::path moved = waiting[1].parent_path() == documents ? waiting[1] : waiting[2];
    const std::filesystem::path movedTo =
        (moved.parent_path() == documents
             ? std::filesystem::path(oldPc_) / "drives" / "C" / "Users" / "User" / "Music"
             : documents) /
        ("moved-" + moved.filename().string());
    std::filesystem::rename(moved, movedTo);
    std::filesystem::remove(waiting[5]);

    ASSERT_NO_FATAL_FAILURE(Resume(target, old, "3"));
    EXPECT_EQ(old->Wait(), 1) << old->Text();
    EXPECT_EQ(target->pc.Wait(), 1) << target->pc.Text();
    // Four selected files are no longer on the old PC; every other one is on the new PC once.
    EXPECT_EQ(UserFiles(newPc_), selected - 4);
    for (const std::string* text : {&old->Text(), &target->pc.Text()}) {
        EXPECT_EQ(Failed(*text), 4u) << *text;
        EXPECT_EQ(Count(*text, "no longer on the old PC"), 4u) << *text;
        EXPECT_EQ(text->find("Kept beside"), std::string::npos) << *text;
        for (const std::string& name : firstGone)
            EXPECT_NE(text->find(name), std::string::npos) << name << "\n" << *text;
    }
    EXPECT_EQ(Moved(old->Text()), UserFiles(newPc_)) << old->Text();
    EXPECT_EQ(Figures(old->Text()), Figures(target->pc.Text())) << old->Text() << target->pc.Text();
    EXPECT_NE(old->Text().find("(exit code 1)"), std::string::npos) << old->Text();

    const std::string history = History();
    EXPECT_EQ(MovedInHistory(history), NewPcItems()) << history;
    EXPECT_NE(history.find("; 4 failed"), std::string::npos) << history;
    EXPECT_EQ(Count(history, "no longer on the old PC"), 4u) << history;
    EXPECT_EQ(history.find("not reached"), std::string::npos) << history;
    EXPECT_NE(history.find("(finished)"), std::string::npos) << history;
}

// A Ctrl-C at the old PC among many small files: its history counts what the new PC holds, and a
// resume refused at the next meeting closes the task with those figures, as ended unfinished.
TEST_F(CliInterrupt, ACtrlCAtTheOldPcKeepsWhatTheNewPcHoldsAndARefusedResumeEndsItUnfinished) {
    {
        NewPc target(dir_ / "new.in", On(newPc_));
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(StartMidFiles(target, old));
        // While statuses are on their way.
        ASSERT_NO_FATAL_FAILURE(CutAtTheOldPc(target, *old, false));
    }
    const size_t held = NewPcItems();
    std::string history = History();
    EXPECT_EQ(MovedInHistory(history), held) << history;
    EXPECT_NE(history.find("(not finished)"), std::string::npos) << history;

    std::unique_ptr<NewPc> target;
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(MeetAgain(target, old, "refused"));
    old->Type("n");
    ASSERT_TRUE(old->WaitFor("Select")) << old->Text();
    old->Interrupt();
    EXPECT_NE(old->Wait(30s), -2) << old->Text();
    history = History();
    EXPECT_EQ(MovedInHistory(history), held) << history;
    EXPECT_NE(history.find("(ended unfinished)"), std::string::npos) << history;
    EXPECT_NE(history.find(" not reached"), std::string::npos) << history;
    EXPECT_EQ(history.find("(finished)"), std::string::npos) << history;
}

// The new PC stopped as the old PC begins a run, before it could take the run's session, then killed;
// the old PC stopped by its user. The two PCs then name the task differently unless the run's session
// became the task's only once the new PC held it: the next meeting offers the task and completes it,
// nothing kept beside itself.
void CliInterrupt::CutBeforeTheSessionIsHeld(NewPc& target, Prompted& old, const std::string& answer) {
    clikit::LoggedWords prepare(oldPc_, "Client data prepare end.");
    const size_t prepared = prepare.Times();
    ASSERT_NO_FATAL_FAILURE(HoldStill(target.pc, air_.Root()));
    old.Type(answer);
    ASSERT_TRUE(prepare.WaitFor(prepared + 1)) << old.Text();
    target.pc.Signal(SIGKILL);
    EXPECT_EQ(target.pc.Wait(10s), -1) << target.pc.Text();
    old.Interrupt();
    EXPECT_EQ(old.Wait(30s), 130) << old.Text();
    EXPECT_NE(old.Text().find("again with the same new PC to resume"), std::string::npos) << old.Text();
}

TEST_F(CliInterrupt, AFirstRunCutBeforeTheNewPcHeldItsSessionIsResumedAtTheNextMeeting) {
    {
        NewPc target(dir_ / "new.in", On(newPc_));
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(PairOldPc(target, old, "first"));
        ASSERT_TRUE(old->WaitFor("Select (")) << old->Text() << target.pc.Text();
        ASSERT_TRUE(target.pc.WaitFor("The old PC is connected")) << target.pc.Text();
        ASSERT_NO_FATAL_FAILURE(CutBeforeTheSessionIsHeld(target, *old, "user-folders"));
    }
    ResumeAndCheck();
}

TEST_F(CliInterrupt, AResumedRunCutBeforeTheNewPcHeldItsSessionIsResumedAtTheThirdMeeting) {
    {
        NewPc target(dir_ / "new.in", On(newPc_));
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(StartMidFiles(target, old));
        ASSERT_NO_FATAL_FAILURE(CutAtTheOldPc(target, *old));
    }
    {
        std::unique_ptr<NewPc> target;
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(MeetAgain(target, old, "cut"));
        ASSERT_NO_FATAL_FAILURE(CutBeforeTheSessionIsHeld(*target, *old, "y"));
    }
    ResumeAndCheck();
}

// The new PC killed while it installs the applications, its files all placed: the old PC has no result
// for them, says so in its summary and its history alike, and keeps the task open. The next meeting
// offers it; the resumed run installs the applications (their result comes) and sends no file again.
TEST_F(CliInterrupt, TheNewPcKilledDuringTheInstallsLeavesThemToAResumeThatSendsNoFile) {
    const char kNoResult[] = "DingTalk: the result did not arrive from the new PC";
    {
        NewPc target(dir_ / "new.in", On(newPc_));
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(PairOldPc(target, old, "first", {"--select", "user-folders,app:dingtalk"}));
        ASSERT_TRUE(target.pc.WaitFor("Installing the applications the old PC chose:")) << target.pc.Text();
        target.pc.Signal(SIGKILL);
        EXPECT_EQ(target.pc.Wait(10s), -1) << target.pc.Text();
        EXPECT_EQ(old->Wait(4min), 1) << old->Text();
        EXPECT_NE(old->Text().find(kNoResult), std::string::npos) << old->Text();
    }
    const size_t placed = UserFiles(newPc_);
    ASSERT_EQ(placed, UserFiles(oldPc_));
    // The new PC holds the migration open for its applications alone.
    EXPECT_EQ(NewPcOpenParts(), std::vector<long long>{4});
    std::string history = History();
    EXPECT_NE(history.find("(not finished)"), std::string::npos) << history;
    EXPECT_NE(history.find(kNoResult), std::string::npos) << history;

    std::unique_ptr<NewPc> target;
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(MeetAgain(target, old, "resumed"));
    old->Type("y");
    // No application server answers these PCs: the install fails, which is the result the task waited for.
    const char kResult[] = "DingTalk: not installed: the application server did not answer";
    EXPECT_EQ(old->Wait(), 1) << old->Text();
    EXPECT_EQ(target->pc.Wait(), 1) << target->pc.Text();
    EXPECT_EQ(UserFiles(newPc_), placed);
    for (const std::string* text : {&old->Text(), &target->pc.Text()}) {
        EXPECT_NE(text->find(kResult), std::string::npos) << *text;
        EXPECT_EQ(text->find(kNoResult), std::string::npos) << *text;
        EXPECT_EQ(text->find("Kept beside"), std::string::npos) << *text;
    }
    history = History();
    EXPECT_NE(history.find("(finished)"), std::string::npos) << history;
    EXPECT_NE(history.find(kResult), std::string::npos) << history;
    EXPECT_NE(history.find("applications: 0 of 1 succeeded"), std::string::npos) << history;
    EXPECT_EQ(MovedInHistory(history), NewPcItems()) << history;
    EXPECT_NE(history.find("; 0 failed"), std::string::npos) << history;
    EXPECT_EQ(NewPcOpenParts(), (std::vector<long long>{0, 0}));
}

} // namespace

namespace {

// A Ctrl-C at the new PC as its installs begin: its user stopped them, which both PCs say as such. The
// new PC calls its files neither cancelled nor its results lost on the way, and the old PC calls the
// application not done (as it calls settings in that state), never a result that did not arrive; both end
// with the same words of what to do next, and the migration stays open.
TEST_F(CliInterrupt, ACtrlCAtTheNewPcAsItsInstallsBeginIsItsUsersStopOnBothPcs) {
    NewPc target(dir_ / "new.in", On(newPc_));
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(PairOldPc(target, old, "first", {"--select", "user-folders,app:dingtalk"}));
    ASSERT_TRUE(target.pc.WaitFor("Installing the applications the old PC chose:")) << target.pc.Text();
    target.pc.Interrupt();
    const int newCode = target.pc.Wait(2min), oldCode = old->Wait(3min);
    const std::string &newText = target.pc.Text(), &oldText = old->Text();
    EXPECT_EQ(newCode, 130) << newText;
    EXPECT_EQ(oldCode, 1) << oldText;
    for (const char* words : {"The migration was cancelled", "did not reach the old PC", "(cancelled)"})
        EXPECT_EQ(newText.find(words), std::string::npos) << words << "\n" << newText;
    EXPECT_EQ(oldText.find("the result did not arrive from the new PC"), std::string::npos) << oldText;
    EXPECT_EQ(LineAfter(oldText, "    DingTalk: "), "not done") << oldText;
    const std::string again = "run relocra new-pc and relocra old-pc again to resume the migration.";
    EXPECT_NE(oldText.find("The new PC stopped the migration; " + again), std::string::npos) << oldText;
    EXPECT_NE(newText.find(again), std::string::npos) << newText;
    EXPECT_NE(History().find("(not finished)"), std::string::npos) << History();
}

} // namespace
