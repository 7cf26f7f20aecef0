// NTFS's case-insensitive name lookup on Linux folders; keeps an index of upper-cased names per folder.
#include "core/folder_names.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/folder_watch.h"
#include "platform/locking.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform::paths {
namespace {

namespace fs = std::filesystem;
using FolderId = std::pair<dev_t, ino_t>;

std::atomic<uint64_t> g_folderReads{0};

std::wstring Fold(std::string_view linuxName) {
    // Most names are ASCII, whose upper case is A-Z's alone: one pass, without the UTF-8 decoding.
    std::wstring folded(linuxName.size(), L'\0');
    for (size_t i = 0; i < linuxName.size(); ++i) {
        const auto c = static_cast<unsigned char>(linuxName[i]);
        if (c >= 0x80)
            return Upcase(ComponentFromLinux(linuxName));
        folded[i] = static_cast<wchar_t>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    }
    return folded;
}

// Hands every name of the folder open as fd to add, and closes fd; false when it could not be read.
template <class Add> bool ReadFolder(int fd, Add&& add) {
    DIR* dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    ++g_folderReads;
    errno = 0;
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            add(name);
        errno = 0;
    }
    bool ok = errno == 0;
    closedir(dir);
    return ok;
}

int OpenFolder(const fs::path& dir) {
    return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Without an index: the folder read until a name matches.
std::optional<std::string> ScanFor(const fs::path& dir, const std::wstring& folded) {
    int fd = OpenFolder(dir);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> found;
    ReadFolder(fd, [&](std::string_view name) {
        if (!found && Fold(name) == folded)
            found = std::string(name);
    });
    return found;
}

// A folder's names by their upper-cased form. Reading a folder whole is linear in its size, so it is
// done once; afterwards each change reported by the kernel costs one update. The kernel queues the
// notification of a change before the call that made it returns, in whichever process made it, so
// draining the queue before a lookup gives the folder as it is at that moment.
class NameIndex {
  public:
    // Looks name up in dir and sets found; false, having looked up nothing, when wait does not hold and
    // another thread holds this index or drains its changes.
    bool Find(const fs::path& dir, const struct stat& dirStat, const std::wstring& folded, bool wait,
              std::optional<std::string>& found) EXCLUDES(mutex_) {
        if (wait)
            mutex_.Lock();
        else if (!mutex_.TryLock())
            return false;
        if (!wait && draining_) {
            mutex_.Unlock();
            return false;
        }
        const bool answered = FindIndexed(dir, dirStat, folded, found);
        mutex_.Unlock();
        if (!answered)
            found = ScanFor(dir, folded);
        return true;
    }

    bool Ready() { return watch_.Open(); }

    // The fork's handlers hold every index's lock across the fork (a child finds none held by a thread
    // it does not have); in the child the index starts afresh, as it shares its parent's notifications.
    void LockForFork() ACQUIRE(mutex_) { mutex_.Lock(); }
    void UnlockAfterFork(bool child) RELEASE(mutex_) {
        if (child)
            Restart();
        mutex_.Unlock();
    }

  private:
    static constexpr size_t kMaxFolders = 64;
    static constexpr auto kSpinFor = std::chrono::microseconds(20);
    static constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

    static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    struct Folder {
        FolderId id;
        bool current = false; // names holds the folder's names
        uint64_t lastUse = 0;
        std::unordered_map<std::wstring, std::vector<std::string>> names;

        void Add(std::string_view name) { Add(name, Fold(name)); }
        void Add(std::string_view name, std::wstring&& folded) {
            auto& same = names[std::move(folded)];
            if (std::find(same.begin(), same.end(), name) == same.end())
                same.emplace_back(name);
        }
        void Remove(std::string_view name, const std::wstring& folded) {
            auto it = names.find(folded);
            if (it == names.end())
                return;
            auto& same = it->second;
            same.erase(std::remove(same.begin(), same.end(), name), same.end());
            if (same.empty())
                names.erase(it);
        }
    };

    // A change read from the queue, its name folded by the thread that drains.
    struct Change {
        int watch;
        uint32_t mask;
        std::string name;
        std::wstring folded;
    };

    // The condition variable's view of mutex_: the wait lets it go and takes it again, so that to the
    // analysis it stays held throughout, as it is on either side of the wait.
    struct Relock {
        locking::Mutex& mutex;
        void lock() NO_THREAD_SAFETY_ANALYSIS { mutex.Lock(); }
        void unlock() NO_THREAD_SAFETY_ANALYSIS { mutex.Unlock(); }
    };

    // Whether the index answered (found set); false when the folder is to be read directly.
    bool FindIndexed(const fs::path& dir, const struct stat& dirStat, const std::wstring& folded,
                     std::optional<std::string>& found) REQUIRES(mutex_) {
        FolderId id{dirStat.st_dev, dirStat.st_ino};
        if (!Ready())
            return false;
        CatchUp();
        int wd = Watch(dir, id);
        // A folder read while it changed is current once the changes made meanwhile are applied;
        // when the queue overflowed during that, it is read once more before giving up on it.
        for (int attempt = 0; wd >= 0 && attempt < 3; ++attempt) {
            auto it = watched_.find(wd);
            if (it == watched_.end() || it->second.id != id)
                return false; // the folder went away meanwhile
            Folder& folder = it->second;
            if (folder.current) {
                folder.lastUse = ++uses_;
                auto name = folder.names.find(folded);
                found = name == folder.names.end() ? std::nullopt
                                                   : std::optional<std::string>(name->second.front());
                return true;
            }
            if (attempt == 2 || !Fill(folder, dir))
                return false;
            CatchUp();
        }
        return false;
    }

    void Restart() REQUIRES(mutex_) {
        watch_.Abandon();
        watched_.clear();
        byId_.clear();
        draining_ = false;
        drainingNow_.store(false);
        drainsDone_ = drainsBegun_;
    }

    // The watch of the folder that dir names, the one the caller looked at; -1 when there is none.
    int Watch(const fs::path& dir, const FolderId& id) REQUIRES(mutex_) {
        if (auto it = byId_.find(id); it != byId_.end())
            return it->second;
        int wd = watch_.Add(dir, kEvents);
        if (wd < 0)
            return -1;
        bool known = watched_.count(wd) > 0;
        struct stat now {};
        if (known || ::stat(dir.c_str(), &now) != 0 || FolderId{now.st_dev, now.st_ino} != id) {
            // dir was replaced since the caller looked; the caller reads it directly.
            if (!known)
                watch_.Remove(wd);
            return -1;
        }
        while (watched_.size() >= kMaxFolders)
            ForgetLeastUsed();
        watched_[wd].id = id;
        byId_[id] = wd;
        return wd;
    }

    void ForgetLeastUsed() REQUIRES(mutex_) {
        auto oldest = std::min_element(watched_.begin(), watched_.end(), [](const auto& a, const auto& b) {
            return a.second.lastUse < b.second.lastUse;
        });
        watch_.Remove(oldest->first);
        byId_.erase(oldest->second.id);
        watched_.erase(oldest);
    }

    // Reads the folder whole; its watch is already in place, so changes made while it is read are
    // queued and applied by the next drain.
    bool Fill(Folder& folder, const fs::path& dir) {
        int fd = OpenFolder(dir);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0 || FolderId{st.st_dev, st.st_ino} != folder.id) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        folder.names.clear();
        if (!ReadFolder(fd, [&](std::string_view name) { folder.Add(name); })) {
            folder.names.clear();
            return false;
        }
        folder.current = true;
        return true;
    }

    // Applies every change queued before the call. The queue is read without the lock, and any read
    // begun after the call serves it: threads that look at once share one read instead of each taking
    // its turn at the queue.
    void CatchUp() REQUIRES(mutex_) {
        const uint64_t needed = drainsBegun_ + 1;
        while (drainsDone_ < needed) {
            if (draining_) {
                // A drain takes some microseconds: waiting them out costs less than sleeping and being
                // woken, unless its thread lost its processor meanwhile.
                mutex_.Unlock();
                const auto until = std::chrono::steady_clock::now() + kSpinFor;
                while (drainingNow_.load(std::memory_order_acquire) &&
                       std::chrono::steady_clock::now() < until)
                    Pause();
                mutex_.Lock();
                if (draining_) {
                    Relock relock{mutex_};
                    drained_.wait(relock);
                }
                continue;
            }
            draining_ = true;
            drainingNow_.store(true, std::memory_order_relaxed);
            const uint64_t mine = ++drainsBegun_;
            mutex_.Unlock();
            // The names are folded before the lock is taken again: the lookups waiting for it need
            // only the index's own changes done under it.
            changes_.clear();
            watch_.Drain([this](const FolderEvent& event) {
                changes_.push_back({event.watch, event.mask, std::string(event.name),
                                    event.name.empty() ? std::wstring() : Fold(event.name)});
            });
            mutex_.Lock();
            for (Change& change : changes_)
                Apply(change);
            draining_ = false;
            drainingNow_.store(false, std::memory_order_release);
            drainsDone_ = mine;
            drained_.notify_all();
        }
    }

    void Apply(Change& change) REQUIRES(mutex_) {
        if (change.mask & IN_Q_OVERFLOW) {
            // Changes were lost: every folder is read again when next looked at.
            for (auto& [wd, folder] : watched_) {
                folder.current = false;
                folder.names.clear();
            }
            return;
        }
        auto it = watched_.find(change.watch);
        if (it == watched_.end())
            return;
        Folder& folder = it->second;
        if (change.mask & IN_IGNORED) { // the folder is gone (or its watch was removed)
            if (auto id = byId_.find(folder.id); id != byId_.end() && id->second == change.watch)
                byId_.erase(id);
            watched_.erase(it);
            return;
        }
        if (!folder.current || change.name.empty())
            return;
        if (change.mask & (IN_CREATE | IN_MOVED_TO))
            folder.Add(change.name, std::move(change.folded));
        else if (change.mask & (IN_DELETE | IN_MOVED_FROM))
            folder.Remove(change.name, change.folded);
    }

    locking::Mutex mutex_;
    std::condition_variable_any drained_;
    bool draining_ GUARDED_BY(mutex_) = false; // a thread reads the queue, without the lock
    std::atomic<bool> drainingNow_{false};     // draining_, for the threads that wait it out unlocked
    uint64_t drainsBegun_ GUARDED_BY(mutex_) = 0;
    uint64_t drainsDone_ GUARDED_BY(mutex_) = 0;
    FolderWatch watch_;
    std::vector<Change> changes_; // by the thread that drains, without the lock
    uint64_t uses_ GUARDED_BY(mutex_) = 0;
    std::unordered_map<int, Folder> watched_ GUARDED_BY(mutex_); // by watch descriptor
    std::map<FolderId, int> byId_ GUARDED_BY(mutex_);
};

