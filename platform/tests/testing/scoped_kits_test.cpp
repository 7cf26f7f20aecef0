// The scoped test kits leave the process where they found it: a later test of the same process runs on
// the machine and in the air it ran on before, never in a folder that was removed.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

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
