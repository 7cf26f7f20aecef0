// The relocra program as a user meets it: exit codes and plain messages for wrong use, a machine that
// is not one, a folder that is not empty, the history of a fresh machine, and Ctrl-C in the middle of
// building the old PC's files.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include "CliKit.h"
#include "child_process.h"
#include "machine_builder.h"
#include "platform/air.h"
#include "scoped_air.h"

namespace {

using clikit::LineAfter;
using clikit::Program;
using clikit::ReadUntilLines;
using platform::testing::Environment;

// relocra new-pc started on its own with no input, its output read up to its network and PIN.
struct StartedNewPc {
    pid_t pid = -1;
    int pipe = -1;
    std::string output, network, pin;
};

StartedNewPc StartNewPc(const std::string& machine, const std::string& airRoot, bool quarterClock) {
    StartedNewPc pc;
    Environment env{{"RELOCRA_MACHINE", machine}, {"RELOCRA_AIR", airRoot}};
    if (quarterClock)
        env.push_back(clikit::kQuarterClock);
    pc.pid = platform::testing::Start("/bin/bash", {"-c", "exec \"$0\" new-pc </dev/null", clikit::Program()},
                                      env, &pc.pipe);
    if (pc.pid > 0) {
        pc.output = ReadUntilLines(pc.pipe, {"Network: ", "PIN: "});
        pc.network = LineAfter(pc.output, "Network: ");
        pc.pin = LineAfter(pc.output, "PIN: ");
    }
    return pc;
}

// A program that writes more than a pipe holds while the test waits for its end: the wait reads it
// meanwhile, or the program would stay at its last write and the wait would see no end.
TEST(CliKit, AWaitReadsALongOutputAsItComes) {
    const std::filesystem::path dir = platform::testing::MakeTempDir("relocra-clikit");
    {
        clikit::Prompted child(dir / "in", {"-c", "head -c 300000 /dev/zero | tr '\\0' x; exit 3"}, {},
                               "/bin/bash");
        EXPECT_EQ(child.Wait(std::chrono::seconds(30)), 3);
        EXPECT_EQ(child.Text().size(), 300000u);
    }
    std::filesystem::remove_all(dir);
}

// A program the case waited for is done with: a second wait gives the code the first found and takes no
// other child's end, as a wait on any child would. (Its signals then reach nothing: tried here, the old
// kit's signal to -1 would reach every process of the machine.)
TEST(CliKit, AProgramWaitedForKeepsItsCodeAndLeavesTheOtherChildsEndToIt) {
    const std::filesystem::path dir = platform::testing::MakeTempDir("relocra-clikit");
    {
        clikit::Prompted first(dir / "first.in", {"-c", "exit 3"}, {}, "/bin/bash");
        clikit::Prompted second(dir / "second.in", {"-c", "read line; exit 4"}, {}, "/bin/bash");
        ASSERT_EQ(first.Wait(std::chrono::seconds(60)), 3);
        second.Type("go");
        EXPECT_EQ(first.Wait(std::chrono::seconds(5)), 3);
        EXPECT_EQ(second.Wait(std::chrono::seconds(60)), 4);
    }
    std::filesystem::remove_all(dir);
}

TEST_F(Cli, WrongUseEndsWithAPlainMessageAndANonZeroCode) {
    std::string notMachine = (dir_ / "nothing").string();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {{"migrate"}, 2, "relocra: unknown command migrate"},
        {{}, 2, "relocra: no command given\nusage: relocra"},
        {{"machine", "create"}, 2, "needs the folder"},
        {{"history"}, 2, "no machine: set RELOCRA_MACHINE or pass --machine DIR"},
        {{"new-pc"}, 2, "no machine: set RELOCRA_MACHINE or pass --machine DIR"},
        {{"history", "--machine", notMachine}, 1, "is not a machine (no machine.json there)"},
        {{"new-pc", "--machine", notMachine}, 1, "is not a machine"},
        {{"old-pc", "--select", "documents"}, 2, "relocra: --select: cannot select documents"},
        {{"machine", "create", (dir_ / "new").string(), "--sample", "new", "--app-server-port", "4443",
          "--app-server-ca", (dir_ / "missing.pem").string()},
         1,
         "cannot read the app server's CA certificate"},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(Run(c.args, &output), c.code) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "new"));
}

