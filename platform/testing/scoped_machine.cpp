// The test kit's side of machine building: the test CA in every machine's roots, the build's product
// files and the kit's temporary folders for every machine, and machines that live for one test.
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <unistd.h>

#include "machine_builder.h"
#include "platform/paths.h"
#include "scoped_state.h"
#include "test_tls.h"

namespace platform::testing {

std::filesystem::path SourceDir() {
    return RELOCRA_SOURCE_DIR;
}

std::filesystem::path BinDir() {
    const char* bin = std::getenv("RELOCRA_BIN_DIR");
    return bin != nullptr && *bin != '\0' ? std::filesystem::path(bin)
                                          : std::filesystem::path(RELOCRA_BINARY_DIR) / "bin";
}

std::filesystem::path MakeTempDir(const std::string& prefix) {
    if (const char* chosen = std::getenv("RELOCRA_TEST_TMPDIR"); chosen != nullptr && *chosen != '\0')
        return machines::MakeTempDirIn(chosen, prefix);
    static const std::filesystem::path root = [] {
        std::error_code ec;
        if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK | X_OK) == 0)
            return std::filesystem::path("/dev/shm");
        return std::filesystem::temp_directory_path();
    }();
    return machines::MakeTempDirIn(root, prefix);
}

std::filesystem::path MakeTempDirOnDisk(const std::string& prefix) {
    if (const char* chosen = std::getenv("RELOCRA_TEST_DISKDIR"); chosen != nullptr && *chosen != '\0')
        return machines::MakeTempDirIn(chosen, prefix);
    std::error_code ec;
    if (std::filesystem::is_directory("/var/tmp", ec) && ::access("/var/tmp", W_OK | X_OK) == 0)
        return machines::MakeTempDirIn("/var/tmp", prefix);
    return machines::MakeTempDirIn(std::filesystem::temp_directory_path(), prefix);
}

bool TrustTestCaInEveryMachine() {
    machines::TrustInEveryMachine([] { return TestCa::Shared().CertPem(); });
    // The repository's config\ with what this build made of it, and the build's enciphering tool.
    machines::InstallInEveryMachine({SourceDir() / "config",
                                     std::filesystem::path(RELOCRA_BINARY_DIR) / "config",
                                     std::filesystem::path(RELOCRA_BINARY_DIR) / "config-sealed", BinDir()});
    machines::MakeEveryMachineIn([](bool onDisk) {
        return onDisk ? MakeTempDirOnDisk("relocra-machine") : MakeTempDir("relocra-machine");
    });
    return true;
}

namespace {

// What each live scoped machine replaced: the machine that was current and RELOCRA_MACHINE.
std::mutex g_replacedMutex;
std::map<const ScopedMachine*, std::unique_ptr<ScopedCurrentMachine>> g_replaced;

} // namespace

ScopedMachine::ScopedMachine(MachineBuilder builder) {
    auto replaced = std::make_unique<ScopedCurrentMachine>();
    root_ = builder.Use();
    std::lock_guard<std::mutex> lock(g_replacedMutex);
    g_replaced[this] = std::move(replaced);
}

ScopedMachine::~ScopedMachine() {
    std::unique_ptr<ScopedCurrentMachine> replaced;
    {
        std::lock_guard<std::mutex> lock(g_replacedMutex);
        auto it = g_replaced.find(this);
        replaced = std::move(it->second);
        g_replaced.erase(it);
    }
    replaced.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::filesystem::path ScopedMachine::Map(const std::wstring& windowsPath) const {
    return platform::MapPath(windowsPath).value_or(std::filesystem::path());
}

} // namespace platform::testing
