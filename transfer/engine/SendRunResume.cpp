// A resumed send run's items: the task's rows, where the run starts among them, and the record of what
// the task had before it that the new PC reads.
#include "SendRun.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include <nlohmann/json.hpp>

#include "AppManager.h"
#include "BasicApi.h"
#include "CargolineLog.h"
#include "DataBaseManager.h"
#include "EngineMessages.h"
#include "StreamItems.h"

using cargoline_log::Log;

namespace cargoline {

void SendRun::RecoveryAPPSelected() {
    const wchar_t* function = L"SendRun::RecoveryAPPSelected";
    Log(LOG_LEVEL_PROGRESS, L"Recovery APP selected begin.", function);
    // Only what has no result yet: an application the new PC answered for is not installed again.
    const std::vector<std::wstring> names = AppManager::ResultsMissing(store_, taskId_.load());
    for (const auto& name : names)
        apps_.UpdateAppSelected(name, true);
    Log(LOG_LEVEL_PROGRESS, L"Recovery APP selected end, recovery size: " + std::to_wstring(names.size()),
        function);
}

// A resumed run's task rows as its steps read them, and what they find: each stream item's row, the
// start, and the counts of what the task had before it.
struct SendRun::ResumeRows {
    explicit ResumeRows(std::vector<ItemRow> taskRows) : rows(std::move(taskRows)) {}