TEST_F(Cli, MachineCreateThenHistoryAndAMigrationNeedsAnAir) {
    std::string machine = (dir_ / "pc").string(), output;
    ASSERT_EQ(Run({"machine", "create", machine}, &output), 0) << output;
    EXPECT_TRUE(std::filesystem::exists(dir_ / "pc" / "machine.json"));

    output.clear();
    EXPECT_EQ(Run({"history"}, &output, {{"RELOCRA_MACHINE", machine}}), 0) << output;
    EXPECT_NE(output.find("No transfer tasks are kept on this PC."), std::string::npos) << output;

    output.clear();
    EXPECT_EQ(Run({"old-pc", "--machine", machine}, &output), 2);
    EXPECT_NE(output.find("no air: set RELOCRA_AIR or pass --air DIR"), std::string::npos) << output;

    // A second create into the same folder changes nothing there.
    auto before = std::filesystem::last_write_time(dir_ / "pc" / "machine.json");
    output.clear();
    EXPECT_EQ(Run({"machine", "create", machine, "--sample", "new"}, &output), 1);
    EXPECT_NE(output.find("already exists and is not an empty folder"), std::string::npos) << output;
    EXPECT_EQ(std::filesystem::last_write_time(dir_ / "pc" / "machine.json"), before);
}

// The program carries no build tree: copied elsewhere it installs the sample files beside it, or those
// --sample-files names, into the machines it builds, and says so plainly when they are missing.
TEST_F(Cli, AProgramCopiedElsewhereBuildsMachinesFromTheSampleFilesBesideIt) {
    namespace fs = std::filesystem;
    const fs::path copy = dir_ / "copy";
    fs::create_directories(copy);
    fs::copy_file(platform::testing::BinDir() / "relocra", copy / "relocra");
    const clikit::Environment noBuild = {{"RELOCRA_BIN_DIR", std::nullopt}};
    auto create = [&](const std::string& name, std::vector<std::string> more, std::string* output) {
        std::vector<std::string> args = {"machine",   "create", (dir_ / name).string(), "--sample", "old",
                                         "--size-mb", "1"};
        args.insert(args.end(), more.begin(), more.end());
        clikit::Environment env = {{"RELOCRA_MACHINE", std::nullopt}, {"RELOCRA_AIR", std::nullopt}};
        env.insert(env.end(), noBuild.begin(), noBuild.end());
        return platform::testing::Run((copy / "relocra").string(), args, env, output);
    };

    std::string output;
    EXPECT_EQ(create("beside", {}, &output), 1) << output;
    EXPECT_NE(
        output.find("relocra: the sample files are missing: " + (copy / "sample-files" / "config").string()),
        std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(dir_ / "beside"));
    output.clear();
    EXPECT_EQ(create("named", {"--sample-files", (dir_ / "nowhere").string()}, &output), 1) << output;
    EXPECT_NE(output.find("relocra: the sample files are missing: " + (dir_ / "nowhere" / "config").string()),
              std::string::npos)
        << output;
    EXPECT_FALSE(fs::exists(dir_ / "named"));

    fs::copy(platform::testing::BinDir() / "sample-files", copy / "sample-files",
             fs::copy_options::recursive);
    const fs::path installed = fs::path("drives") / "C" / "Program Files" / "Quarion" / "Relocra" / "config";
    for (const auto& [name, more] : {std::pair<std::string, std::vector<std::string>>{"beside", {}},
                                     {"named", {"--sample-files", (copy / "sample-files").string()}}}) {
        SCOPED_TRACE(name);
        output.clear();
        ASSERT_EQ(create(name, more, &output), 0) << output;
        EXPECT_TRUE(fs::is_regular_file(dir_ / name / installed / "CheckFileIntergrity.xml")) << output;
    }
}

