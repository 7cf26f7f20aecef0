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
// When the table cannot be had (no descriptor or memory to map it, a table file removed, replaced, cut
// short or written over while processes of the machine use it), opens and the checks of deletions and
// renames are refused, as for a file someone holds, and the reason is logged once: no open goes
// unchecked. The table is usable again once the processes that used the old one have ended.
//
// A running program's image and a loaded library are held the way the loader holds them: read, sharing
// read and deletion (so they can be read and renamed but not written), and with an image count, which
// refuses their deletion. The entry is the inode's, so the mark follows the file across renames. A
// started program's hold is taken by the starting process and handed to the program once it runs; it lasts
// as long as the program, which never maps the table: a table set up afresh after the starter ended keeps
// the entries of holders that still run.
//
// A folder is held by what lies below it: the files of a device that such handles and images hold are
// read from the whole table when a folder is to be renamed, never when a file is.
#include <algorithm>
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
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "debugapi.h"
#include "files/files_internal.h"
#include "files/machine_table.h"
#include "files/share_holders.h"
#include "platform/paths.h"
#include "winerror.h"

namespace fs = std::filesystem;

namespace platform::files {

namespace {

// The counted bytes of an entry.
constexpr int kHas = 0;    // + 0 read, 1 write, 2 delete
constexpr int kDenies = 3; // + 0 read, 1 write, 2 delete
constexpr int kImage = 6;
constexpr int kCounts = 7;

// Every holder of one file is in the file's stripe: 15 of them in the stripe itself, the others in the
// spill area that the stripes share, so that one file can be held by 15 processes plus as many as the
// spill area has room for (4096 holders of files beyond their stripes, over the whole machine).
constexpr size_t kStripes = 4096;
constexpr size_t kEntries = 15; // per stripe: the files of a stripe and the processes holding them
constexpr size_t kSpill = 4096;
constexpr uint32_t kShareReady = 0x53484d32;

struct Entry {
    uint64_t device;
    uint64_t inode;
    uint64_t start; // the holder's start, in clock ticks since the boot
    int32_t pid;    // the holder; 0 for a free entry, and written last
    uint32_t counts[kCounts];
};
static_assert(sizeof(Entry) == 56, "an entry has no padding, so its words can be summed");

struct alignas(64) Stripe {
    pthread_mutex_t mutex;
    uint32_t spilled; // how many spill entries the stripe has (at least)
    uint32_t reserved;
    uint64_t sum; // of the stripe's entries, in the stripe and spilled, as its last holder left them
    Entry entries[kEntries];
};

struct ShareTable {
    Stripe stripes[kStripes];
    std::atomic<uint32_t> spillOwner[kSpill]; // the stripe (index + 1) a spill entry belongs to, or 0
    Entry spill[kSpill];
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

using holders::Holder;
using holders::Look;
using holders::Run;
using holders::Self;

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
    return start == e.start;
}

// ---- the table ----

size_t StripeOf(dev_t device, ino_t inode) {
    uint64_t h = static_cast<uint64_t>(inode) * 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(device);
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 32;
    return h % kStripes;
}

bool SameFile(const Entry& e, dev_t device, ino_t inode) {
    return e.pid != 0 && e.device == device && e.inode == inode;
}

uint64_t Mix(uint64_t h, uint64_t word) {
    h = (h ^ word) * 0x9e3779b97f4a7c15ull;
    return h ^ (h >> 31);
}

uint64_t Mix(uint64_t h, const Entry& e) {
    uint64_t words[sizeof(Entry) / 8];
    std::memcpy(words, &e, sizeof(Entry));
    for (uint64_t w : words)
        h = Mix(h, w);
    return h;
}

// The sum of a stripe's entries, in the stripe and spilled.
uint64_t SumOf(ShareTable& table, const Stripe& stripe, size_t index) {
    uint64_t h = 0x5348415245ull;
    for (const auto& e : stripe.entries)
        h = Mix(h, e);
    h = Mix(h, stripe.spilled);
    if (stripe.spilled)
        for (size_t i = 0; i < kSpill; ++i)
            if (table.spillOwner[i].load(std::memory_order_relaxed) == index + 1)
                h = Mix(Mix(h, i), table.spill[i]);
    return h;
}

// Enters a used entry into a table being set up, in its file's stripe or spilled; false when both are full.
bool Place(ShareTable& table, const Entry& e) {
    size_t index = StripeOf(e.device, e.inode);
    Stripe& stripe = table.stripes[index];
    for (auto& free : stripe.entries)
        if (free.pid == 0) {
            free = e;
            return true;
        }
    for (size_t i = 0; i < kSpill; ++i)
        if (table.spillOwner[i].load(std::memory_order_relaxed) == 0) {
            table.spillOwner[i].store(static_cast<uint32_t>(index + 1), std::memory_order_relaxed);
            table.spill[i] = e;
            ++stripe.spilled;
            return true;
        }
    return false;
}

// A table set up afresh keeps the entries of the left-behind one whose holders still run: those of
// processes that hold files without mapping the table, as a started program holds its image after its
// starter has ended.
void SetUp(void* at, const void* left) {
    auto* table = static_cast<ShareTable*>(at);
    if (left) {
        const auto* old = static_cast<const ShareTable*>(left);
        Holder self;
        bool knowSelf = Self(self);
        auto keep = [&](const Entry& e) {
            // An entry of this process's own is of a mapping it gave up, which released it.
            if (e.pid > 0 && knowSelf && !IsHolder(e, self) && Lives(e, self))
                Place(*table, e);
        };
        for (const auto& stripe : old->stripes)
            for (const auto& e : stripe.entries)
                keep(e);
        for (size_t i = 0; i < kSpill; ++i)
            if (old->spillOwner[i].load(std::memory_order_relaxed) != 0)
                keep(old->spill[i]);
    }
    // Every stripe without entries has one sum: the table is set up by the first open of a machine's
    // boot, whose caller waits for it.
    const Stripe empty{};
    const uint64_t emptySum = SumOf(*table, empty, 0);
    for (size_t i = 0; i < kStripes; ++i) {
        Stripe& stripe = table->stripes[i];
        InitRobustMutex(stripe.mutex);
        const bool none =
            stripe.spilled == 0 && std::all_of(std::begin(stripe.entries), std::end(stripe.entries),
                                               [](const Entry& e) { return e.pid == 0; });
        stripe.sum = none ? emptySum : SumOf(*table, stripe, i);
    }
}

// Says once per process that the table was refused, and why.
void LogRefusal(const wchar_t* why) {
    static std::atomic<bool> said{false};
    if (said.exchange(true))
        return;
    std::wstring line = std::wstring(L"[Files] opens are refused: ") + why + L" (ShareTable::Enter)\n";
    OutputDebugStringW(line.c_str());
}

} // namespace

DWORD TableRefusal(int error) {
    switch (error) {
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    default:
        // Who holds the file cannot be told: as if someone held it.
        return ERROR_SHARING_VIOLATION;
    }
}

namespace {

// The machine's table, with this process as a holder, or nullptr with the error of the refusal.
std::shared_ptr<MachineTable> CurrentTable(Holder& self, DWORD& error) {
    if (!Self(self)) {
        error = ERROR_TOO_MANY_OPEN_FILES;
        LogRefusal(L"this process cannot read its own start, having no descriptor to spare");
        return nullptr;
    }
    auto table = CurrentMachineTable("share-modes", sizeof(ShareTable), kShareReady, &SetUp);
    if (!table->at) {
        error = TableRefusal(table->error);
        return nullptr;
    }
    return table;
}

// The stripe of a file, locked for as long as this lives, with its entries in the stripe and spilled;
// empty when the table cannot be had, or when the stripe's entries are not as its last holder left them
// (written over): then who holds its files cannot be told.
class LockedStripe {
  public:
    LockedStripe(const std::shared_ptr<MachineTable>& table, size_t index) : index_(index) {
        if (!table || !table->Intact())
            return;
        auto* t = static_cast<ShareTable*>(table->at);
        Stripe& s = t->stripes[index];
        // A holder that ended in the middle leaves at most counts of its own, which are dropped with it,
        // or an entry it had not named itself in, which is free; its entries are taken as they are.
        bool ownerDied = false;
        if (!LockRobust(s.mutex, &ownerDied))
            return;
        table_ = t;
        stripe_ = &s;
        if (!table->Intact() || (!ownerDied && s.sum != Sum())) {
            if (table->Intact())
                LogRefusal(L"a stripe of the machine's share table was written over");
            pthread_mutex_unlock(&s.mutex);
            stripe_ = nullptr;
        }
    }
    ~LockedStripe() {
        if (!stripe_)
            return;
        if (!lookOnly_) {
            if (stripe_->spilled)
                Tidy();
            stripe_->sum = Sum();
        }
        pthread_mutex_unlock(&stripe_->mutex);
    }
    // Promises that nothing of the stripe is changed while it is held: it is left as its sum says.
    void LookOnly() { lookOnly_ = true; }
    LockedStripe(const LockedStripe&) = delete;
    LockedStripe& operator=(const LockedStripe&) = delete;
    explicit operator bool() const { return stripe_ != nullptr; }

