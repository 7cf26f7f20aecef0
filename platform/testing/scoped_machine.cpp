// The test kit's side of machine building: the test CA in every machine's roots, the build's product
// files and the kit's temporary folders for every machine, and machines that live for one test.
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include <unistd.h>

#include "machine_builder.h"
#include "platform/locking.h"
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

namespace {

// The temporary folders this process made. Whatever a test did not remove (the machine it built for a
// peer it killed, one a late thread wrote to again after its removal) goes when the process ends: a
// run of the tests leaves nothing behind, in memory least of all.
struct MadeFolders {
    locking::Mutex mutex;
    pid_t owner GUARDED_BY(mutex) = 0;
    std::vector<std::filesystem::path> folders GUARDED_BY(mutex);
};

MadeFolders& Made() {
    // Never destroyed: it is read as the process ends.
    static auto* made = new MadeFolders();
    return *made;
}

void RemoveMadeFolders() {
    MadeFolders& made = Made();
    locking::MutexLock lock(made.mutex);
    // A child made by fork that exits leaves its parent's folders alone.
    if (made.owner != ::getpid())
        return;
    for (const auto& folder : made.folders) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    made.folders.clear();
}

std::filesystem::path Remember(std::filesystem::path folder) {
    MadeFolders& made = Made();
    locking::MutexLock lock(made.mutex);
    if (made.owner != ::getpid()) {
        made.owner = ::getpid();
        made.folders.clear();
    }
    made.folders.push_back(folder);
    return folder;
}

} // namespace

std::filesystem::path MakeTempDir(const std::string& prefix) {
    if (const char* chosen = std::getenv("RELOCRA_TEST_TMPDIR"); chosen != nullptr && *chosen != '\0')
        return Remember(machines::MakeTempDirIn(chosen, prefix));
    static const std::filesystem::path root = [] {
        std::error_code ec;
        if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK | X_OK) == 0)
            return std::filesystem::path("/dev/shm");
        return std::filesystem::temp_directory_path();
    }();
    return Remember(machines::MakeTempDirIn(root, prefix));
}

void KeepTempDir(const std::filesystem::path& folder) {
    MadeFolders& made = Made();
    locking::MutexLock lock(made.mutex);
    std::erase(made.folders, folder);
}

std::filesystem::path MakeTempDirOnDisk(const std::string& prefix) {
    if (const char* chosen = std::getenv("RELOCRA_TEST_DISKDIR"); chosen != nullptr && *chosen != '\0')
        return Remember(machines::MakeTempDirIn(chosen, prefix));
    std::error_code ec;
    if (std::filesystem::is_directory("/var/tmp", ec) && ::access("/var/tmp", W_OK | X_OK) == 0)
        return Remember(machines::MakeTempDirIn("/var/tmp", prefix));
    return Remember(machines::MakeTempDirIn(std::filesystem::temp_directory_path(), prefix));
}

bool TrustTestCaInEveryMachine() {
    // Registered before main, so that it runs after the objects a test program makes and keeps to its
    // end are destroyed: those may still write to their machine then.
    std::atexit(RemoveMadeFolders);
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
locking::Mutex g_replacedMutex;
std::map<const ScopedMachine*, std::unique_ptr<ScopedCurrentMachine>> g_replaced GUARDED_BY(g_replacedMutex);

} // namespace

ScopedMachine::ScopedMachine(MachineBuilder builder) {
    auto replaced = std::make_unique<ScopedCurrentMachine>();
    root_ = builder.Use();
    locking::MutexLock lock(g_replacedMutex);
    g_replaced[this] = std::move(replaced);
}

ScopedMachine::~ScopedMachine() {
    std::unique_ptr<ScopedCurrentMachine> replaced;
    {
        locking::MutexLock lock(g_replacedMutex);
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
