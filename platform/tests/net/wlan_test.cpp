// The WLAN client API on the air: scans, profiles as the service checks them, connections and their
// notifications on the platform's thread, queries of the current connection.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include <memory>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "two_machines.h"
#include "winerror.h"
#include "wlanapi.h"

namespace wlan_test {

using namespace platform::air;
using platform::testing::MachineBuilder;

namespace {

const std::string SSID = "QuarionRelocra-Model-0427";
const std::string KEY = "123456789012";

std::wstring ProfileXml(const std::string& ssid, const std::string& key, const std::string& auth = "WPA2PSK",
                        const std::string& cipher = "AES") {
    std::string xml =
        "<?xml version=\"1.0\"?><WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/"
        "v1\"><name>" +
        ssid + "</name><SSIDConfig><SSID><name>" + ssid +
        "</name></SSID></SSIDConfig><connectionType>ESS</connectionType><MSM><security>"
        "<authEncryption><authentication>" +
        auth + "</authentication><encryption>" + cipher +
        "</encryption></authEncryption><sharedKey><keyType>passPhrase</keyType><protected>false"
        "</protected><keyMaterial>" +
        key + "</keyMaterial></sharedKey></security></MSM></WLANProfile>";
    return std::wstring(xml.begin(), xml.end());
}

struct Seen {
    DWORD source;
    DWORD code;
    std::wstring profile;
    DWORD reason;
    std::thread::id thread;
};

// Records the notifications a handle receives.
class Recorder {
  public:
    static void WINAPI Callback(PWLAN_NOTIFICATION_DATA data, PVOID context) {
        auto* self = static_cast<Recorder*>(context);
        Seen seen{data->NotificationSource, data->NotificationCode, L"", 0, std::this_thread::get_id()};
        if (data->NotificationSource == WLAN_NOTIFICATION_SOURCE_ACM && data->pData) {
            auto* c = static_cast<PWLAN_CONNECTION_NOTIFICATION_DATA>(data->pData);
            seen.profile = c->strProfileName;
            seen.reason = c->wlanReasonCode;
        } else if (data->NotificationSource == WLAN_NOTIFICATION_SOURCE_MSM && data->pData) {
            seen.profile = static_cast<PWLAN_MSM_NOTIFICATION_DATA>(data->pData)->strProfileName;
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->seen_.push_back(seen);
        self->changed_.notify_all();
    }

    // Waits for an ACM notification of that code; its record.
    std::optional<Seen> WaitAcm(DWORD code) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<Seen> found;
        changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const auto& s : seen_)
                if (s.source == WLAN_NOTIFICATION_SOURCE_ACM && s.code == code)
                    found = s;
            return found.has_value();
        });
        return found;
    }

    std::vector<std::pair<DWORD, DWORD>> Codes() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::pair<DWORD, DWORD>> out;
        for (const auto& s : seen_)
            out.emplace_back(s.source, s.code);
        return out;
    }

    std::vector<Seen> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.clear();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
};

class Wlan : public platform::testing::TwoMachines {
  protected:
    void SetUp() override {
        TwoMachines::SetUp();
        Switch(newPc_);
        NetworkSettings s;
        s.ssid = SSID;
        s.passphrase = KEY;
        s.band = 5;
        s.channel = 149;
        ASSERT_EQ(Publish(s), 0);
        Switch(oldPc_);
        DWORD version = 0;
        ASSERT_EQ(WlanOpenHandle(2, nullptr, &version, &handle_), 0u);
        EXPECT_EQ(version, 2u);
        PWLAN_INTERFACE_INFO_LIST list = nullptr;
        ASSERT_EQ(WlanEnumInterfaces(handle_, nullptr, &list), 0u);
        ASSERT_EQ(list->dwNumberOfItems, 1u);
        guid_ = list->InterfaceInfo[0].InterfaceGuid;
        description_ = list->InterfaceInfo[0].strInterfaceDescription;
        WlanFreeMemory(list);
    }
    void TearDown() override {
        WlanCloseHandle(handle_, nullptr);
        TwoMachines::TearDown();
    }

