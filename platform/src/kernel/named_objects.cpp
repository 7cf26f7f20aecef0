// Kernel-object names of a machine: a state file per named event or mutex under <machine>/objects/,
// found by a hash of the name and told apart by the full name it records, and this process's table
// from names to its objects.
#include "kernel/named_objects.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/machine.h"
#include "platform/text.h"
#include "winerror.h"
#include "platform/locking.h"

namespace platform::named {
namespace {

constexpr off_t kOwnerByte = 0;
constexpr off_t kHolderByte = 1;
constexpr off_t kRecordByte = 2;

bool LockByte(int fd, short type, off_t byte, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// Field values are one line each.
std::string Escape(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '%')
            out += "%25";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

std::string Unescape(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            out += static_cast<char>(std::strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

Record ReadLocked(int fd) {
    Record r;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0)
        return r;
    std::string text(static_cast<size_t>(st.st_size), '\0');
    ssize_t n = pread(fd, text.data(), text.size(), 0);
    if (n <= 0)
        return r;
    text.resize(static_cast<size_t>(n));
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = Unescape(line.substr(eq + 1));
        if (key == "name")
            r.name = Utf8ToWide(value);
        else if (key == "kind")
            r.kind = value;
        else
            r.fields[key] = value;
    }
    return r;
}

void WriteLocked(int fd, const Record& r) {
    std::string text = "kind=" + Escape(r.kind) + "\nname=" + Escape(WideToUtf8(r.name)) + "\n";
    for (const auto& [key, value] : r.fields)
        text += key + "=" + Escape(value) + "\n";
    if (pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
        (void)ftruncate(fd, static_cast<off_t>(text.size()));
}

Record ReadShared(int fd) {
    LockByte(fd, F_RDLCK, kRecordByte, true);
    Record r = ReadLocked(fd);
    LockByte(fd, F_UNLCK, kRecordByte, false);
    return r;
}

// One process at a time looks names up and adds them, so that "new" and "exists" are decided once.
class NamesLock {
  public:
    explicit NamesLock(const std::filesystem::path& dir) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        fd_ = open((dir / ".names").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~NamesLock() {
        if (fd_ >= 0)
            close(fd_); // drops the lock
    }
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

std::filesystem::path ObjectsDir() {
    return Machine::Current().Root() / "objects";
}

// The chain of state files a name may live in: <hash>-0, <hash>-1, ... A name is looked for in all of
// them, since two names can share a hash.
std::filesystem::path Slot(const std::string& utf8Name, int index) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : utf8Name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char text[40];
    std::snprintf(text, sizeof(text), "%016llx-%d", static_cast<unsigned long long>(h), index);
    return ObjectsDir() / text;
}

// The wake-up words of the machine's named objects: <machine>/objects/wake, mapped by every process that
// waits for or changes one, a word per name by a hash of it. A set wakes the waiters of its word only;
// names that share a word wake each other's waiters to look again, nothing more.
constexpr size_t kWakeWords = 4096;

std::atomic<uint32_t>* WakeWordOf(const std::string& utf8Name) {
    static locking::Mutex mutex;
    static std::map<std::string, std::atomic<uint32_t>*>* mapped =
        new std::map<std::string, std::atomic<uint32_t>*>();
    locking::MutexLock lock(mutex);
    std::string root = Machine::Current().Root().string();
    std::atomic<uint32_t>*& words = (*mapped)[root];
    if (!words) {
        // Mappings stay for the life of the process: the objects of a machine keep pointing into them.
        int fd = open((ObjectsDir() / "wake").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        size_t bytes = kWakeWords * sizeof(uint32_t);
        if (fd < 0)
            return nullptr;
        void* at = MAP_FAILED;
        if (ftruncate(fd, static_cast<off_t>(bytes)) == 0)
            at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (at == MAP_FAILED)
            return nullptr;
        words = static_cast<std::atomic<uint32_t>*>(at);
    }
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : utf8Name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return words + h % kWakeWords;
}

struct Found {
    int fd = -1;       // the live state file of the name, not yet joined
    Record record;     // its record
    int freeFd = -1;   // else a slot nobody holds, its holder byte locked exclusively
    int nextIndex = 0; // else the first index after the chain
};

// With the names lock held: walks the name's chain.
Found Find(const std::wstring& canonical) {
    Found f;
    std::string utf8 = WideToUtf8(canonical);
    for (int i = 0;; ++i) {
        int fd = open(Slot(utf8, i).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            f.nextIndex = i;
            return f;
        }
        if (LockByte(fd, F_WRLCK, kHolderByte, false)) {
            // Nobody holds it: what it says is left over from an object that is gone.
            if (f.freeFd < 0)
                f.freeFd = fd;
            else
                close(fd);
            continue;
        }
        Record r = ReadShared(fd);
        if (r.name == canonical) {
            if (f.freeFd >= 0)
                close(f.freeFd);
            f.freeFd = -1;
            f.fd = fd;
            f.record = std::move(r);
            return f;
        }
        close(fd);
    }
}

struct ProcessTable {
    locking::Mutex mutex;
    std::map<std::string, std::weak_ptr<KernelObject>> objects GUARDED_BY(mutex);
};

ProcessTable& Table() {
    static ProcessTable* table = new ProcessTable();
    return *table;
}

} // namespace

long Record::Number(const std::string& field) const {
    auto it = fields.find(field);
    return it == fields.end() ? 0 : std::strtol(it->second.c_str(), nullptr, 10);
}

SharedObject::~SharedObject() {
    if (fd_ >= 0)
        close(fd_);
}

Record SharedObject::Read() const {
    return ReadShared(fd_);
}

void SharedObject::Update(const std::function<bool(Record&)>& change) {
    LockByte(fd_, F_WRLCK, kRecordByte, true);
    Record r = ReadLocked(fd_);
    if (change(r))
        WriteLocked(fd_, r);
    LockByte(fd_, F_UNLCK, kRecordByte, false);
}

bool SharedObject::TryLockOwner() {
    return LockByte(fd_, F_WRLCK, kOwnerByte, false);
}

void SharedObject::UnlockOwner() {
    LockByte(fd_, F_UNLCK, kOwnerByte, false);
}

std::wstring Canonical(const std::wstring& name) {
    return name.rfind(L"Local\\", 0) == 0 ? name.substr(6) : name;
}

Opened
Open(const std::wstring& name, const char* kind, bool create,
     const std::function<void(SharedObject&, Record&)>& initialise,
     const std::function<std::shared_ptr<KernelObject>(std::unique_ptr<SharedObject>, const Record&)>& make) {
    Opened result;
    const std::wstring canonical = Canonical(name);
    const std::string key = Machine::Current().Root().string() + "|" + WideToUtf8(canonical);
    ProcessTable& table = Table();
    locking::MutexLock tableLock(table.mutex);
    if (auto mine = table.objects[key].lock()) {
        if (std::strcmp(mine->Kind(), kind) != 0) {
            result.error = ERROR_INVALID_HANDLE;
            return result;
        }
        result.object = std::move(mine);
        result.existed = true;
        return result;
    }

    NamesLock names(ObjectsDir());
    if (!names.Held()) {
        result.error = ERROR_ACCESS_DENIED;
        return result;
    }
    Found found = Find(canonical);
    if (found.fd >= 0) {
        if (found.record.kind != kind) {
            close(found.fd);
            result.error = ERROR_INVALID_HANDLE;
            return result;
        }
        // Only a process holding the names lock ever holds the byte exclusively: this never waits.
        LockByte(found.fd, F_RDLCK, kHolderByte, true);
        result.object =
            make(std::make_unique<SharedObject>(found.fd, WakeWordOf(WideToUtf8(canonical))), found.record);
        result.existed = true;
    } else if (!create) {
        if (found.freeFd >= 0)
            close(found.freeFd);
        result.error = ERROR_FILE_NOT_FOUND;
        return result;
    } else {
        int fd = found.freeFd;
        if (fd < 0) {
            fd = open(Slot(WideToUtf8(canonical), found.nextIndex).c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 || !LockByte(fd, F_WRLCK, kHolderByte, false)) {
                if (fd >= 0)
                    close(fd);
                result.error = ERROR_ACCESS_DENIED;
                return result;
            }
        }
        auto shared = std::make_unique<SharedObject>(fd, WakeWordOf(WideToUtf8(canonical)));
        Record r;
        r.name = canonical;
        r.kind = kind;
        initialise(*shared, r);
        WriteLocked(fd, r);
        LockByte(fd, F_RDLCK, kHolderByte, false); // from creator to one holder among others
        result.object = make(std::move(shared), r);
    }
    for (auto it = table.objects.begin(); it != table.objects.end();)
        it = it->second.expired() ? table.objects.erase(it) : std::next(it);
    table.objects[key] = result.object;
    return result;
}

std::optional<Record> Peek(const std::wstring& name) {
    NamesLock names(ObjectsDir());
    if (!names.Held())
        return std::nullopt;
    Found found = Find(Canonical(name));
    if (found.freeFd >= 0)
        close(found.freeFd);
    if (found.fd < 0)
        return std::nullopt;
    close(found.fd);
    return found.record;
}

} // namespace platform::named
