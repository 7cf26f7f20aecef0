// Control-channel round trips on loopback through the exported functions: the old PC sends one
// small data frame, the new PC's handler answers it, and the old PC's handler takes the answer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>

#include "../tests/TestFrameTypes.h"
#include "ControlChannelManager.h"
#include "TlvFrame.h"
#include "machine_builder.h"
#include "platform/air.h"
#include "synchapi.h"

namespace {

std::atomic<uint64_t> g_replies{0};

void Echo(const char* data, unsigned int length) {
    SendTlvData2Client(FRAME_DATA_C, data, length);
}

void Reply(const char*, unsigned int) {
    g_replies.fetch_add(1);
    g_replies.notify_all();
}

void RoundTrip(benchmark::State& state) {
    auto machine = platform::testing::MachineBuilder().WithoutConfig().Use();
    auto air = platform::testing::MakeTempDir("relocra-air");
    platform::air::Use(air);
    platform::air::AddAddress(*platform::air::FromText("192.168.137.1"));
    platform::air::AddAddress(*platform::air::FromText("192.168.137.23"));
    if (!InitControlChannelServer() || !InitControlChannelClient()) {
        state.SkipWithError("the control channel did not come up");
        return;
    }
    RegisterServerProcessFunction(FRAME_DATA_B, Echo);
    RegisterClientProcessFunction(FRAME_DATA_C, Reply);
    // The server takes the connection on its own thread; the first answer says it is there.
    uint64_t seen = g_replies.load();
    while (g_replies.load() == seen) {
        SendTlvData2Server(FRAME_DATA_B, "\x01", 1);
        Sleep(10);
    }
    Sleep(50);
    for (auto _ : state) {
        uint64_t before = g_replies.load();
        SendTlvData2Server(FRAME_DATA_B, "\x01", 1);
        uint64_t now = before;
        while ((now = g_replies.load()) == before)
            g_replies.wait(now);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    UnInitControlChannelClient();
    UnInitControlChannelServer();
    std::error_code ec;
    std::filesystem::remove_all(air, ec);
    std::filesystem::remove_all(machine, ec);
}
BENCHMARK(RoundTrip)->UseRealTime()->MinTime(3.0);

} // namespace
