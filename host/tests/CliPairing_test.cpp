// The pairing between the two PCs when one of them stalls or goes right after the old PC took the
// second network's password: the new PC tears its first network down on its own then, and neither
// PC may wait for the other without an end.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CliKit.h"
#include "StrangerStation.h"
#include "platform/air.h"

namespace {

using clikit::NewPc;
using clikit::Prompted;
using namespace std::chrono_literals;

// Waits until the machine's own log holds words (read every millisecond, so that a signal sent then
// lands before the program's next step), for limit at most.
bool LogShows(const std::string& machine, const std::string& words, std::chrono::seconds limit = 60s) {
    const std::filesystem::path file = std::filesystem::path(machine) / "logs" / "relocra.log";
    auto until = std::chrono::steady_clock::now() + limit;
    std::string text;
    std::streamoff read = 0;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(file, std::ios::binary);
        if (in && in.seekg(read)) {
            std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            read += static_cast<std::streamoff>(more.size());
            // A line cut at the end of a read is found whole with the next one.
            text = text.substr(text.size() > words.size() ? text.size() - words.size() : 0) + more;
            if (text.find(words) != std::string::npos)
                return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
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
        stranger::Leave();
        CliPairing::TearDown();
    }
    // The old PC types the PIN and the two migrate; the old PC's address on the network, taken while
    // it is joined (the station's is strangerAt).
    std::string OldPcPairsAndMigrates(NewPc& target, const std::string& strangerAt) {
        Prompted old(dir_ / "old.in",
                     {"old-pc", "--network", target.network, "--select", "C:\\Users\\User\\Documents"},
                     OnClock(oldPc_, "0.5"));
        std::string oldAt;
        EXPECT_TRUE(old.WaitFor("PIN: ", 1, 180s)) << old.Text();
        for (const auto& station : platform::air::Stations(target.network))
            if (platform::air::ToText(station.address) != strangerAt)
                oldAt = platform::air::ToText(station.address);
        old.Type(target.pin);
        EXPECT_EQ(old.Wait(240s), 0) << old.Text();
        EXPECT_NE(old.Text().find("Connected to the new PC."), std::string::npos) << old.Text();
        EXPECT_EQ(target.pc.Wait(120s), 0) << target.pc.Text();
        EXPECT_NE(target.pc.Text().find("Files moved: 54, failed: 0"), std::string::npos) << target.pc.Text();
        return oldAt;
    }
    // The new PC's log: the PC that proved the PIN is the old one, and the control channel did not
    // turn the old PC away (from the proof on, when a station held the pairing before it).
    void ExpectTheOldPcNamed(const std::string& oldAt, const std::string& strangerAt, bool fromTheProof) {
        std::ifstream in(std::filesystem::path(newPc_) / "logs" / "relocra.log", std::ios::binary);
        std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t proof = log.find("PIN proven by ");
        EXPECT_NE(proof, std::string::npos);
        const std::string counted = fromTheProof && proof != std::string::npos ? log.substr(proof) : log;
        EXPECT_EQ(clikit::Count(counted, "connection from unpaired address closed"), 0u);
        const std::string proven = clikit::LineAfter(log, "PIN proven by ");
        EXPECT_FALSE(oldAt.empty());
        EXPECT_EQ(proven.rfind(oldAt + " ", 0), 0u)
            << "proven: " << proven << ", old PC: " << oldAt << ", station: " << strangerAt;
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

} // namespace
