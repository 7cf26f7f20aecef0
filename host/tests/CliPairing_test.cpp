// The pairing between the two PCs when one of them stalls or goes right after the old PC took the
// second network's password: the new PC tears its first network down on its own then, and neither
// PC may wait for the other without an end.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "CliKit.h"
#include "StrangerStation.h"
#include "platform/air.h"

namespace {

using clikit::NewPc;
using clikit::Prompted;
using namespace std::chrono_literals;

// Waits until the machine's own log holds words (looked at again as soon as the log is written, so
// that a signal sent then lands before the program's next step), for limit at most.
bool LogShows(const std::string& machine, const std::string& words, std::chrono::seconds limit = 60s) {
    const std::filesystem::path file = std::filesystem::path(machine) / "logs" / "relocra.log";
    clikit::FolderWatch writes(file.parent_path(), clikit::FolderWatch::kWrites, false);
    std::string text;
    std::streamoff read = 0;
    return writes.Until(
        [&] {
            std::ifstream in(file, std::ios::binary);
            if (!in || !in.seekg(read))
                return false;
            std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            read += static_cast<std::streamoff>(more.size());
            // A line cut at the end of a read is found whole with the next one.
            text = text.substr(text.size() > words.size() ? text.size() - words.size() : 0) + more;
            return text.find(words) != std::string::npos;
        },
        limit);
}

class CliPairing : public CliPeers {
  protected:
    // A PC on a clock of its own: the side whose bound a case waits for runs fast, so that minutes
    // on its clock pass in seconds, while the other keeps the quarter clock, on which its own
    // time-outs in the pairing hold on a loaded machine.
    clikit::Environment OnClock(const std::string& machine, const char* scale) {
        return {{"RELOCRA_MACHINE", machine},
                {"RELOCRA_AIR", air_.Root().string()},
                {"RELOCRA_TIME_SCALE", scale}};
    }
    // A clock whose pace changes when the case says so (it writes the file), so that a scene set at one
    // pace is held until the case has seen it.
    clikit::Environment OnClocks(const std::string& machine, const char* scale, const std::string& later,
                                 const std::filesystem::path& file) {
        clikit::Environment env = OnClock(machine, scale);
        env.push_back({"RELOCRA_TIME_SCALE_LATER", later + ":" + file.string()});
        return env;
    }
    // A clock that takes each pace in turn once the case writes its file: a scene set in the middle of a
    // long wait gets a steady pace back for as long as it is being set.
    clikit::Environment OnSteps(const std::string& machine, const char* scale,
                                const std::vector<std::pair<std::string, std::filesystem::path>>& steps) {
        clikit::Environment env = OnClock(machine, scale);
        std::string later;
        for (const auto& [pace, file] : steps)
            later += (later.empty() ? "" : ";") + pace + ":" + file.string();
        env.push_back({"RELOCRA_TIME_SCALE_LATER", later});
        return env;
    }
    // A PC whose clock leaps once the case writes each file in turn: the case gives both PCs the same
    // files, so that a pause both wait out passes on both at once and their clocks stay in step.
    static clikit::Environment Leaping(clikit::Environment env,
                                       const std::vector<std::filesystem::path>& leaps) {
        std::string files;
        for (const auto& file : leaps)
            files += (files.empty() ? "" : ";") + file.string();
        env.push_back({"RELOCRA_TIME_LEAP", files});
        return env;
    }
    // The files of count leaps, one for each pause a case lets pass.
    std::vector<std::filesystem::path> Leaps(size_t count) const {
        std::vector<std::filesystem::path> leaps;
        for (size_t i = 1; i <= count; ++i)
            leaps.push_back(dir_ / ("leap-" + std::to_string(i)));
        return leaps;
    }
    // The PCs on leap's file, on a clock at scale, wait out a pause of pauseMs whose end each had set by
    // the time the case saw it said (seen): their clocks leap together to a second of real time before
    // what is left of it, and each then reaches the end on its own clock at its pace. A pause that the
    // case took longer than that to see is not moved at all.
    static void LeapThroughThePause(const std::filesystem::path& leap, uint64_t pauseMs, double scale,
                                    std::chrono::steady_clock::time_point seen) {
        const double spentMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - seen).count() /
            scale;
        const double leftMs = static_cast<double>(pauseMs) - spentMs - 1000.0 / scale;
        const std::filesystem::path written = leap.string() + ".new";
        { std::ofstream(written) << static_cast<long long>(std::max(0.0, leftMs)); }
        std::filesystem::rename(written, leap);
    }
    // The PCs on leap's file leap ms ahead on their clocks now: true once the leap was taken.
    static bool LeapNow(const std::filesystem::path& leap, uint64_t ms) {
        { std::ofstream(leap.string() + ".new") << ms; }
        std::filesystem::rename(leap.string() + ".new", leap);
        return clikit::FolderWatch(leap.parent_path(), clikit::FolderWatch::kWrites, false)
            .Until([&] { return std::filesystem::exists(leap.string() + ".passed"); }, 30s);
    }
    // The two PCs, the new one's PIN typed on the old one, until the log of one of them (machine
    // oldPc_ or newPc_) shows words.
    void PairUntilLogged(const std::string& machine, const std::string& words, const char* oldScale,
                         const char* newScale) {
        target_.emplace(dir_ / "new.in", OnClock(newPc_, newScale));
        ASSERT_EQ(target_->pin.size(), 6u) << target_->pc.Text();
        old_.emplace(dir_ / "old.in", std::vector<std::string>{"old-pc", "--network", target_->network},
                     OnClock(oldPc_, oldScale));
        ASSERT_TRUE(old_->WaitFor("PIN: ")) << old_->Text();
        old_->Type(target_->pin);
        ASSERT_TRUE(LogShows(machine, words)) << old_->Text() << target_->pc.Text();
    }

    // Both PCs told to stop, as a user's Ctrl-C, and waited for.
    static void EndBoth(Prompted& old, NewPc& target) {
        old.Interrupt();
        target.pc.Interrupt();
        old.Wait(60s);
        target.pc.Wait(60s);
    }

    const std::string oldPc_ = Machine("old", "old"), newPc_ = Machine("new", "new");
    std::optional<NewPc> target_;
    std::optional<Prompted> old_;
};

// The old PC stalls the moment it has taken the password, before it leaves the first network: the
// new PC tears that network down meanwhile and builds the second one. Once the old PC runs again, it
// still goes on to the second network, and the two migrate. The stop lasts until the second network
// is up; a stop that catches the old PC holding the simulated air's lock holds the new PC too, and
// that run pairs the usual way.
TEST_F(CliPairing, AnOldPcStalledRightAfterTakingThePasswordStillPairs) {
    const std::string& oldPc = oldPc_;
    const std::string& newPc = newPc_;
    NewPc target(dir_ / "new.in", On(newPc));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    Prompted old(dir_ / "old.in",
                 {"old-pc", "--network", target.network, "--select", "C:\\Users\\User\\Documents"},
                 On(oldPc));
    ASSERT_TRUE(old.WaitFor("PIN: ")) << old.Text();
    old.Type(target.pin);
    ASSERT_TRUE(LogShows(oldPc, "HandleRevData success")) << old.Text();
    ASSERT_NO_FATAL_FAILURE(clikit::HoldStill(old, air_.Root()));
    const bool torn = LogShows(newPc, "build 5g sucess", 10s);
    old.Signal(SIGCONT);
    EXPECT_EQ(old.Wait(120s), 0) << old.Text();
    EXPECT_NE(old.Text().find("Connected to the new PC."), std::string::npos) << old.Text();
    EXPECT_EQ(target.pc.Wait(60s), 0) << target.pc.Text();
    EXPECT_NE(target.pc.Text().find("Files moved: 54, failed: 0"), std::string::npos) << target.pc.Text();
    std::printf("the second network came up under the stopped old PC: %s\n", torn ? "yes" : "no");
}