// Ctrl-C takes back what was built: a folder the command made goes, an empty folder it was given
// stays, empty.
TEST_F(Cli, CtrlCWhileTheOldPcIsBuiltTakesBackWhatWasBuilt) {
    for (bool given : {false, true}) {
        std::filesystem::path machine = dir_ / (given ? "given" : "made");
        if (given)
            std::filesystem::create_directories(machine);
        int pipe = -1;
        pid_t pid = platform::testing::Start(
            Program(), {"machine", "create", machine.string(), "--sample", "old", "--size-mb", "4096"},
            {{"RELOCRA_MACHINE", std::nullopt}}, &pipe);
        ASSERT_GT(pid, 0);
        // Once the first user files are on the disk the generation is under way.
        std::filesystem::path documents = machine / "drives" / "C" / "Users" / "User" / "Documents";
        clikit::FolderWatch(machine).Until(
            [&] { return std::filesystem::exists(documents / "Berichte 2026"); }, std::chrono::minutes(1));
        EXPECT_TRUE(std::filesystem::exists(documents / "Berichte 2026"));
        kill(pid, SIGINT);
        std::string output;
        EXPECT_EQ(platform::testing::WaitChild(pid, pipe, &output), 130) << output;
        EXPECT_NE(output.find("interrupted; what was built of the machine was removed"), std::string::npos)
            << output;
        if (given)
            EXPECT_TRUE(std::filesystem::is_directory(machine) && std::filesystem::is_empty(machine));
        else
            EXPECT_FALSE(std::filesystem::exists(machine));
    }
}

// Ctrl-C while the new PC waits for the old one: the command ends with 130 and takes its hosted
// network off the air, so no stale network is left for the next run to trip over; the old PC
// stopped while it looks for networks ends the same way.
TEST_F(Cli, CtrlCWhileWaitingForThePeerEndsCleanly) {
    platform::testing::ScopedAir air;
    std::string pc = (dir_ / "new").string(), output;
    ASSERT_EQ(Run({"machine", "create", pc, "--sample", "new"}, &output), 0) << output;
    const Environment env = {{"RELOCRA_MACHINE", pc}, {"RELOCRA_AIR", air.Root().string()}};

    int pipe = -1;
    pid_t pid = platform::testing::Start(Program(), {"new-pc"}, env, &pipe);
    ASSERT_GT(pid, 0);
    // The PIN is shown once the network is up.
    output = ReadUntilLines(pipe, {"PIN: "});
    EXPECT_EQ(platform::air::Networks().size(), 1u);
    kill(pid, SIGINT);
    std::string rest;
    EXPECT_EQ(platform::testing::WaitChild(pid, pipe, &rest), 130) << output << rest;
    EXPECT_NE(output.find("PIN: "), std::string::npos) << output;
    EXPECT_TRUE(platform::air::Networks().empty());

    std::string old = (dir_ / "old").string();
    ASSERT_EQ(Run({"machine", "create", old, "--sample", "old", "--size-mb", "1"}, &output), 0) << output;
    pid = platform::testing::Start(Program(), {"old-pc", "--network", "nowhere"},
                                   {{"RELOCRA_MACHINE", old}, {"RELOCRA_AIR", air.Root().string()}}, &pipe);
    ASSERT_GT(pid, 0);
    // Stopped once it looks (a loaded machine can take seconds to get there).
    output = ReadUntilLines(pipe, {"Looking for new PCs"});
    kill(pid, SIGINT);
    EXPECT_EQ(platform::testing::WaitChild(pid, pipe, &output), 130) << output;
    EXPECT_NE(output.find("Looking for new PCs"), std::string::npos) << output;
}

// The new PC's application server does not answer: its installs wait after the failed download, and
// a new PC at no terminal finishes without them. Both PCs show the application not installed, the old
// PC from its task database, and end with 1: not every selected item arrived.
TEST_F(Cli, AnApplicationWhoseServerDoesNotAnswerIsShownNotInstalledOnBothPcs) {
    platform::testing::ScopedAir air;
    std::string oldPc = (dir_ / "old").string(), newPc = (dir_ / "new").string(), output;
    ASSERT_EQ(Run({"machine", "create", oldPc, "--sample", "old", "--size-mb", "1"}, &output), 0) << output;
    ASSERT_EQ(Run({"machine", "create", newPc, "--sample", "new"}, &output), 0) << output;
    const std::string airRoot = air.Root().string();
    // The server's silence is waited out on a quarter of the clock, both PCs alike.
    StartedNewPc started = StartNewPc(newPc, airRoot, true);
    ASSERT_GT(started.pid, 0);
    const pid_t newPid = started.pid;
    const int newPipe = started.pipe;
    std::string newOutput = started.output, network = started.network, pin = started.pin;
    ASSERT_EQ(pin.size(), 6u) << newOutput;

    std::string oldOutput;
    int oldCode = platform::testing::Run(
        "/bin/bash",
        {"-c", "printf '%s\\n' \"$2\" | \"$0\" old-pc --network \"$1\" --select user-folders,app:dingtalk",
         Program(), network, pin},
        {{"RELOCRA_MACHINE", oldPc}, {"RELOCRA_AIR", airRoot}, clikit::kQuarterClock}, &oldOutput);
    std::string rest;
    int newCode = platform::testing::WaitChild(newPid, newPipe, &rest);
    newOutput += rest;

    const std::string notInstalled = "    DingTalk: not installed: the application server did not answer\n";
    const std::string result = "Result: not every selected item was moved (exit code 1).\n";
    EXPECT_EQ(oldCode, 1) << oldOutput;
    EXPECT_NE(oldOutput.find("  applications:\n" + notInstalled + result), std::string::npos) << oldOutput;
    EXPECT_EQ(newCode, 1) << newOutput;
    EXPECT_NE(newOutput.find("Some applications could not be downloaded"), std::string::npos) << newOutput;
    EXPECT_NE(newOutput.find("Finishing without them.\n"), std::string::npos) << newOutput;
    EXPECT_NE(newOutput.find("  applications:\n" + notInstalled + result), std::string::npos) << newOutput;
}

