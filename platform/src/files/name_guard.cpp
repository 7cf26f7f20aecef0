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
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/files_internal.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform::files {

constexpr size_t kGuards = 1024;
constexpr uint32_t kReady = 0x52474e31; // the table's mutexes are set up

struct GuardTable {
    std::atomic<uint32_t> ready;
    pthread_mutex_t mutexes[kGuards];
};

// The machine's guard table, mapped once per process and machine. A process made by fork keeps the
// mapping, which is what it needs: the mutexes are the machine's, not the process's.
struct GuardFile {
    GuardTable* table = nullptr;
    std::string root;
    ~GuardFile() {
        if (table)
            ::munmap(table, sizeof(GuardTable));
    }
};

namespace {

// When the table cannot be had, the threads of this process are still kept apart.
std::array<std::mutex, kGuards>& Mutexes() {
    static auto* mutexes = new std::array<std::mutex, kGuards>();
    return *mutexes;
}

GuardTable* MapTable(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENOENT) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }
    if (fd < 0)
        return nullptr;
    // The first process to map the table sets it up; the others wait on the file lock until it is ready.
    GuardTable* table = nullptr;
    struct stat st {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 &&
        (st.st_size >= static_cast<off_t>(sizeof(GuardTable)) || ::ftruncate(fd, sizeof(GuardTable)) == 0)) {
        void* at = ::mmap(nullptr, sizeof(GuardTable), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (at != MAP_FAILED) {
            table = static_cast<GuardTable*>(at);
            if (table->ready.load(std::memory_order_acquire) != kReady) {
                pthread_mutexattr_t attr;
                pthread_mutexattr_init(&attr);
                pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
                pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
                for (auto& mutex : table->mutexes)
                    pthread_mutex_init(&mutex, &attr);
                pthread_mutexattr_destroy(&attr);
                table->ready.store(kReady, std::memory_order_release);
            }
        }
    }
    // The mapping keeps the open file description, and with it a lock not given back here.
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return table;
}

std::shared_ptr<GuardFile> CurrentGuardFile() {
    static std::mutex mutex;
    static std::shared_ptr<GuardFile> current;
    std::string root = Machine::Current().Root().string();
    std::lock_guard<std::mutex> lock(mutex);
    if (current && current->root == root)
        return current;
    auto file = std::make_shared<GuardFile>();
    file->root = root;
    file->table = MapTable(Machine::Current().Root() / "objects" / "name-guards");
    current = file;
    return current;
}

// Takes a guard of the table; false when it cannot be had.
bool LockShared(pthread_mutex_t& mutex) {
    int rc = pthread_mutex_lock(&mutex);
    if (rc == EOWNERDEAD) {
        // Its holder ended while it created a name: what it left is on the disk, where the next look
        // finds it, so the guard is whole again.
        pthread_mutex_consistent(&mutex);
        rc = 0;
    }
    return rc == 0;
}

} // namespace

NameGuard::NameGuard(const struct stat& folder, std::wstring_view name) {
    size_t h = std::hash<std::wstring>()(Upcase(name));
    h ^= std::hash<unsigned long long>()(folder.st_ino) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= std::hash<unsigned long long>()(folder.st_dev) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    slot_ = h % kGuards;
    file_ = CurrentGuardFile();
    if (file_->table && LockShared(file_->table->mutexes[slot_]))
        return;
    file_.reset();
    Mutexes()[slot_].lock();
}

NameGuard::~NameGuard() {
    if (file_)
        pthread_mutex_unlock(&file_->table->mutexes[slot_]);
    else
        Mutexes()[slot_].unlock();
}

} // namespace platform::files
