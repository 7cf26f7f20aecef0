// A watch on folders, as a process learns that another made, moved or removed a file: one inotify
// instance, the folders it watches (every folder under one as well, those made later included), and its
// events read whole and handed on one at a time. A program waits for what it needs by waiting for the
// next event and looking again; state kept from the events is looked at afresh after a loss.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include <sys/inotify.h>

#include "platform/locking.h"
#include "platform_export.h"

namespace platform {

// One change the kernel reported.
struct FolderEvent {
    int watch = -1;        // the folder's watch; -1 with Lost()
    uint32_t mask = 0;     // the kernel's IN_ bits
    std::string_view name; // the name in the folder; empty when the change is the folder's own

    // Changes were lost (the kernel's queue was full): whatever was kept from them is looked at afresh.
    bool Lost() const { return (mask & IN_Q_OVERFLOW) != 0; }
    // The folder's watch has ended: the folder went, or its watch was removed.
    bool Gone() const { return (mask & IN_IGNORED) != 0; }
    // A name that now stands in the folder (made, or moved in).
    bool Made() const { return (mask & (IN_CREATE | IN_MOVED_TO)) != 0; }
};

// Watches are added from any thread; one thread at a time reads the events (Drain), and only it waits.
class PLATFORM_EXPORT FolderWatch {
  public:
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Opens the kernel's instance unless it is open; whether it is (a user has few instances).
    bool Open();
    // The instance's descriptor (to wait on it beside others), or -1.
    int Descriptor() const { return fd_.load(std::memory_order_acquire); }

    // Watches folder for the changes in events (IN_ bits, which replace those it was watched for before);
    // its watch, or -1 when it cannot be watched (not a folder, gone, or the system refuses).
    int Add(const std::filesystem::path& folder, uint32_t events) EXCLUDES(lock_);
    // Watches folder and every folder under it; a folder made or moved under them later is watched when
    // its event is read, and after a loss the whole tree is looked at again. Whether folder is watched.
    bool AddTree(const std::filesystem::path& folder, uint32_t events) EXCLUDES(lock_);
    void Remove(int watch) EXCLUDES(lock_);

    // Waits until an event is queued or until has come; whether one is queued.
    bool Wait(std::chrono::steady_clock::time_point until) const;
    // Reads every event queued now and hands each to handle, in order; how many it read.
    size_t Drain(const std::function<void(const FolderEvent&)>& handle) EXCLUDES(lock_);

    // In a child made by fork: lets go of the parent's instance without the lock, which a thread the
    // child does not have may have held at the fork; Open makes the child's own.
    void Abandon() NO_THREAD_SAFETY_ANALYSIS;

  private:
    struct Folder {
        std::filesystem::path path;
        uint32_t events = 0;
        bool tree = false;
    };
    void Walk(const std::filesystem::path& folder, uint32_t events, std::vector<int>& seen) EXCLUDES(lock_);
    void Note(const FolderEvent& event) EXCLUDES(lock_);
    size_t ReadQueued();

    std::atomic<int> fd_{-1};
    std::vector<char> queue_; // the events read, by the thread that drains
    locking::Mutex lock_;
    std::map<int, Folder> folders_ GUARDED_BY(lock_); // by watch
    std::map<std::filesystem::path, uint32_t> trees_ GUARDED_BY(lock_);
};

} // namespace platform
