// What the libraries report back to the host during a migration, kept for the screen and the summary.
// The callbacks copy everything they are given during the call: the settings library forgets its
// names right after its results callback, and the application records are valid only during theirs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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

class MigrationResults {
  public:
    static MigrationResults& Instance();

    // The settings library's callback (stage, value). Stage 6 announces how many results follow,
    // stage 5 hands over the array of them, which the host owns from then on and releases here.
    static void SettingCallback(int stage, int64_t value);
    // The application manager's callback (kind, data). Kind 5's array holds one entry per application
    // of the list the host was shown, so its length comes from ExpectApplications.
    static void AppCallback(uint64_t kind, void* data);

    // How many applications the host's list showed (the length of kind 5's array).
    void ExpectApplications(size_t count);

    // Waits until the settings' results arrived, or the time is up (real milliseconds).
    bool WaitForSettings(int milliseconds);
    bool WaitForApplications(int milliseconds);

    std::vector<SettingOutcome> Settings() const;
    std::vector<AppOutcome> Applications() const;
    AppProgress LastAppProgress() const;
    bool SettingsArrived() const;
    bool ApplicationsArrived() const;
    bool NetworkLostDuringDownload() const;
    // Forgets everything (a new run, or the next test).
    void Reset();

  private:
    MigrationResults() = default;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int64_t announcedSettings_ = -1;
    bool settingsArrived_ = false;
    std::vector<SettingOutcome> settings_;
    size_t expectedApps_ = 0;
    bool appsArrived_ = false;
    std::vector<AppOutcome> apps_;
    AppProgress progress_;
    bool networkLost_ = false;
};

// The summary's lines for the settings and the applications.
std::string FormatSettingOutcomes(const std::vector<SettingOutcome>& settings);
std::string FormatAppOutcomes(const std::vector<AppOutcome>& apps);

// A progress bar of width characters for done of total bytes, with the percentage, as one line
// without its end: "[#####.....]  50%  1.0 MB of 2.0 MB".
std::string ProgressLine(uint64_t done, uint64_t total, int width);

} // namespace relocra_host
