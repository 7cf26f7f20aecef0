// The name guards: what is done to a name, one caller at a time among the threads and processes of a
// machine.
//
// Linux refuses a second creation of the same bytes, but two spellings that Windows takes for one name
// ("x.txt", "X.TXT") are two names to it. Whoever makes or renames a name therefore holds the name's guard
// while it looks for another spelling and acts. An open of an existing file holds it from its open until
// its handle is in the share table, and a creator until its new handle is: no one opens a new file before
// its creator holds it, and a delete or rename checks the share modes and acts with no open in between.
// The guards are robust process-shared mutexes in a table that every process of the machine maps from
// <machine>/objects/name-guards: taking a free one and giving it back make no system call, and the guard
// of a process that ended while holding it passes to the next taker. The guard of a name is chosen by a
// hash of its upper-cased last name alone, which every caller knows before it asks the file system
// anything: one file reached through two folder spellings or a linked folder has one guard. Names that
// share a guard only wait for each other.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "files/files_internal.h"
#include "files/machine_table.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "winerror.h"

namespace platform::files {

namespace {

constexpr size_t kGuards = 1024;
constexpr uint32_t kReady = 0x52474e31; // the table's mutexes are set up

struct GuardTable {
    std::atomic<uint32_t> ready;
    pthread_mutex_t mutexes[kGuards];
};

GuardTable* Guards(const MachineTable& file) {
    return static_cast<GuardTable*>(file.at);
}

size_t SlotOf(std::wstring_view name) {
    return std::hash<std::wstring>()(Upcase(name)) % kGuards;
}

} // namespace

std::wstring LastName(LPCWSTR path) {
    if (!path)
        return {};
    // The name the mapping will look for: trailing dots and blanks gone, "." and ".." resolved. A path
    // that cannot be made full fails its call anyway; its guard only needs to be one.
    std::wstring full = platform::FullWindowsPath(path).value_or(path);
    while (!full.empty() && (full.back() == L'\\' || full.back() == L'/'))
        full.pop_back();
    size_t last = full.find_last_of(L"\\/");
    return last == std::wstring::npos ? full : full.substr(last + 1);
}

std::wstring LastName(const std::filesystem::path& linuxPath) {
    return platform::ComponentFromLinux(linuxPath.filename().string());
}

NameGuard::NameGuard(std::wstring_view name, std::optional<std::wstring_view> other) {
    size_t first = SlotOf(name);
    size_t second = other ? SlotOf(*other) : first;
    // Two guards are taken in the order of their slots, so that takers of two never wait for each other in
    // a circle.
    slots_[0] = std::min(first, second);
    slots_[1] = std::max(first, second);
    count_ = first == second ? 1 : 2;
    file_ = CurrentMachineTable("name-guards", sizeof(GuardTable), kReady, [](void* table, const void*) {
        for (auto& mutex : static_cast<GuardTable*>(table)->mutexes)
            InitRobustMutex(mutex);
    });
    // When the table cannot be had, other processes cannot be kept off the name: the caller is refused, as
    // the share table refuses opens then.
    if (!file_->at) {
        refused_ = TableRefusal(file_->error);
        count_ = 0;
        return;
    }
    // A guard whose holder ended while it acted on a name is whole again: what that holder left is on the
    // disk, where the next look finds it.
    for (size_t i = 0; i < count_; ++i)
        if (!LockRobust(Guards(*file_)->mutexes[slots_[i]])) {
            refused_ = ERROR_SHARING_VIOLATION;
            count_ = i;
            Release();
            return;
        }
}

void NameGuard::Release() {
    for (size_t i = count_; i-- > 0;)
        pthread_mutex_unlock(&Guards(*file_)->mutexes[slots_[i]]);
    count_ = 0;
}

NameGuard::~NameGuard() {
    Release();
}

} // namespace platform::files