    DWORD SetProfile(const std::wstring& xml, DWORD* reason = nullptr) {
        DWORD r = 0;
        DWORD ret = WlanSetProfile(handle_, &guid_, 0, xml.c_str(), nullptr, TRUE, nullptr, &r);
        if (reason)
            *reason = r;
        return ret;
    }

    DWORD Connect(const std::wstring& profile) {
        WLAN_CONNECTION_PARAMETERS p{};
        p.wlanConnectionMode = wlan_connection_mode_profile;
        p.strProfile = profile.c_str();
        p.dot11BssType = dot11_BSS_type_infrastructure;
        return WlanConnect(handle_, &guid_, &p, nullptr);
    }

    // recorder hears the notifications of sources on this handle, until StopListening.
    DWORD Listen(Recorder& recorder, DWORD sources = WLAN_NOTIFICATION_SOURCE_ALL) {
        return WlanRegisterNotification(handle_, sources, FALSE, &Recorder::Callback, &recorder, nullptr,
                                        nullptr);
    }
    DWORD StopListening() {
        return WlanRegisterNotification(handle_, WLAN_NOTIFICATION_SOURCE_NONE, FALSE, nullptr, nullptr,
                                        nullptr, nullptr);
    }
    // Joins the new PC's network; true once recorder heard the connection complete.
    bool Joins(Recorder& recorder) {
        return SetProfile(ProfileXml(SSID, KEY)) == 0 && Connect(profile_) == 0 &&
               recorder.WaitAcm(wlan_notification_acm_connection_complete).has_value();
    }
    // The new PC withdraws its network.
    bool NetworkGoes() {
        Switch(newPc_);
        const bool withdrawn = Withdraw(SSID);
        Switch(oldPc_);
        return withdrawn;
    }

    std::vector<WLAN_AVAILABLE_NETWORK> Available() {
        PWLAN_AVAILABLE_NETWORK_LIST list = nullptr;
        EXPECT_EQ(WlanGetAvailableNetworkList(handle_, &guid_, 0, nullptr, &list), 0u);
        std::vector<WLAN_AVAILABLE_NETWORK> out(list->Network, list->Network + list->dwNumberOfItems);
        WlanFreeMemory(list);
        return out;
    }

    HANDLE handle_ = nullptr;
    GUID guid_{};
    std::wstring description_;
    std::wstring profile_ = std::wstring(SSID.begin(), SSID.end());
};

