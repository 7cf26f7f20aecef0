// A run's state as the transfer engine reports it on its threads, and what the host makes of it at the
// end: the summary on the screen and the exit code.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CargolineExports.h"
#include "MigrationResults.h"

namespace relocra_host {

using Clock = std::chrono::steady_clock;

struct RunEnd {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    bool gaveUp = false; // old PC: the file channel could not be connected
    bool resultArrived = false;
    FileSpan span; // the files' first byte to their last: the rate is theirs
    int64_t success = 0, failed = 0, bytes = 0;
    std::vector<std::pair<std::wstring, int32_t>> failures;
    // Files kept beside one of their name on the new PC: (path asked for, path kept under).
    std::vector<std::pair<std::wstring, std::wstring>> keptBeside;
    bool cancelled = false;
    // The cancel came once the files' result was in: it stopped the installs and cut no file.
    bool cancelledAfterTheFiles = false;
    bool oldPcLeft = false;   // new PC: the old PC said it leaves
    bool oldPcCut = false;    // new PC: it said so before every item had its result
    bool oldPcGone = false;   // new PC: the old PC's link stayed broken past the bound
    bool newPcLeft = false;   // old PC: the new PC said it leaves
    bool started = false;     // new PC: the old PC's file stream began (a task was started)
    int64_t notMoved = 0;     // items neither moved nor failed (the engine's count)
    bool unconfirmed = false; // old PC: the new PC's verdict never came
    bool resumed = false;     // the run took up an interrupted migration
    int64_t settingsFailed = 0, appsFailed = 0;
    int statedCode = -1; // the exit code the summary named; -1 before it
};

RunEnd& TheRun();

// The engine's callbacks.
void OnRunEnd(uint64_t code, uint64_t);
void OnResult(int64_t success, int64_t failed, int64_t bytes, MapFailPariNode* nodes);
void OnOldPcCancelled(CargolineClient*);
void OnNewPcCancelled();
void OnOldPcExit(const char*, uint32_t);
void OnNewPcExit();
// After every chunk of file content: its count marks the files' span.
void OnSendProgress(const TransferStatus* status);
void OnRecvProgress(const RecvTransferStatus* status);

bool OldPcLeftOrCancelled();
// Old PC: whether the new PC said it leaves.
bool NewPcLeft();
// Old PC: the new PC said it leaves only once the task was closed (every item's result was in): that cut
// nothing.
void NewPcLeftAfterTheEnd();
// New PC: the old PC's link stayed broken past the bound; the receive is given up.
void NoteOldPcGone();
// New PC: the old PC's link broke after the run's end, before the applications' results reached it.
void NoteOldPcLost();

// Old PC, once paired: the new PC is gone when it said it leaves or the pairing lost it (codes that
// came from the code numbered from on). A question it was to answer is moot then.
void WatchNewPc(size_t from);
bool NewPcGone();

// Waits for the run's end on behalf of a cancel: the engine ends it with its (0, 0) callback.
bool WaitForEnd(std::chrono::seconds limit);

// Takes the files kept beside others from this PC's end of the engine (GetRecvKeptBesideFiles on the
// new PC, GetSendKeptBesideFiles on the old PC), for the summary.
void TakeKeptBeside(int32_t (*query)(BSTR*));
// Replaces them with the whole task's, as its rows keep them (a resumed run's summary covers the task).
void SetKeptBeside(std::vector<std::pair<std::wstring, std::wstring>> kept);
// Takes what the engine counted of the run beside its result: on the old PC what the new PC did not
// confirm and whether its verdict came, on the new PC what it did not place and the files that failed.
void TakeSendCounts();
void TakeRecvCounts();
// The run took up an interrupted migration.
void NoteResumed();

// The settings and applications that did not succeed, for the exit code.
void NoteSettingsAndApplications(int64_t settingsFailed, int64_t appsFailed);

// The files' summary, the settings' results, the applications' lines and last the run's result with
// its exit code, which is then the run's: what comes after (a Ctrl-C as this PC closes its network)
// changes it no more. interrupted: the other PC left mid-run, to resume later.
void PrintSummary(std::ostream& out, const std::string& applications, bool interrupted = false);

// New PC: whether the old PC began its task (its file stream began, or its task's record came), so
// that there is a task to resume.
bool RunStarted();
// New PC: whether the old PC's file stream reached the receive.
bool StreamBegun();
// New PC: whether the old PC left before every item had its result.
bool OldPcCutTheRun();
// Whether the engine reported the run's end.
bool RunEnded();

// The exit code the summary named, or the one the run's state gives when none was shown.
int RunExitCode();

} // namespace relocra_host
