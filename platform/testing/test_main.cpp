// The main of every test program: unless RELOCRA_MACHINE names one, each test program runs on a
// fresh machine of its own, removed when it ends.
#include <cstdlib>

#include <gtest/gtest.h>

#include "machine_builder.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::filesystem::path made;
    const char* env = std::getenv("RELOCRA_MACHINE");
    if (!env || !*env)
        made = platform::testing::MachineBuilder().Use();
    int rc = RUN_ALL_TESTS();
    if (!made.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    }
    return rc;
}
