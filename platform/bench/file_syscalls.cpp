// The system calls of one received file in the steady state: CreateFileW of a new part name, WriteFile,
// CloseHandle, MoveFileExW to the final name and SetFileAttributesW, in a folder of 20,000 files, as the
// new PC's receive thread does them. The program runs itself under strace, counts the calls made between
// two marks and prints them by name, beside the same work done through open, write, close and rename.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "machine_builder.h"
#include "platform/paths.h"
#include "windows.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExisting = 20000;
constexpr int kWarmUp = 200;
constexpr int kCounted = 1000;
constexpr const char* kChildVariable = "RELOCRA_FILE_SYSCALLS_CHILD";
constexpr const char* kBegin = "/relocra-file-syscalls-begin";
constexpr const char* kEnd = "/relocra-file-syscalls-end";
const std::string kContent(1024, 'x');

// A mark in the trace: a look at a name that exists nowhere.
void Mark(const char* name) {
    ::access(name, F_OK);
}

bool ReceiveOne(const std::wstring& dir, int i) {
    std::wstring part = L"\\\\?\\" + dir + L"\\Received" + std::to_wstring(i) + L".dat.part";
    std::wstring target = L"\\\\?\\" + dir + L"\\Received" + std::to_wstring(i) + L".dat";
    HANDLE h = CreateFileW(part.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool ok = WriteFile(h, kContent.data(), static_cast<DWORD>(kContent.size()), &written, nullptr) &&
              written == kContent.size();
    ok = CloseHandle(h) && ok;
    return ok && MoveFileExW(part.c_str(), target.c_str(), 0) &&
           SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_ARCHIVE);
}

bool PosixOne(const fs::path& dir, int i) {
    std::string part = (dir / ("Received" + std::to_string(i) + ".dat.part")).string();
    std::string target = (dir / ("Received" + std::to_string(i) + ".dat")).string();
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, kContent.data(), kContent.size()) == static_cast<ssize_t>(kContent.size());
    ok = ::close(fd) == 0 && ok;
    return ok && ::rename(part.c_str(), target.c_str()) == 0;
}

// The traced program: fills a folder, warms up, and does the counted files between the marks.
int Child(bool win32) {
    platform::testing::ScopedMachine machine{platform::testing::MachineBuilder().WithoutConfig()};
    std::wstring dir = L"C:\\Bench\\Received";
    CreateDirectoryW(L"C:\\Bench", nullptr);
    if (!CreateDirectoryW(dir.c_str(), nullptr))
        return 2;
    fs::path mapped = platform::MapPath(dir).value();
    for (int i = 0; i < kExisting; ++i) {
        int fd = ::open((mapped / ("Existing" + std::to_string(i) + ".dat")).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return 3;
        ::close(fd);
    }
    int n = 0;
    for (; n < kWarmUp; ++n)
        if (!(win32 ? ReceiveOne(dir, n) : PosixOne(mapped, n)))
            return 4;
    Mark(kBegin);
    for (int end = n + kCounted; n < end; ++n)
        if (!(win32 ? ReceiveOne(dir, n) : PosixOne(mapped, n)))
            return 4;
    Mark(kEnd);
    return 0;
}

// In the traced program the only benchmark is the child's work, which ends the program with its status.
void TracedChild(benchmark::State& state) {
    for (auto _ : state)
        std::_Exit(Child(std::string(std::getenv(kChildVariable)) == "win32"));
}

bool IsChild() {
    static const bool child = std::getenv(kChildVariable) != nullptr;
    return child;
}

[[maybe_unused]] const auto* childRegistration =
    IsChild() ? benchmark::RegisterBenchmark("TracedChild", TracedChild) -> Iterations(1) : nullptr;

// The calls between the marks of a trace, by name.
std::map<std::string, long> CountCalls(const fs::path& trace) {
    std::ifstream in(trace);
    std::map<std::string, long> calls;
    static const std::regex call(R"(^\d+\s+([a-z0-9_]+)\((.*))");
    bool counting = false;
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (!std::regex_search(line, m, call))
            continue; // a resumed call, a signal or an exit
        if (line.find(kBegin) != std::string::npos) {
            counting = true;
            continue;
        }
        if (line.find(kEnd) != std::string::npos)
            break;
        if (counting)
            ++calls[m[1].str()];
    }
    return calls;
}

// Runs this program under strace in the given mode; the calls by name, or an empty map on failure.
std::map<std::string, long> Traced(const char* mode, std::string& error) {
    char folder[] = "/tmp/relocra-file-syscalls-XXXXXX";
    if (!::mkdtemp(folder)) {
        error = "no temporary folder";
        return {};
    }
    fs::path trace = fs::path(folder) / "trace";
    char self[PATH_MAX + 1] = {};
    ssize_t n = ::readlink("/proc/self/exe", self, PATH_MAX);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv(kChildVariable, mode, 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("strace", "strace", "-f", "-qq", "-o", trace.c_str(), self, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::map<std::string, long> calls;
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        error =
            WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "strace not found" : "the traced run failed";
    else
        calls = CountCalls(trace);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return calls;
}

void Report(benchmark::State& state, const char* mode) {
    std::map<std::string, long> calls;
    std::string error;
    for (auto _ : state) {
        calls = Traced(mode, error);
        if (calls.empty()) {
            state.SkipWithError(error.empty() ? "no calls counted" : error.c_str());
            return;
        }
    }
    long total = 0;
    std::vector<std::pair<long, std::string>> byCount;
    for (const auto& [name, count] : calls) {
        total += count;
        byCount.emplace_back(count, name);
    }
    std::sort(byCount.rbegin(), byCount.rend());
    std::printf("%s: %.2f calls per file (%d files in a folder of %d):", mode, double(total) / kCounted,
                kCounted, kExisting);
    for (const auto& [count, name] : byCount)
        std::printf(" %s %.2f", name.c_str(), double(count) / kCounted);
    std::printf("\n");
    state.counters["calls_per_file"] = double(total) / kCounted;
}

[[maybe_unused]] const auto* win32Registration =
    IsChild() ? nullptr
              : benchmark::RegisterBenchmark("Win32ReceivedFileSyscalls", [](benchmark::State& state) {
                    Report(state, "win32");
                }) -> Unit(benchmark::kMillisecond) -> Iterations(1);
[[maybe_unused]] const auto* posixRegistration =
    IsChild() ? nullptr
              : benchmark::RegisterBenchmark("PosixReceivedFileSyscalls", [](benchmark::State& state) {
                    Report(state, "posix");
                }) -> Unit(benchmark::kMillisecond) -> Iterations(1);

} // namespace