// The process's indexes. Every one is told of every change in the folders it watches, so any of them
// answers for all. Threads that look one at a time share the first; a thread that finds another at work
// in its index is given one of its own while there is room, or else moves on to the next, so that
// threads looking at once do not all wait for one drain of the changes.
class Indexes {
  public:
    static Indexes& Get() {
        static auto* indexes = new Indexes();
        return *indexes;
    }

    std::optional<std::string> Find(const fs::path& dir, const struct stat& dirStat,
                                    const std::wstring& folded) {
        thread_local size_t home = 0;
        std::optional<std::string> found;
        if (indexes_[home]->Find(dir, dirStat, folded, false, found))
            return found;
        // A thread holds one index at most, so none waits for another in a circle.
        const std::optional<size_t> added = Add();
        home = added ? *added : (home + 1) % made_.load(std::memory_order_acquire);
        indexes_[home]->Find(dir, dirStat, folded, true, found);
        return found;
    }

  private:
    // Each index is an inotify instance, of which a user has few.
    static constexpr size_t kIndexes = 4;

    Indexes() {
        indexes_[0] = new NameIndex();
        made_.store(1);
        // A child made by fork finds no index locked by a thread that it does not have.
        pthread_atfork([] { Get().LockAll(); }, [] { Get().UnlockAll(false); },
                       [] { Get().UnlockAll(true); });
    }

