#include "files/machine_table.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/futex.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "debugapi.h"
#include "kernel/end_by_signal.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "platform/locking.h"

namespace fs = std::filesystem;

namespace platform::files {

namespace {

// Before the table: what it is and which set-up of which file, since which boot. The set-up's stamp
// changes with every set-up, so a file written over with another table (of another machine, or an older
// one of this) is told from the one mapped.
struct Header {
    std::atomic<uint32_t> magic;
    uint32_t reserved;
    uint64_t stamp;
    uint64_t device;
    uint64_t inode;
    uint64_t size;
    uint64_t boot;
};
constexpr size_t kHeader = 64;
static_assert(sizeof(Header) <= kHeader);

Header& HeaderOf(void* base) {
    return *static_cast<Header*>(base);
}

// ---- tables cut short under their mappings ----

// The mapped tables, for the fault handler, which may read them at any moment: a slot is claimed by its
// start and freed before its mapping ends.
struct Mapped {
    std::atomic<uintptr_t> start{0};
    std::atomic<size_t> length{0};
};
Mapped g_mapped[32];
struct sigaction g_previous {};

void Register(void* base, size_t length) {
    for (auto& slot : g_mapped) {
        uintptr_t free = 0;
        if (slot.start.compare_exchange_strong(free, reinterpret_cast<uintptr_t>(base))) {
            slot.length.store(length);
            return;
        }
    }
}

void Unregister(void* base) {
    for (auto& slot : g_mapped)
        if (slot.start.load() == reinterpret_cast<uintptr_t>(base)) {
            slot.length.store(0);
            slot.start.store(0);
        }
}

void OnBusError(int sig, siginfo_t* info, void* context) {
    if (info->si_code > 0 && ReplaceCutTable(info->si_addr))
        return;
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) {
            g_previous.sa_sigaction(sig, info, context);
            return;
        }
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(sig);
        return;
    }
    EndBySignal(sig, info);
}

// A file cut short under a mapping faults at the first touch of the bytes it lost; the handler lets the
// touch read zeros instead.
void WatchForCutTables() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &g_previous);
    });
}

// ---- mapping ----

void Log(const std::string& name, const std::string& why) {
    std::wstring line = L"[Files] the machine's table " + Utf8ToWide(name) + L": " + Utf8ToWide(why) +
                        L" (MachineTable::Map)\n";
    OutputDebugStringW(line.c_str());
}

uint64_t NewStamp() {
    uint64_t stamp = 0;
    if (::getrandom(&stamp, sizeof(stamp), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(stamp))) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        stamp = static_cast<uint64_t>(now.tv_nsec) * 0x9e3779b97f4a7c15ull ^
                static_cast<uint64_t>(now.tv_sec) ^ (static_cast<uint64_t>(::getpid()) << 40);
    }
    return stamp ? stamp : 1;
}

// This boot of the system, so that what a table names of processes is believed only within the boot
// that wrote it; 0 when it cannot be read.
uint64_t BootId() {
    static const uint64_t boot = [] {
        int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return uint64_t{0};
        char text[64] = {};
        ssize_t n = ::read(fd, text, sizeof(text) - 1);
        ::close(fd);
        uint64_t h = 0xcbf29ce484222325ull;
        for (ssize_t i = 0; i < n; ++i)
            h = (h ^ static_cast<unsigned char>(text[i])) * 0x100000001b3ull;
        return n > 0 ? h : uint64_t{0};
    }();
    return boot;
}

// A copy of what a table left behind by processes that have all ended holds, when it is whole, of this
// file and of this boot, for the set-up to keep what still counts; empty otherwise.
std::vector<char> LeftBehind(int fd, const struct stat& st, const MachineTable& t, size_t length) {
    std::vector<char> left;
    if (st.st_size < static_cast<off_t>(length) || BootId() == 0)
        return left;
    void* old = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (old == MAP_FAILED)
        return left;
    const Header& h = HeaderOf(old);
    if (h.magic.load(std::memory_order_acquire) == t.magic && h.size == t.size &&
        h.device == static_cast<uint64_t>(st.st_dev) && h.inode == static_cast<uint64_t>(st.st_ino) &&
        h.boot == BootId()) {
        const char* table = static_cast<const char*>(old) + kHeader;
        left.assign(table, table + t.size);
    }
    ::munmap(old, length);
    return left;
}

// A read lock on one byte of the machine's folder, at the table's magic, marks a process that maps the
// table; it goes with the process (or with the last descriptor of the folder it was taken through). The
// mark is on the machine's folder rather than the objects folder, so that an objects folder removed or
// replaced under the processes that use it is seen as such by the next one.
bool MarkMapper(int folder, uint32_t magic) {
    struct flock mark {};
    mark.l_type = F_RDLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = magic;
    mark.l_len = 1;
    return ::fcntl(folder, F_OFD_SETLK, &mark) == 0;
}

