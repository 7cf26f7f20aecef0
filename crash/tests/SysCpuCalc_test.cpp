// The CPU usage meter on scripted /proc and /sys folders (exact usages and deltas from known tick
// counts) and once on the live system. The meter is one object per process that keeps its first
// sample's processor count and its previous samples for the process's life, so each scripted case
// runs in a process of its own and starts from the empty meter; the live cases share this one.
#include <atomic>
#include <ctime>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "SysCpuCalc.h"
#include "child_process.h"
#include "machine_builder.h"
#include "platform/kernel_accounting.h"

namespace {

using platform::testing::WriteBytes;

// Ticks of the fixture files in the meter's 100-nanosecond units.
uint64_t Units(uint64_t ticks) {
    return ticks * (10000000ULL / static_cast<uint64_t>(sysconf(_SC_CLK_TCK)));
}

struct Cpu {
    uint64_t user, system, idle;
};

struct Task {
    unsigned tid;
    uint64_t utime, stime;
};

class KernelFixture {
  public:
    KernelFixture()
        : root_(std::filesystem::temp_directory_path() / ("relocra_cpu_" + std::to_string(getpid()))) {
        std::filesystem::remove_all(root_);
        platform::SetKernelAccountingRoots(root_ / "proc", root_ / "sys");
    }
    ~KernelFixture() {
        platform::SetKernelAccountingRoots({}, {});
        std::filesystem::remove_all(root_);
    }

    void Cpus(const std::vector<Cpu>& cpus) {
        std::ostringstream out;
        out << "cpu  0 0 0 0 0 0 0 0 0 0\n";
        for (size_t i = 0; i < cpus.size(); ++i)
            out << "cpu" << i << " " << cpus[i].user << " 0 " << cpus[i].system << " " << cpus[i].idle
                << " 0 0 0 0 0 0\n";
        out << "intr 0\nctxt 0\n";
        WriteBytes(root_ / "proc" / "stat", out.str());
    }

    void Process(unsigned pid, const std::string& comm, uint64_t utime, uint64_t stime,
                 const std::vector<Task>& tasks) {
        auto dir = root_ / "proc" / std::to_string(pid);
        std::filesystem::remove_all(dir);
        WriteBytes(dir / "stat", Stat(pid, comm, utime, stime));
        for (auto& t : tasks)
            WriteBytes(dir / "task" / std::to_string(t.tid) / "stat", Stat(t.tid, comm, t.utime, t.stime));
    }

    void End(unsigned pid) { std::filesystem::remove_all(root_ / "proc" / std::to_string(pid)); }

    void Frequencies(unsigned cpu, const std::vector<std::pair<uint64_t, uint64_t>>& timeInState) {
        auto dir = root_ / "sys" / "devices" / "system" / "cpu" / ("cpu" + std::to_string(cpu)) / "cpufreq";
        WriteBytes(dir / "cpuinfo_max_freq", "3000000\n");
        WriteBytes(dir / "scaling_cur_freq", "2400000\n");
        WriteBytes(dir / "scaling_max_freq", "3000000\n");
        std::ostringstream out;
        for (auto& [khz, time] : timeInState)
            out << khz << " " << time << "\n";
        WriteBytes(dir / "stats" / "time_in_state", out.str());
    }

  private:
    static std::string Stat(unsigned pid, const std::string& comm, uint64_t utime, uint64_t stime) {
        std::ostringstream out;
        out << pid << " (" << comm << ") S 1 1 1 0 -1 0 0 0 0 0 " << utime << " " << stime
            << " 0 0 20 0 1 0 100 4096 10 0 0 0 0 0\n";
        return out.str();
    }

