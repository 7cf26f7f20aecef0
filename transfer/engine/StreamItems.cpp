#include "StreamItems.h"

#include "BasicApi.h"
#include "FileStreamFormat.h"
#include "minwindef.h"
#include "platform/text.h"

namespace {} // namespace

namespace cargoline::stream_items {

std::vector<DirTreeNode*> Collect(DirTreeNode* root) {
    std::vector<DirTreeNode*> items;
    if (!root)
        return items;
    // Depth first, a folder's own files and childless folders before its subfolders, each in
    // ascending name order; deep trees go through an explicit stack.
    std::vector<DirTreeNode*> folders{root};
    while (!folders.empty()) {
        DirTreeNode* folder = folders.back();
        folders.pop_back();
        std::vector<DirTreeNode*> subfolders;
        for (auto& [name, child] : folder->children) {
            if (!child || child->selectState == 0)
                continue;
            if (child->isDir && !child->children.empty())
                subfolders.push_back(child);
            else
                items.push_back(child);
        }
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
            folders.push_back(*it);
    }
    return items;
}

bool Fits(const DirTreeNode* node) {
    return platform::WideToUtf8(node->path).size() <= cargoline::MAX_STREAM_PATH_BYTES &&
           platform::WideToUtf8(node->targetPath).size() <= cargoline::MAX_STREAM_PATH_BYTES;
}

std::vector<DirTreeNode*> Select(DirTreeNode* root, std::vector<DirTreeNode*>* unfit) {
    std::vector<DirTreeNode*> items;
    for (DirTreeNode* item : Collect(root)) {
        if (Fits(item))
            items.push_back(item);
        else if (unfit)
            unfit->push_back(item);
    }
    return items;
}

} // namespace cargoline::stream_items
