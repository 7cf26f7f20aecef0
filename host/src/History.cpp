#include "History.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <memory>

#include "AppMigrationTypes.h"
#include "CargolineExports.h"
#include "DataBaseManager.h"
#include "MigrationResults.h"
#include "TransferRecords.h"
#include "TransferTask.h"
#include "platform/text.h"

namespace relocra_host {

namespace {

// More tasks than the database lists (it keeps and answers with the newest few).
constexpr int32_t kTaskCapacity = 64;

std::wstring Text(const char16_t* field) {
    size_t n = 0;
    while (n < kRecordTextSize && field[n] != u'\0')
        ++n;
    return platform::FromU16(std::u16string_view(field, n));
}

} // namespace

std::string FormatTime(int64_t seconds) {
    if (seconds <= 0)
        return "-";
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!gmtime_r(&t, &tm))
        return "-";
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

const char* SettingResultText(int32_t result) {
    switch (result) {
    case SETTING_RESULT_NONE:
        return "not done";
    case SETTING_RESULT_TRANSFERRING:
        // Sent, and the new PC's result for it never came (it was cut while the settings went): a run
        // that is over has nothing of it still going on.
        return "not confirmed by the new PC (no result came)";
    case SETTING_RESULT_SUCCESS:
        return "applied";
    case SETTING_RESULT_SET_FAILED:
        return "could not be applied";
    case SETTING_RESULT_GET_FAILED:
        return "could not be read";
    case SETTING_RESULT_CANCELED:
        return "cancelled";
    default:
        return "unknown result";
    }
}

namespace {

// Only the cancel cuts an item with its code: every other code is a failure with its own reason.
bool CutByCancel(int32_t code) {
    return code == item_codes::CUT_BY_CANCEL;
}

} // namespace

std::string FileFailureText(int32_t code) {
    return std::string(item_codes::Reason(code)) + " (error " + std::to_string(code) + ")";
}

bool WasCancelled(const std::vector<HistoryFile>& failures) {
    for (const HistoryFile& file : failures)
        if (CutByCancel(file.errorCode))
            return true;
    return false;
}

std::string FormatBytes(uint64_t bytes) {
    char text[32];
    if (bytes < 1024)
        std::snprintf(text, sizeof(text), "%" PRIu64 " B", bytes);
    else if (bytes < 1024ull * 1024)
        std::snprintf(text, sizeof(text), "%.1f KB", bytes / 1024.0);
    else if (bytes < 1024ull * 1024 * 1024)
        std::snprintf(text, sizeof(text), "%.1f MB", bytes / (1024.0 * 1024));
    else
        std::snprintf(text, sizeof(text), "%.2f GB", bytes / (1024.0 * 1024 * 1024));
    return text;
}

std::vector<HistoryTask> ReadHistory() {
    DataBaseManager* db = DataBaseManager::GetInstance();
    db->InitInstance();
    auto nodes = std::make_unique<TaskInfoNode[]>(kTaskCapacity);
    int32_t count = db->GetAllTaskInfo(nodes.get(), kTaskCapacity);
    std::vector<HistoryTask> tasks;
    for (int32_t i = 0; i < count; ++i) {
        const TaskInfoNode& node = nodes[i];
        HistoryTask task;
        task.id = node.taskId;
        task.startTime = node.startTime;
        task.endTime = node.endTime;
        task.status = node.status;
        task.files = node.transferFileNums;
        task.completedFiles = node.completeNums;
        task.completedBytes = node.completeSize;
        task.apps = node.transferAppNums;
        task.succeededApps = node.transferSucAppNums;
        task.settings = node.transferSettingNums;
        task.succeededSettings = node.transferSucSettingNums;
        TaskHistoryRecord record;
        db->ReadTaskHistory(task.id, record);
        task.items = record.items;
        task.madeFolders = record.madeFolders;
        task.fileResult = record.fileStatus == PHASE_ENDED;
        task.confirmedItems = record.confirmedItems;
        task.keptBeside = std::move(record.keptBeside);
        for (auto& [path, code] : record.failedFiles)
            task.failedFiles.push_back({std::move(path), code});
        for (auto& [name, result] : record.settings)
            task.settingResults.push_back({std::move(name), result});
        for (auto& app : record.apps)
            task.appResults.push_back({std::move(app.name), app.downloadStatus, app.installStatus});
        tasks.push_back(std::move(task));
    }
    return tasks;
}

std::vector<HistoryApp> TaskApplications(int32_t taskId) {
    std::vector<HistoryApp> out;
    DataBaseManager* db = DataBaseManager::GetInstance();
    int n = db->QueryAppNumByID(taskId);
    if (n <= 0)
        return out;
    auto apps = std::make_unique<AppInfoPariNode[]>(static_cast<size_t>(n));
    db->QueryAppInfoByID(apps.get(), taskId, n);
    for (int k = 0; k < n; ++k)
        out.push_back({Text(apps[k].appName), apps[k].downStatusIndex, apps[k].installStatusIndex});
    return out;
}

bool HoldsReceivedMigration() {
    return cargoline::HoldsTaskSession();
}

ItemCounts CountItems(const HistoryTask& task) {
    ItemCounts counts;
    counts.failed = static_cast<int64_t>(task.failedFiles.size());
    counts.total = std::max<int64_t>(task.items > 0 ? task.items : task.files, counts.failed);
    // The rows keep what the new PC confirmed. A task recorded before they did: after the file result
    // the files moved and the folders made are the new PC's; before it, the new PC had handled as
    // many items, the failed ones among them.
    int64_t moved = task.confirmedItems > 0 ? int64_t{task.confirmedItems}
                    : task.fileResult       ? int64_t{task.completedFiles} + task.madeFolders
                                            : int64_t{task.completedFiles} - counts.failed;
    counts.moved = std::clamp<int64_t>(moved, 0, counts.total - counts.failed);
    counts.notReached = counts.total - counts.moved - counts.failed;
    return counts;
}

std::string FormatHistory(const std::vector<HistoryTask>& tasks, bool receivedMigration) {
    if (tasks.empty() && receivedMigration)
        return "This PC received a migration. Its tasks are kept on the old PC: run relocra history there.\n"
               "This PC keeps only the last one's identifier, so that the old PC can offer to resume it.\n";
    if (tasks.empty())
        return "No transfer tasks are kept on this PC.\n";
    std::string out;
    char line[256];
    for (const HistoryTask& task : tasks) {
        // Files and empty folders are one count, so that what moved, failed and was not reached adds
        // up to what was chosen.
        ItemCounts items = CountItems(task);
        // A task closed with items it never reached (a resume refused) ended unfinished.
        std::snprintf(line, sizeof(line), "Task %d  %s -> %s  (%s)\n", task.id,
                      FormatTime(task.startTime).c_str(), FormatTime(task.endTime).c_str(),
                      task.status != TASK_FINISHED     ? "not finished"
                      : WasCancelled(task.failedFiles) ? "cancelled"
                      : items.notReached > 0           ? "ended unfinished"
                                                       : "finished");
        out += line;
        std::snprintf(line, sizeof(line),
                      "  files and folders: %" PRId64 " of %" PRId64 " moved, %s; %" PRId64 " failed",
                      items.moved, items.total,
                      FormatBytes(task.completedBytes < 0 ? 0 : task.completedBytes).c_str(), items.failed);
        out += line;
        if (items.notReached > 0)
            out += "; " + std::to_string(items.notReached) + " not reached";
        out += "\n";
        for (const HistoryFile& file : task.failedFiles)
            out += "    failed: " + platform::WideToUtf8(file.path) + ": " + FileFailureText(file.errorCode) +
                   "\n";
        if (!task.keptBeside.empty()) {
            out += "  kept beside files already on the new PC, under new names: " +
                   std::to_string(task.keptBeside.size()) + "\n";
            for (const auto& [path, keptAs] : task.keptBeside)
                out +=
                    "    kept: " + platform::WideToUtf8(path) + " as " + platform::WideToUtf8(keptAs) + "\n";
        }
        // The task's count of settings is written once they went; its rows, one per chosen setting, are
        // there from the start.
        const auto chosenSettings =
            std::max<size_t>(static_cast<size_t>(std::max(task.settings, 0)), task.settingResults.size());
        // As the summary says it: a migration without settings chose none.
        if (chosenSettings == 0) {
            out += "  settings: none selected\n";
        } else {
            // The rows are what the lines below say: the count is theirs, whatever figure the run wrote
            // before it stopped taking results.
            const auto applied =
                task.settingResults.empty()
                    ? static_cast<size_t>(std::max(task.succeededSettings, 0))
                    : static_cast<size_t>(std::count_if(
                          task.settingResults.begin(), task.settingResults.end(),
                          [](const HistorySetting& s) { return s.result == SETTING_RESULT_SUCCESS; }));
            std::snprintf(line, sizeof(line), "  settings: %zu of %zu succeeded\n", applied, chosenSettings);
            out += line;
        }
        for (const HistorySetting& setting : task.settingResults)
            out +=
                "    " + platform::WideToUtf8(setting.name) + ": " + SettingResultText(setting.result) + "\n";
        // As the summary says it: a migration without applications chose none.
        if (task.apps <= 0 && task.appResults.empty()) {
            out += "  applications: none\n";
            continue;
        }
        const auto chosenApps =
            std::max<size_t>(static_cast<size_t>(std::max(task.apps, 0)), task.appResults.size());
        const auto installed =
            task.appResults.empty()
                ? static_cast<size_t>(std::max(task.succeededApps, 0))
                : static_cast<size_t>(
                      std::count_if(task.appResults.begin(), task.appResults.end(), [](const HistoryApp& a) {
                          return a.downloadStatus == APP_DOWNLOAD_INSTALLED;
                      }));
        std::snprintf(line, sizeof(line), "  applications: %zu of %zu succeeded\n", installed, chosenApps);
        out += line;
        for (const HistoryApp& app : task.appResults)
            out += "    " + platform::WideToUtf8(app.name) + ": " +
                   RecordedAppResultText(app.downloadStatus) + "\n";
    }
    return out;
}

} // namespace relocra_host