TEST_F(Wlan, TheInterfaceIsTheWifiCard) {
    EXPECT_EQ(description_, L"Intel(R) Wi-Fi 6 AX200 160MHz");
    PWLAN_INTERFACE_CAPABILITY cap = nullptr;
    ASSERT_EQ(WlanGetInterfaceCapability(handle_, &guid_, nullptr, &cap), 0u);
    EXPECT_EQ(cap->interfaceType, wlan_interface_type_native_802_11);
    std::vector<DOT11_PHY_TYPE> phys(cap->dot11PhyTypes, cap->dot11PhyTypes + cap->dwNumberOfSupportedPhys);
    EXPECT_NE(std::find(phys.begin(), phys.end(), dot11_phy_type_vht), phys.end());
    WlanFreeMemory(cap);

    GUID other = guid_;
    other.Data1 ^= 1;
    EXPECT_EQ(WlanGetInterfaceCapability(handle_, &other, nullptr, &cap),
              static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_EQ(WlanEnumInterfaces(reinterpret_cast<HANDLE>(0x1234), nullptr, nullptr),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    PWLAN_INTERFACE_INFO_LIST list = nullptr;
    EXPECT_EQ(WlanEnumInterfaces(reinterpret_cast<HANDLE>(0x1234), nullptr, &list),
              static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Wlan, AScanListsANetworkOncePerProfileAndOnceWithout) {
    auto entries = Available();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(
        std::string(reinterpret_cast<char*>(entries[0].dot11Ssid.ucSSID), entries[0].dot11Ssid.uSSIDLength),
        SSID);
    EXPECT_EQ(entries[0].strProfileName[0], L'\0');
    EXPECT_EQ(entries[0].dot11DefaultAuthAlgorithm, DOT11_AUTH_ALGO_RSNA_PSK);
    EXPECT_EQ(entries[0].dot11DefaultCipherAlgorithm, DOT11_CIPHER_ALGO_CCMP);
    EXPECT_EQ(entries[0].dwFlags, 0u);

    ASSERT_EQ(SetProfile(ProfileXml(SSID, KEY)), 0u);
    entries = Available();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].strProfileName, profile_);
    EXPECT_EQ(entries[0].dwFlags, static_cast<DWORD>(WLAN_AVAILABLE_NETWORK_HAS_PROFILE));
    EXPECT_EQ(entries[1].strProfileName[0], L'\0');

    PWLAN_BSS_LIST bss = nullptr;
    ASSERT_EQ(WlanGetNetworkBssList(handle_, &guid_, nullptr, dot11_BSS_type_any, FALSE, nullptr, &bss), 0u);
    ASSERT_EQ(bss->dwNumberOfItems, 1u);
    EXPECT_EQ(bss->wlanBssEntries[0].ulChCenterFrequency, 5745000u);
    Switch(newPc_);
    auto bssid = VirtualAdapterMac();
    Switch(oldPc_);
    EXPECT_EQ(std::vector<BYTE>(bss->wlanBssEntries[0].dot11Bssid, bss->wlanBssEntries[0].dot11Bssid + 6),
              bssid);
    WlanFreeMemory(bss);
}

TEST_F(Wlan, ACardWithout5GHzDoesNotHearA5GHzNetwork) {
    auto root = MachineBuilder().Fact("/wifi/supports5GHz", false).Build();
    Switch(root);
    DWORD version = 0;
    HANDLE h = nullptr;
    ASSERT_EQ(WlanOpenHandle(2, nullptr, &version, &h), 0u);
    PWLAN_INTERFACE_INFO_LIST list = nullptr;
    ASSERT_EQ(WlanEnumInterfaces(h, nullptr, &list), 0u);
    PWLAN_AVAILABLE_NETWORK_LIST networks = nullptr;
    ASSERT_EQ(WlanGetAvailableNetworkList(h, &list->InterfaceInfo[0].InterfaceGuid, 0, nullptr, &networks),
              0u);
    EXPECT_EQ(networks->dwNumberOfItems, 0u);
    WlanFreeMemory(networks);
    WlanFreeMemory(list);
    WlanCloseHandle(h, nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

TEST_F(Wlan, ProfilesAreCheckedLikeTheServiceChecksThem) {
    struct Case {
        std::wstring xml;
        DWORD reason;
    };
    std::wstring good = ProfileXml(SSID, KEY);
    std::wstring wrongNamespace = good;
    wrongNamespace.replace(wrongNamespace.find(L"profile/v1"), 10, L"profile/v9");
    for (const auto& c :
         {Case{L"<WLANProfile", WLAN_REASON_CODE_INVALID_PROFILE_SCHEMA},
          Case{wrongNamespace, WLAN_REASON_CODE_INVALID_PROFILE_SCHEMA},
          Case{ProfileXml(SSID, KEY, "WPA2PSK", "none"), WLAN_REASON_CODE_MSMSEC_PROFILE_INVALID_AUTH_CIPHER},
          Case{ProfileXml(SSID, KEY, "WPA9", "AES"), WLAN_REASON_CODE_INVALID_PROFILE_SCHEMA},
          Case{ProfileXml(SSID, "1234567"), WLAN_REASON_CODE_MSMSEC_PROFILE_PSK_LENGTH},
          Case{ProfileXml(std::string(33, 'a'), KEY), WLAN_REASON_CODE_INVALID_PROFILE_SCHEMA}}) {
        DWORD reason = 0;
        EXPECT_EQ(SetProfile(c.xml, &reason), static_cast<DWORD>(ERROR_BAD_PROFILE));
        EXPECT_EQ(reason, c.reason);
    }
    DWORD reason = 1;
    ASSERT_EQ(SetProfile(good, &reason), 0u);
    EXPECT_EQ(reason, 0u);
    EXPECT_EQ(WlanSetProfile(handle_, &guid_, 0, good.c_str(), nullptr, FALSE, nullptr, &reason),
              static_cast<DWORD>(ERROR_ALREADY_EXISTS));

    // The service keeps the key protected and hands it out in clear only when asked.
    LPWSTR xml = nullptr;
    ASSERT_EQ(WlanGetProfile(handle_, &guid_, profile_.c_str(), nullptr, &xml, nullptr, nullptr), 0u);
    std::wstring stored = xml;
    WlanFreeMemory(xml);
    EXPECT_EQ(stored.find(L"123456789012"), std::wstring::npos);
    EXPECT_NE(stored.find(L"<protected>true</protected>"), std::wstring::npos);
    DWORD flags = WLAN_PROFILE_GET_PLAINTEXT_KEY;
    ASSERT_EQ(WlanGetProfile(handle_, &guid_, profile_.c_str(), nullptr, &xml, &flags, nullptr), 0u);
    EXPECT_NE(std::wstring(xml).find(L"<keyMaterial>123456789012</keyMaterial>"), std::wstring::npos);
    WlanFreeMemory(xml);

    // A protected profile of this machine goes back in as it came out.
    ASSERT_EQ(WlanDeleteProfile(handle_, &guid_, profile_.c_str(), nullptr), 0u);
    EXPECT_EQ(WlanDeleteProfile(handle_, &guid_, profile_.c_str(), nullptr),
              static_cast<DWORD>(ERROR_NOT_FOUND));
    ASSERT_EQ(SetProfile(stored), 0u);
    flags = WLAN_PROFILE_GET_PLAINTEXT_KEY;
    ASSERT_EQ(WlanGetProfile(handle_, &guid_, profile_.c_str(), nullptr, &xml, &flags, nullptr), 0u);
    EXPECT_NE(std::wstring(xml).find(L"<keyMaterial>123456789012</keyMaterial>"), std::wstring::npos);
    WlanFreeMemory(xml);
}

TEST_F(Wlan, TheProfileListKeepsTheServicesOrderAndEachProfilesScope) {
    ASSERT_EQ(WlanSetProfile(handle_, &guid_, 0, ProfileXml("Zeta", KEY).c_str(), nullptr, TRUE, nullptr,
                             std::make_unique<DWORD>().get()),
              0u);
    ASSERT_EQ(WlanSetProfile(handle_, &guid_, WLAN_PROFILE_USER, ProfileXml("Alpha", KEY).c_str(), nullptr,
                             TRUE, nullptr, std::make_unique<DWORD>().get()),
              0u);
    PWLAN_PROFILE_INFO_LIST list = nullptr;
    ASSERT_EQ(WlanGetProfileList(handle_, &guid_, nullptr, &list), 0u);
    ASSERT_EQ(list->dwNumberOfItems, 2u);
    EXPECT_STREQ(list->ProfileInfo[0].strProfileName, L"Zeta");
    EXPECT_EQ(list->ProfileInfo[0].dwFlags, 0u);
    EXPECT_STREQ(list->ProfileInfo[1].strProfileName, L"Alpha");
    EXPECT_EQ(list->ProfileInfo[1].dwFlags, static_cast<DWORD>(WLAN_PROFILE_USER));
    WlanFreeMemory(list);
    LPWSTR xml = nullptr;
    DWORD flags = WLAN_PROFILE_GET_PLAINTEXT_KEY | WLAN_PROFILE_USER;
    ASSERT_EQ(WlanGetProfile(handle_, &guid_, L"Alpha", nullptr, &xml, &flags, nullptr), 0u);
    EXPECT_EQ(flags, static_cast<DWORD>(WLAN_PROFILE_USER));
    WlanFreeMemory(xml);
    GUID other{};
    EXPECT_EQ(WlanGetProfileList(handle_, &other, nullptr, &list), static_cast<DWORD>(ERROR_NOT_FOUND));
}

TEST_F(Wlan, AJoinReportsItsStepsOnThePlatformsThreadAndEndsConnected) {
    Recorder recorder;
    ASSERT_EQ(Listen(recorder), 0u);
    PVOID data = nullptr;
    DWORD size = 0;
    EXPECT_EQ(WlanQueryInterface(handle_, &guid_, wlan_intf_opcode_current_connection, nullptr, &size, &data,
                                 nullptr),
              static_cast<DWORD>(ERROR_INVALID_STATE));
    EXPECT_EQ(Connect(profile_), static_cast<DWORD>(ERROR_NOT_FOUND)) << "no profile yet";

    ASSERT_EQ(SetProfile(ProfileXml(SSID, KEY)), 0u);
    ASSERT_EQ(Connect(profile_), 0u);
    auto complete = recorder.WaitAcm(wlan_notification_acm_connection_complete);
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->reason, 0u);
    EXPECT_EQ(complete->profile, profile_);
    std::vector<std::pair<DWORD, DWORD>> expected = {
        {WLAN_NOTIFICATION_SOURCE_ACM, wlan_notification_acm_connection_start},
        {WLAN_NOTIFICATION_SOURCE_MSM, wlan_notification_msm_associating},
        {WLAN_NOTIFICATION_SOURCE_MSM, wlan_notification_msm_associated},
        {WLAN_NOTIFICATION_SOURCE_MSM, wlan_notification_msm_authenticating},
        {WLAN_NOTIFICATION_SOURCE_MSM, wlan_notification_msm_connected},
        {WLAN_NOTIFICATION_SOURCE_ACM, wlan_notification_acm_connection_complete}};
    EXPECT_EQ(recorder.Codes(), expected);
    for (const auto& s : recorder.All())
        EXPECT_NE(s.thread, std::this_thread::get_id());

    ASSERT_EQ(WlanQueryInterface(handle_, &guid_, wlan_intf_opcode_current_connection, nullptr, &size, &data,
                                 nullptr),
              0u);
    auto* attributes = static_cast<PWLAN_CONNECTION_ATTRIBUTES>(data);
    EXPECT_EQ(attributes->isState, wlan_interface_state_connected);
    EXPECT_EQ(std::wstring(attributes->strProfileName), profile_);
    WlanFreeMemory(data);
    ASSERT_EQ(
        WlanQueryInterface(handle_, &guid_, wlan_intf_opcode_channel_number, nullptr, &size, &data, nullptr),
        0u);
    EXPECT_EQ(*static_cast<ULONG*>(data), 149u);
    WlanFreeMemory(data);
    ASSERT_EQ(WlanQueryInterface(handle_, &guid_, wlan_intf_opcode_rssi, nullptr, &size, &data, nullptr), 0u);
    EXPECT_LT(*static_cast<LONG*>(data), 0);
    WlanFreeMemory(data);

    auto entries = Available();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].dwFlags & WLAN_AVAILABLE_NETWORK_CONNECTED);
    EXPECT_FALSE(entries[1].dwFlags & WLAN_AVAILABLE_NETWORK_CONNECTED);

    recorder.Clear();
    ASSERT_EQ(WlanDisconnect(handle_, &guid_, nullptr), 0u);
    ASSERT_TRUE(recorder.WaitAcm(wlan_notification_acm_disconnected));
    EXPECT_FALSE(CurrentLink());
    EXPECT_EQ(StopListening(), 0u);
}

