// The host's view of the directory tree: building it, reading nodes, selecting and deselecting, and
// where each selected item will land on the new PC. Node handles are the tree's own nodes; a handle
// stays valid until UnInit or until the next Init / InitDirTree replaces the tree. The host reads,
// selects and re-targets only after IsBuildTreeFinish has reported true.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Cargoline_export.h"
#include "DirTreeNode.h"
#include "oaidl.h"

extern "C" {

// One node as the host sees it. Texts that do not fit are left empty.
struct FolderInfo {
    char16_t name[512];
    char16_t path[512];
    int64_t size;
    int64_t fileNum;
    int64_t selectedSize;
    int64_t selectedNum;
    int32_t selectState;
    DirTreeNode* node;
};
static_assert(sizeof(FolderInfo) == 2096, "host record");
static_assert(offsetof(FolderInfo, size) == 2048, "host record");
static_assert(offsetof(FolderInfo, selectState) == 2080, "host record");
static_assert(offsetof(FolderInfo, node) == 2088, "host record");

// One child: both texts are the host's to free with SysFreeString; folders have size 0.
struct FolderEntry {
    BSTR name;
    BSTR path;
    uint64_t size;
};
static_assert(sizeof(FolderEntry) == 24, "host record");

// In: a drive letter as ANSI text; out: the selected bytes that will land on that drive.
struct DriveSizeEntry {
    char name[512];
    uint64_t size;
};
static_assert(sizeof(DriveSizeEntry) == 520, "host record");

// Life of the tree.
CARGOLINE_EXPORT DirTreeNode* Init();
CARGOLINE_EXPORT DirTreeNode* InitDirTree();
CARGOLINE_EXPORT DirTreeNode* InitFolder();
CARGOLINE_EXPORT void UnInit();
CARGOLINE_EXPORT bool IsBuildTreeFinish();
CARGOLINE_EXPORT bool IsMobileHardDisk(const wchar_t* drive);

// Reading nodes.
CARGOLINE_EXPORT void GetNodeInfo(DirTreeNode* node, FolderInfo* out);
// Each count is the capacity on entry and the number filled on return.
CARGOLINE_EXPORT void GetSubNodeInfo(DirTreeNode* dir, FolderInfo* folders, int* folderCount,
                                     FolderInfo* files, int* fileCount);
// selectState: 0 nothing, 1 partly, 2 fully selected.
CARGOLINE_EXPORT void GetFolderInfo(const void* unused1, const void* unused2, const wchar_t* dir,
                                    int64_t* size, int32_t* fileNum, int64_t* selectedSize,
                                    int64_t* selectedNum, int32_t* selectState);
CARGOLINE_EXPORT void GetFolderChildCount(const wchar_t* dir, int* folderCount, int* fileCount);
// The arrays must hold the counts that GetFolderChildCount gave.
CARGOLINE_EXPORT void GetOneFolderInfo(const wchar_t* dir, FolderEntry* folders, FolderEntry* files);
// Null when no node has that path.
CARGOLINE_EXPORT BSTR GetTargetPathByPath(const wchar_t* path);

// Selection. names: count fields of 512 bytes, each a child's name as ANSI text.
CARGOLINE_EXPORT void SelectNode(DirTreeNode* node);
CARGOLINE_EXPORT void UnSelectNode(DirTreeNode* node);
CARGOLINE_EXPORT void SetSelectDirs(const void* unused1, const void* unused2, const wchar_t* dir, int count,
                                    const char* names);
CARGOLINE_EXPORT void SetUnSelectFiles(const void* unused1, const void* unused2, const wchar_t* dir,
                                       int count, const char* names);
CARGOLINE_EXPORT void UnSelectRoot();
CARGOLINE_EXPORT void GetAllSelectFilesSize(const void* unused, const void* present, const wchar_t* dir,
                                            DriveSizeEntry* entries, int* count);

// Target paths on the new PC.
CARGOLINE_EXPORT void SetNodeTargetPath(DirTreeNode* node, const wchar_t* targetPath);
CARGOLINE_EXPORT void SetTargetPathChange(const void* unused1, const void* unused2, const wchar_t* srcPath,
                                          const wchar_t* dstPath);
}