// Whether another open of the folder (another process, or an older mapping of this one) marks itself as
// mapping the table.
bool OthersMap(int folder, uint32_t magic, bool& others) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = magic;
    probe.l_len = 1;
    if (::fcntl(folder, F_OFD_GETLK, &probe) != 0)
        return false;
    others = probe.l_type != F_UNLCK;
    return true;
}

// The objects folder, made when it is not there and may be.
int OpenObjects(const fs::path& dir, bool mayMake) {
    int objects = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (objects < 0 && errno == ENOENT && mayMake) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        objects = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return objects;
}

// Maps the table into t (t->base, t->at), or sets t->error and says why in why.
void Map(MachineTable& t, const fs::path& dir, const char* name, void (*setUp)(void*, const void*),
         std::string& why) {
    int folder = ::open(dir.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        t.error = errno;
        why = "the machine's folder cannot be opened";
        return;
    }
    // One process at a time decides whether the table is set up afresh and maps it.
    while (::flock(folder, LOCK_EX) != 0)
        if (errno != EINTR) {
            t.error = errno;
            why = "the machine's folder cannot be locked";
            ::close(folder);
            return;
        }
    const size_t length = kHeader + t.size;
    bool others = false;
    int objects = -1;
    int fd = -1;
    void* base = MAP_FAILED;
    struct stat st {};
    auto fail = [&](int error, const char* text) {
        t.error = error;
        why = text;
    };
    if (!OthersMap(folder, t.magic, others)) {
        fail(errno, "the processes that use it cannot be told");
    } else if ((objects = OpenObjects(dir, !others)) < 0) {
        // A folder made afresh while processes use the one they mapped from would hold a second table.
        fail(errno == ENOENT || errno == ENOTDIR ? EBADMSG : errno,
             others ? "its folder was removed or replaced while processes use it"
                    : "its folder cannot be opened");
    } else if ((fd = ::openat(objects, name, O_RDWR | O_CLOEXEC | O_NOFOLLOW | (others ? 0 : O_CREAT),
                              0666)) < 0) {
        fail(errno == ENOENT ? EBADMSG : errno,
             others ? "its file was removed while processes use it" : "its file cannot be opened");
    } else if (::fstat(fd, &st) != 0) {
        fail(errno, "its file cannot be read");
    } else if (!S_ISREG(st.st_mode)) {
        fail(EBADMSG, "its file is no plain file");
    } else if (!others) {
        // No process maps it: whatever the file holds is left over; it is emptied and set up anew, keeping
        // only what the table's own set-up finds still true of a whole table of this boot (what processes
        // that never map it, such as a started program, still hold).
        std::vector<char> left = LeftBehind(fd, st, t, length);
        if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(length)) != 0)
            fail(errno, "its file cannot be set up");
        else if ((base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED)
            fail(errno, "its file cannot be mapped");
        else {
            setUp(static_cast<char*>(base) + kHeader, left.empty() ? nullptr : left.data());
            Header& h = HeaderOf(base);
            h.stamp = NewStamp();
            h.device = st.st_dev;
            h.inode = st.st_ino;
            h.size = t.size;
            h.boot = BootId();
            h.magic.store(t.magic, std::memory_order_release);
        }
    } else if (st.st_size < static_cast<off_t>(length)) {
        // Only a process that finds no other maps it sets it up; this one is shorter than a table.
        fail(EBADMSG, "its file was cut short while processes use it");
    } else if ((base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) == MAP_FAILED) {
        fail(errno, "its file cannot be mapped");
    } else {
        const Header& h = HeaderOf(base);
        if (h.magic.load(std::memory_order_acquire) != t.magic || h.size != t.size ||
            h.device != static_cast<uint64_t>(st.st_dev) || h.inode != static_cast<uint64_t>(st.st_ino))
            fail(EBADMSG, "its file was replaced or written over while processes use it");
    }
    if (t.error == 0 && !MarkMapper(folder, t.magic))
        fail(errno, "the processes that use it cannot be told");
    if (t.error == 0) {
        t.base = base;
        t.length = length;
        t.folder = folder;
        t.stamp = HeaderOf(base).stamp;
        t.at = static_cast<char*>(base) + kHeader;
        Register(base, length);
        WatchForCutTables();
    } else if (base != MAP_FAILED) {
        ::munmap(base, length);
    }
    if (fd >= 0)
        ::close(fd);
    if (objects >= 0)
        ::close(objects);
    ::flock(folder, LOCK_UN);
    if (t.error != 0)
        ::close(folder);
}

} // namespace

