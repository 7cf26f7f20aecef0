// A PC left behind by the other one, at each stage where it waits for it: while files go, and while the
// old PC's user chooses what to move. Within seconds of its clock it says that the other PC does not
// answer and what happens next; a Ctrl-C meanwhile ends it as an interruption with the migration left
// to resume; left alone, it ends at its bound.
#include <chrono>
#include <cmath>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CliMidRun.h"

namespace {

using clikit::NewPc;
using clikit::Prompted;
using platform::testing::Environment;
using namespace std::chrono_literals;

// The PC that is left behind runs on half of the clock in the cases that wait for its words: ten
// seconds of its clock are five of the test's.
constexpr double kWordsScale = 0.5;

class CliLeftBehind : public climidrun::CliMidRun {
  public:
    // What a span of a PC's clock running at scale takes in real time, for the waits of the case.
    static std::chrono::seconds Real(std::chrono::seconds span, double scale) {
        return std::chrono::seconds(static_cast<long>(std::ceil(static_cast<double>(span.count()) * scale)));
    }

  protected:
    Environment OnClock(const std::string& machine, double scale) {
        return {{"RELOCRA_MACHINE", machine},
                {"RELOCRA_AIR", air_.Root().string()},
                {"RELOCRA_TIME_SCALE", std::to_string(scale)}};
    }
    // The old PC paired and at its selection prompt, the new PC receiving: neither has sent a file.
    void AtTheSelectionPrompt(NewPc& target, std::unique_ptr<Prompted>& old) {
        ASSERT_NO_FATAL_FAILURE(PairOldPc(target, old, "first"));
        ASSERT_TRUE(old->WaitFor("Select (")) << old->Text();
        ASSERT_TRUE(target.pc.WaitFor("The old PC is connected")) << target.pc.Text();
        // Nothing is received while the old PC's user chooses: no bar says so.
        EXPECT_EQ(target.pc.Text().find("Receiving:"), std::string::npos) << target.pc.Text();
    }
};

const char kOldPcGone[] = "The old PC is gone; this PC waits 10 minutes for it to come back.";

// The old PC killed: the new PC, on half of the clock, says so within ten seconds of it, and its user's
// Ctrl-C then ends it as interrupted.
void KillTheOldPcThenCtrlCAtTheNewPc(NewPc& target, std::unique_ptr<Prompted>& old) {
    old->Signal(SIGKILL);
    EXPECT_EQ(old->Wait(10s), -1) << old->Text();
    old.reset();
    EXPECT_TRUE(target.pc.WaitFor(kOldPcGone, 1, CliLeftBehind::Real(10s, kWordsScale))) << target.pc.Text();
    target.pc.Interrupt();
    EXPECT_EQ(target.pc.Wait(30s), 130) << target.pc.Text();
}

const char kNewPcNotAnswering[] =
    "The new PC is not answering; this PC keeps trying to reach it for up to two "
    "minutes";
// The new PC killed while files go: within ten seconds of its clock the old PC says that the new PC
// does not answer and that it keeps trying for two minutes. Its user presses Ctrl-C then: it ends as
// interrupted, and both PCs started again resume the migration.
TEST_F(CliLeftBehind, TheNewPcKilledWhileFilesGoIsSaidAtTheOldPcAndACtrlCThereLeavesItToResume) {
    NewPc target(dir_ / "new.in", On(newPc_));
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(StartMidFiles(target, old, OnClock(oldPc_, kWordsScale)));
    target.pc.Signal(SIGKILL);
    EXPECT_EQ(target.pc.Wait(10s), -1) << target.pc.Text();
    EXPECT_TRUE(old->WaitFor(kNewPcNotAnswering, 1, Real(10s, kWordsScale))) << old->Text();
    old->Interrupt();
    EXPECT_EQ(old->Wait(30s), 130) << old->Text();
    EXPECT_NE(old->Text().find("run relocra old-pc again with the same new PC to resume"), std::string::npos)
        << old->Text();
    old.reset();

    ResumeAndCheck();
}

// The old PC killed while files go: within ten seconds of its clock the new PC says that the old PC is
// gone and that it waits for it; a Ctrl-C there ends it as interrupted, and both PCs started again
// resume the migration.
TEST_F(CliLeftBehind, TheOldPcKilledWhileFilesGoIsSaidAtTheNewPcAndACtrlCThereLeavesItToResume) {
    NewPc target(dir_ / "new.in", OnClock(newPc_, kWordsScale));
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(StartMidFiles(target, old));
    KillTheOldPcThenCtrlCAtTheNewPc(target, old);
    EXPECT_NE(target.pc.Text().find("again to resume"), std::string::npos) << target.pc.Text();

    ResumeAndCheck();
}

// The old PC killed while its user chooses what to move, before anything was sent: within ten seconds
// of its clock the new PC says that the old PC is gone and that it waits for it, and a Ctrl-C ends it
// as interrupted.
TEST_F(CliLeftBehind, TheOldPcKilledAtItsSelectionPromptIsSaidAtTheNewPcAndACtrlCThereEndsIt) {
    NewPc target(dir_ / "new.in", OnClock(newPc_, kWordsScale));
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(AtTheSelectionPrompt(target, old));
    KillTheOldPcThenCtrlCAtTheNewPc(target, old);
    EXPECT_EQ(target.pc.Text().find("cancelled"), std::string::npos) << target.pc.Text();
}

// The same, left alone: the new PC, on a fast clock, ends by itself at its bound with 1, having moved
// nothing.
TEST_F(CliLeftBehind, TheOldPcKilledAtItsSelectionPromptEndsTheNewPcAtItsBound) {
    NewPc target(dir_ / "new.in", OnClock(newPc_, 0.03));
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(AtTheSelectionPrompt(target, old));
    old->Signal(SIGKILL);
    EXPECT_EQ(old->Wait(10s), -1) << old->Text();
    EXPECT_EQ(target.pc.Wait(2min), 1) << target.pc.Text();
    EXPECT_NE(target.pc.Text().find(kOldPcGone), std::string::npos) << target.pc.Text();
    EXPECT_NE(target.pc.Text().find("The old PC did not come back within 10 minutes; nothing was moved."),
              std::string::npos)
        << target.pc.Text();
}

// The old PC's user presses Ctrl-C once the files and settings are through, while the new PC installs
// the applications (its application server never answers, so they take a while): the new PC says that
// the old PC stopped the migration and that the applications are not finished, and ends with 1.
TEST_F(CliLeftBehind, TheOldPcStoppedDuringTheInstallsIsSaidAtTheNewPc) {
    NewPc target(dir_ / "new.in", On(newPc_));
    std::unique_ptr<Prompted> oldPc;
    ASSERT_NO_FATAL_FAILURE(PairOldPc(target, oldPc, "first", {"--select", "user-folders,app:dingtalk"}));
    Prompted& old = *oldPc;
    ASSERT_TRUE(target.pc.WaitFor("Installing the applications the old PC chose:")) << target.pc.Text();
    old.Interrupt();
    EXPECT_EQ(old.Wait(30s), 130) << old.Text();

    EXPECT_EQ(target.pc.Wait(3min), 1) << target.pc.Text();
    const std::string& text = target.pc.Text();
    EXPECT_NE(
        text.find("The old PC stopped the migration; run relocra new-pc and relocra old-pc again to resume "
                  "the migration."),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("  applications:"), std::string::npos) << text;
    EXPECT_EQ(text.find("DingTalk: installed"), std::string::npos) << text;
    EXPECT_NE(text.find("Result: not every selected item was moved (exit code 1)."), std::string::npos)
        << text;
}

// The old PC killed while the new PC installs the applications: within ten seconds of its clock the new
// PC says that the old PC is gone, and it ends with 1, the applications' results never having reached
// the old PC.
TEST_F(CliLeftBehind, TheOldPcKilledDuringTheInstallsIsSaidAtTheNewPc) {
    NewPc target(dir_ / "new.in", OnClock(newPc_, kWordsScale));
    std::unique_ptr<Prompted> oldPc;
    ASSERT_NO_FATAL_FAILURE(PairOldPc(target, oldPc, "first", {"--select", "user-folders,app:dingtalk"}));
    Prompted& old = *oldPc;
    ASSERT_TRUE(target.pc.WaitFor("Installing the applications the old PC chose:")) << target.pc.Text();
    old.Signal(SIGKILL);
    EXPECT_EQ(old.Wait(10s), -1) << old.Text();
    EXPECT_TRUE(target.pc.WaitFor("The old PC is gone", 1, Real(10s, kWordsScale))) << target.pc.Text();

    EXPECT_EQ(target.pc.Wait(3min), 1) << target.pc.Text();
    EXPECT_NE(target.pc.Text().find("Result: not every selected item was moved (exit code 1)."),
              std::string::npos)
        << target.pc.Text();
}

} // namespace
