// A PC held still by its system while the other one waits on it (a laptop that sleeps, a program that
// hangs or is swamped): its link stays up, it just answers nothing. The PC left waiting says so within
// seconds at every stage, goes on once the other answers again, and the two end on the same result,
// the settings applied on both or left to resume, never closed unapplied.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <unistd.h>

#include "CliMidRun.h"

namespace {

using clikit::HoldStill;
using clikit::NewPc;
using clikit::Prompted;
using platform::testing::Environment;
using namespace std::chrono_literals;

// The PC left waiting runs on half of the clock, so that its words come within seconds of the test's;
// the other one is held for seventy seconds of that clock. Once the waiter has said that the other does
// not answer, the case moves its clock at a hundredth of real time to the hold's end.
constexpr double kWaiterScale = 0.5;
constexpr double kMovedScale = 0.01;
constexpr std::chrono::seconds kHold = 70s;
// A PC says that the other does not answer some ten seconds of its clock after the other's last word. It is
// waited for three times that, still well inside the hold: a loaded machine's slow turn of a thread or of
// a pipe is not taken for a missing word.
constexpr std::chrono::seconds kNoticeWithin = 30s;

const char* const kSettings[] = {"wallpaper", "mouse", "keyboard", "power_plan", "wlan_settings"};

// What the new PC says of an old PC that keeps its link but answers nothing, and what it does about it.
constexpr char kNotAnswering[] =
    "The old PC is not answering; this PC waits 10 minutes for it. To stop now, press Ctrl-C and run relocra "
    "new-pc and relocra old-pc again to resume the migration.";

class CliHeldStill : public climidrun::CliMidRun {
  protected:
    static std::chrono::milliseconds Real(std::chrono::seconds span) {
        return std::chrono::milliseconds(static_cast<long>(std::ceil(span.count() * 1000.0 * kWaiterScale)));
    }
    static std::chrono::seconds RealSeconds(std::chrono::seconds span) {
        return std::chrono::ceil<std::chrono::seconds>(Real(span));
    }
    Environment Waiting(const std::string& machine) {
        return {{"RELOCRA_MACHINE", machine},
                {"RELOCRA_AIR", air_.Root().string()},
                {"RELOCRA_TIME_SCALE", std::to_string(kWaiterScale)},
                {"RELOCRA_TIME_SCALE_LATER", std::to_string(kMovedScale) + ":" + HoldMoved().string()}};
    }
    std::filesystem::path HoldMoved() const { return dir_ / "hold-moved"; }
    // The PC held still, on the quarter clock, whose clock leaps by what the case cut off the hold.
    Environment Held(const std::string& machine) {
        Environment env = On(machine);
        env.push_back({"RELOCRA_TIME_LEAP", HoldLeap().string()});
        return env;
    }
    std::filesystem::path HoldLeap() const { return dir_ / "hold-leap"; }
    static void WriteWhole(const std::filesystem::path& file, long long value) {
        const std::filesystem::path written = file.string() + ".new";
        { std::ofstream(written) << value; }
        std::filesystem::rename(written, file);
    }
    // Moves the waiting PC's clock on to the end of the hold begun at held (what is left of it on that
    // clock), and returns once the waiter's clock is there, back at its own pace. The held PC's clock
    // leaps by the real time that the hold no longer takes, which it sees once it runs again.
    void UntilTheHoldPassed(std::chrono::steady_clock::time_point held) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            (std::chrono::steady_clock::now() - held) / kWaiterScale);
        const auto left = std::max<std::chrono::milliseconds>(kHold - spent, 1ms);
        const std::filesystem::path passed = HoldMoved().string() + ".passed";
        WriteWhole(HoldMoved(), left.count());
        EXPECT_TRUE(clikit::FolderWatch(dir_, clikit::FolderWatch::kNames, false)
                        .Until([&] { return std::filesystem::exists(passed); }, 2min))
            << "the waiting PC's clock did not pass the hold";
        const auto cut = Real(kHold) - std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - held);
        const double heldScale = std::stod(*clikit::kQuarterClock.second);
        WriteWhole(HoldLeap(), std::max<long long>(1, static_cast<long long>(cut.count() / heldScale)));
    }
    // The old PC's desktop shows a slideshow whose folder holds a large video: the settings then take
    // long enough for a PC to be held still while they go.
    void SlowSettings() {
        const std::filesystem::path slides =
            std::filesystem::path(oldPc_) / "drives" / "C" / "Users" / "User" / "Pictures" / "Slides";
        std::filesystem::create_directories(slides);
        std::ofstream(slides / "Strand.bmp", std::ios::binary) << std::string(3000, 'B');
        { std::ofstream(slides / "Urlaub.mp4", std::ios::binary).put('\0'); }
        ASSERT_EQ(::truncate((slides / "Urlaub.mp4").c_str(), 200 << 20), 0);
        std::ofstream(std::filesystem::path(oldPc_) / "desktop.json", std::ios::trunc)
            << R"({"wallpaper": "", "slideshow": ["C:\\Users\\User\\Pictures\\Slides"], "shuffle": 1,
                  "interval": 60000, "position": 4, "background": 0, "enabled": true})";
    }
    // Returns once the new PC takes the setting files.
    void UntilTheSettingsGo(const NewPc& target, const Prompted& old) {
        ASSERT_TRUE(clikit::WaitLogged(newPc_, "start recv setting files", 1, 3min))
            << old.Text() << target.pc.Text();
    }
    // The old PC paired with the selection given, held still once the settings go, and let go after the
    // hold; the new PC has said meanwhile, within half a minute of its clock, that it does not answer.
    void HeldAsTheSettingsGo(NewPc& target, std::unique_ptr<Prompted>& old, const std::string& select) {
        ASSERT_NO_FATAL_FAILURE(PairOldPc(target, old, "first", {"--select", select}, Held(oldPc_)));
        ASSERT_NO_FATAL_FAILURE(UntilTheSettingsGo(target, *old));
        ASSERT_NO_FATAL_FAILURE(HoldStill(*old, air_.Root()));
        const auto held = std::chrono::steady_clock::now();
        EXPECT_TRUE(target.pc.WaitFor(kNotAnswering, 1, RealSeconds(kNoticeWithin))) << target.pc.Text();
        UntilTheHoldPassed(held);
        old->Signal(SIGCONT);
    }
    // Both PCs ended on the same code and the same word for each setting; a setting not applied leaves
    // the migration open, and both PCs started again offer to resume it.
    void SameEndForTheSettings(NewPc& target, Prompted& old) {
        const int oldCode = old.Wait(5min), newCode = target.pc.Wait(2min);
        const std::string &oldText = old.Text(), &newText = target.pc.Text();
        EXPECT_EQ(oldCode, newCode) << oldText << newText;
        bool allApplied = true;
        for (const std::string name : kSettings) {
            const std::string line = clikit::LineAfter(oldText, "    " + name + ": ");
            EXPECT_EQ(line, clikit::LineAfter(newText, "    " + name + ": ")) << oldText << newText;
            allApplied = allApplied && line == "applied";
        }
        if (allApplied) {
            EXPECT_EQ(oldCode, 0) << oldText;
            return;
        }
        std::string history;
        EXPECT_EQ(Run({"history"}, &history, {{"RELOCRA_MACHINE", oldPc_}}), 0) << history;
        EXPECT_EQ(history.substr(0, history.find("\nTask ", 1)).find("(finished)"), std::string::npos)
            << history;
        std::unique_ptr<NewPc> again;
        std::unique_ptr<Prompted> resumed;
        ASSERT_NO_FATAL_FAILURE(MeetAgain(again, resumed, "again"));
    }
};

