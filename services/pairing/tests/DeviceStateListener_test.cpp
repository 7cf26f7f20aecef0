// The device-state listeners' fan-out (order, duplicates, which radio states pass, copies of the
// device information) and OpenWifi's switch-on and polls.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "DeviceStateListener.h"
#include "machine_builder.h"
#include "platform/clock.h"
#include "platform/testing.h"
#include "winrt/radios.h"

namespace {

using tandem::DeviceClientStateListener;
using tandem::DeviceServerStateListener;

int LoggedCount(const std::wstring& text) {
    int count = 0;
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        if (line.find(text) != std::wstring::npos)
            ++count;
    return count;
}

// What every observer heard, in one shared order.
std::mutex g_mutex;
std::vector<std::string> g_heard;
void Heard(const std::string& what) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_heard.push_back(what);
}
std::vector<std::string> TakeHeard() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::move(g_heard);
}

class OldPcObserver : public DeviceClientStateListener::IDeviceStateChangeNotification {
  public:
    explicit OldPcObserver(std::string name) : name_(std::move(name)) {}
    void OnWifiStateChanged(VovedudIdeZezo::WifiState state) override {
        Heard(name_ + " wifi " + std::to_string(static_cast<int>(state)));
    }

  private:
    std::string name_;
};

class NewPcObserver : public DeviceServerStateListener::IDeviceStateChangeNotification {
  public:
    explicit NewPcObserver(std::string name) : name_(std::move(name)) {}
    void OnWifiStateChanged(VovedudIdeZezo::WifiState state) override {
        Heard(name_ + " wifi " + std::to_string(static_cast<int>(state)));
    }
    void OnLegacyAPAdvertiserStatusChanged(VivuzudUve::LegacyAPAdvertisemenStatus status) override {
        Heard(name_ + " ap " + std::to_string(static_cast<int>(status)));
    }
    void OnLegacyAPConnectionRequested(VivuzudUve::LegacyAPDeviceInformation) override {
        Heard(name_ + " request");
    }
    void OnLegacyAPConnectionStatusChanged(VivuzudUve::LegacyAPDeviceConnectionStatus status,
                                           VivuzudUve::LegacyAPDeviceInformation information) override {
        Heard(name_ + " station " + std::to_string(static_cast<int>(status)) + " " +
              std::string(information.name.begin(), information.name.end()));
        // This observer's copy only.
        information.name = L"changed";
    }

  private:
    std::string name_;
};

class DeviceStateListenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TakeHeard();
        platform::testing::ClearCaptured("logger");
    }
};

