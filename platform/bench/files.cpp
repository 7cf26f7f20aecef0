// File creation speed: 20,000 files of 1 KiB written into one new folder through CreateFileW, WriteFile
// and CloseHandle, beside the same through open, write and close on the mapped Linux paths.
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "machine_builder.h"
#include "platform/paths.h"
#include "windows.h"

namespace {

constexpr int kFiles = 20000;
const std::string kContent(1024, 'x');

void UseMachine() {
    static platform::testing::ScopedMachine machine{platform::testing::MachineBuilder().WithoutConfig()};
}

// A new empty folder for each iteration; it and its files are removed outside the timing.
class Folders {
  public:
    explicit Folders(const std::wstring& prefix) : prefix_(L"C:\\Bench\\" + prefix) {
        CreateDirectoryW(L"C:\\Bench", nullptr);
    }
    std::wstring Next() {
        std::wstring dir = prefix_ + std::to_wstring(++count_);
        if (!CreateDirectoryW(dir.c_str(), nullptr))
            return L"";
        return dir;
    }
    static void Remove(const std::wstring& dir) {
        std::error_code ec;
        std::filesystem::remove_all(platform::MapPath(dir).value(), ec);
    }

  private:
    std::wstring prefix_;
    int count_ = 0;
};

void Win32CreateWriteClose(benchmark::State& state) {
    UseMachine();
    Folders folders(L"Win32_");
    for (auto _ : state) {
        state.PauseTiming();
        std::wstring dir = folders.Next();
        std::vector<std::wstring> names;
        for (int i = 0; i < kFiles; ++i)
            names.push_back(dir + L"\\File" + std::to_wstring(i) + L".dat");
        state.ResumeTiming();
        for (const auto& name : names) {
            HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                   nullptr);
            DWORD written = 0;
            if (h == INVALID_HANDLE_VALUE ||
                !WriteFile(h, kContent.data(), static_cast<DWORD>(kContent.size()), &written, nullptr) ||
                !CloseHandle(h)) {
                state.SkipWithError("CreateFileW, WriteFile or CloseHandle failed");
                break;
            }
        }
        state.PauseTiming();
        Folders::Remove(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(Win32CreateWriteClose)->Unit(benchmark::kMillisecond)->Iterations(3);

void PosixOpenWriteClose(benchmark::State& state) {
    UseMachine();
    Folders folders(L"Posix_");
    for (auto _ : state) {
        state.PauseTiming();
        std::wstring dir = folders.Next();
        std::filesystem::path mapped = platform::MapPath(dir).value();
        std::vector<std::string> names;
        for (int i = 0; i < kFiles; ++i)
            names.push_back((mapped / ("File" + std::to_string(i) + ".dat")).string());
        state.ResumeTiming();
        for (const auto& name : names) {
            int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 ||
                ::write(fd, kContent.data(), kContent.size()) != static_cast<ssize_t>(kContent.size()) ||
                ::close(fd) != 0) {
                state.SkipWithError("open, write or close failed");
                break;
            }
        }
        state.PauseTiming();
        Folders::Remove(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(PosixOpenWriteClose)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
