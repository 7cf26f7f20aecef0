// What the old PC is told to move, as a user gives it: a selection checked before any pairing, the
// profile folder that holds the user folders, a network name that is not in range, and a new PC whose
// free room is below the selection. Then how a run ends on both PCs: the new PC leaving while the old
// one asks, a run whose every file fails, and a new PC whose disk fills up.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "CliKit.h"

namespace {

using clikit::LineAfter;
using clikit::NewPc;
using clikit::Prompted;
using clikit::ReadUntil;
using platform::testing::Environment;
using namespace std::chrono_literals;

class CliChoices : public CliPeers {
  protected:
    // The old PC run with --network and --select, the PIN typed at its prompt as soon as it asks.
    int OldPc(const std::string& machine, const std::string& network, const std::string& select,
              const std::string& pin, std::string* output) {
        Environment env = On(machine);
        return platform::testing::Run(
            "/bin/bash",
            {"-c", "printf '%s\\n' \"$3\" | \"$0\" old-pc --network \"$1\" --select \"$2\"",
             clikit::Program(), network, select, pin},
            env, output);
    }
    // The free bytes the machine's drive C: reports from now on, as its storage query answers them.
    static void FreeRoom(const std::string& machine, unsigned long long bytes) {
        const std::filesystem::path file = std::filesystem::path(machine) / "machine.json";
        nlohmann::json facts = nlohmann::json::parse(std::ifstream(file));
        for (auto& drive : facts["drives"])
            if (drive.value("letter", "") == "C")
                drive["freeBytes"] = bytes;
        std::ofstream(file, std::ios::trunc) << facts.dump(2);
    }
    // Files of the given sizes in a new folder of a machine's drive C:.
    static void Folder(const std::string& machine, const std::string& folder,
                       const std::vector<std::pair<std::string, size_t>>& files) {
        const std::filesystem::path dir = std::filesystem::path(machine) / "drives" / "C" / folder;
        std::filesystem::create_directories(dir);
        for (const auto& [name, size] : files)
            std::ofstream(dir / name, std::ios::binary) << std::string(size, 'x');
    }
    // The last line of a PC's output that is not empty.
    static std::string LastLine(const std::string& text) {
        size_t end = text.find_last_not_of('\n');
        if (end == std::string::npos)
            return "";
        size_t start = text.rfind('\n', end);
        return text.substr(start == std::string::npos ? 0 : start + 1,
                           end - (start == std::string::npos ? 0 : start + 1) + 1);
    }
    // The files below a folder of a machine's drive C:.
    static size_t FilesBelow(const std::string& machine, const std::string& folder) {
        size_t n = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 std::filesystem::path(machine) / "drives" / "C" / folder))
            n += entry.is_regular_file() ? 1 : 0;
        return n;
    }
};

