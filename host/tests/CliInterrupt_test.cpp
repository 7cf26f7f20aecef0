// A migration cut at the new PC's end while files go: a Ctrl-C there, or the old PC dying. Either way
// both PCs say so, the task stays open on the old PC, and the next meeting of the two resumes it,
// sending only what the new PC has not placed.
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

#include "CliMidRun.h"

namespace {

using clikit::LineAfter;
using clikit::NewPc;
using clikit::Prompted;
using platform::testing::Environment;
using namespace std::chrono_literals;

class CliInterrupt : public climidrun::CliMidRun {};

// A Ctrl-C at the new PC while files go is an interruption, not a cancel: the new PC tells the old one
// it leaves and ends with 130; the old PC, stopped meanwhile so the cut lands mid-files whatever the
// speed, then says the new PC stopped the migration and ends with 1, its task left to resume.
TEST_F(CliInterrupt, ACtrlCAtTheNewPcWhileFilesGoLeavesTheMigrationToResume) {
    NewPc target(dir_ / "new.in", On(newPc_));
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(StartMidFiles(target, old));
    old->Signal(SIGSTOP);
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
    // What the old PC counts moved is on the new PC; what it counts not moved (folders among them)
    // covers the rest.
    EXPECT_LE(Moved(old->Text()), UserFiles(newPc_)) << old->Text();
    EXPECT_GE(Moved(old->Text()) + NotMoved(old->Text()), UserFiles(oldPc_)) << old->Text();
    old.reset();

    ResumeAndCheck();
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

// Whether a line of the machine's logs holds words.
bool Logged(const std::string& machine, const std::string& words) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(std::filesystem::path(machine) / "logs", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find(words) != std::string::npos)
            return true;
    }
    return false;
}

// The new PC killed while the settings go: the old PC's settings have no result from it. They are
// not shown as going on, they count as not applied, and the old PC ends with 1.
TEST_F(CliInterrupt, TheNewPcKilledWhileTheSettingsGoLeavesThemNotConfirmed) {
    NewPc target(dir_ / "new.in", On(newPc_));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    Prompted old(dir_ / "old.in", {"old-pc", "--network", target.network, "--select", "settings"},
                 On(oldPc_));
    ASSERT_TRUE(old.WaitFor("PIN: ")) << old.Text();
    old.Type(target.pin);
    auto until = std::chrono::steady_clock::now() + 2min;
    while (!Logged(newPc_, "start recv setting map") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(Logged(newPc_, "start recv setting map")) << old.Text() << target.pc.Text();
    target.pc.Signal(SIGKILL);
    EXPECT_EQ(target.pc.Wait(10s), -1) << target.pc.Text();

    EXPECT_EQ(old.Wait(4min), 1) << old.Text();
    EXPECT_NE(old.Text().find("  settings:\n"), std::string::npos) << old.Text();
    EXPECT_EQ(old.Text().find("transferring"), std::string::npos) << old.Text();
    EXPECT_EQ(old.Text().find(": applied"), std::string::npos) << old.Text();
    EXPECT_NE(old.Text().find(": not confirmed"), std::string::npos) << old.Text();
    EXPECT_NE(old.Text().find("(exit code 1)"), std::string::npos) << old.Text();
}

// The old PC killed while files go: the new PC says so within seconds and keeps waiting for it, then
// ends by itself at its bound (ten minutes of its clock, run fast here) with 1. Both PCs started
// again resume the migration. Only the first new PC runs on a fast clock, so that its bound passes in
// seconds; the resumed run's PCs share one clock, as the new PC's notice of a break must outlast the
// old PC's reconnect after one.
TEST_F(CliInterrupt, TheOldPcKilledWhileFilesGoIsSaidAndTheNewPcEndsAtItsBound) {
    const Environment newEnv = {
        {"RELOCRA_MACHINE", newPc_}, {"RELOCRA_AIR", air_.Root().string()}, {"RELOCRA_TIME_SCALE", "0.03"}};
    NewPc target(dir_ / "new.in", newEnv);
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(StartMidFiles(target, old));
    old->Signal(SIGKILL);
    EXPECT_EQ(old->Wait(10s), -1) << old->Text();
    old.reset();
    EXPECT_TRUE(target.pc.WaitFor(
        "The old PC is gone; this PC waits 10 minutes for it to come back. To resume now, press Ctrl-C and "
        "run relocra new-pc and relocra old-pc again.",
        1, 10s))
        << target.pc.Text();
    EXPECT_EQ(target.pc.Wait(2min), 1) << target.pc.Text();
    EXPECT_NE(target.pc.Text().find("The old PC did not come back"), std::string::npos) << target.pc.Text();
    EXPECT_NE(target.pc.Text().find("(interrupted)"), std::string::npos) << target.pc.Text();
    EXPECT_NE(target.pc.Text().find("again to resume"), std::string::npos) << target.pc.Text();
    EXPECT_EQ(target.pc.Text().find("cancelled"), std::string::npos) << target.pc.Text();

    ResumeAndCheck();
}

} // namespace