TEST_F(Wlan, AWrongKeyEndsTheAttemptWithAReason) {
    Recorder recorder;
    ASSERT_EQ(Listen(recorder, WLAN_NOTIFICATION_SOURCE_ACM), 0u);
    ASSERT_EQ(SetProfile(ProfileXml(SSID, "wrong-passphrase")), 0u);
    ASSERT_EQ(Connect(profile_), 0u);
    auto complete = recorder.WaitAcm(wlan_notification_acm_connection_complete);
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->reason, static_cast<DWORD>(WLAN_REASON_CODE_MSMSEC_PSK_MISMATCH_SUSPECTED));
    auto failed = recorder.WaitAcm(wlan_notification_acm_connection_attempt_fail);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->reason, complete->reason);
    for (const auto& s : recorder.All())
        EXPECT_EQ(s.source, static_cast<DWORD>(WLAN_NOTIFICATION_SOURCE_ACM)) << "only the registered source";
    EXPECT_FALSE(CurrentLink());
    StopListening();
}

TEST_F(Wlan, AStationHearsItsNetworkGo) {
    Recorder recorder;
    ASSERT_EQ(Listen(recorder), 0u);
    ASSERT_TRUE(Joins(recorder));
    ASSERT_TRUE(NetworkGoes());
    auto gone = recorder.WaitAcm(wlan_notification_acm_disconnected);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->profile, profile_);
    StopListening();
}

