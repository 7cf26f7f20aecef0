#include "MigrationResults.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "AppListExports.h"
#include "AppMigrationTypes.h"
#include "History.h"
#include "Interrupt.h"
#include "PrefsyncExports.h"
#include "SettingsService.h"
#include "TransferRecords.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace relocra_host {

void MigrationResults::RegisterWith(const std::shared_ptr<MigrationResults>& results) {
    SettingsService::RegisterSettingMigrationCallback(
        [results](int stage, int64_t value) { results->SettingCallback(stage, value); });
    cargoline::RegisterAppMigrationCallback(
        [results](uint64_t kind, void* data) { results->AppCallback(kind, data); });
}

void MigrationResults::SettingCallback(int stage, int64_t value) {
    if (stage == SETTING_STAGE_RECV_START) {
        locking::MutexLock lock(mutex_);
        settingsComing_ = true;
        return;
    }
    if (stage == SETTING_STAGE_RESULT_COUNT) {
        locking::MutexLock lock(mutex_);
        announcedSettings_ = value;
        return;
    }
    if (stage != SETTING_STAGE_RESULTS)
        return;
    auto* pairs = reinterpret_cast<SettingResultPair*>(static_cast<intptr_t>(value));
    {
        locking::MutexLock lock(mutex_);
        settings_.clear();
        // Without the count the array's length is unknown: nothing of it can be read safely.
        for (int64_t i = 0; pairs && i < announcedSettings_; ++i)
            settings_.push_back({pairs[i].settingName ? pairs[i].settingName : L"", pairs[i].resultType});
        // The old PC sent settings, and none of them was applied or failed here (their description
        // never came): they did not arrive, which is not "none selected".
        if (settings_.empty() && settingsComing_)
            settings_.push_back({L"the old PC's settings", SETTING_RESULT_NONE});
        settingsComing_ = false;
        settingsArrived_ = true;
        announcedSettings_ = -1;
    }
    delete[] pairs;
    changed_.notify_all();
}

void MigrationResults::AppCallback(uint64_t kind, void* data) {
    // The length is asked of the library before this lock is taken: the library may hold its own
    // locks while it calls here.
    std::function<size_t()> lengthOf;
    if (kind == APP_MIGRATION_RESULTS) {
        locking::MutexLock lock(mutex_);
        lengthOf = resultsLength_;
    }
    size_t length = kind == APP_MIGRATION_RESULTS && lengthOf ? lengthOf() : 0;
    locking::MutexLock lock(mutex_);
    switch (kind) {
    case APP_MIGRATION_RESULTS: {
        auto* records = static_cast<const DownloadAppStatusStruct*>(data);
        apps_.clear();
        for (size_t i = 0; records && i < length; ++i)
            apps_.push_back(
                {platform::FromU16(records[i].appName), records[i].downLoadStatus, records[i].installStatus});
        appsArrived_ = true;
        break;
    }
    case APP_MIGRATION_NETWORK_LOST:
        ++failedWaits_;
        break;
    case APP_MIGRATION_DOWNLOAD_PROGRESS:
        if (auto* p = static_cast<const AppDownloadProgress*>(data)) {
            progress_ = {p->appName ? platform::FromU16(p->appName) : std::wstring(), p->downLoadIndex,
                         p->downLoadTotalCount, p->downLoadProcess, p->downLoadSpeed};
            ++progressCount_;
        }
        break;
    case APP_MIGRATION_APPS_SELECTED:
        appsAnnounced_ = true;
        break;
    default:
        break; // the data-folder exchange changes nothing the host shows
    }
    ++changes_;
    changed_.notify_all();
}

void MigrationResults::ReadResultsArray(std::function<size_t()> length) {
    locking::MutexLock lock(mutex_);
    resultsLength_ = std::move(length);
}

bool MigrationResults::WaitForSettings(int milliseconds) {
    locking::MutexLock lock(mutex_);
    return lock.WaitFor(changed_, std::chrono::milliseconds(milliseconds),
                        [this]() REQUIRES(mutex_) { return settingsArrived_; });
}