bool ReplaceCutTable(const void* address) {
    auto at = reinterpret_cast<uintptr_t>(address);
    for (auto& slot : g_mapped) {
        uintptr_t start = slot.start.load();
        size_t length = slot.length.load();
        if (start && at >= start && at - start < length) {
            // Called in the fault handler: the bare system call, which takes no lock.
            long r = ::syscall(SYS_mmap, start, length, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            return r == static_cast<long>(start);
        }
    }
    return false;
}

MachineTable::~MachineTable() {
    if (base) {
        // A table that went bad under the process may still be named by the robust-mutex list of a
        // thread that held one of its mutexes then; its memory stays.
        bool intact = Intact();
        Unregister(base);
        if (intact)
            ::munmap(base, length);
    }
    if (folder >= 0)
        ::close(folder); // and with it the mark of a process that maps the table
}

bool MachineTable::Intact() const {
    if (!at)
        return false;
    const Header& h = HeaderOf(base);
    return h.magic.load(std::memory_order_acquire) == magic && h.stamp == stamp;
}

namespace {

std::shared_ptr<MachineTable> LookUpMachineTable(const char* name, size_t size, uint32_t magic,
                                                 void (*setUp)(void* table, const void* left)) {
    static locking::Mutex mutex;
    static auto* current = new std::map<std::string, std::shared_ptr<MachineTable>>();
    static auto* refused = new std::map<std::string, std::string>(); // the last reason logged, per table
    const fs::path& root = Machine::Current().Root();
    std::string why;
    std::shared_ptr<MachineTable> result;
    {
        locking::MutexLock lock(mutex);
        auto& table = (*current)[name];
        if (table && table->root == root.native() && table->Intact())
            return table;
        if (table && table->at && table->root == root.native())
            why = "it was emptied or written over while this process used it";
        // A table that went bad, or could not be had, is mapped again: it is usable once the processes that
        // used it have ended.
        auto mapped = std::make_shared<MachineTable>();
        mapped->root = root.native();
        mapped->size = size;
        mapped->magic = magic;
        std::string failed;
        Map(*mapped, root / "objects", name, setUp, failed);
        table = mapped;
        result = table;
        // A refusal is said once, not at every open it refuses.
        std::string& last = (*refused)[std::string(name) + "\n" + root.native()];
        if (!failed.empty() && failed != last)
            why += (why.empty() ? "" : ", and ") + failed;
        last = failed;
    }
    if (!why.empty())
        Log(name, why);
    return result;
}

} // namespace

std::shared_ptr<MachineTable> CurrentMachineTable(const char* name, size_t size, uint32_t magic,
                                                  void (*setUp)(void* table, const void* left)) {
    // Every open, rename and close asks for its tables: a thread keeps those it was given, for the
    // machine loaded then, and asks again once one is no longer intact or another machine was loaded.
    struct Kept {
        const char* name;
        uint64_t load;
        std::shared_ptr<MachineTable> table;
    };
    thread_local std::vector<Kept> kept;
    const uint64_t load = Machine::Current().Loads();
    for (const auto& k : kept)
        if (std::strcmp(k.name, name) == 0 && k.load == load && k.table && k.table->Intact())
            return k.table;
    // The look may open files of its own (its log), which ask for their tables on this thread.
    auto table = LookUpMachineTable(name, size, magic, setUp);
    for (auto& k : kept)
        if (std::strcmp(k.name, name) == 0) {
            k.load = load;
            k.table = table;
            return table;
        }
    kept.push_back(Kept{name, load, table});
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

namespace {

// The lock word of a robust mutex: the holding thread's id, and bits the kernel and the C library keep.
std::atomic<int>& LockWord(pthread_mutex_t& mutex) {
    static_assert(sizeof(std::atomic<int>) == sizeof(int));
    return *reinterpret_cast<std::atomic<int>*>(&mutex);
}

// When the word names a thread that does not run, it is marked as the kernel marks the word of a holder
// that ended, which the next taker finds (EOWNERDEAD); waiters are woken to find it.
void MarkGoneHolder(pthread_mutex_t& mutex) {
    std::atomic<int>& word = LockWord(mutex);
    int seen = word.load();
    pid_t holder = seen & FUTEX_TID_MASK;
    if (holder == 0 || (seen & FUTEX_OWNER_DIED))
        return;
    // Both must say it is gone: a thread of that id may run, or may not be ours to know of.
    if (::kill(holder, 0) == 0 || errno != ESRCH)
        return;
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(holder)).c_str(), &st) == 0 || errno != ENOENT)
        return;
    if (word.compare_exchange_strong(seen, FUTEX_OWNER_DIED))
        ::syscall(SYS_futex, &word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace

bool LockRobust(pthread_mutex_t& mutex, bool* ownerDied) {
    int rc = pthread_mutex_trylock(&mutex);
    while (rc == EBUSY) {
        // A holder is inside for a moment; one that holds it for a second is looked at.
        timespec deadline{};
        ::clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 1;
        rc = pthread_mutex_timedlock(&mutex, &deadline);
        if (rc == ETIMEDOUT) {
            // A holder found gone is taken over by a try, which ThreadSanitizer's runtime counts as taken
            // when it answers EOWNERDEAD; it does not count a timed lock's EOWNERDEAD.
            MarkGoneHolder(mutex);
            rc = pthread_mutex_trylock(&mutex);
        }
    }
    if (ownerDied)
        *ownerDied = rc == EOWNERDEAD;
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&mutex);
        rc = 0;
    }
    return rc == 0;
}

} // namespace platform::files