// Notifications go to the registrations of the moment: a drop that happened while nobody listened is
// not told to whoever registers afterwards.
TEST_F(Wlan, ARegistrationHearsNothingThatHappenedBeforeIt) {
    Recorder joining;
    ASSERT_EQ(Listen(joining), 0u);
    ASSERT_TRUE(Joins(joining));
    ASSERT_EQ(StopListening(), 0u);
    ASSERT_TRUE(NetworkGoes());
    ASSERT_FALSE(CurrentLink());

    Recorder recorder;
    ASSERT_EQ(Listen(recorder), 0u);
    platform::clock::SleepMs(1000); // the service looks at the link several times meanwhile
    EXPECT_TRUE(recorder.Codes().empty());
    StopListening();
}

// What the service saw of one machine's link is not told as a drop while the process looks at
// another machine, nor once it has moved to a machine of its own.
TEST_F(Wlan, AnotherMachineIsNotADrop) {
    Recorder recorder;
    ASSERT_EQ(Listen(recorder), 0u);
    ASSERT_TRUE(Joins(recorder));
    recorder.Clear();

    Switch(newPc_);
    platform::clock::SleepMs(1000);
    Switch(oldPc_);
    EXPECT_TRUE(CurrentLink());
    EXPECT_TRUE(recorder.Codes().empty()) << "the new PC has no link of its own";

    const auto third = MachineBuilder().ComputerName(L"THIRD-PC").Build();
    Switch(third);
    platform::clock::SleepMs(1000);
    EXPECT_TRUE(recorder.Codes().empty()) << "the old PC's link did not drop";
    Switch(oldPc_);
    StopListening();
    std::error_code ec;
    std::filesystem::remove_all(third, ec);
}

