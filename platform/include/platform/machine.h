// The simulated PC this process runs as. RELOCRA_MACHINE names its root folder; without it the
// process uses $HOME/.relocra/machine (or a folder under /tmp when there is no usable home), made
// with default facts on first use.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "minwindef.h"
#include "platform/locking.h"

namespace platform {

class PLATFORM_EXPORT Machine {
  public:
    static Machine& Current();
    // Switches this process to the machine at root (tests build several machines in turn).
    static void Use(const std::filesystem::path& root);
    // The root used when RELOCRA_MACHINE is not set.
    static std::filesystem::path DefaultRoot();

    std::filesystem::path Root() const;
    std::filesystem::path DrivesRoot() const { return DrivesRootText(); }
    // The drives folder as text, as mapping joins names to it and as it reads in a resolved name
    // (DrivesRoot() lexically normal): read by every path mapping, so kept per thread until a machine
    // is loaded again.
    const std::string& DrivesRootText() const;
    const std::string& NormalDrivesRootText() const;
    // How many machines this process loaded so far: what was read of the machine before stands while
    // this stays.
    uint64_t Loads() const { return loads_.load(std::memory_order_acquire); }
    std::filesystem::path LogsDir() const { return Root() / "logs"; }
    std::filesystem::path TelemetryDir() const { return Root() / "telemetry"; }

    // A copy of machine.json; later areas read their own keys from it.
    nlohmann::json Facts() const;
    // A fact by JSON pointer ("/os/build"), or fallback when absent or of another type.
    template <class T> T Fact(const std::string& pointer, T fallback) const {
        locking::ReaderLock lock(mutex_);
        try {
            auto ptr = nlohmann::json::json_pointer(pointer);
            if (facts_.contains(ptr))
                return facts_.at(ptr).get<T>();
        } catch (const std::exception&) {
        }
        return fallback;
    }
    std::wstring WideFact(const std::string& pointer, const std::wstring& fallback = L"") const;

    std::wstring ComputerName() const;
    std::wstring UserName() const;
    std::wstring UserSid() const;
    UINT AnsiCodePage() const;
    // Windows path of the host program, e.g. C:\Program Files\Quarion\Relocra\Relocra.exe.
    std::wstring HostProgramPath() const;
    // The folder of the host program, where the product's modules and config\ live.
    std::wstring InstallDir() const;
    // Windows bias in minutes (UTC = local time + bias).
    LONG TimeZoneBias() const;

    // Re-reads machine.json (after a test changed it).
    void Reload();

  private:
    Machine() = default;
    void Load(const std::filesystem::path& root);
    struct DrivesCopy;
    const DrivesCopy& ThreadDrives() const;

    // Read on every path mapping, by every thread; written only when a machine is loaded.
    mutable locking::SharedMutex mutex_;
    std::filesystem::path root_ GUARDED_BY(mutex_);
    std::string drives_ GUARDED_BY(mutex_);
    std::string normalDrives_ GUARDED_BY(mutex_);
    std::atomic<uint64_t> loads_{0};
    nlohmann::json facts_ GUARDED_BY(mutex_);
};

// Default facts of a new machine; MachineBuilder and the default machine start from these.
PLATFORM_EXPORT nlohmann::json DefaultFacts();

} // namespace platform
