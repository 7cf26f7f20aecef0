// What the Wi-Fi layer's tests share: two machines of one air in this process, a hosted network
// published by the new PC, and waiting without asserting a time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "scoped_air.h"
#include "winrt/wifidirect.h"

namespace wifi_test {

inline const std::string SSID = "QuarionRelocra-Model-0427";
inline const std::string KEY = "123456789012";

inline bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A case that hosts through the Wi-Fi Direct publisher runs its clock at this scale: a start derives
// the network's key, which takes a sanitized build on a busy machine longer than a hundredth of the
// publisher's minute of waiting.
inline constexpr double PUBLISHER_SCALE = 0.05;

// After a hosted network was stopped: the publisher's last status may still be on its way, and raised
// during the next start it would end that start.
inline bool PublisherSettled() {
    return platform::wifidirect::WaitUntilIdle(std::chrono::seconds(20));
}

class TwoPcs : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::clock::SetScale(0.01);
        newPc_ = platform::testing::MachineBuilder().ComputerName(L"NEW-PC").Build();
        oldPc_ = platform::testing::MachineBuilder().ComputerName(L"OLD-PC").Build();
        platform::Machine::Use(oldPc_);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(newPc_, ec);
        std::filesystem::remove_all(oldPc_, ec);
        platform::clock::SetScale(1.0);
    }
    // The new PC publishes a network; the old PC stays the current machine.
    int Host(const std::string& ssid = SSID, const std::string& key = KEY, int band = 2, int channel = 6,
             const std::string& auth = "WPA2PSK", const std::string& cipher = "AES") {
        platform::Machine::Use(newPc_);
        platform::air::NetworkSettings s;
        s.ssid = ssid;
        s.passphrase = key;
        s.band = band;
        s.channel = channel;
        s.authentication = auth;
        s.encryption = cipher;
        int result = platform::air::Publish(s);
        platform::Machine::Use(oldPc_);
        return result;
    }
    void Withdraw(const std::string& ssid = SSID) {
        platform::Machine::Use(newPc_);
        platform::air::Withdraw(ssid);
        platform::Machine::Use(oldPc_);
    }

    platform::testing::ScopedAir air_;
    std::filesystem::path newPc_, oldPc_;
};

} // namespace wifi_test