// A --select list that names what the old PC does not hold, or that would move nothing, is wrong use:
// said with exit 2 before the old PC looks for a network, let alone asks for a PIN. No new PC is on
// the air: a run that got as far as the scan would end otherwise.
TEST_F(CliChoices, ASelectionThatCannotBeMovedIsRefusedBeforeAnyPairing) {
    const std::string oldPc = Machine("old", "old");
    std::filesystem::create_directories(std::filesystem::path(oldPc) / "drives" / "C" / "Leer" /
                                        "Unterordner");
    struct Case {
        std::string select, message;
    };
    const Case cases[] = {
        {"C:\\NoSuchFolder", "relocra: C:\\NoSuchFolder is not on the old PC"},
        {"C:\\Leer", "relocra: nothing would be moved: C:\\Leer holds no file"},
        {"c:/leer/", "relocra: nothing would be moved: c:\\leer holds no file"},
        {"C:\\Leer,app:NoSuchApp", "relocra: NoSuchApp is not among the old PC's applications"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        std::string output;
        EXPECT_EQ(Run({"old-pc", "--select", c.select}, &output, On(oldPc)), 2) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_EQ(output.find("Looking for new PCs"), std::string::npos) << output;
    }
}

// A folder is found however the user types its case, with the letters outside ASCII too, as Windows
// compares names: the folders are empty, so a found one is said to hold no file, a missed one to be
// not on the old PC. ß has no single upper-case letter and stays as it is.
TEST_F(CliChoices, AFolderIsFoundInAnyCaseWithLettersOutsideAscii) {
    const std::string oldPc = Machine("old", "old");
    struct Case {
        std::string stored, lower, upper;
    };
    const Case cases[] = {
        {"Überweisungen", "überweisungen", "ÜBERWEISUNGEN"},
        {"Käse", "käse", "KÄSE"},
        {"Café", "café", "CAFÉ"},
        {"Straße", "straße", "STRAßE"},
        {"Φωτογραφίες", "φωτογραφίες", "ΦΩΤΟΓΡΑΦΊΕΣ"},
        {"Документы", "документы", "ДОКУМЕНТЫ"},
    };
    for (const Case& c : cases)
        std::filesystem::create_directories(std::filesystem::path(oldPc) / "drives" / "C" / c.stored /
                                            "Unterordner");
    for (const Case& c : cases)
        for (const std::string& typed : {c.stored, c.lower, c.upper}) {
            const std::string select = "C:\\" + typed;
            SCOPED_TRACE(select);
            std::string output;
            EXPECT_EQ(Run({"old-pc", "--select", select}, &output, On(oldPc)), 2) << output;
            EXPECT_NE(output.find("relocra: nothing would be moved: " + select + " holds no file"),
                      std::string::npos)
                << output;
        }
}

// The profile folder holds the user folders, which the tree keeps as folders of their own: selecting
// it moves them, with what else it holds. Before that, a network name that is not in range is said
// together with the networks that are.
TEST_F(CliChoices, TheProfileFolderMovesItsUserFoldersAndAMissingNetworkNamesTheOnesInRange) {
    const std::string oldPc = Machine("old", "old"), newPc = Machine("new", "new");
    const std::filesystem::path profile = std::filesystem::path(oldPc) / "drives" / "C" / "Users" / "User";
    std::ofstream(profile / "todo.txt") << "beside the user folders";
    NewPc target(dir_ / "new.in", On(newPc));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();

    std::string output;
    EXPECT_EQ(OldPc(oldPc, "Relocra-Nowhere-0000", "user-folders", target.pin, &output), 1) << output;
    EXPECT_NE(output.find("relocra: the network \"Relocra-Nowhere-0000\" is not in range; in range: " +
                          target.network),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("PIN: "), std::string::npos) << output;

    output.clear();
    EXPECT_EQ(OldPc(oldPc, target.network, "C:\\Users\\User", target.pin, &output), 0) << output;
    const size_t documents = FilesBelow(oldPc, "Users/User/Documents");
    ASSERT_GT(documents, 0u);
    // Every file of the profile moved: the user folders' and the one beside them (AppData stays).
    const size_t profileFiles = FilesBelow(oldPc, "Users/User") - FilesBelow(oldPc, "Users/User/AppData");
    const std::string moved = LineAfter(output, "Files moved: ");
    EXPECT_EQ(moved.substr(0, moved.find(',')), std::to_string(profileFiles)) << output;
    EXPECT_NE(output.find("failed: 0,"), std::string::npos) << output;
    EXPECT_EQ(target.pc.Wait(), 0) << target.pc.Text();
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(newPc) / "drives" / "C" / "Users" / "User" /
                                        "todo.txt"));
    EXPECT_GE(FilesBelow(newPc, "Users/User/Documents"), documents);
}

