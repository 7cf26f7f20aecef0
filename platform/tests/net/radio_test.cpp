// The air as a radio: publishing, joining with the network's key, leases, and networks that vanish
// with the process that published them.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "two_machines.h"
#include "winerror.h"

using namespace platform::air;
using platform::testing::TwoMachines;

namespace {

const std::string SSID = "QuarionRelocra-Model-0427";
const std::string KEY = "123456789012";

NetworkSettings Settings(const std::string& ssid = SSID, const std::string& key = KEY, int band = 2,
                         int channel = 6) {
    NetworkSettings s;
    s.ssid = ssid;
    s.passphrase = key;
    s.band = band;
    s.channel = channel;
    return s;
}

bool IsAutomatic(Ipv4 a) {
    return (a >> 16) == 0xA9FE;
}

bool IsLease(Ipv4 a) {
    return (a & HostMask()) == (HostAddress() & HostMask()) && a != HostAddress();
}

template <class F> bool WaitFor(F done) {
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

} // namespace

TEST_F(TwoMachines, PublishedNetworkIsSeenAndItsHostOwnsTheHostAddress) {
    Switch(newPc_);
    ASSERT_EQ(Publish(Settings(SSID, KEY, 5, 149)), 0);
    EXPECT_TRUE(Owns(HostAddress()));

    Switch(oldPc_);
    auto networks = Networks();
    ASSERT_EQ(networks.size(), 1u);
    EXPECT_EQ(networks[0].ssid, SSID);
    EXPECT_EQ(networks[0].band, 5);
    EXPECT_EQ(networks[0].channel, 149);
    EXPECT_EQ(networks[0].frequencyKHz, 5745000u);
    EXPECT_EQ(networks[0].authentication, "WPA2PSK");
    EXPECT_EQ(networks[0].encryption, "AES");
    EXPECT_EQ(std::vector<BYTE>(networks[0].bssid, networks[0].bssid + 6), [&] {
        Switch(newPc_);
        return VirtualAdapterMac();
    }());

    Switch(oldPc_);
    EXPECT_EQ(Publish(Settings(SSID)), ERROR_ALREADY_EXISTS) << "another machine's SSID";
    EXPECT_EQ(Publish(Settings("Other-0001")), WSAEADDRINUSE) << "one host per air";
    EXPECT_FALSE(Withdraw(SSID)) << "only the publisher withdraws";

    Switch(newPc_);
    EXPECT_TRUE(Withdraw(SSID));
    EXPECT_FALSE(Owns(HostAddress()));
    EXPECT_TRUE(Networks().empty());
}

TEST_F(TwoMachines, PublishRefusesSettingsOutsideTheirRanges) {
    Switch(newPc_);
    struct Case {
        NetworkSettings settings;
        const char* why;
    };
    for (const auto& c :
         {Case{Settings(""), "empty SSID"}, Case{Settings(std::string(33, 'a')), "SSID too long"},
          Case{Settings(SSID, ""), "empty passphrase"}, Case{Settings(SSID, "1234567"), "short"},
          Case{Settings(SSID, std::string(64, 'z')), "64 characters that are not a key"},
          Case{Settings(SSID, KEY, 2, 36), "5 GHz channel on 2.4 GHz"},
          Case{Settings(SSID, KEY, 5, 38), "no such 5 GHz channel"},
          Case{Settings(SSID, KEY, 6, 1), "no such band"}})
        EXPECT_EQ(Publish(c.settings), ERROR_INVALID_PARAMETER) << c.why;
    EXPECT_TRUE(Networks().empty());
}

TEST_F(TwoMachines, JoiningNeedsTheNetworksSecurityAndKey) {
    Switch(newPc_);
    ASSERT_EQ(Publish(Settings()), 0);
    Switch(oldPc_);
    EXPECT_EQ(Join("QuarionRelocra-Model-042", "WPA2PSK", "AES", KEY), JoinError::NotVisible) << "a prefix";
    EXPECT_EQ(Join(SSID, "WPA2PSK", "TKIP", KEY), JoinError::SecurityMismatch);
    EXPECT_EQ(Join(SSID, "open", "none", ""), JoinError::SecurityMismatch);
    EXPECT_EQ(Join(SSID, "WPA2PSK", "AES", "123456789013"), JoinError::KeyMismatch);
    EXPECT_FALSE(CurrentLink());
    EXPECT_TRUE(Addresses().empty()) << "a failed join leaves no address";
    EXPECT_EQ(Join(SSID, "WPA2PSK", "AES", KEY), JoinError::None);
    auto link = CurrentLink();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->network.ssid, SSID);
}

