// The installer download beside the standard tool: a 512 MiB installer from the local HTTPS server
// through AppDownLoadMgr (query, download with its SHA-256 on the fly, size check) against the curl
// command fetching the same file with the same CA.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include "AppDownLoadMgr.h"
#include "../tests/AppsTestSupport.h"
#include "https_test_server.h"
#include "test_tls.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::ScriptedReply;
using platform::testing::TestHttpServer;

namespace {

constexpr size_t kSize = 512u << 20;

std::string Body() {
    std::string body(kSize, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 2654435761u) >> 13);
    return body;
}

std::string Sha256Hex(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    std::string out;
    for (unsigned char b : digest) {
        static const char hex[] = "0123456789abcdef";
        out += hex[b >> 4];
        out += hex[b & 0x0F];
    }
    return out;
}

struct Fixture {
    // The application is there already: the download and its check are measured, not an installer's run
    // (the body is no program).
    ScopedMachine machine{MachineBuilder().WithoutConfig().UninstallEntry(
        MachineBuilder::UninstallView::Machine64, L"{BENCH}", L"Bench")};
    TestHttpServer server;
    Fixture() {
        std::string body = Body();
        std::string reply = "{\"list\":[{\"sha256\":\"" + Sha256Hex(body) +
                            "\",\"size\":" + std::to_string(kSize) + ",\"downurl\":\"" + server.Origin() +
                            "/setup.exe\"}]}";
        server.Script("/query", ScriptedReply::Ok(reply));
        server.Script("/setup.exe", ScriptedReply::Ok(std::move(body)));
        apps_test::WriteAllowList(machine, "<config><pc_app_allow_migration_list><app appName=\"Bench\"/>"
                                           "</pc_app_allow_migration_list><tessary_url_list>"
                                           "<url urlName=\"appServeraddr\" urlAddr=\"" +
                                               server.Origin() + "/query\"/></tessary_url_list></config>");
    }
};

Fixture& Shared() {
    static Fixture* fixture = new Fixture();
    return *fixture;
}

std::atomic<int> g_status{-2};
void OnStatus(std::wstring, int status) {
    g_status = status;
}

void BM_AppDownLoadMgr(benchmark::State& state) {
    Shared();
    AppDownLoadMgr& downloader = AppDownLoadMgr::GetInstance();
    downloader.statusCallback = &OnStatus;
    for (auto _ : state) {
        g_status = -2;
        downloader.StartDownload(L"Bench");
        while (g_status == -2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (g_status != 0) {
            state.SkipWithError("download failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_AppDownLoadMgr)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Curl(benchmark::State& state) {
    Fixture& fixture = Shared();
    std::string ca = (std::filesystem::temp_directory_path() / "relocra-bench-ca.pem").string();
    std::ofstream(ca, std::ios::trunc) << platform::testing::TestCa::Shared().CertPem();
    std::string out = (std::filesystem::temp_directory_path() / "relocra-bench-setup.exe").string();
    std::string command =
        "curl -sS --fail --cacert '" + ca + "' -o '" + out + "' '" + fixture.server.Origin() + "/setup.exe'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    std::filesystem::remove(out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