TEST_F(DeviceStateListenerTest, OldPcListenerReportsTheLinkDownThenFansOutInOrder) {
    DeviceClientStateListener& listener = DeviceClientStateListener::GetInstance();
    OldPcObserver a("a"), b("b");
    EXPECT_EQ(listener.AddDeviceStateObserver(nullptr), 0);
    EXPECT_EQ(listener.AddDeviceStateObserver(&a), 1);
    EXPECT_EQ(listener.AddDeviceStateObserver(&b), 1);
    EXPECT_EQ(listener.AddDeviceStateObserver(&a), 1);

    struct Case {
        VovedudIdeZezo::WifiState state;
        std::vector<std::string> heard;
        int reports;
    };
    const Case cases[] = {
        {VovedudIdeZezo::Off, {"a wifi 2", "b wifi 2", "a wifi 2"}, 1},
        {VovedudIdeZezo::Disabled, {"a wifi 3", "b wifi 3", "a wifi 3"}, 1},
        {VovedudIdeZezo::On, {}, 0},
        {VovedudIdeZezo::Unknown, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        platform::testing::ClearCaptured("logger");
        listener.OnWifiStateChanged(c.state);
        EXPECT_EQ(TakeHeard(), c.heard);
        // The pairing link of the old PC (type 4) is reported down to the physical manager.
        EXPECT_EQ(LoggedCount(L"no connection, type : 4"), c.reports);
    }

    EXPECT_EQ(listener.RemoveDeviceStateObserver(&a), 1);
    EXPECT_EQ(listener.RemoveDeviceStateObserver(&a), 1);
    EXPECT_EQ(listener.RemoveDeviceStateObserver(&a), 1);
    EXPECT_EQ(listener.RemoveDeviceStateObserver(nullptr), 0);
    listener.OnWifiStateChanged(VovedudIdeZezo::Off);
    EXPECT_EQ(TakeHeard(), std::vector<std::string>{"b wifi 2"});
    listener.RemoveDeviceStateObserver(&b);
}

TEST_F(DeviceStateListenerTest, NewPcListenerFansOutEveryPublisherNotice) {
    DeviceServerStateListener& listener = DeviceServerStateListener::GetInstance();
    NewPcObserver a("a"), b("b");
    listener.AddDeviceStateObserver(&a);
    listener.AddDeviceStateObserver(&b);

    for (auto status : {VivuzudUve::Created, VivuzudUve::Started, VivuzudUve::Stopped, VivuzudUve::Aborted})
        listener.OnLegacyAPAdvertiserStatusChanged(status);
    EXPECT_EQ(TakeHeard(), (std::vector<std::string>{"a ap 0", "b ap 0", "a ap 1", "b ap 1", "a ap 2",
                                                     "b ap 2", "a ap 3", "b ap 3"}));

    // A connection request reaches nobody; each station notice carries its own copy of the texts.
    VivuzudUve::LegacyAPDeviceInformation information{L"id", L"OLD-PC", L"192.168.137.40"};
    static_cast<VivuzudUve::LegacyAP::ILegacyAPNotification&>(listener).OnLegacyAPConnectionRequested(
        information);
    listener.OnLegacyAPConnectionStatusChanged(VivuzudUve::Connected, information);
    EXPECT_EQ(TakeHeard(), (std::vector<std::string>{"a station 1 OLD-PC", "b station 1 OLD-PC"}));
    EXPECT_EQ(information.name, L"OLD-PC");

    listener.OnWifiStateChanged(VovedudIdeZezo::On);
    listener.OnWifiStateChanged(VovedudIdeZezo::Off);
    // The new PC's listener does not report a link down itself.
    EXPECT_EQ(TakeHeard(), (std::vector<std::string>{"a wifi 2", "b wifi 2"}));
    EXPECT_EQ(LoggedCount(L"no connection, type"), 0);
    listener.RemoveDeviceStateObserver(&a);
    listener.RemoveDeviceStateObserver(&b);
}

class OpenWifiTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::clock::SetScale(0.05); }
    void TearDown() override {
        platform::radios::SetLoadScript({});
        platform::radios::Forget(); // the radio of the case's machine goes with it
        platform::clock::SetScale(1.0);
    }
    void Use(platform::testing::MachineBuilder builder) {
        machine_.emplace(builder);
        platform::radios::Forget();
        platform::radios::SetLoadScript({});
        VovedudIdeZezo::WifiManage::GetInstance()->Reset();
        platform::testing::ClearCaptured("logger");
    }
    std::optional<platform::testing::ScopedMachine> machine_;
};

TEST_F(OpenWifiTest, RadioAlreadyOnIsNotSwitched) {
    Use(platform::testing::MachineBuilder());
    int requests = platform::radios::StateRequests();
    EXPECT_TRUE(OpenWifi::GetInstance().CheckOrOpenWifi());
    EXPECT_EQ(platform::radios::StateRequests(), requests);
    EXPECT_EQ(LoggedCount(L"GetWifiState() is WIFI::On."), 1);
    EXPECT_TRUE(DeviceServerStateListener::GetInstance().IsWifiOn());
    EXPECT_TRUE(DeviceClientStateListener::GetInstance().IsWifiOn());
}

TEST_F(OpenWifiTest, RadioSwitchedOnIsPolledUntilOn) {
    Use(platform::testing::MachineBuilder().Fact("/radio/state", "Off").Fact("/radio/latencyMs", 200));
    EXPECT_FALSE(DeviceServerStateListener::GetInstance().IsWifiOn());
    EXPECT_TRUE(OpenWifi::GetInstance().CheckOrOpenWifi());
    EXPECT_EQ(LoggedCount(L"EnableWifi on."), 1);
}

TEST_F(OpenWifiTest, DisabledRadioGivesUpAfterThePolls) {
    Use(platform::testing::MachineBuilder().Fact("/radio/state", "Disabled"));
    EXPECT_FALSE(OpenWifi::GetInstance().CheckOrOpenWifi());
    EXPECT_EQ(LoggedCount(L"wifi state is not on 1."), 1);
}

} // namespace
