// A send run's one record of its items' outcomes: what the new PC confirmed with its totals, where the
// new PC stands, what failed and what was kept beside, and which of it the task's rows do not have yet.
// The task's rows stay the truth: the ledger only gathers what they are to be told, and is saved through
// the task store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "DataBaseManager.h"
#include "DirTreeNode.h"
#include "TransferRecords.h"

namespace cargoline {

class SendLedger {
  public:
    // What the task's rows are yet to be told.
    struct Unsaved {
        std::vector<ItemConfirmation> confirmed;
        std::vector<SendFailedFileInfo> failed;
        std::vector<std::pair<std::wstring, std::wstring>> kept;
        // The new PC's position, once a status of this run named it.
        std::optional<ItemPosition> position;
        // Writes it to the task's rows: the failures (with settledOnly, only those whose result is
        // known), then the confirmations with the position, then the kept names.
        void Save(DataBaseManager& store, int32_t taskId, bool settledOnly);
    };

    // A resumed run: the position the earlier runs left, which stands until this run's own statuses come.
    void StartFrom(int32_t nextItem, int64_t bytes, int32_t emptyFolders);
    // An item the new PC confirmed placed (a file) or made (a folder), counted once: a failure recorded
    // for it is dropped, as the new PC placed it all the same. A file counts the bytes the new PC says
    // it placed, or else those it was sent with.
    void Confirm(const DirTreeNode* item, std::optional<int64_t> placedBytes = std::nullopt);
    // The new PC's position as one of its statuses named it; once it dropped an item, its position stays
    // before it, so that a resumed run sends the dropped items again.
    void NotePosition(std::optional<int32_t> index, std::optional<int64_t> bytes,
                      std::optional<int32_t> folders);
    void HoldPosition() { positionHeld_ = true; }
    // A failure of this run: the first per path is the one the host is shown; each goes to the rows.
    void Fail(const SendFailedFileInfo& info);
    // Failures the earlier runs recorded, shown to the host with this run's (the rows have them).
    void AddEarlier(const std::vector<SendFailedFileInfo>& failed);
    // The failures the host is shown, and clearing them once the result took them.
    const std::vector<SendFailedFileInfo>& Failures() const { return failures_; }
    void ClearFailures();
    void KeepBeside(const std::wstring& sendPath, const std::wstring& keptAs);
    const std::vector<std::pair<std::wstring, std::wstring>>& KeptBeside() const { return keptBeside_; }
    // Rows of the interrupted task sent again that could not be set back to not sent yet.
    void ResetLater(std::vector<std::wstring> rows) { rowsToReset_ = std::move(rows); }
    std::vector<std::wstring> TakeRowsToReset() { return std::exchange(rowsToReset_, {}); }
    std::vector<SendFailedFileInfo> TakeUnsavedFailures() { return std::exchange(unsaved_.failed, {}); }
    Unsaved TakeUnsaved();

    // The items from `from` on that are neither confirmed nor failed (a cut is no failure): not moved.
    int32_t CountNotMoved(const std::vector<DirTreeNode*>& items, size_t from) const;
    bool Confirmed(const DirTreeNode* item) const { return confirmed_.count(item) > 0; }
    int32_t ConfirmedFiles() const { return confirmedFiles_; }
    int64_t ConfirmedBytes() const { return confirmedBytes_; }
    int32_t EmptyFolders() const { return emptyFolders_; }

  private:
    std::unordered_set<const DirTreeNode*> confirmed_;
    int32_t confirmedFiles_ = 0;
    int64_t confirmedBytes_ = 0;
    // The last item the new PC named, its running bytes and the empty folders it made.
    int32_t lastItem_ = -1;
    int64_t bytes_ = 0;
    int32_t emptyFolders_ = 0;
    bool positionKnown_ = false;
    bool positionHeld_ = false;
    std::vector<SendFailedFileInfo> failures_;
    std::vector<std::pair<std::wstring, std::wstring>> keptBeside_;
    std::vector<std::wstring> rowsToReset_;
    Unsaved unsaved_;
};

} // namespace cargoline
