// The task record that the transfer and settings libraries fill, and the fixed record of the host's
// history view.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>

// A task's status: finished once its whole transfer ended or the user declined to resume it; only an
// unfinished task is offered to be resumed.
enum TaskStatus : int32_t {
    TASK_UNFINISHED = 0,
    TASK_FINISHED = 1,
};

// The status of a task's stage (fileStatus, appStatus, settingStatus): ended once the stage is over.
enum PhaseStatus : int32_t {
    PHASE_RUNNING = 0,
    PHASE_ENDED = 1,
};

// An item's state, as the new PC reports it to the old one (placed under its name, or failed: its error
// code says why) and as the task's rows keep it (besides: not answered yet, or an empty folder made).
// The rows hold these numbers.
enum ItemStatus : int32_t {
    ITEM_OPEN = -1,
    ITEM_FAILED = 0,
    ITEM_PLACED = 1,
    ITEM_MADE = 2,
};

struct TransferTask {
    int32_t taskID = 0;
    int64_t startTime = 0; // seconds since 1970-01-01 UTC
    int64_t endTime = 0;
    int32_t transferFileNums = 0;
    int32_t completeNums = 0;
    int64_t transferSize = 0;
    int64_t completeSize = 0;
    // Read back as stored: a number that no name here gives stays that number.
    TaskStatus status = TASK_UNFINISHED;
    int32_t transferAppNums = 0;
    int32_t transferSucAppNums = 0;
    std::string macAddr;
    int32_t transferSettingNums = 0;
    int32_t transferSucSettingNums = 0;
    unsigned char session[16] = {};
    // A resumed run's session not yet known to be held by the new PC (zeros: none).
    unsigned char pendingSession[16] = {};
    PhaseStatus fileStatus = PHASE_RUNNING;
    PhaseStatus appStatus = PHASE_RUNNING;
    PhaseStatus settingStatus = PHASE_RUNNING;
    int32_t completeEmptyFolderNum = 0;
};

// The host allocates arrays of this record and reads them with the same declaration, so its layout
// (natural alignment, fields in this order) must not change.
struct TaskInfoNode {
    int32_t taskId;
    int64_t startTime;
    int64_t endTime;
    int32_t transferFileNums;
    int32_t completeNums;
    int64_t completeSize;
    int32_t status;
    int32_t transferAppNums;
    int32_t transferSucAppNums;
    int32_t transferSettingNums;
    int32_t transferSucSettingNums;
};

static_assert(offsetof(TaskInfoNode, startTime) == 8);
static_assert(offsetof(TaskInfoNode, completeSize) == 32);
static_assert(offsetof(TaskInfoNode, transferSucSettingNums) == 56);
static_assert(sizeof(TaskInfoNode) == 64);
