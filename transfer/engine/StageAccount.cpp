#include "StageAccount.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "processthreadsapi.h"

namespace cargoline::stages {
namespace {

const char* const kNames[] = {"prepare",  "open",        "read",        "frame",        "socket-write",
                              "close",    "read-wait",   "reader-idle", "verdict-wait", "status-in",
                              "database", "receive",     "queue-wait",  "write",        "place",
                              "record",   "status-back", "write-wait",  "writer-idle"};
static_assert(std::size(kNames) == STAGE_COUNT);

bool FromEnvironment() {
    const char* value = std::getenv("RELOCRA_STAGE_ACCOUNT");
    return value && *value && std::string(value) != "0";
}

std::atomic<bool> g_on{FromEnvironment()};

// A thread's own counts: written by that thread alone, read by Report on another.
struct Slot {
    unsigned long thread = GetCurrentThreadId();
    std::array<std::atomic<uint64_t>, STAGE_COUNT> nanoseconds{};
    std::array<std::atomic<uint64_t>, STAGE_COUNT> cpu{};
    std::array<std::atomic<uint64_t>, STAGE_COUNT> counts{};
    std::atomic<uint64_t> threadCpu{0};
};

// Takes the thread's whole CPU time as it ends.
struct Leaving {
    Slot* slot = nullptr;
    ~Leaving() {
        if (slot)
            slot->threadCpu.store(static_cast<uint64_t>(platform::clock::ThreadCpu().count()),
                                  std::memory_order_relaxed);
    }
};

std::mutex g_slotsLock;
// Kept after their threads end: a run's account outlives the run's threads.
std::vector<std::unique_ptr<Slot>>& Slots() {
    static auto* slots = new std::vector<std::unique_ptr<Slot>>();
    return *slots;
}

Slot& ThisThread() {
    thread_local Leaving leaving;
    thread_local Slot* slot = [] {
        std::lock_guard<std::mutex> lock(g_slotsLock);
        Slots().push_back(std::make_unique<Slot>());
        leaving.slot = Slots().back().get();
        return Slots().back().get();
    }();
    return *slot;
}

} // namespace

void On(bool on) {
    g_on.store(on, std::memory_order_relaxed);
}

bool IsOn() {
    return g_on.load(std::memory_order_relaxed);
}

void Add(Stage stage, std::chrono::steady_clock::duration spent, std::chrono::nanoseconds cpuBefore,
         std::chrono::nanoseconds cpuAfter) {
    Slot& slot = ThisThread();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count();
    slot.nanoseconds[stage].fetch_add(static_cast<uint64_t>(ns), std::memory_order_relaxed);
    slot.cpu[stage].fetch_add(static_cast<uint64_t>((cpuAfter - cpuBefore).count()),
                              std::memory_order_relaxed);
    slot.counts[stage].fetch_add(1, std::memory_order_relaxed);
    slot.threadCpu.store(static_cast<uint64_t>(cpuAfter.count()), std::memory_order_relaxed);
}

std::string Report() {
    std::array<uint64_t, STAGE_COUNT> ns{}, cpu{}, counts{};
    std::ostringstream out;
    std::ostringstream threads;
    std::lock_guard<std::mutex> lock(g_slotsLock);
    for (const auto& slot : Slots()) {
        std::string ran;
        for (int s = 0; s < STAGE_COUNT; ++s) {
            const uint64_t n = slot->counts[s].load(std::memory_order_relaxed);
            if (n == 0)
                continue;
            counts[s] += n;
            ns[s] += slot->nanoseconds[s].load(std::memory_order_relaxed);
            cpu[s] += slot->cpu[s].load(std::memory_order_relaxed);
            if (!ran.empty())
                ran += ',';
            ran.append(kNames[s]);
        }
        if (!ran.empty())
            threads << "thread " << slot->thread << ' '
                    << slot->threadCpu.load(std::memory_order_relaxed) / 1000 << ' ' << ran << '\n';
    }
    for (int s = 0; s < STAGE_COUNT; ++s)
        if (counts[s] > 0)
            out << "stage " << kNames[s] << ' ' << counts[s] << ' ' << ns[s] / 1000 << ' ' << cpu[s] / 1000
                << '\n';
    return out.str() + threads.str();
}

} // namespace cargoline::stages