// What the callback below needs; never destroyed, as the process ends while the callback runs.
struct EndingScan {
    HANDLE handle = nullptr;
    GUID guid{};
    std::atomic<bool> started{false};
};

// Once the connection is complete, lists the networks (their security texts read through the
// stand-in's tables) a moment later, when the process is already ending.
void WINAPI ScanWhileEnding(PWLAN_NOTIFICATION_DATA data, PVOID context) {
    if (data->NotificationSource != WLAN_NOTIFICATION_SOURCE_ACM ||
        data->NotificationCode != wlan_notification_acm_connection_complete)
        return;
    auto* scan = static_cast<EndingScan*>(context);
    scan->started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PWLAN_AVAILABLE_NETWORK_LIST list = nullptr;
    if (WlanGetAvailableNetworkList(scan->handle, &scan->guid, 0, nullptr, &list) == 0) {
        std::printf("SCANNED %u\n", static_cast<unsigned>(list->dwNumberOfItems));
        WlanFreeMemory(list);
    }
    std::fflush(stdout);
}

class WlanOtherProcess : public Wlan {};

TEST_F(WlanOtherProcess, EndsWhileANotificationIsHandled) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP() << "runs as the process of WlanEnd";
    Available(); // the tables are in use before the process ends
    auto* scan = new EndingScan{handle_, guid_};
    ASSERT_EQ(WlanRegisterNotification(handle_, WLAN_NOTIFICATION_SOURCE_ACM, FALSE, &ScanWhileEnding, scan,
                                       nullptr, nullptr),
              0u);
    ASSERT_EQ(SetProfile(ProfileXml(SSID, KEY)), 0u);
    ASSERT_EQ(Connect(profile_), 0u);
    for (int i = 0; i < 2000 && !scan->started; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(scan->started);
    std::printf("[  PASSED  ] 1 test\n");
    std::fflush(stdout);
    std::exit(0); // the exit handlers and the statics' teardown run while the callback waits
}