// The old PC goes the moment it has taken the password (its program killed): the new PC, whose second
// network nobody joins, ends by itself at its bound and says why.
TEST_F(CliPairing, AnOldPcGoneRightAfterTakingThePasswordEndsTheNewPcAtItsBound) {
    PairUntilLogged(oldPc_, "HandleRevData success", "0.25", "0.02");
    old_->Signal(SIGKILL);
    EXPECT_EQ(old_->Wait(30s), -1) << old_->Text();
    EXPECT_EQ(target_->pc.Wait(120s), 1) << target_->pc.Text();
    EXPECT_NE(
        target_->pc.Text().find("relocra: the old PC did not join this PC's network; nothing was moved."),
        std::string::npos)
        << target_->pc.Text();
}

// The new PC goes the moment it has the old PC's ability, as it sends the password: the old PC, with
// or without the password, ends by itself and says why.
TEST_F(CliPairing, ANewPcGoneAsItSendsThePasswordEndsTheOldPc) {
    PairUntilLogged(newPc_, "ParseRevData Finish", "0.1", "0.25");
    target_->pc.Signal(SIGKILL);
    EXPECT_EQ(target_->pc.Wait(30s), -1) << target_->pc.Text();
    EXPECT_EQ(old_->Wait(120s), 1) << old_->Text();
    const bool said =
        old_->Text().find("relocra: the connection to the other PC failed") != std::string::npos ||
        old_->Text().find("relocra: the new PC's network could not be joined") != std::string::npos;
    EXPECT_TRUE(said) << old_->Text();
}

// A third machine in range: a station joins the new PC's first network with the password its name
// gives away and connects to the pairing port before the old PC does, then the old PC pairs. The new
// PC runs at a quarter of the clock (its bound for a silent peer, a minute, passes in 15 s), the old PC
// at half (its own bound for the head lies beyond).
class CliStranger : public CliPairing {
  protected:
    void TearDown() override {
        // The PCs a case kept in the fixture end before the station leaves and their folder goes, as a
        // case's own PCs do.
        old_.reset();
        target_.reset();
        stranger::Leave();
        CliPairing::TearDown();
    }
    // The old PC types the PIN and the two migrate; the old PC's address on the network, taken while
    // it is joined (the station's is strangerAt).
    // atThePrompt runs while the old PC waits at its PIN prompt, before the PIN is typed; its words are
    // what the old PC must have said once it pairs (empty: nothing asked).
    std::string OldPcPairsAndMigrates(NewPc& target, const std::string& strangerAt,
                                      const std::function<void()>& atThePrompt = {},
                                      const char* scale = "0.5", const std::string& words = "") {
        Prompted old(dir_ / "old.in",
                     {"old-pc", "--network", target.network, "--select", "C:\\Users\\User\\Documents"},
                     OnClock(oldPc_, scale));
        std::string oldAt;
        EXPECT_TRUE(old.WaitFor("PIN: ", 1, 180s)) << old.Text();
        for (const auto& station : platform::air::Stations(target.network))
            if (platform::air::ToText(station.address) != strangerAt)
                oldAt = platform::air::ToText(station.address);
        if (atThePrompt)
            atThePrompt();
        old.Type(target.pin);
        if (!words.empty()) {
            EXPECT_TRUE(old.WaitFor(words, 1, 120s)) << old.Text();
        }
        EXPECT_EQ(old.Wait(240s), 0) << old.Text();
        EXPECT_NE(old.Text().find("Connected to the new PC."), std::string::npos) << old.Text();
        EXPECT_EQ(target.pc.Wait(120s), 0) << target.pc.Text();
        EXPECT_NE(target.pc.Text().find("Files moved: 54, failed: 0"), std::string::npos) << target.pc.Text();
        return oldAt;
    }
    // The new PC's log: the PC that proved the PIN is the old one, and the control channel did not
    // turn the old PC away (from the proof on, when a station held the pairing before it).
    void ExpectTheOldPcNamed(const std::string& oldAt, const std::string& strangerAt, bool fromTheProof) {
        const std::string log =
            platform::testing::ReadBytes(std::filesystem::path(newPc_) / "logs" / "relocra.log");
        const size_t proof = log.find("PIN proven by ");
        EXPECT_NE(proof, std::string::npos);
        const std::string counted = fromTheProof && proof != std::string::npos ? log.substr(proof) : log;
        EXPECT_EQ(clikit::Count(counted, "connection from unpaired address closed"), 0u);
        const std::string proven = clikit::LineAfter(log, "PIN proven by ");
        EXPECT_FALSE(oldAt.empty());
        EXPECT_EQ(proven.rfind(oldAt + " ", 0), 0u)
            << "proven: " << proven << ", old PC: " << oldAt << ", station: " << strangerAt;
    }
    // Both PCs on the half clock, leaping together at leap's file, the old PC waiting at its PIN prompt;
    // then a station joins the new PC's network and tries `guesses` wrong PINs there, every one answered.
    // The PCs are target_ and old_; both take the paces given in turn as the case writes their files.
    void AStationGuessesWhileTheOldPcWaitsAtItsPrompt(
        const std::filesystem::path& leap, size_t guesses,
        const std::vector<std::pair<std::string, std::filesystem::path>>& paces = {}) {
        auto clock = [&](const std::string& machine) {
            return Leaping(paces.empty() ? OnClock(machine, "0.5") : OnSteps(machine, "0.5", paces), {leap});
        };
        target_.emplace(dir_ / "new.in", clock(newPc_));
        ASSERT_EQ(target_->pin.size(), 6u) << target_->pc.Text();
        old_.emplace(dir_ / "old.in", std::vector<std::string>{"old-pc", "--network", target_->network},
                     clock(oldPc_));
        ASSERT_TRUE(old_->WaitFor("PIN: ")) << old_->Text();
        ASSERT_TRUE(stranger::Join(strangerPc_, air_.Root().string(), target_->network));
        bool paired = false;
        ASSERT_EQ(stranger::GuessPins(60000, paired, guesses).size(), guesses);
        ASSERT_FALSE(paired);
    }
    const std::string strangerPc_ = Machine("stranger", "old");
};

// The station answers the head and then says nothing, as a PC waiting for its user's PIN would: the
// new PC drops it at its bound and takes the old PC's connection, and the two pair. While the station
// held the pairing it was the one the control channel let on; from the PIN's proof on it is the old PC.
TEST_F(CliStranger, AStationThatAnswersTheHeadAndStaysSilentHoldsTheNewPcOnlyForItsBound) {
    NewPc target(dir_ / "new.in", OnClock(newPc_, "0.25"));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    const std::string at = stranger::Approach(strangerPc_, air_.Root().string(), target.network,
                                              stranger::Conduct::EchoHeadThenSilent);
    ASSERT_FALSE(at.empty());
    const std::string oldAt = OldPcPairsAndMigrates(target, at);
    ExpectTheOldPcNamed(oldAt, at, true);
}

// The station's connection fails before the old PC's: the new PC takes the next one, and what it lets
// onto its control channel and names in its pair record is the old PC, not the station.
TEST_F(CliStranger, AStationsFailedConnectionBeforeTheOldPcsLeavesTheOldPcNamed) {
    NewPc target(dir_ / "new.in", OnClock(newPc_, "0.25"));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    const std::string at =
        stranger::Approach(strangerPc_, air_.Root().string(), target.network, stranger::Conduct::LeaveAtOnce);
    ASSERT_FALSE(at.empty());
    const std::string oldAt = OldPcPairsAndMigrates(target, at);
    ExpectTheOldPcNamed(oldAt, at, false);
}