// A new PC whose drive C: has less room than the selection needs: the old PC says both figures before
// anything is sent. Run with --select, with no one to ask, it stops (exit 1); at the prompt it asks,
// takes a no back to the selection and a yes on to the send.
TEST_F(CliChoices, ANewPcTooSmallForTheSelectionIsSaidBeforeSending) {
    const std::string oldPc = Machine("old", "old"), newPc = Machine("new", "new");
    FreeRoom(newPc, 4096);
    const std::string room = "which has 4.0 KB free";
    {
        NewPc target(dir_ / "new.in", On(newPc));
        ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
        std::string output;
        EXPECT_EQ(OldPc(oldPc, target.network, "user-folders", target.pin, &output), 1) << output;
        EXPECT_NE(output.find("The selection needs "), std::string::npos) << output;
        EXPECT_NE(output.find(room), std::string::npos) << output;
        EXPECT_NE(
            output.find("relocra: the new PC has too little free room for the selection; nothing was sent"),
            std::string::npos)
            << output;
        EXPECT_EQ(output.find("Sending:"), std::string::npos) << output;
        EXPECT_EQ(target.pc.Wait(60s), 1) << target.pc.Text();
        EXPECT_NE(target.pc.Text().find("The old PC left before it sent anything"), std::string::npos)
            << target.pc.Text();
    }
    NewPc target(dir_ / "new.in", On(newPc));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    Prompted old(dir_ / "old.in", {"old-pc", "--network", target.network}, On(oldPc));
    ASSERT_TRUE(old.WaitFor("PIN: ")) << old.Text();
    old.Type(target.pin);
    ASSERT_TRUE(old.WaitFor("Select (")) << old.Text();
    old.Type("user-folders");
    ASSERT_TRUE(old.WaitFor("[y/n] ")) << old.Text();
    EXPECT_NE(old.Text().find(room), std::string::npos) << old.Text();
    old.Type("n");
    ASSERT_TRUE(old.WaitFor("Select (", 2)) << old.Text();
    old.Type("user-folders");
    ASSERT_TRUE(old.WaitFor("[y/n] ", 2)) << old.Text();
    old.Type("y");
    EXPECT_EQ(old.Wait(), 0) << old.Text();
    EXPECT_NE(old.Text().find("Sending:"), std::string::npos) << old.Text();
    EXPECT_EQ(target.pc.Wait(), 0) << target.pc.Text();
}

// The new PC's user presses Ctrl-C, or the new PC dies, while the old PC asks a question: the old PC
// does not wait for an answer nobody needs any more. It ends the question with the reason at once and
// exits 1, having sent nothing. From the question until it ends, the old PC's clock runs at a quarter of
// the real pace: a question ended only by a bound of half a minute or more on that clock (a link looked
// after now and then) would outlast the two minutes allowed, while one ended by the new PC's words or by
// its closed connection ends far inside them on a loaded machine.
TEST_F(CliChoices, TheNewPcLeavingEndsTheOldPcsQuestion) {
    const std::string oldPc = Machine("old", "old"), newPc = Machine("new", "new");
    struct Case {
        std::string question;
        unsigned long long room; // the new PC's free room; 0 leaves the drive's own
        bool killed;             // the new PC killed, with no word; else its user's Ctrl-C
    };
    const Case cases[] = {{"Select (", 0, false}, {"[y/n] ", 4096, false}, {"Select (", 0, true}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question + (c.killed ? " (killed)" : ""));
        if (c.room)
            FreeRoom(newPc, c.room);
        std::optional<NewPc> target;
        target.emplace(dir_ / "new.in", On(newPc));
        ASSERT_EQ(target->pin.size(), 6u) << target->pc.Text();
        const std::filesystem::path slow = dir_ / ("slow-" + std::to_string(++round)),
                                    steady = dir_ / ("steady-" + std::to_string(round));
        Environment env = On(oldPc);
        env.push_back({"RELOCRA_TIME_SCALE_LATER", "4:" + slow.string() + ";0.25:" + steady.string()});
        Prompted old(dir_ / "old.in", {"old-pc", "--network", target->network}, env);
        ASSERT_TRUE(old.WaitFor("PIN: ")) << old.Text();
        old.Type(target->pin);
        ASSERT_TRUE(old.WaitFor("Select (")) << old.Text();
        if (c.question != "Select (") {
            old.Type("user-folders");
            ASSERT_TRUE(old.WaitFor(c.question)) << old.Text();
        }
        std::ofstream(slow).flush();
        if (c.killed)
            target.reset();
        else
            target->pc.Interrupt();
        EXPECT_TRUE(old.WaitFor("relocra: the new PC left", 1, 120s)) << old.Text();
        std::ofstream(steady).flush();
        EXPECT_EQ(old.Wait(60s), 1) << old.Text();
        EXPECT_EQ(old.Text().find("Sending:"), std::string::npos) << old.Text();
        if (target) {
            EXPECT_EQ(target->pc.Wait(60s), 130) << target->pc.Text();
        }
        FreeRoom(newPc, 1ull << 40);
    }
}

