// The PC state probe: the driver-state table, the country-code wait that opens the gate, the masked
// serial and the suspend flag.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "CheckPCState.h"
#include "machine_builder.h"
#include "platform/clock.h"
#include "platform/testing.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

// Fresh probes for each machine (the process-wide one is filled only once).
struct CheckPCStateTestAccess {
    static std::unique_ptr<CheckPCState> Make() { return std::unique_ptr<CheckPCState>(new CheckPCState()); }
};

namespace {

bool Logged(const std::wstring& text) {
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        if (line.find(text) != std::wstring::npos)
            return true;
    return false;
}

class Notified : public IDriverReadyNotify {
  public:
    void OnDriverReady(bool ready) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++calls_;
        ready_ = ready;
        changed_.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return calls_ > 0; }) && ready_;
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
    bool ready_ = false;
};

TEST(CheckPCState, DriverStateFollowsTheCardMakerAndTheVersionAsNumbers) {
    struct {
        const char* vendor;
        std::wstring version;
        int state;
        bool gateOpen;
    } cases[] =
        {
            {"Intel", L"21.79", 1, true},      {"Intel", L"21.80", 2, false},
            {"Intel", L"21.80.0.1", 2, false}, {"Intel", L"22.150.0.3", 2, false},
            {"Intel", L"100.0", 2, false}, // above 21.80 as numbers (below it as text)
            {"Intel", L"3.0", 1, true},    // below 21.80 as numbers (above it as text)
            {"Intel", L"21.8", 1, true},       {"Intel", L"", 1, true},
            {"Realtek", L"30.0", 0, true},     {"Qualcomm", L"21.80", 0, true},
        };
    for (const auto& c : cases) {
        ScopedMachine m(MachineBuilder().WifiCard(c.vendor, L"card", c.version));
        auto probe = CheckPCStateTestAccess::Make();
        EXPECT_EQ(probe->GetDriverCheckState(), c.state) << c.vendor << " case " << &c - cases;
        EXPECT_EQ(probe->IsDriverReady(), c.gateOpen) << c.vendor << " case " << &c - cases;
    }
    ScopedMachine none(MachineBuilder().WithoutWifiCard());
    auto probe = CheckPCStateTestAccess::Make();
    EXPECT_EQ(probe->GetWifiDriverVersion(), "");
    EXPECT_TRUE(probe->IsDriverReady());
}

TEST(CheckPCState, TheFactsAreLoggedOnce) {
    ScopedMachine m(MachineBuilder()
                        .WifiCard("Intel", L"card", L"22.10")
                        .BluetoothDriver(L"20.30.0.1")
                        .SmBios("serialNumber", L""));
    platform::testing::ClearCaptured("logger");
    auto probe = CheckPCStateTestAccess::Make();
    EXPECT_EQ(probe->GetWifiDriverVersion(), "22.10");
    EXPECT_EQ(probe->GetBluetoothDriver(), "20.30.0.1");
    EXPECT_TRUE(Logged(L"wifi driver=22.10"));
    EXPECT_TRUE(Logged(L"wifi type = 0"));
    EXPECT_TRUE(Logged(L"mBluetoothDriver=20.30.0.1"));
    EXPECT_TRUE(Logged(L"mDeviceSN=**** (")); // an empty serial: four "*" alone
}

TEST(CheckPCState, TheGateOpensWhenTheCountryCodeArrives) {
    ScopedMachine m(MachineBuilder().WifiCard("Intel", L"card", L"21.80"));
    platform::clock::SetScale(0.001);
    auto probe = CheckPCStateTestAccess::Make();
    int calls = 0;
    probe->SetChannelListQuery([&](std::string& l24, std::string& l5, int& code) {
        l24 = "1,6,11,";
        l5 = "";
        code = ++calls < 4 ? 0x3030 : 0x4A50; // "JP" on the fourth try
    });
    Notified notified;
    probe->SetDriverReadyNotify(&notified);
    platform::testing::ClearCaptured("logger");
    EXPECT_FALSE(probe->IsDriverReady());
    probe->Intel24GIssueNewDriver();
    ASSERT_TRUE(notified.Wait());
    EXPECT_TRUE(probe->IsDriverReady());
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(notified.Calls(), 1);
    EXPECT_TRUE(Logged(L"wait time = 1500, countryCode=19024"));
    platform::clock::SetScale(1.0);
}