// Another run of this PC records a task while this one goes: this run's summary stays its own, its
// application named with its result, and the task recorded meanwhile is left as it was.
TEST_F(Cli, ATaskRecordedMeanwhileLeavesTheRunsSummaryItsOwn) {
    platform::testing::ScopedAir air;
    std::string oldPc = (dir_ / "old").string(), newPc = (dir_ / "new").string(), output;
    ASSERT_EQ(Run({"machine", "create", oldPc, "--sample", "old", "--size-mb", "1"}, &output), 0) << output;
    ASSERT_EQ(Run({"machine", "create", newPc, "--sample", "new"}, &output), 0) << output;
    const std::string airRoot = air.Root().string();
    const std::filesystem::path database =
        std::filesystem::path(oldPc) / "drives" / "C" / "ProgramData" / "Vaved" / "Relocra" / "relocra.db";

    StartedNewPc started = StartNewPc(newPc, airRoot, true);
    ASSERT_GT(started.pid, 0);
    const pid_t newPid = started.pid;
    const int newPipe = started.pipe;
    std::string newOutput = started.output, network = started.network, pin = started.pin;
    ASSERT_EQ(pin.size(), 6u) << newOutput;
    int oldPipe = -1;
    pid_t oldPid = platform::testing::Start(
        "/bin/bash",
        {"-c", "printf '%s\\n' \"$2\" | \"$0\" old-pc --network \"$1\" --select user-folders,app:dingtalk",
         Program(), network, pin},
        {{"RELOCRA_MACHINE", oldPc}, {"RELOCRA_AIR", airRoot}, clikit::kQuarterClock}, &oldPipe);
    ASSERT_GT(oldPid, 0);

    // Once the run's application row is recorded, a task of another run is: the application's result
    // (the server's silence, waited out) comes well after.
    sqlite3* db = nullptr;
    long long appRows = 0, recorded = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The looks back off: the row comes seconds into the run.
    auto pause = std::chrono::milliseconds(1);
    while (appRows == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(64));
        if (!db && std::filesystem::exists(database) &&
            sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            db = nullptr;
        }
        if (!db)
            continue;
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(1) FROM TransferAppInfo", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            appRows = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    if (appRows > 0) {
        EXPECT_EQ(
            sqlite3_exec(db,
                         "INSERT INTO TransferTask (startTime,endTime,transferFileNums,completeNums,"
                         "transferSize,completeSize,status,transferAppNums,transferSucAppNums,macAddr,"
                         "transferSettingNums,transferSucSettingNums) VALUES (1,2,0,0,0,0,1,0,0,' ',0,0)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
            << sqlite3_errmsg(db);
        recorded = sqlite3_last_insert_rowid(db);
    }
    sqlite3_close(db);
    std::string oldOutput;
    int oldCode = platform::testing::WaitChild(oldPid, oldPipe, &oldOutput);
    std::string rest;
    int newCode = platform::testing::WaitChild(newPid, newPipe, &rest);
    newOutput += rest;
    ASSERT_GT(appRows, 0) << oldOutput << newOutput;

    const std::string notInstalled = "    DingTalk: not installed: the application server did not answer\n";
    const std::string result = "Result: not every selected item was moved (exit code 1).\n";
    EXPECT_EQ(oldCode, 1) << oldOutput;
    EXPECT_NE(oldOutput.find("  applications:\n" + notInstalled + result), std::string::npos) << oldOutput;
    EXPECT_EQ(newCode, 1) << newOutput;
    // The other run's task keeps no result of this run's: its end and its settings' stage stay.
    ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    const std::string sql =
        "SELECT endTime,settingStatus FROM TransferTask WHERE taskID = " + std::to_string(recorded);
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(stmt, 0), 2);
    EXPECT_EQ(sqlite3_column_int(stmt, 1), 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// The same choice moved a second time: the files the new PC placed the first time, unchanged since, are
// replaced; a file of the new PC's own keeps its name, and the arriving one is put beside it under a new
// name again. Both PCs say how many, and the old PC's history keeps them.
TEST_F(Cli, ASecondRunOfTheSameChoiceSaysWhatItKeptBeside) {
    platform::testing::ScopedAir air;
    std::string oldPc = (dir_ / "old").string(), newPc = (dir_ / "new").string(), output;
    ASSERT_EQ(Run({"machine", "create", oldPc, "--sample", "old", "--size-mb", "1"}, &output), 0) << output;
    ASSERT_EQ(Run({"machine", "create", newPc, "--sample", "new"}, &output), 0) << output;
    const std::string airRoot = air.Root().string();
    auto migrate = [&](std::string& oldOutput, std::string& newOutput) {
        StartedNewPc started = StartNewPc(newPc, airRoot, false);
        ASSERT_GT(started.pid, 0);
        const pid_t newPid = started.pid;
        const int newPipe = started.pipe;
        newOutput = started.output;
        const std::string network = started.network, pin = started.pin;
        ASSERT_EQ(pin.size(), 6u) << newOutput;
        int oldCode = platform::testing::Run(
            "/bin/bash",
            {"-c", "printf '%s\\n' \"$2\" | \"$0\" old-pc --network \"$1\" --select user-folders", Program(),
             network, pin},
            {{"RELOCRA_MACHINE", oldPc}, {"RELOCRA_AIR", airRoot}}, &oldOutput);
        std::string rest;
        int newCode = platform::testing::WaitChild(newPid, newPipe, &rest);
        newOutput += rest;
        EXPECT_EQ(oldCode, 0) << oldOutput;
        EXPECT_EQ(newCode, 0) << newOutput;
    };
    // The sample new PC has files of its own in the user folders: some may already meet namesakes.
    const std::string kept = "Kept beside files already on the new PC, under new names: ";
    std::string firstOld, firstNew;
    migrate(firstOld, firstNew);
    const std::string firstKept = LineAfter(firstOld, kept);
    EXPECT_EQ(LineAfter(firstNew, kept), firstKept) << firstNew;

    ASSERT_GT(std::atoi(firstKept.c_str()), 0) << "the sample new PC meets no file of its own: " << firstOld;

    std::string secondOld, secondNew;
    migrate(secondOld, secondNew);
    // Every file arrived again: those that met the new PC's own files are beside them again, under the
    // name rule's new name, and the others took the place of their first copies.
    int files = std::atoi(LineAfter(secondOld, "Files moved: ").c_str());
    ASSERT_GT(files, std::atoi(firstKept.c_str())) << secondOld;
    EXPECT_EQ(LineAfter(secondOld, kept), firstKept) << secondOld;
    EXPECT_EQ(LineAfter(secondNew, kept), firstKept) << secondNew;
    EXPECT_NE(secondNew.find(".old."), std::string::npos) << secondNew;
    EXPECT_NE(secondOld.find("  kept: C:\\Users\\"), std::string::npos) << secondOld;

    // The history names the newest task's count first and lists every kept file of both tasks.
    std::string history;
    ASSERT_EQ(Run({"history"}, &history, {{"RELOCRA_MACHINE", oldPc}}), 0) << history;
    EXPECT_EQ(LineAfter(history, "  kept beside files already on the new PC, under new names: "), firstKept)
        << history;
    size_t listed = 0;
    for (size_t at = history.find("    kept: "); at != std::string::npos;
         at = history.find("    kept: ", at + 1))
        ++listed;
    EXPECT_EQ(listed, static_cast<size_t>(2 * std::atoi(firstKept.c_str()))) << history;
}

} // namespace