// A stranger in range guesses the PIN: real attempts with wrong PINs, as fast as it can, again on a
// new connection whenever the new PC drops it, for over an hour of the new PC's clock (which runs at a
// hundredth of real time). No hour of that clock answers more than sixty of them, the new PC says
// that it pauses and for how long, and the stranger never pairs.
TEST_F(CliStranger, AStrangerGuessingThePinGetsAtMostSixtyAttemptsAnHour) {
    constexpr double kScale = 0.01;
    constexpr uint64_t kHourMs = 3600 * 1000;
    // The new PC starts its network on the quarter clock, whose bound for that start a loaded machine
    // keeps, and runs at a hundredth once its PIN is shown.
    const std::filesystem::path fast = dir_ / "new.fast";
    NewPc target(dir_ / "new.in", OnClocks(newPc_, "0.25", "0.01", fast));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    std::ofstream(fast) << "now\n";
    ASSERT_TRUE(stranger::Join(strangerPc_, air_.Root().string(), target.network));
    // An hour and a fifth of the new PC's clock.
    const int forMs = static_cast<int>(1.2 * kHourMs * kScale);
    bool paired = false;
    const std::vector<uint64_t> answered = stranger::GuessPins(forMs, paired);
    EXPECT_FALSE(paired);
    // Each answered attempt on the new PC's clock; the most that any hour of it holds.
    size_t most = 0;
    for (size_t first = 0; first < answered.size(); ++first) {
        size_t in = 0;
        for (size_t at = first; at < answered.size(); ++at)
            in += static_cast<double>(answered[at] - answered[first]) / kScale < kHourMs ? 1 : 0;
        most = std::max(most, in);
    }
    std::printf("answered attempts: %zu in %.2f hours of the new PC's clock; most in one hour: %zu\n",
                answered.size(), forMs / kScale / kHourMs, most);
    EXPECT_GE(answered.size(), 3u);
    EXPECT_LE(most, 60u);
    target.pc.Interrupt();
    EXPECT_EQ(target.pc.Wait(60s), 130) << target.pc.Text();
    EXPECT_LE(clikit::Count(target.pc.Text(), "A wrong PIN was tried."), 60u * 2) << target.pc.Text();
    EXPECT_EQ(target.pc.Text().find("The old PC typed"), std::string::npos) << target.pc.Text();
    EXPECT_NE(target.pc.Text().find("Too many wrong PINs: this PC takes the next PIN in 30 seconds."),
              std::string::npos)
        << target.pc.Text();
    // The longest pause comes only after the shorter ones' quarter of an hour, which the quarter clock
    // would not have passed in the case's time.
    EXPECT_NE(target.pc.Text().find("Too many wrong PINs: this PC takes the next PIN in 8 minutes."),
              std::string::npos)
        << target.pc.Text();
    // The pauses say that a PC other than the old one may be trying, and what the user can do.
    EXPECT_NE(
        target.pc.Text().find("A PC in range other than the old PC may be trying to guess the PIN. Keep "
                              "the old PC at its PIN prompt and type the PIN shown here once the pause "
                              "ends; or stop (Ctrl-C) and pair later."),
        std::string::npos)
        << target.pc.Text();
}

// A stranger sends a malformed authentication message every two seconds: the new PC drops it after the
// first, and a real old PC that comes after it pairs with the PIN the new PC shows.
TEST_F(CliStranger, AStrangerSendingMalformedMessagesIsDroppedAfterItsFirstAndTheOldPcPairs) {
    NewPc target(dir_ / "new.in", OnClock(newPc_, "0.25"));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    ASSERT_TRUE(stranger::Join(strangerPc_, air_.Root().string(), target.network));
    EXPECT_EQ(stranger::SendMalformed(5), 1);
    ASSERT_TRUE(target.pc.WaitFor("A wrong PIN was tried.")) << target.pc.Text();
    Prompted old(dir_ / "old.in",
                 {"old-pc", "--network", target.network, "--select", "C:\\Users\\User\\Documents"},
                 OnClock(oldPc_, "0.5"));
    ASSERT_TRUE(old.WaitFor("PIN: ", 1, 180s)) << old.Text();
    old.Type(target.pin);
    EXPECT_EQ(old.Wait(240s), 0) << old.Text();
    EXPECT_NE(old.Text().find("Connected to the new PC."), std::string::npos) << old.Text();
    EXPECT_EQ(old.Text().find("Wrong PIN."), std::string::npos) << old.Text();
    EXPECT_EQ(target.pc.Wait(120s), 0) << target.pc.Text();
    EXPECT_EQ(clikit::Count(target.pc.Text(), "A wrong PIN was tried."), 1u) << target.pc.Text();
}

// The old PC's user mistypes the PIN three times: the new PC shows a new one at once, with no pause,
// and the new PIN is checked at once and pairs. From the new PIN's typing until its proof both PCs' clocks
// run at a quarter of the real pace: a pause or a wait of the pairing's own, half a minute or more on
// those clocks, would outlast the minute and a half allowed for the proof, which a check at once takes
// a small part of on a loaded machine.
TEST_F(CliPairing, ThreeMistypedPinsThenTheNewOnePairWithinAMinute) {
    const std::filesystem::path slow = dir_ / "slow", steady = dir_ / "steady";
    NewPc target(dir_ / "new.in", OnSteps(newPc_, "0.25", {{"4", slow}, {"0.25", steady}}));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    Prompted old(dir_ / "old.in", {"old-pc", "--network", target.network},
                 OnSteps(oldPc_, "0.25", {{"4", slow}, {"0.25", steady}}));
    std::string wrongPin = target.pin;
    wrongPin[0] = wrongPin[0] == '9' ? '0' : static_cast<char>(wrongPin[0] + 1);
    for (size_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(old.WaitFor("PIN: ", i)) << old.Text();
        old.Type(wrongPin);
        ASSERT_TRUE(old.WaitFor("Wrong PIN.", i)) << old.Text();
    }
    ASSERT_TRUE(target.pc.WaitFor("PIN: ", 2)) << target.pc.Text();
    const std::string text = target.pc.Text();
    const std::string newPin = clikit::LineAfter(text.substr(text.rfind("PIN: ") - 1), "PIN: ");
    ASSERT_EQ(newPin.size(), 6u) << text;
    ASSERT_TRUE(old.WaitFor("PIN: ", 4)) << old.Text();
    std::ofstream(slow).flush();
    old.Type(newPin);
    EXPECT_TRUE(LogShows(newPc_, "PIN proven by ", 90s)) << old.Text() << target.pc.Text();
    std::ofstream(steady).flush();
    EXPECT_TRUE(old.WaitFor("Connected to the new PC.", 1, 120s)) << old.Text();
    EXPECT_EQ(old.Text().find("takes the next PIN in"), std::string::npos) << old.Text();
    EXPECT_EQ(target.pc.Text().find("Too many wrong PINs"), std::string::npos) << target.pc.Text();
    EndBoth(old, target);
}