bool MigrationResults::WaitForApplications(int milliseconds) {
    locking::MutexLock lock(mutex_);
    return lock.WaitFor(changed_, std::chrono::milliseconds(milliseconds),
                        [this]() REQUIRES(mutex_) { return appsArrived_; });
}

uint64_t MigrationResults::WaitForChange(uint64_t seen, int milliseconds) {
    locking::MutexLock lock(mutex_);
    lock.WaitFor(changed_, std::chrono::milliseconds(milliseconds),
                 [&]() REQUIRES(mutex_) { return changes_ != seen; });
    return changes_;
}

std::vector<SettingOutcome> MigrationResults::Settings() const {
    locking::MutexLock lock(mutex_);
    return settings_;
}

std::vector<AppOutcome> MigrationResults::Applications() const {
    locking::MutexLock lock(mutex_);
    return apps_;
}

AppProgress MigrationResults::LastAppProgress() const {
    locking::MutexLock lock(mutex_);
    return progress_;
}

bool MigrationResults::SettingsArrived() const {
    locking::MutexLock lock(mutex_);
    return settingsArrived_;
}

bool MigrationResults::ApplicationsArrived() const {
    locking::MutexLock lock(mutex_);
    return appsArrived_;
}

bool MigrationResults::NetworkLostDuringDownload() const {
    locking::MutexLock lock(mutex_);
    return failedWaits_ > 0;
}

int MigrationResults::AppProgressCount() const {
    locking::MutexLock lock(mutex_);
    return progressCount_;
}

int MigrationResults::FailedDownloadWaits() const {
    locking::MutexLock lock(mutex_);
    return failedWaits_;
}

bool MigrationResults::ApplicationsAnnounced() const {
    locking::MutexLock lock(mutex_);
    return appsAnnounced_;
}

void MigrationResults::Reset() {
    locking::MutexLock lock(mutex_);
    announcedSettings_ = -1;
    settingsComing_ = false;
    settingsArrived_ = false;
    settings_.clear();
    resultsLength_ = nullptr;
    progressCount_ = 0;
    appsArrived_ = false;
    apps_.clear();
    progress_ = {};
    failedWaits_ = 0;
    appsAnnounced_ = false;
    ++changes_;
}

void FileSpan::Note(uint64_t done, std::chrono::steady_clock::time_point at) {
    if (!started_) {
        if (done == 0)
            return;
        started_ = true;
        firstDone_ = lastDone_ = done;
        first_ = last_ = at;
        return;
    }
    if (done > lastDone_) {
        lastDone_ = done;
        last_ = at;
    }
}

uint64_t FileSpan::Bytes() const {
    return lastDone_ - firstDone_;
}

double FileSpan::Seconds() const {
    return std::chrono::duration<double>(last_ - first_).count();
}

