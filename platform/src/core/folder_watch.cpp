// The one reader of the kernel's folder notifications (inotify) for the layer and its test kits; the
// program start that must stay signal-safe keeps a reader of its own.
#include "platform/folder_watch.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace platform {

FolderWatch::FolderWatch() {
    Open();
}

FolderWatch::~FolderWatch() {
    const int fd = fd_.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

bool FolderWatch::Open() {
    if (fd_.load(std::memory_order_acquire) >= 0)
        return true;
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return false;
    int none = -1;
    if (!fd_.compare_exchange_strong(none, fd))
        ::close(fd); // another thread opened it meanwhile
    return true;
}

void FolderWatch::Abandon() {
    const int fd = fd_.exchange(-1);
    if (fd >= 0)
        ::close(fd);
    folders_.clear();
    trees_.clear();
}

int FolderWatch::Add(const std::filesystem::path& folder, uint32_t events) {
    const int fd = Descriptor();
    if (fd < 0)
        return -1;
    const int watch = ::inotify_add_watch(fd, folder.c_str(), events | IN_ONLYDIR);
    if (watch < 0)
        return -1;
    locking::MutexLock guard(lock_);
    Folder& known = folders_[watch];
    known.path = folder;
    known.events = events;
    return watch;
}

bool FolderWatch::AddTree(const std::filesystem::path& folder, uint32_t events) {
    {
        locking::MutexLock guard(lock_);
        trees_[folder] = events;
    }
    std::vector<int> seen;
    Walk(folder, events, seen);
    return !seen.empty();
}

void FolderWatch::Walk(const std::filesystem::path& folder, uint32_t events, std::vector<int>& seen) {
    const int watch = Add(folder, events);
    if (watch < 0 || std::find(seen.begin(), seen.end(), watch) != seen.end())
        return;
    seen.push_back(watch);
    {
        locking::MutexLock guard(lock_);
        if (auto it = folders_.find(watch); it != folders_.end())
            it->second.tree = true;
    }
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            Walk(it->path(), events, seen);
}

void FolderWatch::Remove(int watch) {
    const int fd = Descriptor();
    if (fd >= 0)
        ::inotify_rm_watch(fd, watch);
    locking::MutexLock guard(lock_);
    folders_.erase(watch);
}

bool FolderWatch::Wait(std::chrono::steady_clock::time_point until) const {
    const int fd = Descriptor();
    if (fd < 0)
        return false;
    for (;;) {
        int timeout = -1;
        if (until != std::chrono::steady_clock::time_point::max()) {
            const auto left = until - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                timeout = 0;
            else // rounded up, so that a wait never ends before until
                timeout = static_cast<int>(
                    std::min<int64_t>(INT_MAX, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeout);
        if (ready > 0)
            return true;
        if (ready == 0 && timeout == 0)
            return false;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Reads what is queued now into queue_, whole events as the kernel hands them out; how many bytes.
size_t FolderWatch::ReadQueued() {
    constexpr size_t kChunk = 16384;
    const int fd = Descriptor();
    size_t queued = 0;
    if (fd < 0)
        return 0;
    for (;;) {
        if (queue_.size() < queued + kChunk)
            queue_.resize(queued + kChunk);
        const ssize_t n = ::read(fd, queue_.data() + queued, kChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0)
            queued += static_cast<size_t>(n);
        // The kernel hands out queued events while they fit: room left for the largest one means the
        // queue is empty, and a further read would only say so.
        if (n <= 0 || static_cast<size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= kChunk)
            return queued;
    }
}

size_t FolderWatch::Drain(const std::function<void(const FolderEvent&)>& handle) {
    const size_t queued = ReadQueued();
    size_t count = 0;
    for (size_t at = 0; at + sizeof(inotify_event) <= queued;) {
        inotify_event header;
        std::memcpy(&header, queue_.data() + at, sizeof(header));
        const char* name = queue_.data() + at + sizeof(inotify_event);
        at += sizeof(inotify_event) + header.len;
        if (at > queued)
            break; // never handed out by the kernel: an event is read whole or not at all
        FolderEvent event{header.wd, header.mask, std::string_view(name, strnlen(name, header.len))};
        Note(event);
        if (handle)
            handle(event);
        ++count;
    }
    return count;
}

// Keeps the watch's own account: a folder gone is forgotten, a folder made in a tree is watched with
// what is already in it, and after a loss every tree is walked again for the folders it missed.
void FolderWatch::Note(const FolderEvent& event) {
    if (event.Lost()) {
        std::map<std::filesystem::path, uint32_t> trees;
        {
            locking::MutexLock guard(lock_);
            trees = trees_;
        }
        std::vector<int> seen;
        for (const auto& [root, events] : trees)
            Walk(root, events, seen);
        return;
    }
    std::filesystem::path made;
    uint32_t events = 0;
    {
        locking::MutexLock guard(lock_);
        auto it = folders_.find(event.watch);
        if (it == folders_.end())
            return;
        if (event.Gone()) {
            folders_.erase(it);
            return;
        }
        if (!it->second.tree || !(event.mask & IN_ISDIR) || !event.Made() || event.name.empty())
            return;
        made = it->second.path / event.name;
        events = it->second.events;
    }
    std::vector<int> seen;
    Walk(made, events, seen);
}

} // namespace platform
