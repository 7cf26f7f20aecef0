// The restore of a task's selection on the tree the old PC has now: the store gives the task's
// rows, the engine finds and selects their nodes.
#pragma once

#include <vector>

#include "Cargoline_export.h"
#include "TransferRecords.h"

class DirectoryTreeManager;

namespace tree_restore {

// Selects the node of each row and sends it where the row says (a row without a target keeps the node's
// own); a row whose node is no longer there adds to fileNotFoundNum. Failed rows are added to failed,
// found or not.
CARGOLINE_EXPORT void SelectRows(const std::vector<RecoveryFileRow>& rows, DirectoryTreeManager& tree,
                                 std::vector<SendFailedFileInfo>& failed, int& fileNotFoundNum);

// The store's rows of the task given (the run's, which need not be the newest), selected on tree.
CARGOLINE_EXPORT void RecoveryDirTreeByID(int taskID, std::vector<SendFailedFileInfo>& failed,
                                          DirectoryTreeManager& tree, int& fileNotFoundNum);

} // namespace tree_restore