std::string FormatFileSummary(const FileSummary& summary) {
    // The other PC's cancel reaches this one only as the files it cut.
    bool cancelled = !summary.interrupted && (summary.cancelled || WasCancelled(summary.failures));
    // An item the cancel cut before it was sent did not fail: it is not moved, and a resumed or a new
    // run sends it. Listing each of thousands would bury the files that did fail.
    std::vector<HistoryFile> failures;
    int64_t cut = 0;
    for (const HistoryFile& file : summary.failures) {
        if (file.errorCode == item_codes::CUT_BY_CANCEL)
            ++cut;
        else
            failures.push_back(file);
    }
    const int64_t failed = std::max<int64_t>(summary.failed - cut, 0);
    const int64_t notMoved = std::max(summary.notMoved, cut);
    std::string out = cancelled ? "The migration was cancelled.\n" : "";
    out += "Files moved: " + std::to_string(summary.success) + ", failed: " + std::to_string(failed);
    if (notMoved > 0)
        out += ", not moved: " + std::to_string(notMoved);
    out += ", " + FormatBytes(static_cast<uint64_t>(std::max<int64_t>(summary.bytes, 0)));
    // A fast run still gets its rate; only a run too short to time has none.
    const int64_t timed = summary.rateBytes > 0 ? summary.rateBytes : summary.bytes;
    if (summary.seconds > 0.001 && timed > 0) {
        const std::string rate =
            " at " + FormatBytes(static_cast<uint64_t>(static_cast<double>(timed) / summary.seconds)) + "/s";
        // A resumed run's bytes are the whole migration's: its rate is taken over this run's alone,
        // which it names.
        if (summary.wholeMigration && timed != summary.bytes)
            out += " (this run: " + FormatBytes(static_cast<uint64_t>(timed)) + rate + ")";
        else
            out += rate;
    }
    out += cancelled ? " (cancelled)\n" : summary.interrupted ? " (interrupted)\n" : "\n";
    if (summary.wholeMigration)
        out += "  These figures are the whole migration's: this run and the interrupted one it took up.\n";
    for (size_t i = 0; i < failures.size() && i < kFailedShown; ++i)
        out += "  failed: " + platform::WideToUtf8(failures[i].path) + ": " +
               FileFailureText(failures[i].errorCode) + "\n";
    if (failures.size() > kFailedShown)
        out += "  ... and " + std::to_string(failures.size() - kFailedShown) +
               " more (relocra history on the old PC lists them)\n";
    // Those the user can mend are sent again by a resume: the migration stays open for them.
    const bool mendable = std::any_of(failures.begin(), failures.end(), [](const HistoryFile& file) {
        return item_codes::IsMendable(file.errorCode);
    });
    if (mendable && !cancelled)
        out += "The migration stays open for the files that failed for a reason that can be mended (a full "
               "disk, a file in use): mend it, then run both PCs again to resume the migration, which sends "
               "them\n";
    // The new PC's user stopped it (summary.interrupted on the old PC): nothing of the link was lost.
    if (summary.unconfirmed && notMoved > 0 && summary.interrupted)
        out += "Not moved: " + std::to_string(notMoved) +
               " (the new PC's user stopped the migration before they arrived); run both PCs again to "
               "resume the migration, which sends them\n";
    else if (summary.unconfirmed && notMoved > 0)
        out += "Not confirmed by the new PC: " + std::to_string(notMoved) +
               " (the link to it was lost before it said they arrived); run relocra old-pc again with the "
               "same new PC to resume the migration\n";
    else if (notMoved > 0 && !cancelled)
        out += "Not moved: " + std::to_string(notMoved) +
               "; run both PCs again to resume the migration, which sends them\n";
    out += FormatKeptBeside(summary.keptBeside, kKeptBesideShown);
    return out;
}

int OutcomeExitCode(const RunOutcome& outcome) {
    if (outcome.stopped)
        return kInterruptedExitCode;
    const bool whole = outcome.resultArrived && !outcome.cancelled && !outcome.otherPcLeft &&
                       !outcome.unconfirmed && outcome.failed == 0 && outcome.notMoved == 0 &&
                       outcome.settingsFailed == 0 && outcome.appsFailed == 0;
    return whole ? 0 : 1;
}

std::string OutcomeLine(const RunOutcome& outcome) {
    switch (OutcomeExitCode(outcome)) {
    case 0:
        return "Result: every selected item was moved (exit code 0).\n";
    case kInterruptedExitCode:
        return "Result: stopped with Ctrl-C at this PC (exit code 130).\n";
    default:
        return "Result: not every selected item was moved (exit code 1).\n";
    }
}

int64_t SettingsNotApplied(const std::vector<SettingOutcome>& settings) {
    return std::count_if(settings.begin(), settings.end(),
                         [](const SettingOutcome& s) { return s.result != SETTING_RESULT_SUCCESS; });
}

int64_t ApplicationsNotInstalled(const std::vector<AppOutcome>& apps) {
    return std::count_if(apps.begin(), apps.end(),
                         [](const AppOutcome& a) { return a.downloadStatus != APP_DOWNLOAD_INSTALLED; });
}

