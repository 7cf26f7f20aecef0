// The error bus: texts, the bounded history, one delivery per listener in posting order on the
// worker thread, unregistered listeners skipped, and nothing delivered after the bus is destroyed.
#include <mutex>

#include <gtest/gtest.h>

#include "ErrorStatus.h"
#include "WifiTestKit.h"
#include "child_process.h"

namespace {

class Listener : public ErrorListener {
  public:
    void OnErrorNotification(ErrorDetail detail) override {
        std::lock_guard lock(mutex);
        details.push_back(detail);
        onWorker = onWorker && std::this_thread::get_id() != poster;
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return details.size();
    }
    std::mutex mutex;
    std::vector<ErrorDetail> details;
    std::thread::id poster = std::this_thread::get_id();
    bool onWorker = true;
};

// A listener that holds the worker until released, so later deliveries stay queued.
class Gate : public ErrorListener {
  public:
    void OnErrorNotification(ErrorDetail) override {
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, open = false;
};

TEST(ErrorStatusTest, TextsAndHistoryBound) {
    auto* bus = ErrorStatus::GetInstance();
    EXPECT_EQ(bus->GetErrorString(CONNECT_GO_ALREADY_EXIST), "go already exist");
    EXPECT_EQ(bus->GetErrorString(CONNECT_BLE_SEND_FAIL), "ble send fail");
    EXPECT_EQ(bus->GetErrorString(CONNECT_SUCCESS), "success");
    EXPECT_EQ(bus->GetErrorString(static_cast<ConnectErrorCode>(5)), "unknow");
    for (int i = 0; i < 300; ++i)
        bus->PostNotification(CONNECT_BLE_SEND_FAIL);
    EXPECT_EQ(bus->HistorySize(), 256u);
    bus->PostNotification(CONNECT_SUCCESS);
    EXPECT_EQ(bus->HistorySize(), 1u);
}

TEST(ErrorStatusTest, EachListenerGetsOneCallPerPostInOrderOnTheWorker) {
    auto* bus = ErrorStatus::GetInstance();
    Listener a, b;
    EXPECT_TRUE(bus->RegistListener(&a));
    EXPECT_FALSE(bus->RegistListener(&a));
    EXPECT_FALSE(bus->RegistListener(nullptr));
    EXPECT_TRUE(bus->RegistListener(&b));
    bus->PostNotification(CONNECT_GO_ALREADY_EXIST);
    bus->PostNotification(CONNECT_BLE_SEND_FAIL);
    ASSERT_TRUE(wifi_test::WaitFor([&] { return a.Count() == 2 && b.Count() == 2; }));
    EXPECT_TRUE(bus->UnregistListener(&a));
    EXPECT_FALSE(bus->UnregistListener(&a));
    EXPECT_TRUE(bus->UnregistListener(&b));
    EXPECT_EQ(a.details[0].code, CONNECT_GO_ALREADY_EXIST);
    EXPECT_EQ(a.details[1].code, CONNECT_BLE_SEND_FAIL);
    EXPECT_EQ(a.details[0].time, b.details[0].time);
    EXPECT_EQ(a.details[0].text, b.details[0].text);
    EXPECT_EQ(a.details[1].text, "ble send fail");
    EXPECT_TRUE(a.onWorker && b.onWorker);
}

TEST(ErrorStatusTest, ListenerUnregisteredBeforeItsDeliveryIsSkipped) {
    auto* bus = ErrorStatus::GetInstance();
    Gate gate;
    Listener gone, stays;
    bus->RegistListener(&gate);
    bus->PostNotification(CONNECT_BLE_SEND_FAIL);
    {
        std::unique_lock lock(gate.mutex);
        ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(20), [&] { return gate.entered; }));
    }
    bus->UnregistListener(&gate);
    bus->RegistListener(&gone);
    bus->RegistListener(&stays);
    bus->PostNotification(CONNECT_GO_ALREADY_EXIST);
    bus->UnregistListener(&gone);
    gate.Open();
    ASSERT_TRUE(wifi_test::WaitFor([&] { return stays.Count() == 1; }));
    bus->UnregistListener(&stays);
    EXPECT_EQ(gone.Count(), 0u);
}

// The bus stays destroyed for the rest of its process, so the case has a process of its own.
TEST_IN_A_PROCESS_OF_ITS_OWN(ErrorStatusTest, DestroyThenPostDeliversNothing) {
    auto* bus = ErrorStatus::GetInstance();
    Listener a;
    bus->RegistListener(&a);
    bus->DestroyInstance();
    bus->PostNotification(CONNECT_BLE_SEND_FAIL);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(a.Count(), 0u);
    bus->UnregistListener(&a);
}

} // namespace
