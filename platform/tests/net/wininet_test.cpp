#include <gtest/gtest.h>

#include "machine_builder.h"
#include "windows.h"
#include "wininet.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

TEST(WinInet, OnlineStateIsTheMachines) {
    DWORD flags = 0;
    {
        ScopedMachine m;
        EXPECT_TRUE(InternetGetConnectedState(&flags, 0));
        EXPECT_TRUE(flags & INTERNET_CONNECTION_LAN);
    }
    ScopedMachine m(MachineBuilder().Online(false));
    EXPECT_FALSE(InternetGetConnectedState(&flags, 0));
    EXPECT_TRUE(flags & INTERNET_CONNECTION_OFFLINE);
    EXPECT_FALSE(InternetGetConnectedState(nullptr, 0));
}