// Six wrong PINs at the old PC: after the second three the new PC pauses its attempts, and both PCs
// say for how long; the PIN the new PC then shows pairs once the pause is over.
TEST_F(CliPairing, AfterSixWrongPinsBothPcsSayThePauseAndTheNewPinThenPairs) {
    const std::filesystem::path leap = dir_ / "leap";
    NewPc target(dir_ / "new.in", Leaping(On(newPc_), {leap}));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    Prompted old(dir_ / "old.in", {"old-pc", "--network", target.network}, Leaping(On(oldPc_), {leap}));
    std::chrono::steady_clock::time_point wrongAt;
    auto lastPin = [&target] {
        const std::string text = target.pc.Text();
        return clikit::LineAfter(text.substr(text.rfind("PIN: ") - 1), "PIN: ");
    };
    for (size_t i = 1; i <= 6; ++i) {
        std::string wrongPin = lastPin();
        wrongPin[0] = wrongPin[0] == '9' ? '0' : static_cast<char>(wrongPin[0] + 1);
        ASSERT_TRUE(old.WaitFor("PIN: ", i)) << old.Text();
        old.Type(wrongPin);
        ASSERT_TRUE(old.WaitFor("Wrong PIN.", i)) << old.Text();
        wrongAt = std::chrono::steady_clock::now();
        if (i % 3 == 0) {
            ASSERT_TRUE(target.pc.WaitFor("PIN: ", 1 + i / 3)) << target.pc.Text();
        }
    }
    EXPECT_TRUE(old.WaitFor("The new PC takes the next PIN in 30 seconds; type it meanwhile.")) << old.Text();
    EXPECT_TRUE(target.pc.WaitFor("Too many wrong PINs: this PC takes the next PIN in 30 seconds."))
        << target.pc.Text();
    // Both PCs have set the pause's end (the old PC before it said the wrong PIN, the new PC before it
    // said the pause): it passes on both at once, to a second before its end.
    LeapThroughThePause(leap, 30000, std::stod(*clikit::kQuarterClock.second), wrongAt);
    EXPECT_EQ(clikit::Count(old.Text(), "Three wrong PINs: the new PC shows a new one."), 2u) << old.Text();
    const std::string newPin = lastPin();
    ASSERT_EQ(newPin.size(), 6u) << target.pc.Text();
    ASSERT_TRUE(old.WaitFor("PIN: ", 7)) << old.Text();
    old.Type(newPin);
    EXPECT_TRUE(old.WaitFor("Connected to the new PC.")) << old.Text();
    EXPECT_EQ(clikit::Count(old.Text(), "Wrong PIN."), 6u) << old.Text();
    EndBoth(old, target);
}

// The old PC is held still at its PIN prompt (a laptop asleep) for over a minute, then the right PIN
// is typed: the new PC has let that connection go, and the old PC says so and what to do, not "Wrong
// PIN.". An old PC started again pairs.
TEST_F(CliPairing, AnOldPcHeldAtItsPinPromptPastAMinuteSaysToStartAgainNotWrongPin) {
    // Both clocks leap over the minute while the old PC is held at its prompt (it takes the leap when it
    // runs again); once the held old PC has ended, the new PC goes on at the steady pace, so that the PIN
    // it shows stays the one shown while the old PC started again joins and types it.
    const std::filesystem::path steady = dir_ / "new.steady";
    const std::filesystem::path leap = dir_ / "leap";
    NewPc target(dir_ / "new.in", Leaping(OnClocks(newPc_, "0.25", "1", steady), {leap}));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    {
        Prompted old(dir_ / "old.in", {"old-pc", "--network", target.network},
                     Leaping(OnClock(oldPc_, "0.25"), {leap}));
        ASSERT_TRUE(old.WaitFor("PIN: ")) << old.Text();
        ASSERT_NO_FATAL_FAILURE(clikit::HoldStill(old, air_.Root()));
        ASSERT_TRUE(LeapNow(leap, 70000));
        // The new PC has let the held PC's connection go (counted as an attempt) before the PIN comes.
        ASSERT_TRUE(target.pc.WaitFor("A wrong PIN was tried.")) << target.pc.Text();
        old.Type(target.pin);
        old.Signal(SIGCONT);
        EXPECT_EQ(old.Wait(120s), 1) << old.Text();
        EXPECT_EQ(old.Text().find("Wrong PIN."), std::string::npos) << old.Text();
        EXPECT_NE(old.Text().find("run relocra old-pc again"), std::string::npos) << old.Text();
    }
    std::ofstream(steady) << "now\n";
    Prompted again(dir_ / "again.in",
                   {"old-pc", "--network", target.network, "--select", "C:\\Users\\User\\Documents"},
                   OnClock(oldPc_, "0.25"));
    ASSERT_TRUE(again.WaitFor("PIN: ", 1, 180s)) << again.Text();
    const std::string shown = target.pc.Text();
    again.Type(clikit::LineAfter(shown.substr(shown.rfind("PIN: ") - 1), "PIN: "));
    EXPECT_EQ(again.Wait(240s), 0) << again.Text();
    EXPECT_EQ(target.pc.Wait(120s), 0) << target.pc.Text();
    // The held old PC's silent connection counted as one attempt, no more.
    EXPECT_LE(clikit::Count(target.pc.Text(), "A wrong PIN was tried."), 1u) << target.pc.Text();
}

// A PIN prompt left for a minute ends the old PC with the cause and what to do.
TEST_F(CliPairing, APinPromptLeftAMinuteSaysWhyAndWhatToDo) {
    NewPc target(dir_ / "new.in", OnClock(newPc_, "0.25"));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    Prompted old(dir_ / "old.in", {"old-pc", "--network", target.network}, OnClock(oldPc_, "0.05"));
    ASSERT_TRUE(old.WaitFor("PIN: ")) << old.Text();
    EXPECT_EQ(old.Wait(120s), 1) << old.Text();
    EXPECT_NE(
        old.Text().find("relocra: no PIN was typed within a minute of the prompt, and the new PC lets the "
                        "connection go after that; run relocra old-pc again"),
        std::string::npos)
        << old.Text();
    EXPECT_EQ(old.Text().find("Wrong PIN."), std::string::npos) << old.Text();
    target.pc.Interrupt();
    target.pc.Wait(60s);
}

// The new PC stops answering once it listens (its program stopped): the old PC waits for the head no
// longer than its bound, then says so and ends.
TEST_F(CliPairing, ANewPcThatDoesNotAnswerEndsTheOldPcAtItsBound) {
    NewPc target(dir_ / "new.in", OnClock(newPc_, "0.25"));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    ASSERT_NO_FATAL_FAILURE(clikit::HoldStill(target.pc, air_.Root()));
    Prompted old(dir_ / "old.in", {"old-pc", "--network", target.network}, OnClock(oldPc_, "0.05"));
    EXPECT_EQ(old.Wait(120s), 1) << old.Text();
    target.pc.Signal(SIGCONT);
    EXPECT_NE(
        old.Text().find("relocra: the new PC did not answer; start relocra new-pc and relocra old-pc again"),
        std::string::npos)
        << old.Text();
    EXPECT_EQ(old.Text().find("PIN: "), std::string::npos) << old.Text();
}

