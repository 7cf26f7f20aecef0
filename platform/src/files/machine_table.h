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
    ~MachineTable();
    void* at = nullptr; // nullptr when the table cannot be had
    size_t size = 0;
    std::string root;
};

// The current machine's table of that name, mapped once per process and machine; a process made by fork
// keeps the mapping, which is what it needs, since the table is the machine's. The table's first four
// bytes are its ready word: the first process to map it calls setUp under the file's lock and then
// writes magic there.
std::shared_ptr<MachineTable> CurrentMachineTable(const char* name, size_t size, uint32_t magic,
                                                  void (*setUp)(void* table));

// A mutex in a machine table: shared by the processes, and handed to the next taker when its holder ends
// while it holds it.
void InitRobustMutex(pthread_mutex_t& mutex);
// Takes such a mutex; false when it cannot be had. ownerDied tells whether its holder ended holding it;
// the mutex is whole again either way, and what the holder left half done is the caller's to judge.
bool LockRobust(pthread_mutex_t& mutex, bool* ownerDied = nullptr);

} // namespace platform::files
