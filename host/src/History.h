// `relocra history`: the kept transfer tasks of this machine's task database, newest first, each with
// its counts, its failed files, and its settings' and applications' results.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ItemCodes.h"

namespace relocra_host {

struct HistoryFile {
    std::wstring path;
    int32_t errorCode = 0;
};

struct HistorySetting {
    std::wstring name;
    int32_t result = 0;
};

struct HistoryApp {
    std::wstring name;
    int32_t downloadStatus = -1;
    int32_t installStatus = -1;
};

struct HistoryTask {
    int32_t id = 0;
    int64_t startTime = 0;
    int64_t endTime = 0;
    int32_t status = 0;
    int32_t files = 0;
    int32_t completedFiles = 0;
    int64_t completedBytes = 0;
    // The task's items, one row each: every selected file and selected empty folder (0: take files).
    int32_t items = 0;
    // The empty folders made on the new PC.
    int32_t madeFolders = 0;
    // Whether the file result came: completedFiles then counts the files moved, before it the items
    // the new PC had handled.
    bool fileResult = false;
    // The items whose rows record the new PC's confirmation (files placed, folders made); a task
    // recorded before the rows kept it has none, and its counts are read from completedFiles.
    int32_t confirmedItems = 0;
    int32_t apps = 0;
    int32_t succeededApps = 0;
    int32_t settings = 0;
    int32_t succeededSettings = 0;
    std::vector<HistoryFile> failedFiles;
    // Files the new PC kept beside one of their name, under a new one: (old PC's path, new PC's path).
    std::vector<std::pair<std::wstring, std::wstring>> keptBeside;
    std::vector<HistorySetting> settingResults;
    std::vector<HistoryApp> appResults;
};

// The tasks of the current machine's task database (opened, and made when missing, first).
std::vector<HistoryTask> ReadHistory();

// The applications of one task with their results, from the task database (through the services'
// exports), in the order it keeps them.
std::vector<HistoryApp> TaskApplications(int32_t taskId);

// Whether this PC keeps the identifier of a migration it received: the new PC keeps no task of its own
// (the old PC's task database does), only that identifier, under which the old PC may offer to resume.
// It is read from this PC's own list of the sessions it took, not from the machine's.
bool HoldsReceivedMigration();

// The task's items as one count: moved, failed and not reached add up to the total.
struct ItemCounts {
    int64_t total = 0, moved = 0, failed = 0, notReached = 0;
};
ItemCounts CountItems(const HistoryTask& task);

// The listing the command prints; times in UTC. receivedMigration: this PC received one (it is then
// a new PC, whose migrations the old PC keeps).
std::string FormatHistory(const std::vector<HistoryTask>& tasks, bool receivedMigration = false);

// "2026-12-13 14:05:11" (UTC), "-" for none.
std::string FormatTime(int64_t seconds);

// "1.5 MB" and the like.
std::string FormatBytes(uint64_t bytes);

// Why a file did not arrive, in words, its code in brackets after them.
std::string FileFailureText(int32_t code);

// Whether these failures show a cancelled run: the engine ends a cancelled run as finished, and only
// its failed files' codes tell the cancel.
bool WasCancelled(const std::vector<HistoryFile>& failures);

// The text of a setting's result type.
const char* SettingResultText(int32_t result);

} // namespace relocra_host
