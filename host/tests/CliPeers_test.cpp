// The two PCs as a user runs them in two terminals on one air: a Ctrl-C at any of the old PC's
// questions, mistyped PINs and paths, a damaged task table, a second new PC on the air and a machine
// folder that cannot be written.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CliKit.h"
#include "platform/air.h"
#include "scoped_air.h"
#include "sqlite_pages.h"

namespace {

using clikit::LineAfter;
using clikit::NewPc;
using clikit::Prompted;
using clikit::ReadUntilLines;
using platform::testing::Environment;
using namespace std::chrono_literals;

// The host's own line once it stopped the services, in the machine's log.
bool ServicesStopped(const std::string& machine) {
    return platform::testing::ReadBytes(std::filesystem::path(machine) / "logs" / "debug.log")
               .find("[HOST] services stopped (StopServices)") != std::string::npos;
}

// The old PC's questions: which network, the PIN, the selection. A first Ctrl-C at each ends the old
// PC in a few seconds with 130, after the services stopped; the new PC, left before anything was
// sent, offers no resume.
TEST_F(CliPeers, ACtrlCAtEachQuestionOfTheOldPcEndsItCleanly) {
    const std::string oldPc = Machine("old", "old"), newPc = Machine("new", "new");
    const char* const questions[] = {"Network number: ", "PIN: ", "Select ("};
    for (const std::string question : questions) {
        SCOPED_TRACE(question);
        std::filesystem::remove(std::filesystem::path(oldPc) / "logs" / "debug.log");
        NewPc target(dir_ / "new.in", On(newPc));
        ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
        Prompted old(dir_ / "old.in", {"old-pc"}, On(oldPc));
        ASSERT_TRUE(old.WaitFor("Network number: ")) << old.Text();
        if (question != "Network number: ") {
            old.Type("1");
            ASSERT_TRUE(old.WaitFor("PIN: ")) << old.Text();
        }
        if (question == "Select (") {
            old.Type(target.pin);
            ASSERT_TRUE(old.WaitFor("Select (")) << old.Text();
        }
        old.Interrupt();
        EXPECT_EQ(old.Wait(30s), 130) << old.Text();
        EXPECT_TRUE(ServicesStopped(oldPc)) << old.Text();
        EXPECT_NE(old.Text().find("relocra: stopped"), std::string::npos) << old.Text();
        if (question == "Select (") {
            // The new PC heard that the old one left before it sent anything: nothing to resume.
            EXPECT_EQ(target.pc.Wait(60s), 1) << target.pc.Text();
            EXPECT_NE(target.pc.Text().find("The old PC left before it sent anything"), std::string::npos)
                << target.pc.Text();
            EXPECT_EQ(target.pc.Text().find("to resume"), std::string::npos) << target.pc.Text();
            EXPECT_EQ(target.pc.Text().find("No result came"), std::string::npos) << target.pc.Text();
        } else {
            target.pc.Interrupt();
            EXPECT_EQ(target.pc.Wait(30s), 130) << target.pc.Text();
        }
    }
}

// Three wrong PINs make the new PC show a new one; the old PC, in step with the pairing, says so and
// pairs with the next right PIN. A selection naming a folder the old PC does not hold is refused
// and asked again; the good one then migrates.
TEST_F(CliPeers, WrongPinsAndAMissingPathAreAskedAgain) {
    const std::string oldPc = Machine("old", "old"), newPc = Machine("new", "new");
    NewPc target(dir_ / "new.in", On(newPc));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    Prompted old(dir_ / "old.in", {"old-pc", "--network", target.network}, On(oldPc));
    std::string wrongPin = target.pin;
    wrongPin[0] = wrongPin[0] == '9' ? '0' : static_cast<char>(wrongPin[0] + 1);
    for (size_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(old.WaitFor("PIN: ", i)) << old.Text();
        old.Type(wrongPin);
        ASSERT_TRUE(old.WaitFor("Wrong PIN.", i)) << old.Text();
    }
    EXPECT_TRUE(old.WaitFor("Three wrong PINs: the new PC shows a new one.")) << old.Text();
    ASSERT_TRUE(target.pc.WaitFor("PIN: ", 2)) << target.pc.Text();
    const std::string text = target.pc.Text();
    const std::string newPin = LineAfter(text.substr(text.rfind("PIN: ") - 1), "PIN: ");
    ASSERT_EQ(newPin.size(), 6u) << text;
    ASSERT_TRUE(old.WaitFor("PIN: ", 4)) << old.Text();
    old.Type(newPin);
    ASSERT_TRUE(old.WaitFor("Connected to the new PC.")) << old.Text();
    EXPECT_EQ(clikit::Count(old.Text(), "Wrong PIN."), 3u) << old.Text();

    ASSERT_TRUE(old.WaitFor("Select (")) << old.Text();
    old.Type("C:\\NoSuchFolder");
    ASSERT_TRUE(old.WaitFor("Select (", 2)) << old.Text();
    EXPECT_NE(old.Text().find("C:\\NoSuchFolder is not on the old PC"), std::string::npos) << old.Text();
    old.Type("user-folders");
    EXPECT_EQ(old.Wait(), 0) << old.Text();
    EXPECT_NE(old.Text().find("Files moved: "), std::string::npos) << old.Text();
    EXPECT_EQ(target.pc.Wait(), 0) << target.pc.Text();
    EXPECT_EQ(target.pc.Text().find("to resume"), std::string::npos) << target.pc.Text();
}

// One air carries one new PC: a second one says why its network cannot start, before any PIN.
TEST_F(CliPeers, ASecondNewPcOnTheAirSaysWhyBeforeAnyPin) {
    const std::string first = Machine("first", "new"), second = Machine("second", "new");
    NewPc target(dir_ / "first.in", On(first));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    Prompted other(dir_ / "second.in", {"new-pc"}, On(second));
    EXPECT_EQ(other.Wait(120s), 1) << other.Text();
    EXPECT_NE(other.Text().find("another new PC's network (" + target.network + ") is on this air"),
              std::string::npos)
        << other.Text();
    EXPECT_EQ(other.Text().find("PIN: "), std::string::npos) << other.Text();
    target.pc.Interrupt();
    EXPECT_EQ(target.pc.Wait(30s), 130) << target.pc.Text();
}

// A machine folder the new PC cannot write into is said before anything starts. Tests run as root,
// for whom a read-only folder is still writable: the machine's log folder is made a file instead,
// which no user can write into either.
TEST_F(CliPeers, AMachineFolderThatCannotBeWrittenIsSaidBeforeAnyPin) {
    const std::string pc = Machine("new", "new");
    const std::filesystem::path logs = std::filesystem::path(pc) / "logs";
    std::filesystem::remove_all(logs);
    std::ofstream(logs) << "not a folder";
    Prompted target(dir_ / "new.in", {"new-pc"}, On(pc));
    EXPECT_EQ(target.Wait(120s), 1) << target.Text();
    EXPECT_NE(target.Text().find("relocra: this PC's machine folder cannot be written (" + logs.string()),
              std::string::npos)
        << target.Text();
    EXPECT_EQ(target.Text().find("PIN: "), std::string::npos) << target.Text();
    EXPECT_TRUE(platform::air::Networks().empty());
}

// The task table's first page overwritten: the history says the database could not be read (exit
// 1) instead of listing no task, and leaves the file as it was.
TEST_F(CliPeers, ADamagedTaskTableIsAnErrorOfTheHistory) {
    const std::string pc = Machine("pc", "new");
    std::string output;
    ASSERT_EQ(Run({"history", "--machine", pc}, &output), 0) << output;
    const std::filesystem::path file =
        std::filesystem::path(pc) / "drives" / "C" / "ProgramData" / "Vaved" / "Relocra" / "relocra.db";
    ASSERT_TRUE(std::filesystem::exists(file));
    const auto [pageSize, root] = platform::testing::FirstPageOf(file, "TransferTask");
    ASSERT_GT(root, 0);
    std::string bytes = platform::testing::ReadBytes(file);
    ASSERT_GE(bytes.size(), static_cast<size_t>(root * pageSize));
    std::fill_n(bytes.begin() + (root - 1) * pageSize, pageSize, '\0');
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    output.clear();
    EXPECT_EQ(Run({"history", "--machine", pc}, &output), 1) << output;
    EXPECT_NE(output.find("relocra: the task database of this PC could not be read"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("No transfer tasks"), std::string::npos) << output;
    // Past the header, whose change counter the store's start-up pragma moves on.
    std::string after = platform::testing::ReadBytes(file);
    ASSERT_EQ(after.size(), bytes.size());
    EXPECT_TRUE(after.compare(100, std::string::npos, bytes, 100) == 0) << "the damaged file was changed";
}

} // namespace