TEST(CheckPCState, TheGateOpensAfterSixtyTriesWithoutACountry) {
    ScopedMachine m(MachineBuilder().WifiCard("Intel", L"card", L"23.0"));
    platform::clock::SetScale(0.001);
    auto probe = CheckPCStateTestAccess::Make();
    int calls = 0;
    probe->SetChannelListQuery([&](std::string&, std::string&, int& code) {
        ++calls;
        code = 0x3030;
    });
    Notified notified;
    probe->SetDriverReadyNotify(&notified);
    platform::testing::ClearCaptured("logger");
    probe->Intel24GIssueNewDriver();
    ASSERT_TRUE(notified.Wait());
    EXPECT_TRUE(probe->IsDriverReady());
    EXPECT_EQ(calls, 60);
    EXPECT_TRUE(Logged(L"wait time = 30000, countryCode=12336"));

    // A query that answers nothing leaves the country unknown: the wait runs its course too.
    auto silent = CheckPCStateTestAccess::Make();
    calls = 0;
    silent->SetChannelListQuery([&](std::string&, std::string&, int&) { ++calls; });
    Notified second;
    silent->SetDriverReadyNotify(&second);
    silent->Intel24GIssueNewDriver();
    ASSERT_TRUE(second.Wait());
    EXPECT_EQ(calls, 60);
    platform::clock::SetScale(1.0);
}

TEST(CheckPCState, NoWaitStartsUnlessTheDriverNeedsIt) {
    ScopedMachine m(MachineBuilder().WifiCard("Intel", L"card", L"21.79"));
    auto probe = CheckPCStateTestAccess::Make();
    int calls = 0;
    probe->SetChannelListQuery([&](std::string&, std::string&, int&) { ++calls; });
    Notified notified;
    probe->SetDriverReadyNotify(&notified);
    probe->Intel24GIssueNewDriver(); // state 1: nothing to wait for
    EXPECT_TRUE(probe->IsDriverReady());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(notified.Calls(), 0);
}

TEST(CheckPCState, TheSerialIsMaskedAtBothEnds) {
    std::string s70;
    for (int i = 0; i < 70; ++i)
        s70.push_back("0123456789abcdef"[i % 16]);
    struct {
        std::string serial, want;
    } cases[] = {
        {"", "****"},
        {"ab", "****"},
        {"abcd", "****"},
        {"abcdefgh", "****efgh"},
        {s70.substr(0, 59), "****" + s70.substr(4, 55)},
        {s70.substr(0, 60), "****" + s70.substr(4, 56) + "****"},
        {s70.substr(0, 64), "****" + s70.substr(4, 56) + "****"},
        {s70, "****" + s70.substr(4, 56) + "****"}, // cut to 64 first
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckPCState::MaskDeviceSN(c.serial), c.want) << c.serial.size() << " characters";
}

TEST(CheckPCState, SuspendFlagAndLocalTimeText) {
    auto probe = CheckPCStateTestAccess::Make();
    platform::testing::ClearCaptured("logger");
    EXPECT_FALSE(probe->IsPCSuspend());
    probe->SetPCSuspend(true);
    EXPECT_TRUE(probe->IsPCSuspend());
    EXPECT_TRUE(Logged(L"suspend state=1"));
    std::string time;
    probe->GetSystemTime(time);
    EXPECT_TRUE(std::regex_match(time, std::regex("[0-9 ]{4}[0-9]{4}-[0-9]{6}-[0-9]{3}"))) << time;
}

} // namespace
