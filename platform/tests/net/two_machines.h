// Two machines of one air in this test process; Switch makes one of them the current PC, until the case
// ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/air.h"
#include "platform/machine.h"
#include "scoped_state.h"

namespace platform::testing {

class TwoMachines : public ::testing::Test {
  protected:
    void SetUp() override {
        air_ = MakeTempDir("relocra-air");
        platform::air::Use(air_);
        newPc_ = MachineBuilder().ComputerName(L"NEW-PC").Build();
        oldPc_ = MachineBuilder().ComputerName(L"OLD-PC").Build();
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto& p : {air_, newPc_, oldPc_})
            std::filesystem::remove_all(p, ec);
        platform::air::Use({});
    }
    void Switch(const std::filesystem::path& machine) { platform::Machine::Use(machine); }

    ScopedCurrentMachine current_; // the machine before the case switched to one of its two
    std::filesystem::path air_, newPc_, oldPc_;
};

} // namespace platform::testing
