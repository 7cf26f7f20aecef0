// A 256 MiB package from the local test server through QotaDownloadPacks, beside the `curl` tool on
// the same URL: the whole file, and the file resumed from its half (`curl -C -`). The update client is
// timed from the call to its last event, with the SHA-256 check of the finished file; its transport
// (HLCurl) alone is timed from its start to its finish callback. The tool does no check.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "CryptBase.h"
#include "HLCurl.h"
#include "QotaApi.h"
#include "SkywardTestSupport.h"
#include "https_test_server.h"
#include "machine_builder.h"
#include "platform/clock.h"

namespace {

constexpr size_t kSize = 256u << 20;

bool KeepHost(const char*, char*, unsigned int) {
    return true;
}

std::string Body() {
    std::string bytes(kSize, '\0');
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i + 8 <= kSize; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&bytes[i], &x, 8);
    }
    return bytes;
}

struct Ended {
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
    bool success = false;
} g_ended;

void OnFinish(const QrDownCBParam* p) {
    std::lock_guard<std::mutex> lock(g_ended.mutex);
    g_ended.success = p->success != 0;
}

void OnEnd(const QrDownCBParam*) {
    std::lock_guard<std::mutex> lock(g_ended.mutex);
    g_ended.ended = true;
    g_ended.cv.notify_all();
}

// One machine, one server and one queried context for all runs.
// The test server copies the whole reply several times per request. On a machine where a fresh page
// costs tens of microseconds those copies would be most of what is timed, for the client and the tool
// alike; kept in the heap, the copies reuse pages the first run faulted in.
struct HeapKept {
    HeapKept() {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        mallopt(M_ARENA_MAX, 1);
    }
};

struct World {
    World() : body(Body()) {
        platform::clock::SetScale(1.0);
        skyward_test::TrustTestServer(machine);
        skyward_test::Write(
            machine, skyward_test::kQotaCfg,
            skyward_test::QotaCfg(server.Origin("update.localhost"), skyward_test::kCheckPath, ""));
        QotaCfgMgrTestAccess::Reload();
        caFile = machine.Map(skyward_test::kCaBundle).string();
        digest = DE::GetStringSha256Hex(body);
        std::string size = std::to_string(body.size());
        std::string checked = "<filelist><files><file><spath>update.zip</spath><size>" + size +
                              "</size><sha256>" + digest + "</sha256></file></files></filelist>";
        nlohmann::json reply = {{"status", "0"}, {"components", nlohmann::json::array()}};
        std::string base = "/pkg/1/";
        reply["components"].push_back({{"name", "package"},
                                       {"version", "2.0.0"},
                                       {"versionID", "v"},
                                       {"versionType", "1"},
                                       {"url", server.Origin("update.localhost") + base},
                                       {"size", size},
                                       {"componentID", 1}});
        server.Script(base + "full/filelist.xml", platform::testing::ScriptedReply::Ok(checked));
        platform::testing::ScriptedReply file = platform::testing::ScriptedReply::Ok(body);
        file.ranges = true;
        server.Script(base + "full/update.zip", file);
        server.Script(skyward_test::kCheckPath, platform::testing::ScriptedReply::Ok(reply.dump()));
        QotaCreateContext(&context, &KeepHost, "", 0, nullptr);
        QotaQueryInfoC infos[] = {{48, "a", "exe", "1", "1", "1"}};
        QotaRuleC rules[] = {{"os", "11"}};
        QotaAddQueryInfo(context, infos, 1, rules, 1);
        QotaQueryFromQotaServer(context);
    }
    std::string Url(int id) const {
        return server.Origin("update.localhost") + "/pkg/" + std::to_string(id) + "/full/update.zip";
    }

    HeapKept heap;
    platform::testing::ScopedMachine machine;
    platform::testing::TestHttpServer server;
    std::string body;
    std::string caFile;
    std::string digest;
    CQotaQuery* context = nullptr;
};

World& TheWorld() {
    static World world;
    return world;
}

const std::wstring kTarget = L"C:\\Updates\\update.zip";

// The file as a run finds it: absent, or holding the package's first half. The folder is there, as the
// client leaves it, whichever benchmark runs first.
void Prepare(World& w, bool half) {
    auto path = w.machine.Map(kTarget);
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::remove(path);
    if (half)
        platform::testing::WriteBytes(path, w.body.substr(0, kSize / 2));
}