    static constexpr const wchar_t* function = L"SendRun::RecoveryDirTreeSelected";
    const std::vector<ItemRow> rows;
    // The row of each of the run's items, in the items' order.
    std::vector<const ItemRow*> rowOf;
    std::vector<SendFailedFileInfo> failed;
    int32_t gone = 0;
    int32_t changedKind = 0;
    // A task recorded before its rows kept the new PC's confirmations has only the new PC's position:
    // the items before it were handled, the failed ones among them, the empty folders made.
    bool legacy = false;
    size_t start = 0;
    // The bytes moved are those the rows confirm each file placed with, each once: its source may have
    // grown or shrunk since. The new PC's running total may hold a file whose confirmation the cut lost,
    // which this run places and counts again.
    int64_t placedBytes = 0;
    // Before the start: what the new PC settled counts for the task as it did. From it on every item is
    // sent again and this run's own result decides it; a row answered there (a failure of this PC after
    // an item the new PC dropped) is set back, or it would be counted twice.
    int32_t placed = 0, made = 0;
    std::vector<std::wstring> reset;
    // A task of the earlier layout: its rows before the new PC's position were handled, and are recorded
    // so now, at the bytes their sources hold (its running total also counts files placed after the
    // position, which this run confirms with their own bytes).
    std::vector<ItemConfirmation> handledBefore;
};

void SendRun::RecoveryDirTreeSelected() {
    const int32_t task = taskId_.load();
    Log(LOG_LEVEL_PROGRESS,
        L"Client start recovery dir tree selected status, taskId: " + std::to_wstring(task),
        ResumeRows::function);
    // The resumed run sends the task's rows, each as its item: the node of its source, or, for a source
    // no longer there, an item that says so when its turn comes. The items the new PC settled go first
    // and are passed over, wherever their rows lie: its placing threads confirm out of order, and an item
    // it holds is neither read, sent nor counted again.
    ResumeRows resume(store_.QueryItemRowsByID(task));
    resumeItems_.emplace();
    goneItems_.clear();
    goneByPath_.clear();
    for (const ItemRow& row : resume.rows)
        TakeResumeRow(row, resume);
    int32_t position = 0, emptyFolders = 0;
    int64_t runningBytes = 0;
    store_.QueryTaskCompleteInfoByID(task, position, runningBytes, emptyFolders);
    SettledItemsFirst(resume);
    // The first item the new PC did not settle: every item before it is passed over.
    while (resume.start < resume.rowOf.size() && resume.rowOf[resume.start]->Settled())
        ++resume.start;
    if (resume.legacy)
        resume.start =
            std::max(resume.start, std::min(static_cast<size_t>(std::max(position, 0)), resume.rowOf.size()));
    CountBeforeStart(resume);
    RecordResumeStart(task, resume);
    std::wstringstream line;
    line << L"rows: " << resume.rows.size() << L" start: " << resume.start << L" placed: " << resume.placed
         << L" made: " << resume.made << L" failed: " << resume.failed.size() << L" no longer here: "
         << resume.gone << L" of another kind: " << resume.changedKind << L" sent again: "
         << resume.reset.size();
    Log(LOG_LEVEL_PROGRESS, line.str(), ResumeRows::function);
}

void SendRun::TakeResumeRow(const ItemRow& row, ResumeRows& resume) {
    DirTreeNode* node = front_.Tree().FindNodeByPath(row.path);
    if (node && row.folder && *row.folder != node->isDir && !row.Settled()) {
        // A file that is now a folder of its name, or the reverse: the item selected is no longer
        // there. It goes as the kind it was, which its turn finds changed and fails as such.
        goneItems_.push_back(std::make_unique<DirTreeNode>(row.path, row.name, *row.folder, 0));
        node = goneItems_.back().get();
        node->targetPath = row.target.empty() ? row.path : row.target;
        // The new PC's status of it names this item, not the tree's node of the other kind.
        goneByPath_[row.path] = node;
        ++resume.changedKind;
    } else if (node) {
        node->Select();
        if (!row.target.empty())
            node->targetPath = row.target;
    } else {
        goneItems_.push_back(std::make_unique<DirTreeNode>(row.path, row.name, false, 0));
        node = goneItems_.back().get();
        node->targetPath = row.target.empty() ? row.path : row.target;
        goneByPath_[row.path] = node;
        ++resume.gone;
    }
    if (stream_items::Fits(node)) {
        resumeItems_->push_back(node);
        resume.rowOf.push_back(&row);
    } else if (row.state == ITEM_FAILED) {
        resume.failed.push_back({row.name, row.path, row.code}); // never in the stream
    }
}

void SendRun::SettledItemsFirst(ResumeRows& resume) {
    resume.legacy = std::none_of(resume.rows.begin(), resume.rows.end(), [](const ItemRow& row) {
        return row.state == ITEM_PLACED || row.state == ITEM_MADE;
    });
    if (resume.legacy)
        return;
    const std::vector<const ItemRow*>& rowOf = resume.rowOf;
    std::vector<size_t> order(rowOf.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_partition(order.begin(), order.end(), [&](size_t i) { return rowOf[i]->Settled(); });
    std::vector<DirTreeNode*> items;
    std::vector<const ItemRow*> rowsInOrder;
    for (size_t i : order) {
        items.push_back((*resumeItems_)[i]);
        rowsInOrder.push_back(rowOf[i]);
    }
    *resumeItems_ = std::move(items);
    resume.rowOf = std::move(rowsInOrder);
}

void SendRun::CountBeforeStart(ResumeRows& resume) {
    for (size_t i = 0; i < resume.rowOf.size(); ++i) {
        const ItemRow& row = *resume.rowOf[i];
        const DirTreeNode* item = (*resumeItems_)[i];
        if (i >= resume.start) {
            if (row.state != ITEM_OPEN)
                resume.reset.push_back(row.path);
            continue;
        }
        if (resume.legacy && row.state == ITEM_OPEN) {
            if (item->isDir) {
                resume.handledBefore.push_back({row.path, ITEM_MADE, std::nullopt});
                ++resume.made;
            } else {
                const int64_t size = std::max<int64_t>(item->size, 0);
                resume.handledBefore.push_back({row.path, ITEM_PLACED, size});
                resume.placedBytes += size;
                ++resume.placed;
            }
            continue;
        }
        if (row.state == ITEM_PLACED) {
            ++resume.placed;
            resume.placedBytes += std::max<int64_t>(row.placedSize.value_or(item->size), 0);
        }
        resume.made += row.state == ITEM_MADE ? 1 : 0;
        if (row.state == ITEM_FAILED)
            resume.failed.push_back({row.name, row.path, row.code});
    }
}

void SendRun::RecordResumeStart(int32_t task, const ResumeRows& resume) {
    if (!resume.handledBefore.empty() && !store_.RecordConfirmedItems(task, resume.handledBefore, nullptr))
        Log(LOG_LEVEL_ERROR, L"The items the new PC handled before its position could not be recorded.",
            ResumeRows::function);
    const bool rowsReset = store_.ResetFileStatus(resume.reset, task);
    if (!rowsReset)
        Log(LOG_LEVEL_ERROR, L"Those rows could not be reset; they are tried again with the result.",
            ResumeRows::function);
    // The host's progress reads the record on its own thread.
    locking::MutexLock lock(shared_.lock);
    shared_.ledger.AddEarlier(resume.failed);
    if (!rowsReset)
        shared_.ledger.ResetLater(resume.reset);
    // The record the new PC reads: the start, and what the task had before it.
    shared_.reTransferInfo.lastTaskFileNotFoundNum = 0;
    shared_.reTransferInfo.lastTaskCompleteNum = static_cast<int32_t>(resume.start);
    shared_.reTransferInfo.lastTaskSuccessSize = resume.placedBytes;
    shared_.reTransferInfo.lastTaskCompleteEmptyFolder = resume.made;
    shared_.reTransferInfo.lastTaskSuccessNum = resume.placed;
}

DirTreeNode* SendRun::ItemByPath(const std::wstring& path) {
    // An item the run sends in place of the tree's node (its source gone, or of another kind now) first.
    auto gone = goneByPath_.find(path);
    if (gone != goneByPath_.end())
        return gone->second;
    return front_.Tree().FindNodeByPath(path);
}

void SendRun::SendUserReTransferInfo() {
    ReTransferInfo info;
    {
        locking::MutexLock lock(shared_.lock);
        info = shared_.reTransferInfo;
    }
    std::string json;
    BasicApi::AddStringVectorToJsonString(
        json, {{"isUserReTransfer", std::to_string(info.isUserReTransfer)},
               {"lastTaskSuccessSize", std::to_string(info.lastTaskSuccessSize)},
               {"lastTaskSuccessNum", std::to_string(info.lastTaskSuccessNum)},
               {"lastTaskCompleteNum", std::to_string(info.lastTaskCompleteNum)},
               {"lastTaskCompleteEmptyFolder", std::to_string(info.lastTaskCompleteEmptyFolder)},
               {"lastTaskFileNotFoundNum", std::to_string(info.lastTaskFileNotFoundNum)}});
    std::wstringstream line;
    line << L"reTransfer: " << info.isUserReTransfer << L", size: " << info.lastTaskSuccessSize
         << L", successNum: " << info.lastTaskSuccessNum << L", completeNum: " << info.lastTaskCompleteNum
         << L", completeEmptyFolder: " << info.lastTaskCompleteEmptyFolder << L", lastTaskFileNotFoundNum: "
         << info.lastTaskFileNotFoundNum;
    Log(LOG_LEVEL_PROGRESS, line.str(), L"SendRun::SendUserReTransferInfo");
    // The resumed task's sessions, by which the new PC finds its record of what it placed; a new PC of an
    // earlier version passes the member by. Set apart, as a text of digits would be read as a number.
    // This PC's identity, by which the new PC knows the files it placed from this PC: passed by the same
    // way.
    const bool sessions = info.isUserReTransfer && !resumedSessionsHex_.empty();
    if (sessions || !pcIdentityHex_.empty()) {
        nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
        if (document.is_object()) {
            if (sessions)
                document["taskSessions"] = resumedSessionsHex_;
            if (!pcIdentityHex_.empty())
                document["oldPcIdentity"] = pcIdentityHex_;
            json = document.dump();
        }
    }
    front_.Control().SendWithRetry(MSG_USER_RETRANSFER_INFO, json.data(),
                                   static_cast<unsigned int>(json.size()));
}

bool SendRun::TakeUserReTransfer(bool again) {
    locking::MutexLock lock(shared_.lock);
    if (shared_.recordRead)
        return false;
    shared_.reTransferInfo.isUserReTransfer = again ? 1 : 0;
    return true;
}

std::optional<bool> SendRun::UnreadUserReTransfer() {
    locking::MutexLock lock(shared_.lock);
    if (shared_.recordRead)
        return std::nullopt;
    return shared_.reTransferInfo.isUserReTransfer != 0;
}

bool SendRun::HoldsSession(const TaskSession& session) {
    locking::MutexLock lock(shared_.lock);
    return session == shared_.taskSession;
}

} // namespace cargoline
