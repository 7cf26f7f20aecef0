#include "files/machine_table.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/machine.h"

namespace fs = std::filesystem;

namespace platform::files {

MachineTable::~MachineTable() {
    if (at)
        ::munmap(at, size);
}

namespace {

void* MapTable(const fs::path& path, size_t size, uint32_t magic, void (*setUp)(void*)) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENOENT) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }
    if (fd < 0)
        return nullptr;
    // The first process to map the table sets it up; the others wait on the file lock until it is ready.
    void* table = nullptr;
    struct stat st {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 &&
        (st.st_size >= static_cast<off_t>(size) || ::ftruncate(fd, static_cast<off_t>(size)) == 0)) {
        void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (at != MAP_FAILED) {
            table = at;
            auto* ready = static_cast<std::atomic<uint32_t>*>(at);
            if (ready->load(std::memory_order_acquire) != magic) {
                setUp(at);
                ready->store(magic, std::memory_order_release);
            }
        }
    }
    // The mapping keeps the open file description, and with it a lock not given back here.
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return table;
}

} // namespace

std::shared_ptr<MachineTable> CurrentMachineTable(const char* name, size_t size, uint32_t magic,
                                                  void (*setUp)(void*)) {
    static std::mutex mutex;
    static auto* current = new std::map<std::string, std::shared_ptr<MachineTable>>();
    const fs::path& root = Machine::Current().Root();
    std::lock_guard<std::mutex> lock(mutex);
    auto& table = (*current)[name];
    if (table && table->root == root.native())
        return table;
    auto mapped = std::make_shared<MachineTable>();
    mapped->root = root.native();
    mapped->size = size;
    mapped->at = MapTable(root / "objects" / name, size, magic, setUp);
    table = mapped;
    return table;
}

void InitRobustMutex(pthread_mutex_t& mutex) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

bool LockRobust(pthread_mutex_t& mutex, bool* ownerDied) {
    int rc = pthread_mutex_lock(&mutex);
    if (ownerDied)
        *ownerDied = rc == EOWNERDEAD;
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&mutex);
        rc = 0;
    }
    return rc == 0;
}

} // namespace platform::files
