// The main of every test program: unless RELOCRA_MACHINE names one, each test program runs on a
// fresh machine of its own, removed when it ends (with every other folder the kit made for it).
#include <cstdlib>

#include <gtest/gtest.h>

#include "machine_builder.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const char* env = std::getenv("RELOCRA_MACHINE");
    if (!env || !*env)
        platform::testing::MachineBuilder().Use();
    return RUN_ALL_TESTS();
}