    // Calls f(entry) for each entry of the stripe, in the stripe and spilled, until it returns false.
    template <class F> void ForEach(F f) {
        for (auto& e : stripe_->entries)
            if (!f(e))
                return;
        if (stripe_->spilled == 0)
            return;
        for (size_t i = 0; i < kSpill; ++i)
            if (table_->spillOwner[i].load(std::memory_order_acquire) == index_ + 1 && !f(table_->spill[i]))
                return;
    }

    // Whether a living holder of the file has a count among bytes; holders found ended are dropped.
    bool HasAny(dev_t device, ino_t inode, unsigned bytes, const Holder& self) {
        if (bytes == 0)
            return false;
        bool any = false;
        ForEach([&](Entry& e) {
            if (!SameFile(e, device, inode))
                return true;
            bool counted = false;
            for (int i = 0; i < kCounts; ++i)
                counted |= (bytes & (1u << i)) && e.counts[i] > 0;
            if (!counted)
                return true;
            if (Lives(e, self)) {
                any = true;
                return false;
            }
            e.pid = 0;
            return true;
        });
        return any;
    }

    // The holder's entry for the file, made when it has none; nullptr when the stripe and the spill area
    // are full of living holders.
    Entry* EntryOf(dev_t device, ino_t inode, const Holder& holder, const Holder& self) {
        Entry* found = nullptr;
        Entry* free = nullptr;
        ForEach([&](Entry& e) {
            if (SameFile(e, device, inode) && IsHolder(e, holder)) {
                found = &e;
                return false;
            }
            if (e.pid == 0 && !free)
                free = &e;
            return true;
        });
        if (found)
            return found;
        if (!free)
            ForEach([&](Entry& e) { // the entries of holders that ended make room
                if (e.pid != 0 && !Lives(e, self)) {
                    e.pid = 0;
                    if (!free)
                        free = &e;
                }
                return true;
            });
        if (!free)
            free = Spill();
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

  private:
    uint64_t Sum() { return SumOf(*table_, *stripe_, index_); }

    // A free spill entry, made the stripe's; the count goes up first, so that a holder ending in between
    // leaves one too many (looked at in vain once), never an entry that is not looked at.
    Entry* Spill() {
        ++stripe_->spilled;
        for (size_t i = 0; i < kSpill; ++i) {
            uint32_t none = 0;
            if (table_->spillOwner[i].load(std::memory_order_relaxed) == 0 &&
                table_->spillOwner[i].compare_exchange_strong(none, static_cast<uint32_t>(index_ + 1))) {
                table_->spill[i].pid = 0;
                return &table_->spill[i];
            }
        }
        --stripe_->spilled;
        return nullptr;
    }

    // Gives the stripe's free spill entries back to the area, and counts the ones it keeps.
    void Tidy() {
        uint32_t kept = 0;
        for (size_t i = 0; i < kSpill; ++i) {
            if (table_->spillOwner[i].load(std::memory_order_relaxed) != index_ + 1)
                continue;
            if (table_->spill[i].pid == 0)
                table_->spillOwner[i].store(0, std::memory_order_release);
            else
                ++kept;
        }
        stripe_->spilled = kept;
    }

    ShareTable* table_ = nullptr;
    Stripe* stripe_ = nullptr;
    size_t index_;
    bool lookOnly_ = false;
};

// Whether no living holder of the file has any of conflicting; false too when that cannot be told.
bool Allows(dev_t device, ino_t inode, unsigned conflicting) {
    if (conflicting == 0)
        return true;
    Holder self;
    DWORD error = 0;
    auto table = CurrentTable(self, error);
    LockedStripe s(table, StripeOf(device, inode));
    return s && !s.HasAny(device, inode, conflicting, self);
}

// Enters bytes for the file into the table, after checking that no living holder has any of conflicting.
// nullopt with the error on a conflict, when the file has as many holders as the table can take, or when
// the table cannot be had.
std::optional<ShareHold> Enter(dev_t device, ino_t inode, unsigned conflicting, unsigned bytes,
                               DWORD& error) {
    Holder self;
    auto table = CurrentTable(self, error);
    if (!table)
        return std::nullopt;
    size_t index = StripeOf(device, inode);
    LockedStripe s(table, index);
    if (!s) {
        error = ERROR_SHARING_VIOLATION;
        return std::nullopt;
    }
    if (s.HasAny(device, inode, conflicting, self)) {
        error = ERROR_SHARING_VIOLATION;
        return std::nullopt;
    }
    if (bytes == 0)
        return ShareHold();
    Entry* e = s.EntryOf(device, inode, self, self);
    if (!e) {
        error = ERROR_TOO_MANY_OPEN_FILES;
        return std::nullopt;
    }
    s.Count(*e, bytes, +1);
    return ShareHold(table, index, device, inode, bytes);
}

} // namespace

std::optional<std::vector<ino_t>> HeldBelowFolders(dev_t device, DWORD& error) {
    Holder self;
    auto table = CurrentTable(self, error);
    if (!table)
        return std::nullopt;
    // A handle that does not share deletion, or a running image or loaded library.
    const unsigned holding = (1u << (kDenies + 2)) | (1u << kImage);
    std::vector<ino_t> held;
    for (size_t index = 0; index < kStripes; ++index) {
        LockedStripe s(table, index);
        if (!s) {
            error = ERROR_SHARING_VIOLATION; // who holds what cannot be told
            return std::nullopt;
        }
        s.LookOnly();
        s.ForEach([&](Entry& e) {
            if (e.pid == 0 || e.device != static_cast<uint64_t>(device))
                return true;
            bool holds = false;
            for (int i = 0; i < kCounts; ++i)
                holds |= (holding & (1u << i)) && e.counts[i] > 0;
            if (holds && Lives(e, self))
                held.push_back(static_cast<ino_t>(e.inode));
            return true;
        });
    }
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    return held;
}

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
    // A process made by fork has none of its maker's entries to give back.
    Holder self;
    if (Self(self)) {
        LockedStripe s(table_, stripe_);
        if (s)
            s.ForEach([&](Entry& e) {
                if (!SameFile(e, device_, inode_) || !IsHolder(e, self))
                    return true;
                s.Count(e, bytes_, -1);
                return false;
            });
    }
    table_.reset();
}

void ShareHold::HandOver(pid_t process) {
    if (!table_)
        return;
    // The program is named by its start as well, so that its entry never passes to a later process of its
    // pid; a program that cannot be looked at is left unheld.
    Holder holder{static_cast<int32_t>(process), 0};
    Holder self;
    if (Look(holder.pid, holder.start) == Run::Lives && Self(self)) {
        LockedStripe s(table_, stripe_);
        if (s)
            if (Entry* e = s.EntryOf(device_, inode_, holder, self))
                s.Count(*e, bytes_, +1);
    }
    Release();
}

std::optional<ShareHold> AdoptHold(const fs::path& p, DWORD access, DWORD share) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        return std::nullopt;
    Holder self;
    DWORD error = 0;
    auto table = CurrentTable(self, error);
    if (!table)
        return std::nullopt;
    return ShareHold(table, StripeOf(st.st_dev, st.st_ino), st.st_dev, st.st_ino, HeldBytes(access, share));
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

std::optional<ShareHold> ShareJoin(int file, DWORD checkAccess, DWORD access, DWORD share, DWORD& error,
                                   struct statx* seen) {
    if (access == 0 && checkAccess == 0)
        return ShareHold(); // a handle without data access neither meets nor sets share modes
    // The birth time comes with the same read, for the handle's file index.
    struct statx sx {};
    if (::statx(file, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) !=
        0) {
        error = platform::Win32ErrorFromErrno(errno);
        return std::nullopt;
    }
    if (seen)
        *seen = sx;
    return Enter(makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino,
                 ConflictingBytes(checkAccess | access, share), access ? HeldBytes(access, share) : 0, error);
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