// The old PC held still (a laptop asleep) past the new PC's ten-minute wait, at a stage of the run: the
// new PC, its clock sped once the old PC is held, gives up on it; the old PC, let go after that, hears
// that the new PC gave up. Neither closes the task: both end on the same code and the same words of what
// to do next, the old PC's history keeps the task open, and both PCs started again resume it to the end,
// every file once.
class CliAsleep : public CliHeldStill {
  protected:
    static constexpr char kAgain[] = "run relocra new-pc and relocra old-pc again to resume the migration.";
    // The new PC on the quarter clock until the old PC is held, then on a five-hundredth of it.
    Environment GivingUp(const std::string& machine) {
        Environment env = On(machine);
        env.push_back({"RELOCRA_TIME_SCALE_LATER", "0.002:" + Fast().string()});
        return env;
    }
    std::filesystem::path Fast() const { return dir_ / "fast"; }
    // The old PC held until the new PC has given up on it and ended, then let go to its own end.
    void AsleepPastTheWait(NewPc& target, Prompted& old) {
        ASSERT_NO_FATAL_FAILURE(HoldStill(old, air_.Root()));
        GiveUpAndWake(target, old);
    }
    // The old PC, held, is waited for until the new PC has given up on it and ended, then let go.
    void GiveUpAndWake(NewPc& target, Prompted& old) {
        EXPECT_TRUE(target.pc.WaitFor("this PC waits 10 minutes")) << target.pc.Text();
        std::ofstream(Fast()).flush();
        newCode_ = target.pc.Wait(2min);
        old.Signal(SIGCONT);
        oldCode_ = old.Wait(4min);
        const std::string &oldText = old.Text(), &newText = target.pc.Text();
        EXPECT_EQ(oldCode_, newCode_) << oldText << newText;
        EXPECT_EQ(newCode_, 1) << newText;
        EXPECT_NE(oldText.find("The new PC gave up waiting for this PC"), std::string::npos) << oldText;
        for (const std::string* text : {&oldText, &newText}) {
            EXPECT_NE(text->find(kAgain), std::string::npos) << *text;
            EXPECT_EQ(text->find("cancelled"), std::string::npos) << *text;
        }
        std::string history;
        EXPECT_EQ(Run({"history"}, &history, {{"RELOCRA_MACHINE", oldPc_}}), 0) << history;
        history = history.substr(0, history.find("\nTask ", 1));
        EXPECT_NE(history.find("(not finished)"), std::string::npos) << history;
    }
    // Both PCs started again and the interrupted migration taken up: both end whole.
    void ResumedWhole(std::unique_ptr<NewPc>& again, std::unique_ptr<Prompted>& resumed) {
        ASSERT_NO_FATAL_FAILURE(MeetAgain(again, resumed, "again"));
        resumed->Type("y");
        EXPECT_EQ(resumed->Wait(), 0) << resumed->Text();
        EXPECT_EQ(again->pc.Wait(), 0) << again->pc.Text();
    }
    // The first run: the new PC's install is held at the installer's start until the old PC is held,
    // then let go, so that the new PC installs the application while its results wait in the old PC's
    // socket, and gives up on it.
    void InstalledAsTheOldPcSlept(const AppServer& server) {
        newPc_ = ServedMachine("new-served", server);
        clikit::HoldPoint installing(dir_ / "installing", "ShellExecuteExW", 1);
        NewPc target(dir_ / "new.in", installing.On(GivingUp(newPc_)));
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(PairOldPc(target, old, "first", {"--select", "user-folders,app:dingtalk"}));
        ASSERT_TRUE(installing.Held()) << old->Text() << target.pc.Text();
        ASSERT_NO_FATAL_FAILURE(HoldStill(*old, air_.Root()));
        installing.Release();
        ASSERT_NO_FATAL_FAILURE(GiveUpAndWake(target, *old));
        // An old PC said not to answer is not called gone a moment later: it only slept.
        EXPECT_EQ(target.pc.Text().find("The old PC is gone"), std::string::npos) << target.pc.Text();
    }
    // The old PC's history of its newest task.
    std::string History() {
        std::string history;
        EXPECT_EQ(Run({"history"}, &history, {{"RELOCRA_MACHINE", oldPc_}}), 0) << history;
        return history.substr(0, history.find("\nTask ", 1));
    }
    int oldCode_ = -2, newCode_ = -2;
};

