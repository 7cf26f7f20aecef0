// Creation of a name in a folder, one creator at a time among the threads and processes of a machine.
//
// Linux refuses a second creation of the same bytes, but two spellings that Windows takes for one name
// ("x.txt", "X.TXT") are two names to it. A creator therefore holds the name's guard while it looks for
// another spelling and creates: a process-wide mutex for its threads and a byte lock in
// <machine>/objects/names for the other processes. Locks of one open file description never conflict, so
// the threads of a process share the descriptor and meet on the mutex first. The guard of a name is chosen
// by a hash of the folder and the upper-cased name; names that share a guard only wait for each other.
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

#include "files/files_internal.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform::files {

// The machine's guard file, open once per process and machine; a process made by fork opens its own, since
// it would share the parent's locks through the inherited description.
struct GuardFile {
    int fd = -1;
    std::string root;
    pid_t pid = 0;
    ~GuardFile() {
        if (fd >= 0)
            ::close(fd);
    }
};

namespace {

constexpr size_t kGuards = 1024;

std::array<std::mutex, kGuards>& Mutexes() {
    static auto* mutexes = new std::array<std::mutex, kGuards>();
    return *mutexes;
}

std::shared_ptr<GuardFile> CurrentGuardFile() {
    static std::mutex mutex;
    static std::shared_ptr<GuardFile> current;
    std::string root = Machine::Current().Root().string();
    std::lock_guard<std::mutex> lock(mutex);
    if (current && current->root == root && current->pid == ::getpid())
        return current;
    auto file = std::make_shared<GuardFile>();
    file->root = root;
    file->pid = ::getpid();
    fs::path path = Machine::Current().Root() / "objects" / "names";
    file->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (file->fd < 0 && errno == ENOENT) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        file->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }
    current = file;
    return current;
}

bool LockByte(int fd, short type, off_t at) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    int rc;
    do
        rc = ::fcntl(fd, type == F_UNLCK ? F_OFD_SETLK : F_OFD_SETLKW, &fl);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

} // namespace

NameGuard::NameGuard(const struct stat& folder, std::wstring_view name) {
    size_t h = std::hash<std::wstring>()(Upcase(name));
    h ^= std::hash<unsigned long long>()(folder.st_ino) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= std::hash<unsigned long long>()(folder.st_dev) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    slot_ = h % kGuards;
    Mutexes()[slot_].lock();
    file_ = CurrentGuardFile();
    // Without the file the threads of this process are still kept apart.
    if (file_->fd >= 0 && !LockByte(file_->fd, F_WRLCK, static_cast<off_t>(slot_)))
        file_.reset();
}

NameGuard::~NameGuard() {
    if (file_ && file_->fd >= 0)
        LockByte(file_->fd, F_UNLCK, static_cast<off_t>(slot_));
    Mutexes()[slot_].unlock();
}

} // namespace platform::files
