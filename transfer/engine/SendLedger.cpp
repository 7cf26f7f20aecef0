#include "SendLedger.h"

#include <algorithm>
#include <unordered_set>

#include "CargolineLog.h"
#include "DataBaseManager.h"
#include "ItemCodes.h"
#include "StageAccount.h"

using cargoline_log::Log;

namespace cargoline {

void SendLedger::StartFrom(int32_t nextItem, int64_t bytes, int32_t emptyFolders) {
    lastItem_ = nextItem - 1;
    bytes_ = bytes;
    emptyFolders_ = emptyFolders;
}

void SendLedger::Confirm(const DirTreeNode* item, std::optional<int64_t> placedBytes) {
    if (!item || !confirmed_.insert(item).second)
        return;
    // One this PC no longer has that the new PC placed in a run before the cut is placed.
    auto same = [&](const SendFailedFileInfo& file) { return file.sendFilePath == item->path; };
    std::erase_if(failures_, same);
    std::erase_if(unsaved_.failed, same);
    const int64_t bytes = std::max<int64_t>(placedBytes.value_or(item->size), 0);
    unsaved_.confirmed.push_back({item->path, item->isDir ? ITEM_MADE : ITEM_PLACED,
                                  item->isDir ? std::nullopt : std::optional<int64_t>(bytes)});
    if (!item->isDir) {
        ++confirmedFiles_;
        confirmedBytes_ += bytes;
    }
}

void SendLedger::NotePosition(std::optional<int32_t> index, std::optional<int64_t> bytes,
                              std::optional<int32_t> folders) {
    if (index && !positionHeld_) {
        lastItem_ = *index;
        positionKnown_ = true;
    }
    if (bytes)
        bytes_ = *bytes;
    if (folders)
        emptyFolders_ = *folders;
}

void SendLedger::Fail(const SendFailedFileInfo& info) {
    auto same = std::find_if(failures_.begin(), failures_.end(), [&](const SendFailedFileInfo& f) {
        return f.sendFilePath == info.sendFilePath;
    });
    // The first failure of a file is the one the host is shown.
    if (same == failures_.end())
        failures_.push_back(info);
    unsaved_.failed.push_back(info);
}

void SendLedger::AddEarlier(const std::vector<SendFailedFileInfo>& failed) {
    failures_.insert(failures_.end(), failed.begin(), failed.end());
}

void SendLedger::ClearFailures() {
    failures_.clear();
    unsaved_.failed.clear();
}

void SendLedger::KeepBeside(const std::wstring& sendPath, const std::wstring& keptAs) {
    keptBeside_.emplace_back(sendPath, keptAs);
    unsaved_.kept.emplace_back(sendPath, keptAs);
}

SendLedger::Unsaved SendLedger::TakeUnsaved() {
    Unsaved taken = std::exchange(unsaved_, {});
    // Only this run's own statuses move the position: before the first, the record holds what the
    // earlier runs had, and this run has nothing to add.
    if (positionKnown_)
        taken.position = ItemPosition{lastItem_ + 1, bytes_, emptyFolders_};
    return taken;
}

int32_t SendLedger::CountNotMoved(const std::vector<DirTreeNode*>& items, size_t from) const {
    std::unordered_set<std::wstring> failed;
    for (const auto& file : failures_)
        if (file.errCode != item_codes::CUT_BY_CANCEL)
            failed.insert(file.sendFilePath);
    int32_t count = 0;
    for (size_t i = from; i < items.size(); ++i)
        if (!confirmed_.count(items[i]) && !failed.count(items[i]->path))
            ++count;
    return count;
}

void SendLedger::Unsaved::Save(DataBaseManager& store, int32_t taskId, bool settledOnly) {
    stages::Timer saving(stages::DATABASE);
    if (settledOnly)
        std::erase_if(failed,
                      [](const SendFailedFileInfo& file) { return item_codes::IsNotMoved(file.errCode); });
    auto* db = &store;
    db->UpdateFailFileInfo(failed, taskId);
    // After the failures: an item this PC found cut that the new PC placed all the same is placed.
    if (!db->RecordConfirmedItems(taskId, confirmed, position ? &*position : nullptr))
        Log(LOG_LEVEL_ERROR, L"The new PC's confirmations could not all be recorded.",
            L"SendLedger::Unsaved::Save");
    db->UpdateKeptFileInfo(kept, taskId);
}

} // namespace cargoline