TEST_F(CliAsleep, TheOldPcAsleepPastTheNewPcsWaitWhileFilesGoLeavesTheMigrationToResume) {
    NewPc target(dir_ / "new.in", GivingUp(newPc_));
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(StartMidFiles(target, old));
    ASSERT_NO_FATAL_FAILURE(AsleepPastTheWait(target, *old));
    ResumeAndCheck();
}

TEST_F(CliAsleep, TheOldPcAsleepPastTheNewPcsWaitAsTheSettingsGoLeavesThemToResume) {
    ASSERT_NO_FATAL_FAILURE(SlowSettings());
    NewPc target(dir_ / "new.in", GivingUp(newPc_));
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(PairOldPc(target, old, "first", {"--select", "user-folders,settings"}));
    ASSERT_NO_FATAL_FAILURE(UntilTheSettingsGo(target, *old));
    ASSERT_NO_FATAL_FAILURE(AsleepPastTheWait(target, *old));
    std::unique_ptr<NewPc> again;
    std::unique_ptr<Prompted> resumed;
    ASSERT_NO_FATAL_FAILURE(ResumedWhole(again, resumed));
    // The settings' own files (the slideshow's pictures) land in a folder of their own beside the files.
    EXPECT_EQ(Moved(resumed->Text()), UserFiles(oldPc_)) << resumed->Text();
    EXPECT_EQ(Figures(resumed->Text()), Figures(again->pc.Text())) << resumed->Text() << again->pc.Text();
    for (const std::string name : kSettings)
        EXPECT_EQ(clikit::LineAfter(resumed->Text(), "    " + name + ": "), "applied") << resumed->Text();
    for (const std::string* text : {&resumed->Text(), &again->pc.Text()})
        EXPECT_EQ(text->find("Kept beside"), std::string::npos) << *text;
}