// One run through the C functions; seconds from the call to the task's end.
double RunClient(World& w, const char* id) {
    {
        std::lock_guard<std::mutex> lock(g_ended.mutex);
        g_ended.ended = false;
        g_ended.success = false;
    }
    QotaDownloadCallbacksC callbacks{};
    callbacks.callbacks[5] = &OnFinish;
    callbacks.callbacks[6] = &OnEnd; // failures end the wait as well
    callbacks.callbacks[8] = &OnEnd;
    QotaDownloadRequestC request{0, id, "C:\\Updates\\update.zip"};
    auto start = std::chrono::steady_clock::now();
    if (QotaDownloadPacks(w.context, &request, &callbacks) != 0)
        return -1;
    std::unique_lock<std::mutex> lock(g_ended.mutex);
    g_ended.cv.wait(lock, [] { return g_ended.ended; });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return g_ended.success ? seconds : -1;
}

// One run of the transport alone; seconds from its start to its finish callback.
double RunTransport(World& w) {
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
    bool complete = false;
    HlCurlDownloadParam param;
    param.URL = w.Url(1);
    param.localPath = "C:\\Updates\\update.zip";
    param.fileSize = static_cast<int64_t>(kSize);
    auto end = [&](bool done) {
        std::lock_guard<std::mutex> lock(mutex);
        complete = done;
        ended = true;
        cv.notify_all();
    };
    param.finishCallback = [&](std::string, bool done, double, double) { end(done); };
    param.errorCallback = [&](CURLcode, const char*) { end(false); };
    param.cancelCallback = [&] { end(false); };
    HLCurl curl;
    auto start = std::chrono::steady_clock::now();
    if (curl.Download(param) != 1)
        return -1;
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return ended; });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return complete ? seconds : -1;
}

double RunTool(World& w, bool resume) {
    std::string command = "curl -s -S --noproxy '*' --cacert '" + w.caFile + "' " + (resume ? "-C - " : "") +
                          "-o '" + w.machine.Map(kTarget).string() + "' '" + w.Url(1) + "'";
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rc == 0 ? seconds : -1;
}

void Report(benchmark::State& state, bool half) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(half ? kSize / 2 : kSize));
    state.counters["MiB"] = half ? 128 : 256;
}

template <bool Half> void BM_QotaDownloadPacks_Sha256(benchmark::State& state) {
    World& w = TheWorld();
    // An untimed full run first: the server's memory is warm, and for the half runs the resume table
    // holds the path, so that a half file resumes at its end.
    Prepare(w, false);
    RunClient(w, "1");
    for (auto _ : state) {
        Prepare(w, Half);
        double s = RunClient(w, "1");
        if (s < 0) {
            state.SkipWithError("download failed");
            return;
        }
        state.SetIterationTime(s);
    }
    Report(state, Half);
}

template <bool Half> void BM_HLCurl(benchmark::State& state) {
    World& w = TheWorld();
    Prepare(w, false);
    RunTransport(w);
    for (auto _ : state) {
        Prepare(w, Half);
        double s = RunTransport(w);
        if (s < 0) {
            state.SkipWithError("download failed");
            return;
        }
        state.SetIterationTime(s);
    }
    Report(state, Half);
}

template <bool Half> void BM_CurlTool(benchmark::State& state) {
    World& w = TheWorld();
    Prepare(w, false);
    RunTool(w, false);
    for (auto _ : state) {
        Prepare(w, Half);
        double s = RunTool(w, Half);
        if (s < 0) {
            state.SkipWithError("curl failed");
            return;
        }
        state.SetIterationTime(s);
    }
    Report(state, Half);
}

} // namespace

BENCHMARK(BM_QotaDownloadPacks_Sha256<false>)
    ->Name("Full/QotaDownloadPacks+SHA256")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HLCurl<false>)
    ->Name("Full/HLCurl")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlTool<false>)
    ->Name("Full/curl")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QotaDownloadPacks_Sha256<true>)
    ->Name("Half/QotaDownloadPacks+SHA256")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HLCurl<true>)
    ->Name("Half/HLCurl")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlTool<true>)
    ->Name("Half/curl -C -")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
