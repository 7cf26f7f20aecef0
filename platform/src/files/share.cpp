// File share modes between the handles of all processes of a machine: a table in memory that every
// process of the machine maps from <machine>/objects/share-modes.
//
// The table holds, for each file (device and inode) and each process with handles on it, how many of
// them have each data access (read, write, delete) and how many deny each, that is do not share it. An
// open meets the handles before it by looking for counts that conflict with it, and enters itself, under
// the mutex of the file's stripe of the table; taking a free mutex and giving it back make no system
// call. A holder is named by its pid and its start time, so that a holder that ended (killed, or gone
// without closing) is found out when its counts are in the way, and dropped; a pid used again names
// another holder.
//
// A running program's image and a loaded library are held the way the loader holds them: read, sharing
// read and deletion (so they can be read and renamed but not written), and with an image count, which
// refuses their deletion. The entry is the inode's, so the mark follows the file across renames. A
// started program's hold is taken by the starting process and handed to the program once it runs.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files/files_internal.h"
#include "files/machine_table.h"
#include "winerror.h"

namespace fs = std::filesystem;

namespace platform::files {

namespace {

// The counted bytes of an entry.
constexpr int kHas = 0;    // + 0 read, 1 write, 2 delete
constexpr int kDenies = 3; // + 0 read, 1 write, 2 delete
constexpr int kImage = 6;
constexpr int kCounts = 7;

constexpr size_t kStripes = 4096;
constexpr size_t kEntries = 15; // per stripe: the files of a stripe and the processes holding them
constexpr uint32_t kReady = 0x53484d31;

struct Entry {
    uint64_t device;
    uint64_t inode;
    uint64_t start; // the holder's start, in clock ticks since the boot
    int32_t pid;    // the holder; 0 for a free entry, and written last
    uint32_t counts[kCounts];
};

struct alignas(64) Stripe {
    pthread_mutex_t mutex;
    Entry entries[kEntries];
};

struct ShareTable {
    std::atomic<uint32_t> ready;
    Stripe stripes[kStripes];
};

struct Kind {
    DWORD access;
    DWORD share;
};
constexpr Kind kKinds[] = {
    {kRead, FILE_SHARE_READ}, {kWrite, FILE_SHARE_WRITE}, {kDelete, FILE_SHARE_DELETE}};

// The counts (bit i for count i) that an open with this access and share mode holds, or that conflict
// with it.
unsigned HeldBytes(DWORD access, DWORD share) {
    unsigned bytes = 0;
    for (int i = 0; i < 3; ++i) {
        if (access & kKinds[i].access)
            bytes |= 1u << (kHas + i);
        if (!(share & kKinds[i].share))
            bytes |= 1u << (kDenies + i);
    }
    return bytes;
}

unsigned ConflictingBytes(DWORD access, DWORD share) {
    unsigned bytes = 0;
    for (int i = 0; i < 3; ++i) {
        if (access & kKinds[i].access)
            bytes |= 1u << (kDenies + i);
        if (!(share & kKinds[i].share))
            bytes |= 1u << (kHas + i);
    }
    return bytes;
}

// ---- holders ----

struct Holder {
    int32_t pid = 0;
    uint64_t start = 0;
};

// What /proc tells of a process: that it runs (and since when), that it has ended (a zombie has closed all
// it had), or nothing, as when this process has no descriptor left to look with.
enum class Run { Lives, Ended, Unknown };

Run Look(const char* stat, uint64_t& start) {
    int fd = ::open(stat, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ESRCH ? Run::Ended : Run::Unknown;
    char text[1024];
    ssize_t n = ::read(fd, text, sizeof(text) - 1);
    int error = errno;
    ::close(fd);
    if (n <= 0)
        return n < 0 && error != ESRCH ? Run::Unknown : Run::Ended;
    text[n] = 0;
    // After the name in parentheses (which may hold anything) come the state and, as the 22nd field, the
    // start time.
    const char* at = std::strrchr(text, ')');
    if (!at || at[1] != ' ')
        return Run::Unknown;
    at += 2;
    if (*at == 'Z' || *at == 'X')
        return Run::Ended;
    for (int field = 3; field < 22 && at; ++field) {
        at = std::strchr(at, ' ');
        if (at)
            ++at;
    }
    if (!at)
        return Run::Unknown;
    start = std::strtoull(at, nullptr, 10);
    return Run::Lives;
}

Run Look(int32_t pid, uint64_t& start) {
    char stat[32];
    std::snprintf(stat, sizeof(stat), "/proc/%d/stat", pid);
    return Look(stat, start);
}

std::atomic<int32_t> g_selfPid{0}; // written after g_selfStart
std::atomic<uint64_t> g_selfStart{0};

// This process as a holder, read once (and again in a process made by fork). Threads that read it at
// once all find the same. Until its start can be read, it holds with start 0: "any start".
Holder Self() {
    static std::once_flag forks;
    std::call_once(forks, [] { pthread_atfork(nullptr, nullptr, [] { g_selfPid.store(0); }); });
    Holder self{g_selfPid.load(std::memory_order_acquire), g_selfStart.load(std::memory_order_relaxed)};
    if (self.pid != 0)
        return self;
    self.pid = static_cast<int32_t>(::getpid());
    if (Look("/proc/self/stat", self.start) != Run::Lives) {
        self.start = 0;
        return self;
    }
    g_selfStart.store(self.start, std::memory_order_relaxed);
    g_selfPid.store(self.pid, std::memory_order_release);
    return self;
}

bool IsHolder(const Entry& e, const Holder& h) {
    return e.pid == h.pid && e.start == h.start;
}

// Whether the holder of a used entry may still run: only a holder known to have ended is dropped.
bool Lives(const Entry& e, const Holder& self) {
    if (IsHolder(e, self))
        return true;
    uint64_t start = 0;
    switch (Look(e.pid, start)) {
    case Run::Ended:
        return false;
    case Run::Unknown:
        return true;
    case Run::Lives:
        break;
    }
    return e.start == 0 || start == e.start;
}

// ---- the table ----

void SetUp(void* table) {
    for (auto& stripe : static_cast<ShareTable*>(table)->stripes)
        InitRobustMutex(stripe.mutex);
}

std::shared_ptr<MachineTable> CurrentTable() {
    return CurrentMachineTable("share-modes", sizeof(ShareTable), kReady, &SetUp);
}

size_t StripeOf(dev_t device, ino_t inode) {
    uint64_t h = static_cast<uint64_t>(inode) * 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(device);
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 32;
    return h % kStripes;
}

// The stripe of a file, locked for as long as this lives; empty when the table cannot be had.
class LockedStripe {
  public:
    LockedStripe(const std::shared_ptr<MachineTable>& table, size_t index) {
        if (!table->at)
            return;
        Stripe& s = static_cast<ShareTable*>(table->at)->stripes[index];
        // A holder that ended in the middle leaves at most counts of its own, which are dropped with it,
        // or an entry it had not named itself in, which is free.
        if (LockRobust(s.mutex))
            stripe_ = &s;
    }
    ~LockedStripe() {
        if (stripe_)
            pthread_mutex_unlock(&stripe_->mutex);
    }
    LockedStripe(const LockedStripe&) = delete;
    LockedStripe& operator=(const LockedStripe&) = delete;
    Stripe* operator->() const { return stripe_; }
    Stripe& operator*() const { return *stripe_; }
    explicit operator bool() const { return stripe_ != nullptr; }

  private:
    Stripe* stripe_ = nullptr;
};

bool SameFile(const Entry& e, dev_t device, ino_t inode) {
    return e.pid != 0 && e.device == device && e.inode == inode;
}

// Whether a living holder of the file has a count among bytes; holders found ended are dropped.
bool HasAny(Stripe& s, dev_t device, ino_t inode, unsigned bytes, const Holder& self) {
    if (bytes == 0)
        return false;
    for (auto& e : s.entries) {
        if (!SameFile(e, device, inode))
            continue;
        bool counted = false;
        for (int i = 0; i < kCounts; ++i)
            counted |= (bytes & (1u << i)) && e.counts[i] > 0;
        if (!counted)
            continue;
        if (Lives(e, self))
            return true;
        e.pid = 0;
    }
    return false;
}

// The holder's entry for the file, made when it has none; nullptr when the stripe is full of living
// holders.
Entry* EntryOf(Stripe& s, dev_t device, ino_t inode, const Holder& holder, const Holder& self) {
    Entry* free = nullptr;
    for (auto& e : s.entries) {
        if (SameFile(e, device, inode) && IsHolder(e, holder))
            return &e;
        if (e.pid == 0 && !free)
            free = &e;
    }
    if (!free)
        for (auto& e : s.entries) // the entries of holders that ended make room
            if (e.pid != 0 && !Lives(e, self)) {
                e.pid = 0;
                if (!free)
                    free = &e;
            }
    if (!free)
        return nullptr;
    free->device = device;
    free->inode = inode;
    free->start = holder.start;
    for (auto& c : free->counts)
        c = 0;
    std::atomic_thread_fence(std::memory_order_release);
    free->pid = holder.pid;
    return free;
}

void Count(Entry& e, unsigned bytes, int by) {
    for (int i = 0; i < kCounts; ++i)
        if ((bytes & (1u << i)) && (by > 0 || e.counts[i] > 0))
            e.counts[i] += by;
    for (auto c : e.counts)
        if (c)
            return;
    e.pid = 0;
}

bool Allows(dev_t device, ino_t inode, unsigned conflicting) {
    if (conflicting == 0)
        return true;
    auto table = CurrentTable();
    LockedStripe s(table, StripeOf(device, inode));
    return !s || !HasAny(*s, device, inode, conflicting, Self());
}

// Enters bytes for the file into the table, after checking that no living holder has any of conflicting.
// An empty hold when the table cannot be had; nullopt on a conflict, or when the stripe is full.
std::optional<ShareHold> Enter(dev_t device, ino_t inode, unsigned conflicting, unsigned bytes,
                               DWORD& error) {
    auto table = CurrentTable();
    size_t index = StripeOf(device, inode);
    LockedStripe s(table, index);
    if (!s)
        return ShareHold();
    Holder self = Self();
    if (HasAny(*s, device, inode, conflicting, self)) {
        error = ERROR_SHARING_VIOLATION;
        return std::nullopt;
    }
    if (bytes == 0)
        return ShareHold();
    Entry* e = EntryOf(*s, device, inode, self, self);
    if (!e) {
        error = ERROR_TOO_MANY_OPEN_FILES;
        return std::nullopt;
    }
    Count(*e, bytes, +1);
    return ShareHold(table, index, device, inode, bytes);
}

} // namespace

ShareHold::ShareHold(std::shared_ptr<MachineTable> table, size_t stripe, dev_t device, ino_t inode,
                     unsigned bytes)
    : table_(std::move(table)), stripe_(stripe), device_(device), inode_(inode), bytes_(bytes) {}

ShareHold::ShareHold(ShareHold&& other) noexcept
    : table_(std::move(other.table_)), stripe_(other.stripe_), device_(other.device_), inode_(other.inode_),
      bytes_(other.bytes_) {
    other.table_.reset();
}

ShareHold& ShareHold::operator=(ShareHold&& other) noexcept {
    if (this != &other) {
        Release();
        table_ = std::move(other.table_);
        other.table_.reset();
        stripe_ = other.stripe_;
        device_ = other.device_;
        inode_ = other.inode_;
        bytes_ = other.bytes_;
    }
    return *this;
}

ShareHold::~ShareHold() {
    Release();
}

void ShareHold::Release() {
    if (!table_)
        return;
    {
        LockedStripe s(table_, stripe_);
        Holder self = Self();
        if (s)
            for (auto& e : s->entries)
                if (SameFile(e, device_, inode_) && IsHolder(e, self)) {
                    Count(e, bytes_, -1);
                    break;
                }
    }
    table_.reset();
}

void ShareHold::HandOver(pid_t process) {
    if (!table_)
        return;
    Holder holder{static_cast<int32_t>(process), 0};
    if (Look(holder.pid, holder.start) != Run::Ended) {
        LockedStripe s(table_, stripe_);
        if (s)
            if (Entry* e = EntryOf(*s, device_, inode_, holder, Self()))
                Count(*e, bytes_, +1);
    }
    Release();
}

DWORD DataAccess(DWORD desired) {
    DWORD a = 0;
    if (desired & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA | GENERIC_EXECUTE | FILE_EXECUTE))
        a |= kRead;
    if (desired & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA))
        a |= kWrite;
    if (desired & (DELETE | GENERIC_ALL))
        a |= kDelete;
    return a;
}