// Held as the applications' results are on their way to it: the new PC's install is held at the
// installer's start until the old PC is held, then let go, so that the results wait in the old PC's
// socket while the new PC gives up on it. Let go, the old PC takes neither their end nor a closed task
// from them. The resume asks for the results again, and the new PC answers from what it installed: the
// application's word is the same on both PCs and in the history, its installer was downloaded once, and
// no file is sent twice.
TEST_F(CliAsleep, TheOldPcAsleepPastTheNewPcsWaitDuringTheInstallsLeavesThemToResume) {
    AppServer server(dir_ / "app-server");
    ASSERT_TRUE(server.Started()) << server.Output();
    ASSERT_NO_FATAL_FAILURE(InstalledAsTheOldPcSlept(server));
    const size_t placed = UserFiles(newPc_);
    ASSERT_EQ(placed, UserFiles(oldPc_));

    std::unique_ptr<NewPc> again;
    std::unique_ptr<Prompted> resumed;
    ASSERT_NO_FATAL_FAILURE(ResumedWhole(again, resumed));
    EXPECT_EQ(UserFiles(newPc_), placed);
    const std::string application = "    DingTalk: ";
    for (const std::string* text : {&resumed->Text(), &again->pc.Text()}) {
        EXPECT_EQ(clikit::LineAfter(*text, application), "installed") << *text;
        EXPECT_EQ(text->find("Kept beside"), std::string::npos) << *text;
    }
    std::string history;
    EXPECT_EQ(Run({"history"}, &history, {{"RELOCRA_MACHINE", oldPc_}}), 0) << history;
    history = history.substr(0, history.find("\nTask ", 1));
    EXPECT_EQ(clikit::LineAfter(history, application), "installed") << history;
    EXPECT_NE(history.find("(finished)"), std::string::npos) << history;
    EXPECT_EQ(server.Downloads(), 1) << server.Output();
}

// The same cut, and the user removes the application on the new PC before the resume: the new PC's ledger
// holds it installed for this migration, so the resume neither asks nor installs it again (its installer
// is downloaded once), and the old PC's history, which the cut left without its result, says installed.
TEST_F(CliAsleep, AnApplicationTheNewPcInstalledBeforeTheCutIsNotInstalledAgainByTheResume) {
    AppServer server(dir_ / "app-server");
    ASSERT_TRUE(server.Started()) << server.Output();
    ASSERT_NO_FATAL_FAILURE(InstalledAsTheOldPcSlept(server));
    const std::string application = "    DingTalk: ";
    EXPECT_NE(clikit::LineAfter(History(), application), "installed") << History();
    // The user uninstalls it: its uninstall entry goes from the new PC's registry.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2((std::filesystem::path(newPc_) / "registry.db").c_str(), &db,
                                  SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db,
                               "DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE uname = 'DINGTALK');"
                               "DELETE FROM keys WHERE uname = 'DINGTALK';",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_close(db);
    }

    std::unique_ptr<NewPc> again;
    std::unique_ptr<Prompted> resumed;
    ASSERT_NO_FATAL_FAILURE(ResumedWhole(again, resumed));
    for (const std::string* text : {&resumed->Text(), &again->pc.Text()})
        EXPECT_EQ(clikit::LineAfter(*text, application), "installed") << *text;
    const std::string history = History();
    EXPECT_EQ(clikit::LineAfter(history, application), "installed") << history;
    EXPECT_NE(history.find("applications: 1 of 1 succeeded"), std::string::npos) << history;
    EXPECT_NE(history.find("(finished)"), std::string::npos) << history;
    // The old PC took it from the new PC's word before it asked the installs.
    EXPECT_EQ(clikit::TimesLogged(oldPc_, "Applications the new PC installed before: 1"), 1u);
    EXPECT_EQ(server.Downloads(), 1) << server.Output();
}