// Eighteen wrong PINs at the old PC bring the new PC's longest pause, 8 minutes. The old PC's user
// types, during it, the PIN the new PC shows, as the old PC says to: that PIN is still the one when the
// pause ends, and the two pair.
TEST_F(CliPairing, APinTypedDuringTheLongestPauseIsTheOneThatPairsWhenItEnds) {
    // The pauses after each group of three from the second on (30 s, doubled each time up to 8
    // minutes) pass on both PCs at once, to a second before their ends.
    constexpr double kScale = 0.05;
    const std::vector<std::filesystem::path> leaps = Leaps(5);
    NewPc target(dir_ / "new.in", Leaping(OnClock(newPc_, "0.05"), leaps));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    Prompted old(dir_ / "old.in", {"old-pc", "--network", target.network},
                 Leaping(OnClock(oldPc_, "0.05"), leaps));
    auto lastPin = [&target] {
        const std::string text = target.pc.Text();
        return clikit::LineAfter(text.substr(text.rfind("PIN: ") - 1), "PIN: ");
    };
    std::chrono::steady_clock::time_point wrongAt;
    uint64_t pauseMs = 30000;
    for (size_t i = 1; i <= 18; ++i) {
        ASSERT_TRUE(old.WaitFor("PIN: ", i)) << old.Text();
        std::string wrongPin = lastPin();
        wrongPin[0] = wrongPin[0] == '9' ? '0' : static_cast<char>(wrongPin[0] + 1);
        old.Type(wrongPin);
        ASSERT_TRUE(old.WaitFor("Wrong PIN.", i)) << old.Text();
        wrongAt = std::chrono::steady_clock::now();
        if (i % 3 == 0 && i >= 6 && i < 18) {
            // Both PCs have set the pause's end: the old PC before it said the wrong PIN, the new PC
            // before it says the pause.
            const size_t pause = i / 3 - 1;
            ASSERT_TRUE(target.pc.WaitFor("Too many wrong PINs: this PC takes the next PIN in ", pause))
                << target.pc.Text();
            LeapThroughThePause(leaps[pause - 1], pauseMs, kScale, wrongAt);
            pauseMs *= 2;
        }
    }
    ASSERT_TRUE(old.WaitFor("The new PC takes the next PIN in 8 minutes; type it meanwhile.")) << old.Text();
    ASSERT_TRUE(target.pc.WaitFor("this PC takes the next PIN in 8 minutes.")) << target.pc.Text();
    const std::string pin = lastPin();
    ASSERT_EQ(pin.size(), 6u) << target.pc.Text();
    ASSERT_TRUE(old.WaitFor("PIN: ", 19)) << old.Text();
    old.Type(pin);
    LeapThroughThePause(leaps[4], 8 * 60 * 1000, kScale, wrongAt);
    EXPECT_TRUE(old.WaitFor("Connected to the new PC.", 1, std::chrono::seconds(120))) << old.Text();
    EXPECT_EQ(clikit::Count(old.Text(), "Wrong PIN."), 18u) << old.Text();
    // What the new PC has said since: no other PIN.
    target.pc.WaitFor("words it never says", 1, 1s);
    EXPECT_EQ(lastPin(), pin) << target.pc.Text();
    EndBoth(old, target);
}

// A network that answers as a new PC asks, after a wrong PIN, for a pause of 10^12 ms: the old PC waits
// no longer than the longest pause a new PC makes, says so, and ends once the network ends its pairing.
TEST_F(CliPairing, AnOldPcToldAPauseOfAThousandMillionSecondsWaitsOnlyTheLongest) {
    const std::string fake = Machine("fake", "new");
    const std::string network = "Tessary-Fake-4321";
    ASSERT_TRUE(stranger::AnswerAsANewPc(fake, air_.Root().string(), network, 1000000000000ull));
    struct Stop {
        ~Stop() { stranger::StopAnswering(); }
    } stop;
    const std::filesystem::path leap = dir_ / "leap";
    Prompted old(dir_ / "old.in", {"old-pc", "--network", network}, Leaping(OnClock(oldPc_, "0.05"), {leap}));
    ASSERT_TRUE(old.WaitFor("PIN: ")) << old.Text();
    old.Type("111111");
    ASSERT_TRUE(old.WaitFor("Wrong PIN.")) << old.Text();
    // The old PC set the pause's end before it said the wrong PIN.
    const auto wrongAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(old.WaitFor("PIN: ", 2)) << old.Text();
    old.Type("111111");
    // The longest pause passes at once on the old PC's clock, to a second before its end.
    LeapThroughThePause(leap, 8 * 60 * 1000, 0.05, wrongAt);
    EXPECT_EQ(old.Wait(120s), 1) << old.Text();
    EXPECT_NE(old.Text().find("The new PC asked for a longer pause than any it makes; this PC tries the next "
                              "PIN in 8 minutes"),
              std::string::npos)
        << old.Text();
    EXPECT_EQ(old.Text().find("1000000000"), std::string::npos) << old.Text();
    EXPECT_NE(old.Text().find("the new PC ended its pairing"), std::string::npos) << old.Text();
    EXPECT_EQ(stranger::AttemptsAnswered(), 2);
}

// A station opens connections one after another, each answering the head and then silent: each one the
// new PC lets go after its minute counts against the pairing's attempts as a wrong PIN does (the third
// draws a new PIN), and the old PC, started once the station stops, pairs at once with the PIN shown.
TEST_F(CliStranger, SilentConnectionsCountAsAttemptsAndTheOldPcThenPairsAtOnce) {
    NewPc target(dir_ / "new.in", OnClock(newPc_, "0.05"));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    ASSERT_TRUE(stranger::Join(strangerPc_, air_.Root().string(), target.network));
    EXPECT_EQ(stranger::HoldSilently(4), 4);
    ASSERT_TRUE(target.pc.WaitFor("A wrong PIN was tried.", 4)) << target.pc.Text();
    ASSERT_TRUE(target.pc.WaitFor("PIN: ", 2)) << target.pc.Text();
    stranger::Leave();
    Prompted old(dir_ / "old.in",
                 {"old-pc", "--network", target.network, "--select", "C:\\Users\\User\\Documents"},
                 OnClock(oldPc_, "0.25"));
    ASSERT_TRUE(old.WaitFor("PIN: ", 1, 180s)) << old.Text();
    // The PIN the new PC shows now (its renewal may have come meanwhile).
    target.pc.WaitFor("no such words", 1, 1s);
    const std::string text = target.pc.Text();
    const std::string pin = clikit::LineAfter(text.substr(text.rfind("PIN: ") - 1), "PIN: ");
    ASSERT_EQ(pin.size(), 6u) << text;
    old.Type(pin);
    EXPECT_EQ(old.Wait(240s), 0) << old.Text();
    EXPECT_NE(old.Text().find("Connected to the new PC."), std::string::npos) << old.Text();
    EXPECT_EQ(old.Text().find("Wrong PIN."), std::string::npos) << old.Text();
    EXPECT_EQ(target.pc.Wait(120s), 0) << target.pc.Text();
    EXPECT_EQ(clikit::Count(target.pc.Text(), "A wrong PIN was tried."), 4u) << target.pc.Text();
}

// A station holds four connections at once, each sending the head and then nothing. An old PC started
// among them waits behind no more than the one whose place it takes: it reaches its prompt, and the PIN
// the new PC shows pairs (typed again when the silent connections counted meanwhile drew a new one). The
// new PC keeps the real pace until the old PC's connection waits behind the station's, so that it comes
// while they hold the new PC however long the old PC takes to join; then a quarter, so that their
// minute passes in 15 s, well inside the old PC's bound for the head (80 s at half the clock).
TEST_F(CliStranger, AnOldPcAmongAStationsSilentConnectionsPairs) {
    const std::filesystem::path fast = dir_ / "new.fast";
    NewPc target(dir_ / "new.in", OnClocks(newPc_, "1", "0.25", fast));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    ASSERT_TRUE(stranger::Join(strangerPc_, air_.Root().string(), target.network));
    ASSERT_TRUE(stranger::KeepSilentConnections(4));
    Prompted old(dir_ / "old.in", {"old-pc", "--network", target.network}, OnClock(oldPc_, "0.5"));
    // Within the station's minute on the real clock.
    ASSERT_TRUE(LogShows(oldPc_, "ConnetPairProcess connect success", 45s)) << old.Text();
    std::ofstream(fast) << "now\n";
    auto lastPin = [&target] {
        // What the new PC has said by now.
        target.pc.WaitFor("words it never says", 1, 1s);
        const std::string text = target.pc.Text();
        return clikit::LineAfter(text.substr(text.rfind("PIN: ") - 1), "PIN: ");
    };
    bool connected = false;
    for (size_t typed = 1; typed <= 3 && !connected; ++typed) {
        ASSERT_TRUE(old.WaitFor("PIN: ", typed, 120s)) << old.Text() << target.pc.Text();
        old.Type(lastPin());
        const auto until = std::chrono::steady_clock::now() + 120s;
        // Until the PIN is asked for again: after a wrong PIN, or a new PIN the old PC was told of.
        while (!connected && clikit::Count(old.Text(), "PIN: ") <= typed &&
               std::chrono::steady_clock::now() < until)
            connected = old.WaitFor("Connected to the new PC.", 1, 1s);
    }
    EXPECT_TRUE(connected) << old.Text() << target.pc.Text();
    EXPECT_EQ(old.Text().find("did not answer"), std::string::npos) << old.Text();
    // Four silent attempts bring no pause.
    EXPECT_EQ(old.Text().find("pauses its PIN attempts"), std::string::npos) << old.Text();
    stranger::Leave();
    EndBoth(old, target);
}

