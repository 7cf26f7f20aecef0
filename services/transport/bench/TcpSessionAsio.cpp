// Loopback throughput of one session sending 1 GiB in 64 KiB frames to a server session that
// decodes them, beside socat moving the same bytes over loopback.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "../tests/TestFrameTypes.h"
#include "TcpServerAsio.h"
#include "TcpSessionAsio.h"
#include "TlvProtocolParser.h"
#include "machine_builder.h"
#include "platform/air.h"
#include "platform/locking.h"

namespace {

constexpr uint64_t TOTAL = 1ull << 30;
constexpr uint32_t PAYLOAD = 65536;

class Sink : public ISessionCallBack, public IServerCallBack {
  public:
    void OnNewConnection(std::shared_ptr<ISession> session) override {
        session_ = session;
        session->SetCallBack(this);
        session->StartRead();
    }
    void OnDisConnect(std::shared_ptr<ISession>) override {}
    void HandleRead(const char* data, uint32_t length) override {
        parser_.Decode(data, length, &list_);
        uint64_t got = 0;
        for (uint32_t i = 0; i < list_.count; ++i)
            got += list_.records[i].length;
        if (got) {
            locking::MutexLock lock(mutex_);
            payload_ += got;
            cv_.notify_all();
        }
    }
    void WaitFor(uint64_t bytes) {
        locking::MutexLock lock(mutex_);
        lock.Wait(cv_, [&]() REQUIRES(mutex_) { return payload_ >= bytes; });
    }
    void Reset() {
        locking::MutexLock lock(mutex_);
        payload_ = 0;
    }
    std::shared_ptr<ISession> session_;

  private:
    TlvProtocolParser parser_;
    TlvRecordList list_;
    locking::Mutex mutex_;
    std::condition_variable cv_;
    uint64_t payload_ GUARDED_BY(mutex_) = 0;
};

struct Setup {
    Setup() {
        machine = platform::testing::MachineBuilder().WithoutConfig().Use();
        air = platform::testing::MakeTempDir("relocra-air");
        platform::air::Use(air);
        platform::air::AddAddress(*platform::air::FromText("192.168.137.1"));
        platform::air::AddAddress(*platform::air::FromText("192.168.137.23"));
    }
    ~Setup() {
        std::error_code ec;
        std::filesystem::remove_all(air, ec);
        std::filesystem::remove_all(machine, ec);
    }
    std::filesystem::path machine, air;
};

void SessionSend1GiB(benchmark::State& state) {
    Setup setup;
    Sink sink;
    TcpServerAsio server("192.168.137.1", 10689, &sink);
    server.Listen();
    std::thread serving([&] { server.Run(); });
    auto client = std::make_shared<TcpSessionAsio>(nullptr);
    if (!client->Connect("192.168.137.1", 10689))
        state.SkipWithError("connect failed");
    std::vector<char> body(PAYLOAD, 'z');
    auto frame = TlvFrame::BuildData(FRAME_DATA_D, body.data(), PAYLOAD);
    for (auto _ : state) {
        sink.Reset();
        for (uint64_t sent = 0; sent < TOTAL; sent += PAYLOAD)
            client->Send(frame.data(), static_cast<int32_t>(frame.size()));
        sink.WaitFor(TOTAL);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
    client->DisConnect();
    server.Stop();
    serving.join();
}

// The same gigabyte through socat, from one socat to another over loopback.
void Socat1GiB(benchmark::State& state) {
    if (std::system("command -v socat >/dev/null 2>&1") != 0) {
        state.SkipWithError("socat is not installed");
        return;
    }
    for (auto _ : state) {
        // The listener starts outside the measured time; the sender reads /dev/zero itself, so only
        // the two socats and the loopback carry the bytes.
        state.PauseTiming();
        FILE* receiver =
            ::popen("socat -u -b 65536 TCP-LISTEN:47913,bind=127.0.0.1,reuseaddr OPEN:/dev/null", "r");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        state.ResumeTiming();
        int rc = std::system("socat -u -b 65536 OPEN:/dev/zero,readbytes=1073741824 TCP:127.0.0.1:47913");
        int rcReceiver = receiver ? ::pclose(receiver) : -1;
        if (rc != 0 || rcReceiver != 0)
            state.SkipWithError("socat failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
}

} // namespace

BENCHMARK(SessionSend1GiB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Socat1GiB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
