// What the libraries report back to the host during a migration, kept for the screen and the summary.
// The callbacks copy everything they are given during the call: the settings library forgets its
// names right after its results callback, and the application records are valid only during theirs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "History.h"
#include "platform/locking.h"

namespace relocra_host {

struct SettingOutcome {
    std::wstring name;
    int64_t result = 0;
};

struct AppOutcome {
    std::wstring name;
    int32_t downloadStatus = -1;
    int32_t installStatus = -1;
};

struct AppProgress {
    std::wstring name;
    int32_t index = 0;
    int32_t total = 0;
    int32_t percent = 0;
    uint64_t bytesPerSecond = 0;
};

// One run's results, a member of its RunState: the libraries' callbacks reach it through what the run
// registered with them (RegisterWith), never through a process-wide home.
class MigrationResults {
  public:
    MigrationResults() = default;
    MigrationResults(const MigrationResults&) = delete;
    MigrationResults& operator=(const MigrationResults&) = delete;

    // The settings library's callback (stage, value). Stage 6 announces how many results follow,
    // stage 5 hands over the array of them, which the host owns from then on and releases here.
    void SettingCallback(int stage, int64_t value);
    // The application manager's callback (kind, data): 8 the old PC chose applications, 7 install
    // progress, 6 installs wait after failed downloads, 5 the results.
    void AppCallback(uint64_t kind, void* data);
    // Registers both callbacks of these results with the settings library and the application manager,
    // each holding the results: the libraries may still report on their threads as the process ends.
    static void RegisterWith(const std::shared_ptr<MigrationResults>& results);

    // Kind 5's array carries no length. On the new PC it holds one record per application of the
    // list this PC installs, which the host learns from that list itself: length is asked during the
    // call, before anything of the array is read. On the old PC the array is made from the new PC's
    // message: nothing of it is read there (no length; the results come from the task database).
    void ReadResultsArray(std::function<size_t()> length);

    // Waits until the settings' results arrived, or the time is up (real milliseconds).
    bool WaitForSettings(int milliseconds);
    bool WaitForApplications(int milliseconds);
    // Waits until anything changes after the change numbered seen (or the time is up); returns the
    // current change number.
    uint64_t WaitForChange(uint64_t seen, int milliseconds);

    std::vector<SettingOutcome> Settings() const;
    std::vector<AppOutcome> Applications() const;
    AppProgress LastAppProgress() const;
    bool SettingsArrived() const;
    bool ApplicationsArrived() const;
    bool NetworkLostDuringDownload() const;
    // How many install-progress records came (kind 7).
    int AppProgressCount() const;
    // How often the installs stopped to wait after failed downloads (kind 6).
    int FailedDownloadWaits() const;
    // Whether the old PC said it chose applications (kind 8): the new PC then stays for their install.
    bool ApplicationsAnnounced() const;
    // Forgets everything (a new run, or the next test).
    void Reset();

