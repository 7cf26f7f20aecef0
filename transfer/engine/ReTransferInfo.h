// The record with which the old PC tells the new PC what the earlier runs of a task settled.
#pragma once

#include <algorithm>
#include <cstdint>

// What the earlier runs of an interrupted task that is sent again settled, as the old PC's task rows
// tell it and the new PC reads it; all 0 for a new task.
struct ReTransferInfo {
    int32_t isUserReTransfer = 0;
    int64_t lastTaskSuccessSize = 0;
    int32_t lastTaskSuccessNum = 0;
    int32_t lastTaskCompleteNum = 0;
    int32_t lastTaskCompleteEmptyFolder = 0;
    int32_t lastTaskFileNotFoundNum = 0;
    // The stream's first item that this run sends: every one before it was settled (placed, made or
    // failed) by an earlier run. The old PC names it in lastTaskCompleteNum and sends 0 missing items.
    int32_t ResumeStart() const { return std::max(lastTaskCompleteNum - lastTaskFileNotFoundNum, 0); }
    // The items before the start that failed.
    int32_t EarlierFailed() const {
        return std::max(ResumeStart() - lastTaskCompleteEmptyFolder - lastTaskSuccessNum, 0);
    }
};
