// Tables in memory that the processes of a machine share, each mapped from a file in <machine>/objects/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <string>

namespace platform::files {

// A table as this process maps it; the mapping ends with its last user, so a thread still working in the
// table of a machine that was left behind keeps it.
struct MachineTable {
    MachineTable() = default;
    MachineTable(const MachineTable&) = delete;
    MachineTable& operator=(const MachineTable&) = delete;
    ~MachineTable();
    // Whether the table is still the one this process mapped: false once its file was emptied or written
    // over under the process (bytes emptied under a mapping read as zeros here, not as a fault).
    bool Intact() const;

    void* at = nullptr; // nullptr when the table cannot be had
    size_t size = 0;
    std::string root;
    int error = 0; // why it cannot be had: an errno value, EBADMSG for a file that is no usable table

    // The mapping: a header before the table, and the machine's folder, whose lock tells the processes
    // that map the table.
    void* base = nullptr;
    size_t length = 0;
    int folder = -1;
    uint32_t magic = 0;
    uint64_t stamp = 0;
};

// The current machine's table of that name, mapped once per process and machine; a process made by fork
// keeps the mapping, which is what it needs, since the table is the machine's. The file's first four
// bytes are its ready word (magic). The table is set up afresh (zeroed, then setUp) whenever no living
// process maps it, so that nothing a process left in it (a lock word of a thread gone with a power cut,
// a copy of the machine) outlives the processes that used it; setUp gets a copy of the table left behind
// (left, nullptr unless it is whole, of the same file and of this boot) to keep what still holds of it.
// While processes map it, a file or objects folder that was removed, replaced, emptied or damaged is
// refused (at is nullptr), and so is a table that went bad under this process; the next call tries again,
// so a table is usable again once its last user ended.
std::shared_ptr<MachineTable> CurrentMachineTable(const char* name, size_t size, uint32_t magic,
                                                  void (*setUp)(void* table, const void* left));

// A mutex in a machine table: shared by the processes, and handed to the next taker when its holder ends
// while it holds it.
void InitRobustMutex(pthread_mutex_t& mutex);
// Takes such a mutex; false when it cannot be had. ownerDied tells whether its holder ended holding it;
// the mutex is whole again either way, and what the holder left half done is the caller's to judge. A
// lock word naming a thread that no longer runs, which the kernel did not mark (bytes written over the
// table), is taken as such a holder's after a while.
bool LockRobust(pthread_mutex_t& mutex, bool* ownerDied = nullptr);

// For the fault handler: when address lies in a mapped table whose file was cut short under it, the
// table is replaced by zeros in this process (which reads it as not Intact from then on) and true is
// returned, so that the access can go on.
bool ReplaceCutTable(const void* address);

} // namespace platform::files