  private:
    mutable locking::Mutex mutex_;
    std::condition_variable changed_;
    int64_t announcedSettings_ GUARDED_BY(mutex_) = -1;
    bool settingsComing_ GUARDED_BY(mutex_) = false; // new PC: the old PC's settings were announced
    bool settingsArrived_ GUARDED_BY(mutex_) = false;
    std::vector<SettingOutcome> settings_ GUARDED_BY(mutex_);
    std::function<size_t()> resultsLength_ GUARDED_BY(mutex_);
    int progressCount_ GUARDED_BY(mutex_) = 0;
    bool appsArrived_ GUARDED_BY(mutex_) = false;
    std::vector<AppOutcome> apps_ GUARDED_BY(mutex_);
    AppProgress progress_ GUARDED_BY(mutex_);
    int failedWaits_ GUARDED_BY(mutex_) = 0;
    bool appsAnnounced_ GUARDED_BY(mutex_) = false;
    uint64_t changes_ GUARDED_BY(mutex_) = 0;
};

// The files' part of a run's summary.
struct FileSummary {
    int64_t success = 0, failed = 0, bytes = 0;
    double seconds = 0;     // the time the rate is taken over; 0 gives no rate
    bool cancelled = false; // this PC's engine reported a cancel
    std::vector<HistoryFile> failures;
    int64_t rateBytes = 0;    // the bytes seconds were taken over; 0: all of bytes
    bool interrupted = false; // the other PC left mid-run, to resume later: no cancel, and failed
                              // counts only what failed, not what was not sent yet
    // Files kept beside one of their name on the new PC, under a new name: (asked for, kept under).
    std::vector<std::pair<std::wstring, std::wstring>> keptBeside{};
    // Items neither moved nor failed: cut by a cancel, dropped by the new PC, never reached, or not
    // confirmed by it. A resumed run sends them.
    int64_t notMoved = 0;
    // Old PC: the new PC's verdict never came (the link was lost first); what it did not confirm may
    // not be there.
    bool unconfirmed = false;
    // The run took up an interrupted migration: its figures are the whole migration's.
    bool wholeMigration = false;
};
// Failed items the summary names one by one; the rest are counted.
constexpr size_t kFailedShown = 30;

// The span the files' rate is taken over: from the first byte of files to the last, as this PC's
// progress callbacks show them. The connect, the user's choice before the files, and the settings
// and applications after them are not the files' time; nor are a resumed run's earlier bytes.
class FileSpan {
  public:
    // done: the bytes moved so far, at the time at.
    void Note(uint64_t done, std::chrono::steady_clock::time_point at);
    // The bytes moved between the first note that counted bytes and the last that added some, and the
    // seconds between those notes (0 while there are not two).
    uint64_t Bytes() const;
    double Seconds() const;

  private:
    bool started_ = false;
    uint64_t firstDone_ = 0, lastDone_ = 0;
    std::chrono::steady_clock::time_point first_, last_;
};
std::string FormatFileSummary(const FileSummary& summary);

// How a run ended, for its exit code and the summary's last line; the same on both PCs.
struct RunOutcome {
    bool stopped = false;       // the user pressed Ctrl-C at this PC
    bool resultArrived = false; // the transfer's result came
    bool cancelled = false;
    bool otherPcLeft = false; // the other PC cut the run
    bool unconfirmed = false; // old PC: the new PC's verdict never came
    int64_t failed = 0, notMoved = 0;
    int64_t settingsFailed = 0; // not applied, or no result came for them
    int64_t appsFailed = 0;     // not installed, or their installs not finished
};
// 0 only when every selected item succeeded (a file kept beside its namesake moved); 130 after a Ctrl-C
// here; 1 otherwise.
int OutcomeExitCode(const RunOutcome& outcome);
// The summary's last line, naming the exit code.
std::string OutcomeLine(const RunOutcome& outcome);
// The settings whose result is not "applied".
int64_t SettingsNotApplied(const std::vector<SettingOutcome>& settings);
// The applications not installed (download status other than 0, or none came).
int64_t ApplicationsNotInstalled(const std::vector<AppOutcome>& apps);
// The files kept beside others: their count, then the first `shown` of them, one line each.
constexpr size_t kKeptBesideShown = 10;
std::string FormatKeptBeside(const std::vector<std::pair<std::wstring, std::wstring>>& kept, size_t shown);

// The summary's lines for the settings and the applications.
std::string FormatSettingOutcomes(const std::vector<SettingOutcome>& settings);
std::string FormatAppOutcomes(const std::vector<AppOutcome>& apps);
// What an application's download status means for the user.
std::string AppResultText(int32_t downloadStatus);
// The same for an application's result as the old PC recorded it: it learns the outcome only from the
// new PC, so an application without its word may well be installed there.
std::string RecordedAppResultText(int32_t downloadStatus);

// The line of the applications' install progress: "Applications: [###.......]  30%  2 of 3  Name", or
// only the name while no total is known.
std::string AppProgressLine(const AppProgress& progress, int width);

// A progress bar of width characters for done of total bytes, with the percentage, as one line
// without its end: "[#####.....]  50%  1.0 MB of 2.0 MB".
std::string ProgressLine(uint64_t done, uint64_t total, int width);

} // namespace relocra_host