std::string FormatKeptBeside(const std::vector<std::pair<std::wstring, std::wstring>>& kept, size_t shown) {
    if (kept.empty())
        return {};
    // The files were moved, but beside what was there: a run of the same choice again doubles them.
    std::string out =
        "Kept beside files already on the new PC, under new names: " + std::to_string(kept.size()) + "\n";
    for (size_t i = 0; i < kept.size() && i < shown; ++i)
        out += "  kept: " + platform::WideToUtf8(kept[i].first) + " as " +
               platform::WideToUtf8(kept[i].second) + "\n";
    if (kept.size() > shown)
        out += "  ... and " + std::to_string(kept.size() - shown) +
               " more (relocra history on the old PC lists them all)\n";
    return out;
}

std::string FormatSettingOutcomes(const std::vector<SettingOutcome>& settings) {
    if (settings.empty())
        return "  settings: none selected\n";
    std::string out = "  settings:\n";
    bool open = false;
    for (const auto& s : settings) {
        out += "    " + platform::WideToUtf8(s.name) + ": " +
               SettingResultText(static_cast<int32_t>(s.result)) + "\n";
        open = open || s.result == SETTING_RESULT_TRANSFERRING;
    }
    // The old PC keeps the task open for settings whose result never came.
    if (open)
        out +=
            "  The migration stays open for them: run relocra new-pc and relocra old-pc again to resume it, "
            "which sends them again.\n";
    return out;
}

std::string AppResultText(int32_t downloadStatus) {
    switch (downloadStatus) {
    case APP_DOWNLOAD_INSTALLED:
        return "installed";
    case APP_DOWNLOAD_NETWORK_FAILED:
        return "not installed: the application server did not answer";
    case APP_DOWNLOAD_FILE_FAILED:
        return "not installed: the installer could not be saved";
    case APP_DOWNLOAD_FAILED:
        return "not installed: no installer was offered or it did not check out";
    case APP_DOWNLOAD_PENDING:
        return "not installed";
    default:
        return "not installed (status " + std::to_string(downloadStatus) + ")";
    }
}

std::string RecordedAppResultText(int32_t downloadStatus) {
    return downloadStatus == APP_DOWNLOAD_PENDING ? "the result did not arrive from the new PC"
                                                  : AppResultText(downloadStatus);
}

std::string FormatAppOutcomes(const std::vector<AppOutcome>& apps) {
    if (apps.empty())
        return "  applications: none\n";
    std::string out = "  applications:\n";
    for (const auto& a : apps)
        out += "    " + platform::WideToUtf8(a.name) + ": " + AppResultText(a.downloadStatus) + "\n";
    return out;
}

std::string AppProgressLine(const AppProgress& progress, int width) {
    std::string name = platform::WideToUtf8(progress.name);
    // Without a total (nothing reported yet, or the other PC's report) there is nothing to measure.
    if (progress.total <= 0)
        return "Applications: " + (name.empty() ? std::string("waiting for the installs") : name);
    if (width < 1)
        width = 1;
    int percent = std::clamp(progress.percent, 0, 100);
    int filled = percent * width / 100;
    std::string line = "Applications: [" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
    char tail[64];
    std::snprintf(tail, sizeof(tail), " %3d%%", percent);
    line += tail;
    if (progress.index > 0)
        line += "  " + std::to_string(std::min(progress.index, progress.total)) + " of " +
                std::to_string(progress.total);
    if (!name.empty())
        line += "  " + name;
    return line;
}

std::string ProgressLine(uint64_t done, uint64_t total, int width) {
    if (width < 1)
        width = 1;
    // Before the total is known nothing is drawn as done; a count past the total (a part sent again
    // after a broken link counts twice) is shown as full, its bytes as the total's.
    uint64_t shown = total == 0 ? 0 : std::min(done, total);
    int filled = total == 0 ? 0 : static_cast<int>(static_cast<unsigned __int128>(shown) * width / total);
    int percent = total == 0 ? 0 : static_cast<int>(static_cast<unsigned __int128>(shown) * 100 / total);
    std::string line(1, '[');
    line.append(static_cast<size_t>(filled), '#')
        .append(static_cast<size_t>(width - filled), '.')
        .push_back(']');
    char tail[96];
    std::snprintf(tail, sizeof(tail), " %3d%%  %s of %s", percent,
                  FormatBytes(total == 0 ? done : shown).c_str(), FormatBytes(total).c_str());
    return line + tail;
}

} // namespace relocra_host