    std::filesystem::path root_;
};

TEST_IN_A_PROCESS_OF_ITS_OWN(SysCpuCalcTest, UsagesAndDeltasFollowTheKernelsAccounting) {
    KernelFixture k;
    // A processor sample of its own first, so that the first GetCpuUsage has an interval to measure
    // and takes no second sample of the same accounting.
    k.Cpus({{80, 40, 780}, {80, 40, 780}});
    auto& meter = SysCpuCalc::GetInstance();
    ASSERT_TRUE(meter.Init());
    meter.PhpUpdateCpuInformation();

    k.Cpus({{100, 50, 800}, {100, 50, 800}});
    k.Process(1, "init", 5, 5, {{1, 5, 5}});
    k.Process(4, "kworker", 9, 9, {{4, 9, 9}});
    k.Process(100, "relocra", 30, 10, {{100, 20, 5}, {101, 10, 5}});
    float busy = -1;
    std::map<uint32_t, SystemProcessItem> processes;
    meter.GetCpuUsage(busy, processes);
    EXPECT_FLOAT_EQ(busy, 60.0f); // 30 busy ticks of 50 on each processor
    EXPECT_EQ(processes.count(0), 0u);
    EXPECT_EQ(processes.count(4), 0u);
    ASSERT_EQ(processes.count(100), 1u);
    EXPECT_EQ(processes[100].imageName, L"relocra");
    EXPECT_EQ(processes[100].kernelTime, Units(10));
    EXPECT_EQ(processes[100].kernelDelta, Units(10)) << "a new process's delta is its lifetime";
    EXPECT_EQ(processes[100].totalUsage, 0.0f);
    EXPECT_EQ(processes[1].userTime, Units(5));

    // The next interval: 120 user, 40 kernel and 240 idle ticks over both processors; process 1 ended,
    // process 200 and thread 102 are new.
    k.Cpus({{160, 70, 920}, {160, 70, 920}});
    k.End(1);
    k.Process(100, "relocra", 50, 14, {{100, 30, 7}, {101, 20, 7}, {102, 3, 1}});
    k.Process(200, "newcomer", 8, 2, {{200, 8, 2}});
    meter.GetCpuUsage(busy, processes);
    EXPECT_FLOAT_EQ(busy, 40.0f);
    EXPECT_EQ(processes.count(1), 0u) << "an ended process stays listed";
    EXPECT_EQ(processes.count(4), 0u);

    const float total = static_cast<float>(Units(400));
    const auto& p = processes.at(100);
    EXPECT_EQ(p.pid, 100u);
    EXPECT_EQ(p.kernelTime, Units(14));
    EXPECT_EQ(p.kernelDelta, Units(4));
    EXPECT_EQ(p.userTime, Units(50));
    EXPECT_EQ(p.userDelta, Units(20));
    EXPECT_FLOAT_EQ(p.kernelUsage, static_cast<float>(Units(4)) / total);
    EXPECT_FLOAT_EQ(p.userUsage, static_cast<float>(Units(20)) / total);
    EXPECT_FLOAT_EQ(p.totalUsage, p.kernelUsage + p.userUsage);

    const auto& fresh = processes.at(200);
    EXPECT_EQ(fresh.imageName, L"newcomer");
    EXPECT_EQ(fresh.kernelDelta, Units(2));
    EXPECT_EQ(fresh.userDelta, Units(8));
    EXPECT_EQ(fresh.totalUsage, 0.0f);

    std::map<uint32_t, SystemThreadItem> threads;
    meter.GetThreadCpuUsage(100, threads);
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads[101].pid, 100u);
    EXPECT_EQ(threads[101].userDelta, Units(10));
    EXPECT_EQ(threads[101].kernelDelta, Units(2));
    EXPECT_FLOAT_EQ(threads[101].userUsage, static_cast<float>(Units(10)) / total);
    EXPECT_EQ(threads[102].userDelta, Units(3)) << "a new thread's delta is its lifetime";
    EXPECT_EQ(threads[102].totalUsage, 0.0f);

    // An unknown process leaves the caller's map as it was; an id already there is kept.
    std::map<uint32_t, SystemThreadItem> mine{{7, SystemThreadItem{}}};
    mine[7].userTime = 42;
    meter.GetThreadCpuUsage(999, mine);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[7].userTime, 42u);
    std::map<uint32_t, SystemThreadItem> kept{{101, SystemThreadItem{}}};
    meter.GetThreadCpuUsage(100, kept);
    EXPECT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[101].userDelta, 0u);
}

// More processes than the first 16 KiB hold: the snapshot grows to the size the kernel asks for.
TEST_IN_A_PROCESS_OF_ITS_OWN(SysCpuCalcTest, TheProcessSnapshotGrowsOnDemand) {
    KernelFixture k;
    k.Cpus({{100, 50, 800}});
    for (unsigned pid = 1000; pid < 1120; ++pid)
        k.Process(pid, "worker" + std::to_string(pid), 1, 1, {{pid, 1, 1}, {pid + 100000, 0, 0}});
    auto& meter = SysCpuCalc::GetInstance();
    ASSERT_TRUE(meter.Init());
    float busy = 0;
    std::map<uint32_t, SystemProcessItem> processes;
    meter.GetCpuUsage(busy, processes);
    EXPECT_EQ(processes.size(), 120u);
    EXPECT_EQ(processes.at(1119).imageName, L"worker1119");
    std::map<uint32_t, SystemThreadItem> threads;
    meter.GetThreadCpuUsage(1119, threads);
    EXPECT_EQ(threads.size(), 2u);
}

