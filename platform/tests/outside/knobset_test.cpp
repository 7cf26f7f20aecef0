// The network-type library answers from the machine's facts.
#include <gtest/gtest.h>

#include "Knobset.h"
#include "machine_builder.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

TEST(Knobset, ConnectTypeComesFromTheMachineFacts) {
    struct Case {
        const char* name;
        nlohmann::json fact; // null: not set
        int expected;
    };
    const Case cases[] = {
        {"absent", nullptr, 0}, {"SIM modem", 1, 1}, {"other", 3, 3}, {"not a number", "1", 0}};
    for (const auto& c : cases) {
        MachineBuilder builder;
        if (!c.fact.is_null())
            builder.Fact("/internet/connectType", c.fact);
        ScopedMachine machine(builder);
        EXPECT_EQ(GetInternetConnectType(), c.expected) << c.name;
    }
}