    // Every lock in turn, the same order at each fork; the analysis does not follow locks taken in a loop.
    void LockAll() NO_THREAD_SAFETY_ANALYSIS {
        adding_.Lock();
        for (size_t i = 0; i < made_.load(); ++i)
            indexes_[i]->LockForFork();
    }
    void UnlockAll(bool child) NO_THREAD_SAFETY_ANALYSIS {
        for (size_t i = made_.load(); i-- > 0;)
            indexes_[i]->UnlockAfterFork(child);
        adding_.Unlock();
    }

    // A further index, or nullopt when there is no room or the kernel gives no more instances.
    std::optional<size_t> Add() EXCLUDES(adding_) {
        locking::MutexLock lock(adding_);
        const size_t made = made_.load(std::memory_order_relaxed);
        if (made == kIndexes || noMore_)
            return std::nullopt;
        auto* index = new NameIndex();
        if (!index->Ready()) {
            delete index;
            noMore_ = true;
            return std::nullopt;
        }
        indexes_[made] = index;
        made_.store(made + 1, std::memory_order_release);
        return made;
    }

    locking::Mutex adding_;
    std::atomic<size_t> made_{0};
    bool noMore_ GUARDED_BY(adding_) = false;
    // Written under adding_ before made_ counts it, and read after made_ does: never changed once read.
    NameIndex* indexes_[kIndexes] = {};
};

} // namespace

std::optional<std::string> FindNameNoCase(const fs::path& dir, const struct stat& dirStat,
                                          std::wstring_view name) {
    return Indexes::Get().Find(dir, dirStat, Upcase(name));
}

uint64_t FolderReads() {
    return g_folderReads.load();
}

} // namespace platform::paths
