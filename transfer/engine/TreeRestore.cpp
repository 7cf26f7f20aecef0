#include "TreeRestore.h"

#include "DataBaseManager.h"
#include "DirTreeNode.h"
#include "DirectoryTreeManager.h"

namespace tree_restore {

void SelectRows(const std::vector<RecoveryFileRow>& rows, DirectoryTreeManager& tree,
                std::vector<SendFailedFileInfo>& failed, int& fileNotFoundNum) {
    for (const RecoveryFileRow& row : rows) {
        DirTreeNode* node = tree.FindNodeByPath(row.sendFilePath);
        if (node) {
            node->Select();
            if (row.targetPath)
                node->targetPath = *row.targetPath;
        } else {
            ++fileNotFoundNum;
        }
        if (row.failed)
            failed.push_back(SendFailedFileInfo{row.fileName, row.sendFilePath, row.errCode});
    }
}

void RecoveryDirTreeByID(int taskID, std::vector<SendFailedFileInfo>& failed, DirectoryTreeManager& tree,
                         int& fileNotFoundNum) {
    SelectRows(DataBaseManager::GetInstance()->RecoveryRowsByID(taskID), tree, failed, fileNotFoundNum);
}

} // namespace tree_restore