TEST_F(TwoMachines, AStationHasAnAutomaticAddressUntilItsLeaseComes) {
    Switch(newPc_);
    ASSERT_EQ(Publish(Settings()), 0);
    Switch(oldPc_);
    SetLeaseDelay(200);
    ASSERT_EQ(Join(SSID, "WPA2PSK", "AES", KEY), JoinError::None);
    auto link = CurrentLink();
    ASSERT_TRUE(link);
    EXPECT_TRUE(IsAutomatic(link->address)) << ToText(link->address);
    EXPECT_FALSE(link->leased);
    ASSERT_TRUE(WaitFor([] { return CurrentLink() && CurrentLink()->leased; }));
    link = CurrentLink();
    EXPECT_TRUE(IsLease(link->address)) << ToText(link->address);
    EXPECT_EQ(Addresses(), std::vector<Ipv4>{link->address}) << "the automatic address is gone";
    EXPECT_EQ(SourceFor(HostAddress()), link->address);

    auto stations = Stations(SSID);
    ASSERT_EQ(stations.size(), 1u);
    EXPECT_EQ(stations[0].address, link->address);
    EXPECT_EQ(std::vector<BYTE>(stations[0].mac, stations[0].mac + 6), WifiMac());
    EXPECT_EQ(HardwareAddressOf(link->address), WifiMac());

    EXPECT_TRUE(Leave());
    EXPECT_FALSE(Leave());
    EXPECT_TRUE(Addresses().empty());
    EXPECT_FALSE(HardwareAddressOf(link->address));
}

TEST_F(TwoMachines, AWithheldLeaseLeavesTheAutomaticAddress) {
    Switch(newPc_);
    ASSERT_EQ(Publish(Settings()), 0);
    Switch(oldPc_);
    SetLeaseDelay(std::nullopt);
    platform::clock::SetScale(0.1);
    ASSERT_EQ(Join(SSID, "WPA2PSK", "AES", KEY), JoinError::None);
    platform::clock::SleepMs(3000); // twice the usual DHCP delay
    platform::clock::SetScale(1.0);
    auto link = CurrentLink();
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->leased);
    EXPECT_TRUE(IsAutomatic(link->address));
}

TEST_F(TwoMachines, WithdrawingOrRepublishingDropsTheStations) {
    Switch(newPc_);
    ASSERT_EQ(Publish(Settings()), 0);
    Switch(oldPc_);
    ASSERT_EQ(Join(SSID, "WPA2PSK", "AES", KEY), JoinError::None);

    Switch(newPc_);
    ASSERT_EQ(Publish(Settings(SSID, "another-key-1")), 0);
    Switch(oldPc_);
    EXPECT_FALSE(CurrentLink()) << "the network came back with another key";
    EXPECT_TRUE(Addresses().empty());

    ASSERT_EQ(Join(SSID, "WPA2PSK", "AES", "another-key-1"), JoinError::None);
    Switch(newPc_);
    ASSERT_TRUE(Withdraw(SSID));
    Switch(oldPc_);
    EXPECT_FALSE(CurrentLink());
    EXPECT_TRUE(Stations(SSID).empty());
}

// The other PC publishes and joins, then its process ends: the air forgets both.
TEST(RadioPeer, PublishesAndEnds) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    ASSERT_EQ(Publish(Settings()), 0);
}

TEST_F(TwoMachines, ANetworkGoesWithTheProcessThatPublishedIt) {
    Switch(oldPc_);
    ASSERT_EQ(platform::testing::RunSelf("RadioPeer.PublishesAndEnds", {{"RELOCRA_MACHINE", newPc_.string()},
                                                                        {"RELOCRA_AIR", air_.string()}}),
              0);
    EXPECT_TRUE(Networks().empty());
    Route route;
    ASSERT_EQ(AddAddress(*FromText("192.168.137.9")), 0);
    EXPECT_EQ(ConnectTarget(HostAddress(), route), WSAEHOSTUNREACH) << "its host address went too";
}