// A station holds three connections that agree the head and then say nothing, and the old PC waits at
// its PIN prompt beside them, its user having read the PIN shown. The station's minute passes: its three
// connections count as failed attempts, and the third draws a new PIN with no pause. The old PC is told
// at its prompt that the new PC shows a new PIN, so the PIN its user read is never checked against one
// it was not shown; the new PIN typed pairs, and only the station's three attempts are counted. The new
// PC's clock leaps a third of the minute once the station's heads are agreed, so that the old PC's
// connection, agreed after the leap, ends its minute well after theirs; it runs at half the real pace
// until the old PC waits at its prompt, so that the old PC comes within what is left of their minute
// however long it takes to join, then at a quarter, so that the rest passes well inside the old PC's
// bound at its prompt (30 s at half the clock).
TEST_F(CliStranger, ANewPinDrawnBySilentConnectionsIsToldAtThePromptAndPairs) {
    const std::filesystem::path fast = dir_ / "new.fast", leap = dir_ / "leap";
    NewPc target(dir_ / "new.in", Leaping(OnClocks(newPc_, "2", "0.25", fast), {leap}));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    ASSERT_TRUE(stranger::Join(strangerPc_, air_.Root().string(), target.network));
    ASSERT_TRUE(stranger::KeepSilentConnections(3));
    ASSERT_TRUE(clikit::WaitLogged(newPc_, "Version Consistent", 3, 60s)) << target.pc.Text();
    ASSERT_TRUE(LeapNow(leap, 20000));
    Prompted old(dir_ / "old.in",
                 {"old-pc", "--network", target.network, "--select", "C:\\Users\\User\\Documents"},
                 OnClock(oldPc_, "0.5"));
    ASSERT_TRUE(old.WaitFor("PIN: ", 1, 70s)) << old.Text() << target.pc.Text();
    std::ofstream(fast) << "now\n";
    ASSERT_TRUE(target.pc.WaitFor("A wrong PIN was tried.", 3, 60s)) << target.pc.Text();
    EXPECT_TRUE(old.WaitFor("The new PC now shows a new PIN", 1, 60s)) << old.Text() << target.pc.Text();
    // What the new PC has said by now.
    target.pc.WaitFor("words it never says", 1, 1s);
    const std::string text = target.pc.Text();
    const std::string pin = clikit::LineAfter(text.substr(text.rfind("PIN: ") - 1), "PIN: ");
    ASSERT_EQ(pin.size(), 6u) << text;
    // The third attempt drew a PIN and showed it: six random digits, which may by chance be the ones
    // read before, so the drawing is told by the line shown, not by the digits.
    EXPECT_EQ(clikit::Count(text, "PIN: "), 2u) << text;
    ASSERT_TRUE(old.WaitFor("PIN: ", 2, 60s)) << old.Text();
    old.Type(pin);
    EXPECT_EQ(old.Wait(240s), 0) << old.Text() << target.pc.Text();
    EXPECT_NE(old.Text().find("Connected to the new PC."), std::string::npos) << old.Text();
    EXPECT_EQ(old.Text().find("Wrong PIN."), std::string::npos) << old.Text();
    EXPECT_EQ(old.Text().find("pauses its PIN attempts"), std::string::npos) << old.Text();
    EXPECT_EQ(target.pc.Wait(120s), 0) << target.pc.Text();
    EXPECT_EQ(clikit::Count(target.pc.Text(), "A wrong PIN was tried."), 3u) << target.pc.Text();
}

// The old PC waits at its PIN prompt while a station in range tries six wrong PINs, which bring the new
// PC's first pause and a new PIN. The old PC's waiting connection is told, and the old PC says at once
// that the new PC pauses and now shows a new PIN, before anything is typed; the new PIN, typed during
// the pause, waits for its end and pairs, and no attempt is spent on anything else.
TEST_F(CliStranger, APauseAStrangersAttemptStartsIsToldAtThePromptAndTheNewPinPairs) {
    const std::filesystem::path leap = dir_ / "leap";
    ASSERT_NO_FATAL_FAILURE(AStationGuessesWhileTheOldPcWaitsAtItsPrompt(leap, 6));
    NewPc& target = *target_;
    Prompted& old = *old_;
    ASSERT_TRUE(target.pc.WaitFor("Too many wrong PINs: this PC takes the next PIN in 30 seconds."))
        << target.pc.Text();
    // The new PC set the pause's end before it said the pause.
    const auto pausedAt = std::chrono::steady_clock::now();
    // The connections that waited for a PIN have been told of the pause.
    ASSERT_TRUE(LogShows(newPc_, "waiting connections told of the pause")) << target.pc.Text();
    // The PIN shown before the pause's, and the pause's own.
    const std::string text = target.pc.Text();
    const size_t newAt = text.rfind("PIN: ");
    ASSERT_NE(newAt, std::string::npos) << text;
    const size_t earlierAt = text.rfind("PIN: ", newAt - 1);
    ASSERT_NE(earlierAt, std::string::npos) << text;
    const std::string newPin = clikit::LineAfter(text.substr(newAt - 1), "PIN: ");
    const std::string earlierPin = clikit::LineAfter(text.substr(earlierAt - 1), "PIN: ");
    ASSERT_EQ(newPin.size(), 6u) << text;
    ASSERT_EQ(earlierPin.size(), 6u) << text;
    // The pause's PIN is a fresh draw, shown on a line of its own; its digits may by chance repeat the
    // earlier ones, so they are not compared.
    EXPECT_TRUE(old.WaitFor("The new PC now shows a new PIN; type it")) << old.Text();
    ASSERT_TRUE(old.WaitFor("PIN: ", 2, 120s)) << old.Text() << target.pc.Text();
    old.Type(newPin);
    // Both PCs wait the pause out (the old PC set its end from the notice's arrival): it passes on both
    // at once, to a second before its end.
    LeapThroughThePause(leap, 30000, 0.5, pausedAt);
    EXPECT_TRUE(old.WaitFor("Connected to the new PC.", 1, 120s)) << old.Text() << target.pc.Text();
    EXPECT_EQ(old.Text().find("Wrong PIN."), std::string::npos) << old.Text();
    // The station's six are all the attempts the new PC answered.
    EXPECT_EQ(clikit::Count(target.pc.Text(), "A wrong PIN was tried."), 6u) << target.pc.Text();
    stranger::Leave();
    EndBoth(old, target);
}

