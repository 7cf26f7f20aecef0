#include "DirTreeNode.h"

#include <atomic>
#include <utility>
#include <vector>

#include "ModelLog.h"
#include "TreeInfoCount.h"

int64_t DirTreeNode::selectedEmptyFolderNums_ = 0;

namespace {

constexpr uint32_t kSelected = 2;
constexpr uint32_t kUnselected = 0;

// Every node of the subtree of `top`, each once, visited with an explicit stack so that no folder
// depth can exhaust the thread's stack.
template <class Visit> void WalkSubtree(DirTreeNode* top, Visit visit) {
    std::vector<DirTreeNode*> stack{top};
    while (!stack.empty()) {
        DirTreeNode* node = stack.back();
        stack.pop_back();
        for (const auto& child : node->children)
            stack.push_back(child.second);
        visit(*node);
    }
}

bool IsEmptyFolder(const DirTreeNode& node) {
    return node.isDir && node.children.empty();
}

} // namespace

DirTreeNode::DirTreeNode(std::wstring path, std::wstring name, bool isDir, int64_t size)
    : name(std::move(name)), path(path), targetPath(std::move(path)), size(size), selectedSize(0),
      selectedNum(0), parent(nullptr), fileNum(isDir ? 0 : 1), selectState(kUnselected), isDir(isDir) {}

DirTreeNode::DirTreeNode(const DirTreeNode& other) = default;
DirTreeNode& DirTreeNode::operator=(const DirTreeNode& other) = default;
DirTreeNode::~DirTreeNode() = default;

void DirTreeNode::AddTreeNode(DirTreeNode* child) {
    const wchar_t* function = L"DirTreeNode::AddTreeNode";
    if (!child) {
        model_log::Log(LOG_LEVEL_ERROR, L"child is nullptr!", function);
        return;
    }
    if (child->parent) {
        model_log::Log(LOG_LEVEL_ERROR,
                       L"child path:" + child->path + L" has parent path:" + child->parent->path, function);
        return;
    }
    // One look-up both tests the name and places the child. A folder's listing comes in name order
    // (mostly), so the end is tried first: there a child is placed without a search.
    if (children.emplace_hint(children.end(), child->name, child)->second != child) {
        model_log::Log(LOG_LEVEL_ERROR, L"parent path:" + path + L" has contain child path:" + child->path,
                       function);
        return;
    }
    child->parent = this;
    if (child->fileNum == 0 && child->size == 0)
        return;
    // Walks of several drives attach below their own top nodes at once, but all of them add to the
    // shared root (and a walk's top node is read by nobody else meanwhile): the adds must not be lost.
    for (DirTreeNode* node = this; node; node = node->parent) {
        std::atomic_ref<int32_t>(node->fileNum).fetch_add(child->fileNum, std::memory_order_relaxed);
        std::atomic_ref<int64_t>(node->size).fetch_add(child->size, std::memory_order_relaxed);
    }
}

void DirTreeNode::Select() {
    if (selectState == kSelected)
        return;
    WalkSubtree(this, [](DirTreeNode& node) {
        if (node.selectState == kSelected)
            return;
        node.selectState = kSelected;
        node.selectedNum = node.fileNum;
        node.selectedSize = node.size;
        if (IsEmptyFolder(node))
            ++selectedEmptyFolderNums_;
        if (!node.isDir)
            TreeInfoCount::Instance().IncSelectNum(node.size);
    });
    for (DirTreeNode* ancestor = parent; ancestor; ancestor = ancestor->parent) {
        ancestor->selectState = kSelected;
        ancestor->selectedNum += selectedNum;
        ancestor->selectedSize += size;
    }
}

void DirTreeNode::UnSelect() {
    if (selectState == kUnselected)
        return;
    const int64_t removedNum = selectedNum;
    const int64_t removedSize = selectedSize;
    WalkSubtree(this, [](DirTreeNode& node) {
        if (node.selectState != kSelected)
            return;
        node.selectState = kUnselected;
        node.selectedNum = 0;
        node.selectedSize = 0;
        if (IsEmptyFolder(node))
            --selectedEmptyFolderNums_;
        if (!node.isDir)
            TreeInfoCount::Instance().DecSelectNum(node.size);
    });
    for (DirTreeNode* ancestor = parent; ancestor; ancestor = ancestor->parent) {
        ancestor->selectedNum -= removedNum;
        ancestor->selectedSize -= removedSize;
        if (ancestor->selectedNum == 0)
            ancestor->selectState = kUnselected;
    }
}
