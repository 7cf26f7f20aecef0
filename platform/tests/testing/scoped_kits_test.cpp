// The scoped test kits leave the process where they found it: a later test of the same process runs on
// the machine and in the air it ran on before, never in a folder that was removed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "debugapi.h"
#include "machine_builder.h"
#include "platform/air.h"
#include "platform/machine.h"
#include "scoped_air.h"

using namespace platform::testing;

namespace {

std::optional<std::string> Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

TEST(ScopedKits, MachinesNestAndTheOuterOneIsCurrentAgain) {
    const auto before = platform::Machine::Current().Root();
    const auto beforeEnv = Env("RELOCRA_MACHINE");
    std::filesystem::path outerRoot, innerRoot;
    {
        ScopedMachine outer;
        outerRoot = outer.Root();
        {
            ScopedMachine inner(MachineBuilder().ComputerName(L"INNER"));
            innerRoot = inner.Root();
            EXPECT_EQ(platform::Machine::Current().ComputerName(), L"INNER");
        }
        EXPECT_FALSE(std::filesystem::exists(innerRoot));
        EXPECT_EQ(platform::Machine::Current().Root(), outerRoot);
        EXPECT_EQ(Env("RELOCRA_MACHINE"), outerRoot.string());
        EXPECT_EQ(platform::Machine::Current().ComputerName(), L"DESKTOP-RELOCRA");
    }
    EXPECT_FALSE(std::filesystem::exists(outerRoot));
    EXPECT_EQ(platform::Machine::Current().Root(), before);
    EXPECT_EQ(Env("RELOCRA_MACHINE"), beforeEnv);
}

TEST(ScopedKits, AnAirGivesBackTheAirBeforeIt) {
    const std::filesystem::path machineAir = platform::Machine::Current().Root() / "air";
    for (const std::optional<std::string>& outer :
         {std::optional<std::string>(), std::optional<std::string>("/x/air")}) {
        SCOPED_TRACE(outer.value_or("<unset>"));
        const std::filesystem::path before = platform::air::Use(outer.value_or(""));
        std::filesystem::path root;
        {
            ScopedAir air;
            root = air.Root();
            EXPECT_EQ(platform::air::Root(), root);
            EXPECT_EQ(Env("RELOCRA_AIR"), root.string());
        }
        EXPECT_FALSE(std::filesystem::exists(root));
        EXPECT_EQ(Env("RELOCRA_AIR"), outer);
        EXPECT_EQ(platform::air::Root(), outer ? std::filesystem::path(*outer) : machineAir);
        platform::air::Use(before);
    }
}

// A test program makes a machine of its own and removes it when it ends, after what its objects write
// there as they are destroyed with the program (a server that logs its end, say), and so goes every
// folder the kit made for it that a test left (the machine of a peer it killed, say): a run of the tests
// leaves nothing in the temporary folder.
TEST(TestProgram, LeavesNoFolderBehind) {
    std::string output;
    ASSERT_EQ(
        RunSelf("TestProgramOtherProcess.LeavesItsFolders", {{"RELOCRA_MACHINE", std::nullopt}}, &output), 0)
        << output;
    for (const std::string mark : {"machine: ", "built: ", "folder: "}) {
        SCOPED_TRACE(mark);
        const size_t at = output.find(mark);
        ASSERT_NE(at, std::string::npos) << output;
        const std::filesystem::path folder =
            output.substr(at + mark.size(), output.find('\n', at) - at - mark.size());
        ASSERT_FALSE(folder.empty());
        EXPECT_NE(Env("RELOCRA_MACHINE"), folder.string()) << "the child made a machine of its own";
        EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
}

TEST(TestProgramOtherProcess, LeavesItsFolders) {
    if (!RunsAsChild())
        GTEST_SKIP();
    static struct LogsAtExit {
        ~LogsAtExit() { OutputDebugStringW(L"the program ends\n"); }
    } logs;
    (void)logs;
    std::printf("machine: %s\n", Env("RELOCRA_MACHINE").value_or("").c_str());
    std::printf("built: %s\n", MachineBuilder().Build().c_str());
    std::printf("folder: %s\n", MakeTempDirOnDisk("relocra-left").c_str());
    std::fflush(stdout);
}