bool ShareAllows(const fs::path& p, DWORD access, DWORD share, bool follow) {
    if (access == 0)
        return true;
    struct stat st {};
    if ((follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0)
        return true;
    return Allows(st.st_dev, st.st_ino, ConflictingBytes(access, share));
}

bool ShareAllows(const Info& file, DWORD access, DWORD share) {
    return access == 0 || Allows(file.device, file.inode, ConflictingBytes(access, share));
}

std::optional<ShareHold> ShareJoin(int file, DWORD checkAccess, DWORD access, DWORD share, DWORD& error) {
    if (access == 0 && checkAccess == 0)
        return ShareHold(); // a handle without data access neither meets nor sets share modes
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return ShareHold();
    return Enter(st.st_dev, st.st_ino, ConflictingBytes(checkAccess | access, share),
                 access ? HeldBytes(access, share) : 0, error);
}

std::optional<ShareHold> HoldImage(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return std::nullopt;
    DWORD error = 0;
    auto hold = Enter(st.st_dev, st.st_ino, 0,
                      HeldBytes(kRead, FILE_SHARE_READ | FILE_SHARE_DELETE) | (1u << kImage), error);
    if (hold && !*hold)
        return std::nullopt;
    return hold;
}

bool ImageInUse(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return false;
    return !Allows(st.st_dev, st.st_ino, 1u << kImage);
}

bool ImageInUse(const Info& file) {
    return !Allows(file.device, file.inode, 1u << kImage);
}

} // namespace platform::files