// The new PC held still while files go, from before its first byte, so that the hold lands among the
// files however fast the machine is: within half a minute of its clock the old PC says that the new
// PC does not answer; once it is let go, the old PC says that it answers again, and the migration
// completes with every file on the new PC, both PCs ending with 0.
TEST_F(CliHeldStill, TheNewPcHeldStillWhileFilesGoIsSaidAtTheOldPcWhichGoesOnAfterIt) {
    NewPc target(dir_ / "new.in", Held(newPc_));
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(PairOldPc(target, old, "first", {}, Waiting(oldPc_)));
    ASSERT_TRUE(old->WaitFor("Select (")) << old->Text();
    ASSERT_TRUE(target.pc.WaitFor("The old PC is connected")) << target.pc.Text();
    ASSERT_NO_FATAL_FAILURE(HoldStill(target.pc, air_.Root()));
    const auto held = std::chrono::steady_clock::now();
    old->Type("user-folders");
    ASSERT_TRUE(old->WaitFor("Sending:")) << old->Text();
    EXPECT_TRUE(old->WaitFor("The new PC is not answering; this PC keeps trying to reach it", 1,
                             RealSeconds(kNoticeWithin)))
        << old->Text();
    UntilTheHoldPassed(held);
    target.pc.Signal(SIGCONT);
    EXPECT_TRUE(old->WaitFor("The new PC answers again; the migration goes on.", 1, 2min)) << old->Text();

    EXPECT_EQ(old->Wait(5min), 0) << old->Text();
    EXPECT_EQ(target.pc.Wait(2min), 0) << target.pc.Text();
    EXPECT_EQ(UserFiles(newPc_), UserFiles(oldPc_));
    EXPECT_EQ(Figures(old->Text()), Figures(target.pc.Text())) << old->Text() << target.pc.Text();
}

// The new PC held still while it installs the applications (its application server never answers, so
// they take a while): the old PC, waiting for their results, says that the new PC does not answer and,
// once it is let go, that it answers again; its user's Ctrl-C then ends it as interrupted.
TEST_F(CliHeldStill, TheNewPcHeldStillDuringTheInstallsIsSaidAtTheOldPc) {
    NewPc target(dir_ / "new.in", Held(newPc_));
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(
        PairOldPc(target, old, "first", {"--select", "user-folders,app:dingtalk"}, Waiting(oldPc_)));
    ASSERT_TRUE(target.pc.WaitFor("Installing the applications the old PC chose:")) << target.pc.Text();
    ASSERT_NO_FATAL_FAILURE(HoldStill(target.pc, air_.Root()));
    const auto held = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        old->WaitFor("The new PC is not answering; this PC waits for it.", 1, RealSeconds(kNoticeWithin)))
        << old->Text();
    UntilTheHoldPassed(held);
    target.pc.Signal(SIGCONT);
    EXPECT_TRUE(old->WaitFor("The new PC answers again; the migration goes on.", 1, 2min)) << old->Text();
    old->Interrupt();
    EXPECT_EQ(old->Wait(30s), 130) << old->Text();
    EXPECT_NE(target.pc.Wait(3min), -2) << target.pc.Text();
}

// The new PC held still while it takes the settings: the old PC says that it does not answer, and both
// PCs end on the same result for every setting once it is let go.
TEST_F(CliHeldStill, TheNewPcHeldStillAsItTakesTheSettingsEndsBothPcsAlike) {
    ASSERT_NO_FATAL_FAILURE(SlowSettings());
    NewPc target(dir_ / "new.in", Held(newPc_));
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(PairOldPc(target, old, "first", {"--select", "settings"}, Waiting(oldPc_)));
    ASSERT_NO_FATAL_FAILURE(UntilTheSettingsGo(target, *old));
    ASSERT_NO_FATAL_FAILURE(HoldStill(target.pc, air_.Root()));
    const auto held = std::chrono::steady_clock::now();
    EXPECT_TRUE(old->WaitFor("The new PC is not answering", 1, RealSeconds(kNoticeWithin))) << old->Text();
    UntilTheHoldPassed(held);
    target.pc.Signal(SIGCONT);

    SameEndForTheSettings(target, *old);
}

// The old PC held still while the new PC takes the settings: within half a minute of its clock the new
// PC says that the old PC does not answer and that it waits for it, and both PCs end on the same result
// for every setting once it is let go.
TEST_F(CliHeldStill, TheOldPcHeldStillAsTheNewPcTakesTheSettingsEndsBothPcsAlike) {
    ASSERT_NO_FATAL_FAILURE(SlowSettings());
    NewPc target(dir_ / "new.in", Waiting(newPc_));
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(HeldAsTheSettingsGo(target, old, "settings"));

    SameEndForTheSettings(target, *old);
}