TEST_IN_A_PROCESS_OF_ITS_OWN(SysCpuCalcTest, FrequencyFromTwoStateSnapshots) {
    KernelFixture k;
    k.Cpus({{100, 50, 800}, {100, 50, 800}});
    k.Frequencies(0, {{3000000, 100}, {1500000, 100}});
    k.Frequencies(1, {{3000000, 100}, {1500000, 100}});
    auto& meter = SysCpuCalc::GetInstance();
    ASSERT_TRUE(meter.Init());
    EXPECT_EQ(meter.GetCpuGhz(), 0.0) << "the first call has nothing to compare with";

    // 100 hits at the full 3 GHz on one processor, 100 at half on the other: 75 % of 3000 MHz.
    k.Frequencies(0, {{3000000, 200}, {1500000, 100}});
    k.Frequencies(1, {{3000000, 100}, {1500000, 200}});
    EXPECT_DOUBLE_EQ(meter.GetCpuGhz(), 2.25);

    // No hits since: no ratio.
    EXPECT_EQ(meter.GetCpuGhz(), 0.0);

    // A processor with three performance states gives no ratio, now and later.
    k.Frequencies(1, {{3000000, 300}, {2000000, 10}, {1500000, 200}});
    EXPECT_EQ(meter.GetCpuGhz(), 0.0);
    k.Frequencies(0, {{3000000, 400}, {1500000, 100}});
    k.Frequencies(1, {{3000000, 400}, {2000000, 10}, {1500000, 200}});
    EXPECT_EQ(meter.GetCpuGhz(), 0.0);
}

TEST_IN_A_PROCESS_OF_ITS_OWN(SysCpuCalcTest, WithoutInitThereIsNoUsageButTheProcessesAreListed) {
    KernelFixture k;
    k.Cpus({{100, 50, 800}});
    k.Process(100, "relocra", 30, 10, {{100, 20, 5}});
    float busy = -1;
    std::map<uint32_t, SystemProcessItem> processes;
    SysCpuCalc::GetInstance().GetCpuUsage(busy, processes);
    EXPECT_EQ(busy, 0.0f);
    EXPECT_EQ(processes.count(100), 1u);
    EXPECT_EQ(SysCpuCalc::GetInstance().GetCpuGhz(), 0.0);
}

uint64_t ThreadCpuNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ULL + static_cast<uint64_t>(t.tv_nsec);
}

TEST(SysCpuCalcTest, ABusyThreadOfThisProcessShowsOnTheLiveSystem) {
    auto& meter = SysCpuCalc::GetInstance();
    ASSERT_TRUE(meter.Init());
    float busy = 0;
    std::map<uint32_t, SystemProcessItem> processes;
    std::atomic<bool> spin{false}, spun{false}, done{false};
    std::atomic<unsigned> tid{0};
    std::thread worker([&] {
        tid = static_cast<unsigned>(gettid());
        while (!spin)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        uint64_t start = ThreadCpuNanoseconds();
        volatile uint64_t sink = 0;
        while (ThreadCpuNanoseconds() - start < 300000000ULL)
            sink = sink + 1;
        spun = true;
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!tid)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    meter.GetCpuUsage(busy, processes);
    spin = true;
    while (!spun)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    meter.GetCpuUsage(busy, processes);
    std::map<uint32_t, SystemThreadItem> threads;
    meter.GetThreadCpuUsage(static_cast<uint32_t>(getpid()), threads);
    done = true;
    worker.join();
    EXPECT_GT(busy, 0.0f);
    EXPECT_EQ(processes.count(static_cast<uint32_t>(getpid())), 1u);
    ASSERT_EQ(threads.count(tid), 1u);
    EXPECT_GT(threads[tid].userDelta + threads[tid].kernelDelta, 0u);
    EXPECT_GT(threads[tid].totalUsage, 0.0f);
}

DWORD WINAPI WaitUntilReleased(LPVOID parameter) {
    auto* release = static_cast<std::atomic<bool>*>(parameter);
    while (!release->load())
        Sleep(5);
    return 0;
}

// A thread the program made with CreateThread is listed with the routine it was started with.
TEST(SysCpuCalcTest, AThreadOfThisProcessCarriesItsStartAddress) {
    auto& meter = SysCpuCalc::GetInstance();
    ASSERT_TRUE(meter.Init());
    std::atomic<bool> release{false};
    DWORD tid = 0;
    HANDLE thread = CreateThread(nullptr, 0, WaitUntilReleased, &release, 0, &tid);
    ASSERT_NE(thread, nullptr);
    float busy = 0;
    std::map<uint32_t, SystemProcessItem> processes;
    meter.GetCpuUsage(busy, processes);
    std::map<uint32_t, SystemThreadItem> threads;
    meter.GetThreadCpuUsage(static_cast<uint32_t>(getpid()), threads);
    release = true;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    ASSERT_EQ(threads.count(tid), 1u);
    EXPECT_EQ(threads[tid].startAddress, reinterpret_cast<uint64_t>(&WaitUntilReleased));
    EXPECT_EQ(threads[static_cast<uint32_t>(getpid())].startAddress, 0u); // not made by CreateThread
}

} // namespace
