// The WLAN client: the profile it writes, which networks it joins, scans, profile deletion and the
// states its observers hear.
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "WifiNetworkService.h"
#include "WifiTestKit.h"
#include "platform/testing.h"

namespace wifi_network_service_test {

using namespace wifi_test;
using WifiConnectManage::WifiConnectState;
using WifiConnectManage::WifiNetworkService;
namespace air = platform::air;

namespace {

bool Has(const std::vector<std::wstring>& lines, const std::wstring& text) {
    for (const auto& line : lines)
        if (line.find(text) != std::wstring::npos)
            return true;
    return false;
}

} // namespace

// Records the states observers hear and the thread they hear them on.
class Observer : public WifiNetworkService::IWifiNetworkServiceObserver {
  public:
    void OnWifiConnectStateChange(std::wstring profileName, WifiConnectState state) override {
        std::lock_guard<std::mutex> lock(mutex_);
        heard_.push_back({profileName, state});
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
    }
    bool WaitFor(WifiConnectState state) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const auto& h : heard_)
                if (h.second == state)
                    return true;
            return false;
        });
    }
    std::vector<std::pair<std::wstring, WifiConnectState>> Heard() {
        std::lock_guard<std::mutex> lock(mutex_);
        return heard_;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        heard_.clear();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::wstring, WifiConnectState>> heard_;
    std::vector<std::thread::id> threads_;
};

class WlanClient : public TwoPcs {
  protected:
    void SetUp() override {
        TwoPcs::SetUp();
        service_ = WifiNetworkService::GetInstance();
        ASSERT_TRUE(service_->RegistObserver(&observer_));
    }
    void TearDown() override {
        service_->UnregistObserver(&observer_);
        TwoPcs::TearDown();
    }

    WifiNetworkService* service_ = nullptr;
    Observer observer_;
};

TEST_F(WlanClient, TheProfileForAProductNetworkIsExact) {
    ASSERT_EQ(Host(), 0);
    platform::testing::ClearWlanProfilesSet();
    ASSERT_TRUE(service_->ConnectWifi(SSID, KEY));
    auto set = platform::testing::WlanProfilesSet();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(
        set[0],
        L"<?xml version=\"1.0\"?><WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/"
        L"v1\"><name>QuarionRelocra-Model-0427</name><SSIDConfig><SSID><name>QuarionRelocra-Model-0427"
        L"</name></SSID></SSIDConfig><connectionType>ESS</connectionType><MSM><security><authEncryption>"
        L"<authentication>WPA2PSK</authentication><encryption>AES</encryption></authEncryption>"
        L"<sharedKey><keyType>passPhrase</keyType><protected>false</protected><keyMaterial>123456789012"
        L"</keyMaterial></sharedKey></security></MSM></WLANProfile>");
    EXPECT_TRUE(observer_.WaitFor(WifiConnectState::Connected));
}

TEST_F(WlanClient, XmlCharactersInTheNameAndPassphraseAreEscaped) {
    const std::string ssid = "A&B<C>'D\"-0427", key = "p&ss<wo>rd'\"1";
    ASSERT_EQ(Host(ssid, key), 0);
    platform::testing::ClearWlanProfilesSet();
    ASSERT_TRUE(service_->ConnectWifi(ssid, key));
    auto set = platform::testing::WlanProfilesSet();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_NE(set[0].find(L"<name>A&amp;B&lt;C&gt;&apos;D&quot;-0427</name><SSIDConfig>"),
              std::wstring::npos);
    EXPECT_NE(set[0].find(L"<keyMaterial>p&amp;ss&lt;wo&gt;rd&apos;&quot;1</keyMaterial>"),
              std::wstring::npos);
    ASSERT_TRUE(observer_.WaitFor(WifiConnectState::Connected)) << "the service read back what was meant";
    EXPECT_EQ(air::CurrentLink()->network.ssid, ssid);
}

