#include <mutex>

#include <gtest/gtest.h>

#include "BiosEventMonitor.h"
#include "Firmwire.h"
#include "WmiTestSupport.h"
#include "machine_builder.h"
#include "platform/bios.h"
#include "platform/testing.h"
#include "platform/wmi.h"

using namespace QrSDK;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

std::mutex g_mutex;
std::vector<unsigned int> g_received;

void OnEvent(unsigned int force) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_received.push_back(force);
}

std::vector<unsigned int> Received() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_received;
}

} // namespace

class BiosEventMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_received.clear();
        // A subscription whose cancel failed lives on in the process (on another test's machine).
        baseline_ = platform::wmi::SubscriptionCount();
    }
    size_t Subscriptions() const { return platform::wmi::SubscriptionCount() - baseline_; }
    size_t baseline_ = 0;
    void TearDown() override { platform::testing::ClearFailures(); }

    // Delivers a batch and waits until the delivery thread has handed it on.
    static void Deliver(const std::vector<ULONG>& forces) {
        platform::bios::InjectEvents(forces);
        platform::wmi::WaitEventsDelivered();
    }

    ScopedMachine machine_;
};

TEST_F(BiosEventMonitorTest, InvalidRequestsMakeNoWmiCall) {
    BiosEventMonitor monitor;
    EXPECT_EQ(monitor.StartEventMonitor(nullptr), BIOS_EVENT_INVALID_REQUEST);
    EXPECT_EQ(monitor.StopEventMonitor(), BIOS_EVENT_INVALID_REQUEST);
    EXPECT_EQ(Subscriptions(), 0u);
}

TEST_F(BiosEventMonitorTest, ABatchReachesTheCallbackInOrderUntilStopped) {
    wmitest::Counter seven(3, L"BiosEvent:7"), eleven(3, L"BiosEvent:11");
    BiosEventMonitor monitor;
    ASSERT_EQ(monitor.StartEventMonitor(OnEvent), 0);
    Deliver({5, 7, 9});
    EXPECT_EQ(Received(), (std::vector<unsigned int>{5, 7, 9}));

    EXPECT_EQ(monitor.StopEventMonitor(), 0);
    EXPECT_EQ(Subscriptions(), 0u);
    Deliver({11});
    EXPECT_EQ(Received(), (std::vector<unsigned int>{5, 7, 9}));
    EXPECT_EQ(monitor.StopEventMonitor(), BIOS_EVENT_INVALID_REQUEST);

    EXPECT_EQ(seven.Added(), (wmitest::Pair{1, 0}));
    EXPECT_EQ(eleven.Added(), (wmitest::Pair{0, 0}));
}

TEST_F(BiosEventMonitorTest, ASecondStartIsRefusedWhileSubscribed) {
    BiosEventMonitor monitor;
    ASSERT_EQ(monitor.StartEventMonitor(OnEvent), 0);
    EXPECT_EQ(monitor.StartEventMonitor(OnEvent), BIOS_EVENT_INVALID_REQUEST);
    EXPECT_EQ(Subscriptions(), 1u);
    Deliver({3});
    EXPECT_EQ(Received(), (std::vector<unsigned int>{3})); // once, not twice
    EXPECT_EQ(monitor.StopEventMonitor(), 0);
    // Stopped, it may start again.
    EXPECT_EQ(monitor.StartEventMonitor(OnEvent), 0);
    Deliver({4});
    EXPECT_EQ(Received(), (std::vector<unsigned int>{3, 4}));
}

TEST_F(BiosEventMonitorTest, DestroyingARunningMonitorCancelsItsSubscription) {
    {
        BiosEventMonitor monitor;
        ASSERT_EQ(monitor.StartEventMonitor(OnEvent), 0);
        EXPECT_EQ(Subscriptions(), 1u);
    }
    EXPECT_EQ(Subscriptions(), 0u);
    Deliver({1, 2});
    EXPECT_TRUE(Received().empty());
}

TEST_F(BiosEventMonitorTest, EachFailingStartStepGivesItsOwnCode) {
    struct Case {
        const char* function;
        int result;
    } cases[] = {
        {"IWbemLocator::ConnectServer", WMI_CONNECT_FAILED},
        {"IUnsecuredApartment::CreateObjectStub", BIOS_EVENT_STUB_FAILED},
        {"IWbemServices::ExecNotificationQueryAsync", BIOS_EVENT_SUBSCRIBE_FAILED},
    };
    for (const auto& c : cases) {
        BiosEventMonitor monitor;
        platform::testing::FailNext(c.function, static_cast<DWORD>(WBEM_E_FAILED));
        EXPECT_EQ(monitor.StartEventMonitor(OnEvent), c.result) << c.function;
        EXPECT_EQ(monitor.StopEventMonitor(), BIOS_EVENT_INVALID_REQUEST) << c.function; // left idle
        platform::testing::ClearFailures();
    }
    EXPECT_EQ(Subscriptions(), 0u);
}

TEST_F(BiosEventMonitorTest, AFailedCancelStillLeavesTheMonitorIdle) {
    BiosEventMonitor monitor;
    ASSERT_EQ(monitor.StartEventMonitor(OnEvent), 0);
    platform::testing::FailNext("IWbemServices::CancelAsyncCall", static_cast<DWORD>(WBEM_E_FAILED));
    EXPECT_EQ(monitor.StopEventMonitor(), BIOS_EVENT_CANCEL_FAILED);
    EXPECT_EQ(monitor.StopEventMonitor(), BIOS_EVENT_INVALID_REQUEST);
}

TEST(BiosEventMonitorMachineTest, AMachineWithoutTheEventClassRefusesTheSubscription) {
    ScopedMachine machine(MachineBuilder().Fact("/bios/wmiMethod", false));
    BiosEventMonitor monitor;
    EXPECT_EQ(monitor.StartEventMonitor(OnEvent), BIOS_EVENT_SUBSCRIBE_FAILED);
}

TEST_F(BiosEventMonitorTest, TheSinkSkipsObjectsOfOtherClassesAndWithoutANumber) {
    // A monitor started earlier in this process may have left COM initialised on this thread.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        ComPtr<IWbemServices> service;
        ASSERT_EQ(Firmwire::GetLocalWmiService(L"ROOT\\CIMV2", &service), 0);
        ComPtr<IEnumWbemClassObject> rows;
        ASSERT_EQ(
            service->ExecQuery(_bstr_t(L"WQL"), _bstr_t(L"SELECT * FROM Win32_BIOS"), 0, nullptr, &rows),
            S_OK);
        ComPtr<IWbemClassObject> foreign;
        ULONG returned = 0;
        ASSERT_EQ(rows->Next(WBEM_INFINITE, 1, &foreign, &returned), S_OK);

        auto* sink = new BiosEvent();
        sink->AddRef();
        sink->SetCallback(OnEvent);
        IWbemClassObject* batch[] = {nullptr, foreign.Get()};
        EXPECT_EQ(sink->Indicate(2, batch), S_OK);
        EXPECT_EQ(sink->Indicate(1, nullptr), E_POINTER);
        EXPECT_TRUE(Received().empty());

        IUnknown* unknown = nullptr;
        EXPECT_EQ(sink->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
        EXPECT_EQ(unknown->Release(), 1u);
        void* other = nullptr;
        EXPECT_EQ(sink->QueryInterface(IID_IWbemServices, &other), E_NOINTERFACE);
        EXPECT_EQ(sink->QueryInterface(IID_IUnknown, nullptr), E_NOINTERFACE);
        EXPECT_EQ(sink->Release(), 0u);
    }
    CoUninitialize();
}
