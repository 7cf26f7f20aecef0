// Creation of a name in a folder, one creator at a time among the threads and processes of a machine.
//
// Linux refuses a second creation of the same bytes, but two spellings that Windows takes for one name
// ("x.txt", "X.TXT") are two names to it. A creator therefore holds the name's guard while it looks for
// another spelling and creates. The guards are robust process-shared mutexes in a table that every process
// of the machine maps from <machine>/objects/name-guards: taking a free one and giving it back make no
// system call, and the guard of a process that ended while holding it passes to the next taker. The guard
// of a name is chosen by a hash of the folder and the upper-cased name; names that share a guard only wait
// for each other.
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "files/files_internal.h"
#include "files/machine_table.h"
#include "platform/text.h"

namespace platform::files {

namespace {

constexpr size_t kGuards = 1024;
constexpr uint32_t kReady = 0x52474e31; // the table's mutexes are set up

struct GuardTable {
    std::atomic<uint32_t> ready;
    pthread_mutex_t mutexes[kGuards];
};

// When the table cannot be had, the threads of this process are still kept apart.
std::array<std::mutex, kGuards>& Mutexes() {
    static auto* mutexes = new std::array<std::mutex, kGuards>();
    return *mutexes;
}

GuardTable* Guards(const MachineTable& file) {
    return static_cast<GuardTable*>(file.at);
}

} // namespace

NameGuard::NameGuard(const struct stat& folder, std::wstring_view name) {
    size_t h = std::hash<std::wstring>()(Upcase(name));
    h ^= std::hash<unsigned long long>()(folder.st_ino) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= std::hash<unsigned long long>()(folder.st_dev) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    slot_ = h % kGuards;
    file_ = CurrentMachineTable("name-guards", sizeof(GuardTable), kReady, [](void* table) {
        for (auto& mutex : static_cast<GuardTable*>(table)->mutexes)
            InitRobustMutex(mutex);
    });
    // A guard whose holder ended while it created a name is whole again: what that holder left is on the
    // disk, where the next look finds it.
    if (file_->at && LockRobust(Guards(*file_)->mutexes[slot_]))
        return;
    file_.reset();
    Mutexes()[slot_].lock();
}

NameGuard::~NameGuard() {
    if (file_)
        pthread_mutex_unlock(&Guards(*file_)->mutexes[slot_]);
    else
        Mutexes()[slot_].unlock();
}

} // namespace platform::files
