// A task's progress as the rows of its items keep it: which items the new PC confirmed (a file placed,
// a folder made, an item failed), where a resumed run starts, and the counts the history shows. The
// rows, not a count of items handled, are the record: an item whose source went away since keeps its
// row, so no position shifts under it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DataBase_export.h"
#include "TransferTask.h"

namespace task_progress {

struct Row {
    std::wstring name;
    std::wstring path;   // on the old PC
    std::wstring target; // on the new PC; empty in a row written before targets were kept
    ItemStatus state = ITEM_OPEN;
    int32_t code = 0;
    // Whether the item was a folder when it was selected; unknown in a row written before it was kept.
    std::optional<bool> folder;
    // The bytes a placed file was placed with, as the new PC confirmed it; unknown in a row written
    // before they were kept.
    std::optional<int64_t> placedSize;
};

struct Counts {
    int32_t items = 0;
    int32_t placed = 0; // files
    int32_t made = 0;   // empty folders
    int32_t failed = 0;
    int32_t mendable = 0; // of the failed, those whose reason the user can mend
    int32_t Open() const { return items - placed - made - failed; }
};

// Whether the item's result is known for good: confirmed, or failed for a reason that a resumed run
// would meet again. A cut, a broken link or a failure the user can mend (a full disk, a file changed
// while sent) leaves it to be sent again.
DATABASE_EXPORT bool Settled(const Row& row);

// The task's rows, in the order they were written.
DATABASE_EXPORT std::vector<Row> Rows(int32_t taskID);
DATABASE_EXPORT Counts Count(int32_t taskID);
// The new PC's position as its statuses give it: the items it handled, the bytes and the empty folders.
struct Position {
    int32_t items = 0;
    int64_t bytes = 0;
    int32_t folders = 0;
};
// A confirmation of the new PC's: the item's path on the old PC, ITEM_PLACED or ITEM_MADE, and the bytes
// a file was placed with, when known.
struct Confirmation {
    std::wstring path;
    ItemStatus state = ITEM_PLACED;
    std::optional<int64_t> bytes;
};
// The new PC's confirmations and, when given, the position that came with them, in one transaction:
// the task's bytes never name items its rows do not, nor the other way round. False when not all was
// written.
DATABASE_EXPORT bool RecordConfirmed(int32_t taskID, const std::vector<Confirmation>& rows,
                                     const Position* position);
inline bool Record(int32_t taskID, const std::vector<std::pair<std::wstring, int32_t>>& rows,
                   const Position* position) {
    std::vector<Confirmation> confirmations;
    confirmations.reserve(rows.size());
    for (const auto& [path, state] : rows)
        confirmations.push_back({path, static_cast<ItemStatus>(state), std::nullopt});
    return RecordConfirmed(taskID, confirmations, position);
}

// Where a resumed run of these items (the rows it sends, in their order) starts: the first the new PC
// did not settle. Every item before it is passed over.
template <class Item, class RowOf> size_t ResumeStart(const std::vector<Item>& items, RowOf rowOf) {
    size_t start = 0;
    while (start < items.size() && Settled(rowOf(items[start])))
        ++start;
    return start;
}

} // namespace task_progress