// While the new PC pauses its PIN attempts after a stranger's wrong PINs, a station keeps four
// connections open that send nothing, not even the head, and opens each again as soon as the new PC
// lets it go. An old PC started during the pause is told it on its first connection, within its first
// head check's bound (10 s of its clock), not kept behind the station's connections until it gives up
// on the new PC; once the pause ends, the PIN the new PC shows pairs. The new PC runs at twice the real
// time until the old PC has been told, so that the pause outlasts the old PC's start on a loaded
// machine, then at a twentieth, so that what is left of it passes at once.
TEST_F(CliStranger, AnOldPcStartedDuringAPauseAmongSilentConnectionsIsToldAtOnceAndPairs) {
    const std::filesystem::path fast = dir_ / "new.fast";
    NewPc target(dir_ / "new.in", OnClocks(newPc_, "2", "0.05", fast));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    ASSERT_TRUE(stranger::Join(strangerPc_, air_.Root().string(), target.network));
    bool paired = false;
    ASSERT_EQ(stranger::GuessPins(120000, paired, 6).size(), 6u);
    ASSERT_FALSE(paired);
    ASSERT_TRUE(target.pc.WaitFor("Too many wrong PINs: this PC takes the next PIN in 30 seconds."))
        << target.pc.Text();
    // A new PC that takes each of them in turn keeps some of them out of its queue.
    EXPECT_TRUE(stranger::KeepSilentConnections(4, 20000, stranger::Opening::Silent, true));
    Prompted old(dir_ / "old.in", {"old-pc", "--network", target.network}, OnClock(oldPc_, "0.25"));
    const bool told = old.WaitFor(
        "The new PC pauses its PIN attempts after wrong PINs; it takes the next PIN in ", 1, 120s);
    std::ofstream(fast) << "now\n";
    ASSERT_TRUE(told) << old.Text() << target.pc.Text();
    EXPECT_EQ(clikit::TimesLogged(oldPc_, "Verify protocol head failed"), 0u) << old.Text();
    stranger::Leave();
    ASSERT_TRUE(old.WaitFor("PIN: ", 1, 120s)) << old.Text() << target.pc.Text();
    // The PIN the new PC shows now.
    target.pc.WaitFor("words it never says", 1, 1s);
    const std::string text = target.pc.Text();
    const std::string pin = clikit::LineAfter(text.substr(text.rfind("PIN: ") - 1), "PIN: ");
    ASSERT_EQ(pin.size(), 6u) << text;
    old.Type(pin);
    EXPECT_TRUE(old.WaitFor("Connected to the new PC.", 1, 120s)) << old.Text() << target.pc.Text();
    EXPECT_EQ(old.Text().find("did not answer"), std::string::npos) << old.Text();
    EXPECT_EQ(old.Text().find("Wrong PIN."), std::string::npos) << old.Text();
    EndBoth(old, target);
}

// A station's silent connections bring the new PC to a pause; an old PC started during it is told that
// the new PC pauses and for how long, waits for it instead of giving up on the new PC, and pairs once it
// ends. The new PC starts its network at a twentieth of the clock, lets the station's silent minutes and
// the shorter pauses pass at a hundredth, and takes the twentieth again once its longest pause begins, so
// that the pause outlasts the old PC's start as before.
TEST_F(CliStranger, AnOldPcStartedDuringAPauseIsToldAndPairsWhenItEnds) {
    const std::filesystem::path fast = dir_ / "new.fast", steady = dir_ / "new.steady", leap = dir_ / "leap";
    NewPc target(dir_ / "new.in",
                 Leaping(OnSteps(newPc_, "0.05", {{"0.01", fast}, {"0.05", steady}}), {leap}));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    std::ofstream(fast) << "now\n";
    ASSERT_TRUE(stranger::Join(strangerPc_, air_.Root().string(), target.network));
    // Until the longest pause, 8 minutes of the new PC's clock (24 s of real time once it is steady),
    // looked for in the new PC's log before each connection for a fifth of a second (20 s of the new
    // PC's clock), which spaces the connections that a pause turns away.
    stranger::HoldSilently(100, 600000, [this, &steady] {
        if (!clikit::WaitLogged(newPc_, "PIN attempts paused, ms: 480000", 1, 200ms))
            return false;
        std::ofstream(steady) << "now\n";
        return true;
    });
    std::ofstream(steady) << "now\n";
    ASSERT_TRUE(target.pc.WaitFor("this PC takes the next PIN in 8 minutes.")) << target.pc.Text();
    const std::string text = target.pc.Text();
    const std::string pin = clikit::LineAfter(text.substr(text.rfind("PIN: ") - 1), "PIN: ");
    ASSERT_EQ(pin.size(), 6u) << text;
    stranger::Leave();
    Prompted old(dir_ / "old.in", {"old-pc", "--network", target.network},
                 Leaping(OnClock(oldPc_, "0.05"), {leap}));
    const std::string told = "The new PC pauses its PIN attempts after wrong PINs; it takes the next PIN in ";
    ASSERT_TRUE(old.WaitFor(told)) << old.Text();
    // Both PCs wait out what is left of the pause, which the old PC was told to the second (rounded up)
    // and set its end by before it said so: it passes on both at once, to a second before its end.
    const auto toldAt = std::chrono::steady_clock::now();
    const std::string left = clikit::LineAfter(old.Text(), told);
    const uint64_t leftSeconds =
        std::strtoull(left.c_str(), nullptr, 10) * (left.find(" minute") != std::string::npos ? 60 : 1);
    LeapThroughThePause(leap, leftSeconds > 0 ? (leftSeconds - 1) * 1000 : 0, 0.05, toldAt);
    ASSERT_TRUE(old.WaitFor("PIN: ", 1, 120s)) << old.Text();
    old.Type(pin);
    EXPECT_TRUE(old.WaitFor("Connected to the new PC.", 1, 120s)) << old.Text();
    EXPECT_EQ(old.Text().find("did not answer"), std::string::npos) << old.Text();
    EndBoth(old, target);
}

// A PC the new PC cannot pair with (an older version, or a head of the right length that is not this
// protocol's) costs only its own connection: the new PC turns it away, says once that a PC of another
// version tried, and goes on; the old PC, whether it comes after the station or already waits at its PIN
// prompt, pairs with the PIN shown.
class CliStrangerOpening : public CliStranger {
  protected:
    void RefusedOpeningCostsOnlyItsConnection(stranger::Opening opening, bool atThePrompt) {
        NewPc target(dir_ / "new.in", OnClock(newPc_, "0.25"));
        ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
        ASSERT_TRUE(stranger::Join(strangerPc_, air_.Root().string(), target.network));
        const std::string at = platform::air::ToText(platform::air::CurrentLink()->address);
        const std::string tried = "A PC of another version tried to pair with this one";
        auto refused = [&] {
            ASSERT_TRUE(stranger::KeepSilentConnections(1, 60000, opening));
            ASSERT_TRUE(target.pc.WaitFor(tried, 1, 60s)) << target.pc.Text();
        };
        if (!atThePrompt)
            refused();
        OldPcPairsAndMigrates(target, at,
                              atThePrompt ? std::function<void()>(refused) : std::function<void()>());
        EXPECT_EQ(clikit::Count(target.pc.Text(), tried), 1u) << target.pc.Text();
        EXPECT_EQ(target.pc.Text().find("A wrong PIN was tried."), std::string::npos) << target.pc.Text();
    }
};

TEST_F(CliStrangerOpening, AnOlderVersionBeforeTheOldPcCostsOnlyItsConnection) {
    RefusedOpeningCostsOnlyItsConnection(stranger::Opening::OlderVersion, false);
}

TEST_F(CliStrangerOpening, AnOlderVersionWhileTheOldPcIsAtItsPromptCostsOnlyItsConnection) {
    RefusedOpeningCostsOnlyItsConnection(stranger::Opening::OlderVersion, true);
}

TEST_F(CliStrangerOpening, AWrongHeadBeforeTheOldPcCostsOnlyItsConnection) {
    RefusedOpeningCostsOnlyItsConnection(stranger::Opening::WrongHead, false);
}

