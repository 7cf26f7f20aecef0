// What the process table shares with tokens and the launcher: a process as the machine knows it, the
// object behind a process handle, and the runtime part of the table that every process of the machine
// sees (the processes the launcher started and the ones terminated since).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/handles.h"
#include "security/accounts_internal.h"

namespace platform::kernel {

struct ProcessEntry {
    unsigned pid = 0;
    unsigned parentPid = 0;
    std::wstring name; // image file name, e.g. explorer.exe
    std::wstring path; // Windows path of the image, empty when unknown
    security::User user;
    unsigned session = 0;
    bool elevated = false;
    std::vector<std::wstring> windowClasses; // top-level windows the process owns
    int linuxPid = 0;                        // a real process the launcher started; 0 for a simulated one
};

// The machine's running processes in pid order: the idle and system processes (0 and 4), this
// process, the processes of the machine's facts and those the launcher started that still run.
std::vector<ProcessEntry> RunningProcesses();
std::optional<ProcessEntry> FindProcess(unsigned pid);
// This process as the table lists it.
ProcessEntry CurrentProcess();

// The runtime record (<machine>/processes.json), changed under the machine-wide lock:
// {"nextPid": n, "started": [entries], "ended": {"pid": exit code}}.
void UpdateRuntime(const std::function<void(nlohmann::json&)>& change);
nlohmann::json EntryToJson(const ProcessEntry& e);

// Wakes the waits on processes of this process: a process's end was recorded here.
void ProcessEnded();

// A process handle; signalled once the process has ended. A wait sleeps until the process may have ended:
// the real process behind it ends, or the machine's record of ended processes changes. Where that cannot
// be watched, the wait looks on its own every few milliseconds.
class ProcessObject : public Waitable {
  public:
    ProcessObject(ProcessEntry e, unsigned rights) : entry(std::move(e)), access(rights) {}
    ~ProcessObject() override;
    const char* Kind() const override { return "Process"; }
    bool NeedsPolling() const override { return !Watched(); }
    std::atomic<uint32_t>* WakeWord(bool& shared) override;
    Take TryTake(DWORD) override;
    void GiveBack(DWORD) override {}
    // STILL_ACTIVE while it runs, else its exit code.
    DWORD ExitCode();

    ProcessEntry entry;
    unsigned access;

  private:
    // Set up at the first wait, before its first look, so that an end after the look wakes it.
    bool Watched() const;
    mutable std::once_flag watchOnce_;
    mutable bool watched_ = false;
    mutable int endFd_ = -1; // the real process's pidfd, while watched
};

} // namespace platform::kernel