// The WLAN service's notification thread runs until the service stops it, last of all as the process
// ends: what it reads meanwhile is still whole.
TEST(WlanEnd, AProcessEndingWhileANotificationIsHandledEndsCleanly) {
    std::string output;
    EXPECT_EQ(platform::testing::RunSelf("WlanOtherProcess.EndsWhileANotificationIsHandled", {}, &output), 0)
        << output;
    EXPECT_NE(output.find("SCANNED "), std::string::npos) << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
}

// A thread of the program still asking the service while the process ends (a rejoin that was under
// way when the program returned from main): the service outlives it, as the real one does.
TEST_F(WlanOtherProcess, EndsWhileAThreadAsksTheService) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP() << "runs as the process of WlanEnd";
    static HANDLE handle = handle_;
    static GUID guid = guid_;
    static std::atomic<int> scans{0};
    std::thread([] {
        for (;;) {
            PWLAN_AVAILABLE_NETWORK_LIST list = nullptr;
            if (WlanGetAvailableNetworkList(handle, &guid, 0, nullptr, &list) == 0)
                WlanFreeMemory(list);
            ++scans;
        }
    }).detach();
    for (int i = 0; i < 2000 && scans < 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(scans.load(), 20);
    std::printf("[  PASSED  ] 1 test\n");
    std::fflush(stdout);
    std::exit(0); // the statics' teardown runs while the thread asks
}

TEST(WlanEnd, AProcessEndingWhileAThreadAsksTheServiceEndsCleanly) {
    for (int round = 0; round < 3; ++round) {
        // The child's thread still takes the service's locks in its machines and air after the child
        // removed them: they are made in a folder of this process, removed once the child has ended.
        const std::filesystem::path folders = platform::testing::MakeTempDir("relocra-child");
        const platform::testing::Environment env{{"RELOCRA_TEST_TMPDIR", folders.string()},
                                                 {"RELOCRA_TEST_DISKDIR", folders.string()}};
        // A process that hangs in its end is killed after a minute: a failure, not a hang.
        int pipe = -1;
        const pid_t child =
            platform::testing::StartSelf("WlanOtherProcess.EndsWhileAThreadAsksTheService", env, &pipe);
        ASSERT_GT(child, 0);
        std::atomic<bool> ended{false};
        std::thread guard([&] {
            for (int i = 0; i < 600 && !ended; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!ended)
                kill(child, SIGKILL);
        });
        std::string output;
        const int status = platform::testing::WaitChild(child, pipe, &output);
        ended = true;
        guard.join();
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
        std::error_code ec;
        std::filesystem::remove_all(folders, ec);
    }
}

} // namespace

} // namespace wlan_test