TEST_F(CliStrangerOpening, AWrongHeadWhileTheOldPcIsAtItsPromptCostsOnlyItsConnection) {
    RefusedOpeningCostsOnlyItsConnection(stranger::Opening::WrongHead, true);
}

// Two connections of a station announce a newer version and never answer the new PC's lower one, while
// the old PC waits at its PIN prompt: their answers are waited for beside the old PC's connection, so
// the PIN typed meanwhile is checked at once and pairs, and nothing counts as a wrong PIN. The new PC
// runs at half the clock and the old PC at a quarter, so that a new PC that waited for those answers in
// turn would keep the old PC's PIN past the old PC's wait for its answer.
TEST_F(CliStranger, NewerVersionsThatNeverAnswerKeepNoPinFromBeingChecked) {
    NewPc target(dir_ / "new.in", OnClock(newPc_, "0.5"));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    ASSERT_TRUE(stranger::Join(strangerPc_, air_.Root().string(), target.network));
    const std::string at = platform::air::ToText(platform::air::CurrentLink()->address);
    OldPcPairsAndMigrates(
        target, at,
        [&] {
            ASSERT_TRUE(stranger::KeepSilentConnections(2, 60000, stranger::Opening::NewerVersionThenSilent));
            ASSERT_TRUE(clikit::WaitLogged(newPc_, "Current version is lower than peer", 1, 60s));
        },
        "0.25");
    EXPECT_EQ(target.pc.Text().find("A wrong PIN was tried."), std::string::npos) << target.pc.Text();
}

// A station begins a PIN attempt and holds it (one byte of its message) just before the old PC's user
// types the PIN: the new PC gives the held attempt a few seconds, counts it, and checks the old PC's PIN,
// which pairs; the old PC, which waits for its answer as long as the attempts ahead of it may take, says
// that it waits behind another PC's attempt. The new PC keeps the real pace, so that the held attempt's
// few seconds outlast the old PC's look for a late answer (at half the clock) on a loaded machine.
TEST_F(CliStranger, APinTypedWhileAStationHoldsItsAttemptIsCheckedAndPairs) {
    NewPc target(dir_ / "new.in", OnClock(newPc_, "1"));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    ASSERT_TRUE(stranger::Join(strangerPc_, air_.Root().string(), target.network));
    const std::string at = platform::air::ToText(platform::air::CurrentLink()->address);
    OldPcPairsAndMigrates(
        target, at,
        [&] {
            ASSERT_TRUE(stranger::BeginAnAttemptAndHold());
            ASSERT_TRUE(clikit::WaitLogged(newPc_, "PIN attempt taken from " + at, 1, 60s));
        },
        "0.5", "The new PC checks another PC's PIN first");
    EXPECT_EQ(clikit::Count(target.pc.Text(), "A wrong PIN was tried."), 1u) << target.pc.Text();
}

// As above, but the held attempt is the sixth wrong one, which starts the new PC's first pause and draws
// a new PIN: the old PC's PIN is not checked against a PIN its user has not seen; the old PC says the
// pause and the new PIN, asks for it once the pause ends, and the new PIN pairs. (The PIN the third guess
// drew was told at the prompt before, and is the one typed.)
TEST_F(CliStranger, APinTypedWhileAHeldAttemptStartsAPauseIsToldTheNewPinAndPairs) {
    const std::filesystem::path leap = dir_ / "leap";
    ASSERT_NO_FATAL_FAILURE(AStationGuessesWhileTheOldPcWaitsAtItsPrompt(leap, 5));
    NewPc& target = *target_;
    Prompted& old = *old_;
    const std::string at = platform::air::ToText(platform::air::CurrentLink()->address);
    ASSERT_TRUE(target.pc.WaitFor("PIN: ", 2)) << target.pc.Text();
    ASSERT_TRUE(stranger::BeginAnAttemptAndHold());
    ASSERT_TRUE(clikit::WaitLogged(newPc_, "PIN attempt taken from " + at, 6, 60s));
    auto lastPin = [&target] {
        const std::string text = target.pc.Text();
        return clikit::LineAfter(text.substr(text.rfind("PIN: ") - 1), "PIN: ");
    };
    old.Type(lastPin());
    ASSERT_TRUE(target.pc.WaitFor("Too many wrong PINs: this PC takes the next PIN in 30 seconds.", 1, 60s))
        << target.pc.Text() << old.Text();
    const auto pausedAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(old.WaitFor("the PIN typed was not checked. The new PC now shows a new PIN", 1, 60s))
        << old.Text();
    LeapThroughThePause(leap, 30000, 0.5, pausedAt);
    // The prompts: the first, the one after the new PIN the third guess drew, and the pause's.
    ASSERT_TRUE(old.WaitFor("PIN: ", 3, 120s)) << old.Text() << target.pc.Text();
    target.pc.WaitFor("words it never says", 1, 1s);
    old.Type(lastPin());
    EXPECT_TRUE(old.WaitFor("Connected to the new PC.", 1, 120s)) << old.Text() << target.pc.Text();
    EXPECT_EQ(old.Text().find("Wrong PIN."), std::string::npos) << old.Text();
    EXPECT_EQ(clikit::Count(target.pc.Text(), "A wrong PIN was tried."), 6u) << target.pc.Text();
    stranger::Leave();
    EndBoth(old, target);
}

// A station's wrong PINs bring a 30 s pause that draws a new PIN while the old PC waits at its prompt:
// the old PC reads the notice as it comes and says the pause and the new PIN then. Its user types the
// new PIN 40 s into the pause (both clocks leap that far): the pause is over on both PCs, and the PIN is
// checked at once, not after another pause counted from the typing. Both clocks run at a sixth of the
// real pace from just before the leap until the proof, so that another pause would take three minutes: the
// two minutes the proof is waited for are far more than a check at once needs on a loaded machine (twenty
// seconds of these clocks), and far less than that pause.
TEST_F(CliStranger, APinTypedAfterAPauseToldAtThePromptIsCheckedAtOnce) {
    const std::filesystem::path leap = dir_ / "leap", slow = dir_ / "slow", steady = dir_ / "steady";
    ASSERT_NO_FATAL_FAILURE(
        AStationGuessesWhileTheOldPcWaitsAtItsPrompt(leap, 6, {{"6", slow}, {"0.5", steady}}));
    NewPc& target = *target_;
    Prompted& old = *old_;
    ASSERT_TRUE(target.pc.WaitFor("Too many wrong PINs: this PC takes the next PIN in 30 seconds."))
        << target.pc.Text();
    ASSERT_TRUE(LogShows(newPc_, "waiting connections told of the pause")) << target.pc.Text();
    EXPECT_TRUE(old.WaitFor("The new PC now shows a new PIN; type it", 1, 30s)) << old.Text();
    // Written first: each PC takes the slow pace as soon as its file is made, long before the PIN is typed.
    std::ofstream(slow).flush();
    ASSERT_TRUE(LeapNow(leap, 40000));
    const std::string text = target.pc.Text();
    old.Type(clikit::LineAfter(text.substr(text.rfind("PIN: ") - 1), "PIN: "));
    EXPECT_TRUE(LogShows(newPc_, "PIN proven by ", 120s)) << old.Text() << target.pc.Text();
    std::ofstream(steady).flush();
    EXPECT_TRUE(old.WaitFor("Connected to the new PC.", 1, 120s)) << old.Text() << target.pc.Text();
    EXPECT_EQ(old.Text().find("Wrong PIN."), std::string::npos) << old.Text();
    stranger::Leave();
    EndBoth(old, target);
}

} // namespace
