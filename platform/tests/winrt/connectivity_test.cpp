#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/machine.h"
#include "winrt/connectivity.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using winrt::Windows::Networking::Connectivity::NetworkInformation;

namespace {

TEST(NetworkInformation, TheInternetProfileComesFromTheMachinesFacts) {
    struct Case {
        const char* what;
        nlohmann::json internet;
        bool profile;
        bool adapter;
        uint64_t in, out;
    } cases[] = {
        {"no internet connection", {{"online", false}, {"inboundBitsPerSecond", 5}}, false, false, 0, 0},
        {"rates given",
         {{"inboundBitsPerSecond", 866700000ull}, {"outboundBitsPerSecond", 5000000000ull}},
         true,
         true,
         866700000ull,
         5000000000ull},
        {"rates missing", nullptr, true, true, 0, 0},
        {"no adapter", {{"adapter", false}}, true, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MachineBuilder builder;
        if (!c.internet.is_null())
            for (auto& [key, value] : c.internet.items())
                builder.Fact("/internet/" + key, value);
        platform::testing::ScopedMachine machine(builder);
        auto profile = NetworkInformation::GetInternetConnectionProfile();
        ASSERT_EQ(profile.has_value(), c.profile);
        if (!profile)
            continue;
        auto adapter = profile->NetworkAdapter();
        ASSERT_EQ(adapter.has_value(), c.adapter);
        if (adapter) {
            EXPECT_EQ(adapter->InboundMaxBitsPerSecond(), c.in);
            EXPECT_EQ(adapter->OutboundMaxBitsPerSecond(), c.out);
        }
    }
}

} // namespace