TEST_F(WlanClient, JoiningReportsConnectingThenConnectedOnTheNotificationThread) {
    ASSERT_EQ(Host(), 0);
    ASSERT_TRUE(service_->ConnectWifi(SSID, KEY));
    ASSERT_TRUE(observer_.WaitFor(WifiConnectState::Connected));
    auto heard = observer_.Heard();
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard.front().second, WifiConnectState::Connecting);
    EXPECT_EQ(heard.back().second, WifiConnectState::Connected);
    for (const auto& h : heard)
        EXPECT_EQ(h.first, L"QuarionRelocra-Model-0427");
    for (auto id : observer_.Threads())
        EXPECT_NE(id, std::this_thread::get_id());
    GUID guid{};
    bool hasInterface = false;
    EXPECT_TRUE(service_->IsConnected(L"QuarionRelocra-Model-0427", guid, hasInterface, false));
    EXPECT_TRUE(hasInterface);
    EXPECT_FALSE(service_->IsConnected(L"quarionrelocra-model-0427", guid, hasInterface, false))
        << "case counts";

    // Leaving is heard through the notifications, not from DisConnnect itself.
    observer_.Clear();
    ASSERT_TRUE(service_->DisConnnect());
    ASSERT_TRUE(observer_.WaitFor(WifiConnectState::Disconnected));
    for (const auto& h : observer_.Heard())
        EXPECT_NE(h.second, WifiConnectState::DisconnectFailed);
    EXPECT_FALSE(service_->IsConnected(L"QuarionRelocra-Model-0427", guid, hasInterface, false));
}

TEST_F(WlanClient, AWrongPassphraseReportsAFailure) {
    ASSERT_EQ(Host(), 0);
    ASSERT_TRUE(service_->ConnectWifi(SSID, "not-the-key")) << "the request itself is accepted";
    ASSERT_TRUE(observer_.WaitFor(WifiConnectState::ConnectFailed));
    EXPECT_FALSE(air::CurrentLink());
}

TEST_F(WlanClient, OnlyTheNetworkOfExactlyThatNameIsJoined) {
    ASSERT_EQ(Host("QuarionRelocra-Model-04271", KEY), 0);
    EXPECT_FALSE(service_->ConnectWifi("QuarionRelocra-Model-0427", KEY))
        << "a longer name is another network";
    EXPECT_FALSE(service_->ConnectWifi("QuarionRelocra-Model-042712", KEY));
    ASSERT_TRUE(service_->ConnectWifi("QuarionRelocra-Model-04271", KEY));
    EXPECT_TRUE(observer_.WaitFor(WifiConnectState::Connected));
}

TEST_F(WlanClient, NetworksWithOtherSecurityAreRefused) {
    struct Case {
        std::string ssid, auth, cipher;
        const wchar_t* log;
    };
    for (const auto& c : {Case{"Home-WPA3", "WPA3SAE", "AES", L"Unknown authentication"},
                          Case{"Home-GCMP", "WPA2PSK", "GCMP", L"Unknown encryption"},
                          Case{"QuarionRelocra-Model-0001", "WPA2PSK", "TKIP", L"WPA2-PSK and AES"},
                          Case{"QuarionRelocra-Model-0002", "open", "none", L"WPA2-PSK and AES"}}) {
        ASSERT_EQ(Host(c.ssid, c.auth == "open" ? "" : KEY, 2, 6, c.auth, c.cipher), 0) << c.ssid;
        platform::testing::ClearCaptured("logger");
        platform::testing::ClearWlanProfilesSet();
        EXPECT_FALSE(service_->ConnectWifi(c.ssid, KEY)) << c.ssid;
        EXPECT_TRUE(Has(platform::testing::CapturedTexts("logger"), c.log)) << c.ssid;
        EXPECT_TRUE(platform::testing::WlanProfilesSet().empty()) << "no profile carries the passphrase";
        Withdraw(c.ssid);
    }
}

