// What the download tests share: a machine that trusts the test server and names it as the update
// host, a package body, sparse partial files, and a recorder of the transport's outcome callbacks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HLCurl.h"
#include "SkywardTestSupport.h"
#include "https_test_server.h"
#include "platform/clock.h"

namespace skyward_test {

// A body whose bytes differ from place to place, so that a misplaced write shows.
inline std::string PackageBytes(size_t size) {
    std::string bytes(size, '\0');
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x);
    }
    return bytes;
}

// A file of this length that occupies no disk (for partial files of hundreds of MiB).
inline void SparseFile(const std::filesystem::path& path, uintmax_t length) {
    std::filesystem::create_directories(path.parent_path());
    platform::testing::WriteBytes(path, "");
    std::filesystem::resize_file(path, length);
}

// For a case that counts what each attempt brought back from the server: every attempt's connection
// must fit in the connect time-out of ten simulated seconds, which a sanitized build's handshake on a
// busy machine outlasts at a hundredth of real time.
constexpr double kEveryAttemptConnects = 0.05;

// The machine, its trust in the server and the update host; the clock's scale is restored afterwards.
// The steady clock unless a case needs a product's pauses passed fast: a fast clock shortens the
// transfer's own bounds as well (at a hundredth, a connect has a tenth of a second and a size query a
// fiftieth), which a loaded machine misses.
class DownloadMachine {
  public:
    explicit DownloadMachine(platform::testing::TestHttpServer& server, double scale = 1.0,
                             platform::testing::MachineBuilder builder = platform::testing::MachineBuilder())
        : machine_(std::move(builder)), scale_(platform::clock::Scale()) {
        TrustTestServer(machine_);
        Write(machine_, kQotaCfg, QotaCfg(server.Origin("update.localhost"), kCheckPath, ""));
        QotaCfgMgrTestAccess::Reload();
        // The transport writes into an existing folder; making it is its owner's part.
        std::filesystem::create_directories(machine_.Map(L"C:\\dl"));
        platform::clock::SetScale(scale);
    }
    ~DownloadMachine() { platform::clock::SetScale(scale_); }
    const platform::testing::ScopedMachine& Machine() const { return machine_; }
    std::filesystem::path Map(const std::wstring& path) const { return machine_.Map(path); }

  private:
    platform::testing::ScopedMachine machine_;
    double scale_;
};

// The transport's outcome callbacks, each with the thread it came on.
class Outcome {
  public:
    HlCurlDownloadParam Param(const std::string& url, const std::string& path, int64_t size) {
        HlCurlDownloadParam p;
        p.URL = url;
        p.localPath = path;
        p.fileSize = size;
        p.progressCallback = [this](std::string, double, double received, int percent, int) {
            std::lock_guard<std::mutex> lock(mutex_);
            percents.push_back(percent);
            lastReceived = received;
        };
        p.finishCallback = [this](std::string, bool complete, double total, double downloaded) {
            Record("finish", [&] {
                this->complete = complete;
                this->total = total;
                this->downloaded = downloaded;
            });
        };
        p.errorCallback = [this](CURLcode code, const char*) { Record("error", [&] { error = code; }); };
        p.cancelCallback = [this] { Record("cancel", [] {}); };
        return p;
    }

    // Waits for the first outcome (real time); true when one came.
    bool Wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return !outcomes.empty(); });
    }
    // No second outcome follows within a moment.
    size_t CountAfterAWhile() {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard<std::mutex> lock(mutex_);
        return outcomes.size();
    }

    std::vector<std::string> outcomes;
    std::thread::id thread;
    std::optional<CURLcode> error;
    bool complete = false;
    double total = 0;
    double downloaded = 0;
    std::vector<int> percents;
    double lastReceived = 0;

  private:
    template <class F> void Record(const char* what, F set) {
        // Told under the lock: once the waiter sees the outcome, this thread touches nothing of it.
        std::lock_guard<std::mutex> lock(mutex_);
        set();
        outcomes.push_back(what);
        thread = std::this_thread::get_id();
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
};

} // namespace skyward_test
