// One folder or file of the old PC's directory tree, with its size and file counts and the totals of
// what is selected below it. The tree manager owns and frees the nodes; a node never frees its
// children. Selection is used from one thread at a time, after the tree is built.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Model_export.h"

struct MODEL_EXPORT DirTreeNode {
    DirTreeNode(std::wstring path, std::wstring name, bool isDir, int64_t size);
    // The copy shares the children (the pointers, not the nodes) and the parent.
    DirTreeNode(const DirTreeNode& other);
    DirTreeNode& operator=(const DirTreeNode& other);
    ~DirTreeNode();

    // Attaches an unselected child and adds its size and file count to every ancestor. A null
    // child, one that already has a parent, or a name already taken is refused.
    void AddTreeNode(DirTreeNode* child);
    // Selects or unselects this node with its whole subtree and keeps every ancestor's totals right.
    // A node that is already (even partly) selected is left alone by Select.
    void Select();
    void UnSelect();

    std::wstring name;
    std::wstring path;
    std::wstring targetPath;
    int64_t size;
    int64_t selectedSize;
    int64_t selectedNum;
    DirTreeNode* parent;
    int32_t fileNum;
    uint32_t selectState; // 0 nothing selected in this subtree, 2 this node or something below it
    bool isDir;
    // Why the folder could not be listed (a Win32 error), 0 when it was: an unlisted folder is sent as an
    // item that failed for that reason, never as an empty one.
    uint32_t listError = 0;
    std::map<std::wstring, DirTreeNode*> children;

    // Selected folders that have no children in the tree.
    static int64_t selectedEmptyFolderNums_;
};