TEST_F(WlanClient, AScanKeepsTheProductsNetworksSortedAndOnce) {
    for (const auto& ssid : {"Tessary-Model-0427", "QuarionRelocra-B-0001", "xxQuarionRelocra-A-0002",
                             "Other-0427", "Tessary-Model-427", "Tessary-Model-04271", "Tessary-Model-0427 "})
        ASSERT_EQ(Host(ssid), 0) << ssid;
    ASSERT_TRUE(service_->ConnectWifi("QuarionRelocra-B-0001", KEY)); // its profile lists it a second time
    ASSERT_TRUE(observer_.WaitFor(WifiConnectState::Connected));
    std::vector<std::string> names{"left as it was"};
    ASSERT_TRUE(service_->ScanTargetWifi(names));
    EXPECT_EQ(names, (std::vector<std::string>{"QuarionRelocra-B-0001", "Tessary-Model-0427",
                                               "xxQuarionRelocra-A-0002"}));

    for (const auto& ssid : {"Tessary-Model-0427", "QuarionRelocra-B-0001", "xxQuarionRelocra-A-0002"})
        Withdraw(ssid);
    names = {"left as it was"};
    EXPECT_FALSE(service_->ScanTargetWifi(names));
    EXPECT_EQ(names, std::vector<std::string>{"left as it was"});
}

TEST_F(WlanClient, TheNameTest) {
    struct Case {
        const char* ssid;
        bool valid;
    };
    for (const auto& c : {Case{"Tessary-Model-0427", true}, Case{"xxQuarionRelocra-Model-0427", true},
                          Case{"Tessary-Model-427", false}, Case{"Tessary-Model-04271", false},
                          Case{"Tessary-Model-0427 ", false}, Case{"Other-0427", false}})
        EXPECT_EQ(service_->CheckWifiIsValid(c.ssid), c.valid) << c.ssid;
}

TEST_F(WlanClient, DeletingProfiles) {
    EXPECT_FALSE(service_->DeleteProfile("")) << "nothing to delete";
    EXPECT_TRUE(service_->DeleteProfile("QuarionRelocra-Model-9999")) << "a missing profile is gone already";
    ASSERT_EQ(Host(), 0);
    ASSERT_TRUE(service_->ConnectWifi(SSID, KEY));
    ASSERT_TRUE(observer_.WaitFor(WifiConnectState::Connected));
    platform::testing::ClearCaptured("logger");
    EXPECT_TRUE(service_->DeleteProfile(SSID));
    EXPECT_TRUE(Has(platform::testing::CapturedTexts("logger"), L"Successfully deleted Profile"));
}

TEST_F(WlanClient, ACompletionForAnotherProfileReachesObserversUnderItsName) {
    ASSERT_EQ(Host(), 0);
    ASSERT_EQ(Host("Tessary-Other-0001"), 0);
    ASSERT_TRUE(service_->ConnectWifi("Tessary-Other-0001", KEY));
    ASSERT_TRUE(observer_.WaitFor(WifiConnectState::Connected));
    EXPECT_EQ(observer_.Heard().back().first, L"Tessary-Other-0001");
}

TEST_F(WlanClient, ObserversAreKeptOnceAndInOrder) {
    Observer other;
    EXPECT_FALSE(service_->RegistObserver(nullptr));
    EXPECT_TRUE(service_->RegistObserver(&observer_)) << "already there, not added twice";
    EXPECT_TRUE(service_->RegistObserver(&other));
    service_->NotifyWifiStateChanged(L"x", WifiConnectState::Connecting);
    EXPECT_EQ(observer_.Heard().size(), 1u);
    EXPECT_EQ(other.Heard().size(), 1u);
    EXPECT_TRUE(service_->UnregistObserver(&other));
    EXPECT_TRUE(service_->UnregistObserver(&other));
    EXPECT_FALSE(service_->UnregistObserver(nullptr));
    service_->SaveLocalIp("192.168.137.5");
    EXPECT_EQ(service_->GetLocalIp(), "192.168.137.5");
}

} // namespace wifi_network_service_test
