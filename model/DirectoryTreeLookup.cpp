// Path lookup in the built tree and the two subtree operations exported by ordinal.
#include <mutex>
#include <vector>

#include "BasicApi.h"
#include "DirectoryTreeManager.h"
#include "ModelLog.h"
#include "platform/text.h"

void DirectoryTreeManager::FilterPath(const std::wstring& path, std::vector<std::wstring>& components) {
    if (path.empty())
        return;
    size_t first = components.size();
    if (path.size() == 1) {
        components.push_back(path + L":"); // a bare drive letter
    } else {
        size_t start = 0;
        for (;;) {
            size_t slash = path.find(L'\\', start);
            if (slash == std::wstring::npos) {
                if (start < path.size())
                    components.push_back(path.substr(start));
                break;
            }
            components.push_back(path.substr(start, slash - start));
            start = slash + 1;
        }
    }
    if (components.size() > first)
        components[first] = platform::Upcase(components[first]);
}

DirTreeNode* DirectoryTreeManager::FindNodeByPath(std::wstring path) {
    std::lock_guard<std::mutex> lock(treeLock_);
    if (!root_) {
        model_log::Log(LOG_LEVEL_ERROR, L"Dir tree is not init!", L"DirectoryTreeManager::FindNodeByPath");
        return nullptr;
    }
    if (path == root_->path)
        return root_;
    std::vector<std::wstring> components;
    FilterPath(path, components);
    if (components.empty())
        return nullptr;
    auto top = root_->children.find(path);
    if (top != root_->children.end())
        return top->second;

    // Inside a drive's tree: one child per component.
    DirTreeNode* node = root_;
    for (const auto& component : components) {
        auto child = node->children.find(component);
        if (child == node->children.end()) {
            node = nullptr;
            break;
        }
        node = child->second;
    }
    if (node)
        return node;

    // Inside a user folder, whose top node is keyed by its whole path: the components after that path
    // lead down from it. They are taken exactly, so that a component of the folder's own path that
    // happens to name one of its children cannot lead the walk astray.
    for (const auto& [key, folder] : root_->children) {
        if (key.size() < 3 || path.size() <= key.size() || path.compare(0, key.size(), key) != 0 ||
            path[key.size()] != L'\\')
            continue;
        DirTreeNode* found = folder;
        size_t start = key.size() + 1;
        while (found && start <= path.size()) {
            size_t slash = path.find(L'\\', start);
            size_t end = slash == std::wstring::npos ? path.size() : slash;
            if (slash == std::wstring::npos && start == path.size())
                break; // a trailing backslash names no further component
            auto child = found->children.find(path.substr(start, end - start));
            found = child == found->children.end() ? nullptr : child->second;
            start = end + 1;
        }
        if (found && found->path == path)
            return found;
    }
    return nullptr;
}

void DirectoryTreeManager::ReplaceSubtreeTargetPath(DirTreeNode* node, std::wstring from, std::wstring to) {
    if (!node)
        return;
    // Folder depth is that of the file system: an explicit stack, not recursion.
    std::vector<DirTreeNode*> stack;
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
        stack.push_back(it->second);
    while (!stack.empty()) {
        DirTreeNode* child = stack.back();
        stack.pop_back();
        BasicApi::ReplaceTargetPath(child->targetPath, from, to);
        for (auto it = child->children.rbegin(); it != child->children.rend(); ++it)
            stack.push_back(it->second);
    }
}

void DirectoryTreeManager::SumSelectedSizeByDrive(std::map<std::wstring, int64_t>& sizes, DirTreeNode* node) {
    if (!node)
        return;
    std::vector<DirTreeNode*> stack{node};
    while (!stack.empty()) {
        DirTreeNode* current = stack.back();
        stack.pop_back();
        if (current->isDir) {
            for (auto it = current->children.rbegin(); it != current->children.rend(); ++it)
                stack.push_back(it->second);
            continue;
        }
        size_t colon = current->targetPath.find(L":\\");
        sizes[current->targetPath.substr(0, colon)] += current->selectedSize;
    }
}