// A run in which every file fails is no success on either PC: both exit 1 and their summaries' last
// line says that not everything was moved. A second run into a fresh target ends 0, said so too.
TEST_F(CliChoices, ARunWhoseFilesAllFailEndsWithOneOnBothPcs) {
    const std::string oldPc = Machine("old", "old"), newPc = Machine("new", "new");
    Folder(oldPc, "Projekte", {{"a.txt", 10}, {"b.txt", 20}, {"c.txt", 30}});
    // The new PC holds a file where the folder goes: none of the three can be placed.
    const std::filesystem::path blocked = std::filesystem::path(newPc) / "drives" / "C" / "Projekte";
    std::ofstream(blocked) << "in the way";
    const std::string failedLine = "Result: not every selected item was moved (exit code 1).";
    {
        NewPc target(dir_ / "new.in", On(newPc));
        ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
        std::string output;
        EXPECT_EQ(OldPc(oldPc, target.network, "C:\\Projekte", target.pin, &output), 1) << output;
        EXPECT_NE(output.find("Files moved: 0, failed: 3"), std::string::npos) << output;
        EXPECT_EQ(LastLine(output), failedLine) << output;
        EXPECT_EQ(target.pc.Wait(60s), 1) << target.pc.Text();
        EXPECT_EQ(LastLine(target.pc.Text()), failedLine) << target.pc.Text();
    }
    std::filesystem::remove(blocked);
    NewPc target(dir_ / "new.in", On(newPc));
    ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
    std::string output;
    EXPECT_EQ(OldPc(oldPc, target.network, "C:\\Projekte", target.pin, &output), 0) << output;
    EXPECT_EQ(LastLine(output), "Result: every selected item was moved (exit code 0).") << output;
    EXPECT_EQ(target.pc.Wait(60s), 0) << target.pc.Text();
    EXPECT_EQ(LastLine(target.pc.Text()), "Result: every selected item was moved (exit code 0).")
        << target.pc.Text();
}

// The new PC's folder is a small file system of its own that fills up during a file: both PCs name
// the failure "the new PC's disk is full", and so does the old PC's history. The file system is
// mounted in a mount namespace of the new PC's own, which needs the right to mount.
TEST_F(CliChoices, AWriteThatFindsTheNewPcsDiskFullIsNamedSo) {
    const std::string oldPc = Machine("old", "old"), newPc = Machine("new", "new");
    Folder(oldPc, "Projekte", {{"klein.txt", 100}, {"gross.bin", 1 << 20}});
    const std::filesystem::path full = std::filesystem::path(newPc) / "drives" / "C" / "Projekte";
    std::filesystem::create_directories(full);
    int output = -1;
    const pid_t pid = platform::testing::Start("/bin/bash",
                                               {"-c",
                                                "exec unshare -m /bin/bash -c 'mount -t tmpfs -o size=256k "
                                                "relocra-full \"$1\" || exit 77; exec \"$0\" "
                                                "new-pc </dev/null' \"$0\" \"$1\"",
                                                clikit::Program(), full.string()},
                                               On(newPc), &output);
    ASSERT_GT(pid, 0);
    std::string text;
    const bool shown = ReadUntil(
        output, text, [](const std::string& t) { return t.find("On the old PC, run") != std::string::npos; });
    if (!shown) {
        kill(pid, SIGKILL);
        const int code = platform::testing::WaitChild(pid, output, &text);
        if (code == 77)
            GTEST_SKIP() << "no right to mount a file system here: " << text;
        FAIL() << text;
    }
    std::string old;
    EXPECT_EQ(OldPc(oldPc, LineAfter(text, "Network: "), "C:\\Projekte", LineAfter(text, "PIN: "), &old), 1)
        << old;
    std::string rest;
    EXPECT_EQ(platform::testing::WaitChild(pid, output, &rest), 1) << text << rest;
    text += rest;
    const std::string named = "gross.bin: the new PC's disk is full";
    EXPECT_NE(old.find(named), std::string::npos) << old;
    EXPECT_NE(text.find(named), std::string::npos) << text;
    EXPECT_EQ(old.find("could not be written on the new PC"), std::string::npos) << old;
    EXPECT_NE(old.find("Files moved: 1, failed: 1"), std::string::npos) << old;
    std::string history;
    EXPECT_EQ(Run({"history"}, &history, {{"RELOCRA_MACHINE", oldPc}}), 0) << history;
    EXPECT_NE(history.find(named), std::string::npos) << history;
}

} // namespace
