// File share modes between the handles of all processes of a machine: byte locks in <machine>/objects/.
//
// Each device has a lock file there, on which a file's eight bytes sit at eight times its inode number. A
// handle holds a shared lock on the byte of each data access it has (read, write, delete) and on the "denies"
// byte of each access it does not share. An open meets the handles before it by asking whether another
// descriptor holds the bytes that would conflict, with byte 0 held exclusively while it looks and enters
// itself. The kernel drops the locks of a handle when its descriptor closes, and of a process when it ends,
// so nothing stays behind.
//
// A running program's image and a loaded library are held the way the loader holds them: read, sharing
// read and deletion (so they can be read and renamed but not written), and on the slot's last byte,
// which refuses their deletion. The byte sits on the inode, so the mark follows the file across renames.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "files/files_internal.h"
#include "platform/machine.h"

namespace fs = std::filesystem;

namespace platform::files {

namespace {

constexpr off_t kGuard = 0;
constexpr off_t kHas = 1;    // + 0 read, 1 write, 2 delete
constexpr off_t kDenies = 4; // + 0 read, 1 write, 2 delete
constexpr off_t kImage = 7;

struct Kind {
    DWORD access;
    DWORD share;
};
constexpr Kind kKinds[] = {
    {kRead, FILE_SHARE_READ}, {kWrite, FILE_SHARE_WRITE}, {kDelete, FILE_SHARE_DELETE}};

// Inode numbers fit exactly below 2^59 on the file systems in use; a larger one is folded in.
off_t SlotOf(ino_t ino) {
    constexpr uint64_t kSlots = 1ull << 59;
    uint64_t n = ino;
    if (n >= kSlots) {
        n ^= n >> 29;
        n *= 0xbf58476d1ce4e5b9ull;
        n ^= n >> 32;
        n %= kSlots;
    }
    return static_cast<off_t>(n * 8);
}

fs::path LockFile(dev_t dev) {
    char name[40];
    std::snprintf(name, sizeof(name), "files-%llx", static_cast<unsigned long long>(dev));
    return Machine::Current().Root() / "objects" / name;
}

// A new open file description of the lock file of dev: each handle needs its own, since locks of one
// description never conflict with each other.
int OpenLockFile(dev_t dev, bool create) {
    fs::path file = LockFile(dev);
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0 && create && errno == ENOENT) {
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_CREAT, 0666);
    }
    return fd;
}

bool Lock(int fd, short type, off_t start, off_t length = 1, bool wait = false) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    int rc;
    do
        rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Whether another descriptor holds a byte of the range.
bool Held(int fd, off_t start, off_t length) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// The bytes of a slot (bit i for byte i) that an open with this access and share mode holds, or that
// conflict with it.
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

// Calls f(start, length) for each run of adjacent bytes, so that neighbours take one call.
template <class F> bool ForRuns(unsigned bytes, off_t slot, F f) {
    for (off_t i = 0; i < 8;) {
        if (!(bytes & (1u << i))) {
            ++i;
            continue;
        }
        off_t n = 1;
        while (i + n < 8 && (bytes & (1u << (i + n))))
            ++n;
        if (f(slot + i, n))
            return true;
        i += n;
    }
    return false;
}

bool Conflicts(int fd, off_t slot, DWORD access, DWORD share) {
    unsigned bytes = ConflictingBytes(access, share);
    if (bytes == 0)
        return false;
    // Mostly no other handle has the file: one look at the span of the bytes settles that, and only a
    // lock found in it calls for a look at each run.
    off_t first = __builtin_ctz(bytes), last = 31 - __builtin_clz(bytes);
    if (!Held(fd, slot + first, last - first + 1))
        return false;
    return ForRuns(bytes, slot, [&](off_t start, off_t length) { return Held(fd, start, length); });
}

} // namespace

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

namespace {

// The description through which this process looks at the handles of a device, opened once per machine
// and device. It holds no lock itself, so every lock a look finds is another handle's, and a process made
// by fork may share it.
int CheckFd(dev_t dev) {
    static std::mutex mutex;
    static auto* open = new std::map<std::pair<std::string, dev_t>, int>();
    std::pair<std::string, dev_t> key{Machine::Current().Root().string(), dev};
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = open->find(key); it != open->end())
        return it->second;
    int fd = OpenLockFile(dev, false);
    if (fd >= 0) // until the file exists, each look asks again
        open->emplace(std::move(key), fd);
    return fd;
}

bool AllowsOn(dev_t dev, ino_t ino, DWORD access, DWORD share) {
    int fd = CheckFd(dev);
    if (fd < 0)
        return true; // no handle of the device was ever entered
    return !Conflicts(fd, SlotOf(ino), access, share);
}

bool ImageOn(dev_t dev, ino_t ino) {
    int fd = CheckFd(dev);
    return fd >= 0 && Held(fd, SlotOf(ino) + kImage, 1);
}

} // namespace

bool ShareAllows(const fs::path& p, DWORD access, DWORD share, bool follow) {
    if (access == 0)
        return true;
    struct stat st {};
    if ((follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0)
        return true;
    return AllowsOn(st.st_dev, st.st_ino, access, share);
}

bool ShareAllows(const Info& file, DWORD access, DWORD share) {
    return access == 0 || AllowsOn(file.device, file.inode, access, share);
}

std::optional<int> ShareJoin(int file, DWORD checkAccess, DWORD access, DWORD share) {
    if (access == 0 && checkAccess == 0)
        return -1; // a handle without data access neither meets nor sets share modes
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return -1;
    int fd = OpenLockFile(st.st_dev, true);
    if (fd < 0)
        return -1;
    off_t slot = SlotOf(st.st_ino);
    if (!Lock(fd, F_WRLCK, slot + kGuard, 1, true)) {
        ::close(fd);
        return -1;
    }
    bool conflicts = Conflicts(fd, slot, checkAccess | access, share);
    if (conflicts || access == 0) {
        ::close(fd); // drops the guard
        return conflicts ? std::nullopt : std::optional<int>(-1);
    }
    ForRuns(HeldBytes(access, share), slot, [&](off_t start, off_t length) {
        Lock(fd, F_RDLCK, start, length);
        return false;
    });
    Lock(fd, F_UNLCK, slot + kGuard);
    return fd;
}

std::optional<int> HoldImage(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return std::nullopt;
    int fd = OpenLockFile(st.st_dev, true);
    if (fd < 0)
        return std::nullopt;
    off_t slot = SlotOf(st.st_ino);
    if (!Lock(fd, F_WRLCK, slot + kGuard, 1, true)) {
        ::close(fd);
        return std::nullopt;
    }
    Lock(fd, F_RDLCK, slot + kHas + 0);
    Lock(fd, F_RDLCK, slot + kDenies + 1);
    Lock(fd, F_RDLCK, slot + kImage);
    Lock(fd, F_UNLCK, slot + kGuard);
    return fd;
}

bool ImageInUse(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return false;
    return ImageOn(st.st_dev, st.st_ino);
}

bool ImageInUse(const Info& file) {
    return ImageOn(file.device, file.inode);
}

} // namespace platform::files