// The same with an application chosen besides the settings: once the settings are through, the new PC
// waits for the old PC's list of installs, and says so the same way while the old PC stays held. Both
// PCs end with the same code and the same word for every setting and the application.
TEST_F(CliHeldStill, TheOldPcHeldStillBeforeTheInstallsIsSaidAtTheNewPc) {
    ASSERT_NO_FATAL_FAILURE(SlowSettings());
    NewPc target(dir_ / "new.in", Waiting(newPc_));
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(HeldAsTheSettingsGo(target, old, "settings,app:dingtalk"));
    EXPECT_TRUE(target.pc.WaitFor("The old PC answers again; the migration goes on.", 1, 2min))
        << target.pc.Text();

    const int oldCode = old->Wait(5min), newCode = target.pc.Wait(3min);
    const std::string &oldText = old->Text(), &newText = target.pc.Text();
    EXPECT_EQ(oldCode, newCode) << oldText << newText;
    for (const std::string name :
         {"wallpaper", "mouse", "keyboard", "power_plan", "wlan_settings", "DingTalk"}) {
        const std::string line = clikit::LineAfter(oldText, "    " + name + ": ");
        EXPECT_FALSE(line.empty()) << name << "\n" << oldText;
        EXPECT_EQ(line, clikit::LineAfter(newText, "    " + name + ": ")) << oldText << newText;
    }
}

// The old PC held still while the new PC installs the applications, their results on their way to it:
// the new PC says within half a minute of its clock that the old PC does not answer, and waits for it
// to take the results. Once the old PC is let go it takes them and writes its summary from its record:
// both PCs end with the same code and the same word for the application, and the old PC's history
// says what its summary said.
TEST_F(CliHeldStill, TheOldPcHeldStillDuringTheInstallsEndsBothPcsAndItsHistoryAlike) {
    NewPc target(dir_ / "new.in", Waiting(newPc_));
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(
        PairOldPc(target, old, "first", {"--select", "user-folders,app:dingtalk"}, Held(oldPc_)));
    ASSERT_TRUE(clikit::WaitLogged(newPc_, "Server Start receive apps", 1, 3min))
        << old->Text() << target.pc.Text();
    ASSERT_NO_FATAL_FAILURE(HoldStill(*old, air_.Root()));
    const auto held = std::chrono::steady_clock::now();
    EXPECT_TRUE(target.pc.WaitFor(kNotAnswering, 1, RealSeconds(kNoticeWithin))) << target.pc.Text();
    UntilTheHoldPassed(held);
    old->Signal(SIGCONT);

    const int oldCode = old->Wait(5min), newCode = target.pc.Wait(3min);
    const std::string &oldText = old->Text(), &newText = target.pc.Text();
    EXPECT_EQ(oldCode, newCode) << oldText << newText;
    EXPECT_EQ(clikit::LineAfter(oldText, "Result: "), clikit::LineAfter(newText, "Result: "))
        << oldText << newText;
    const std::string application = "    DingTalk: ";
    const std::string word = clikit::LineAfter(oldText, application);
    EXPECT_FALSE(word.empty()) << oldText;
    EXPECT_EQ(word, clikit::LineAfter(newText, application)) << oldText << newText;
    std::string history;
    EXPECT_EQ(Run({"history"}, &history, {{"RELOCRA_MACHINE", oldPc_}}), 0) << history;
    history = history.substr(0, history.find("\nTask ", 1));
    EXPECT_EQ(clikit::LineAfter(history, application), word) << history << oldText;
    // The task is finished exactly when the PCs' ends said that nothing is left to resume (the words of
    // the hold, which tell how to stop meanwhile, left aside).
    auto summary = [](const std::string& text) {
        size_t at = text.rfind("is not answering");
        at = at == std::string::npos ? 0 : text.find('\n', at);
        return at == std::string::npos ? std::string() : text.substr(at);
    };
    const bool open = summary(oldText).find("again to resume") != std::string::npos;
    EXPECT_EQ(history.find("(not finished)") != std::string::npos, open) << history << oldText;
    EXPECT_EQ(summary(newText).find("again to resume") != std::string::npos, open) << oldText << newText;
}

} // namespace
