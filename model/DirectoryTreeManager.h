// The directory tree of the old PC that the user selects from: one top node per fixed drive that is
// not attached by USB and one per user folder (Videos, Pictures, Documents, Downloads, Music,
// Desktop), each filled by a background walk that skips system folders, a few root files, and
// shortcut and settings files. The walks run on a FileTreeThreadPool with one worker per drive; the
// caller gets the root at once and learns the end of the build from IsAllDiskBuildFinish or the
// finish event, which the last walk sets. Nodes are read and selected only after the build; the root
// itself, and what tells whether the build has ended, may be asked for from another thread (the control
// channel's) while the host starts or discards a build.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DirTreeNode.h"
#include "FileTreeThreadPool.h"
#include "Model_export.h"
#include "windows.h"

enum DirDataType {
    DIR_DATA_DRIVE = 0,
    DIR_DATA_USER_FOLDER = 1,
};

// Hidden from the name exports: these two are reached by ordinal only.
#define MODEL_ORDINAL_ONLY __attribute__((visibility("hidden")))

class MODEL_EXPORT DirectoryTreeManager {
  public:
    DirectoryTreeManager();
    // Stops a build that still runs, then frees the tree.
    ~DirectoryTreeManager();
    DirectoryTreeManager(const DirectoryTreeManager&) = delete;
    DirectoryTreeManager& operator=(const DirectoryTreeManager&) = delete;

    // Starts the build on a manager that holds no tree and returns the root at once; null when the
    // root cannot be allocated. A look-up from another thread meanwhile waits until the new root is
    // in place.
    DirTreeNode* InitDirTree();
    // Stops and discards the build; returns once the walks have ended.
    void StopBuildTree();
    // Whether every walk has finished; sets the finish event when it has. Never true without a fixed
    // drive.
    bool IsAllDiskBuildFinish();
    // Manual-reset; set when the build has finished, reset when the next build starts. The caller must
    // not close it.
    HANDLE GetDiskTreeBuildFinishEvent() { return buildFinishEvent_; }
    // Whether the drive (as C:) is a USB disk, or its bus cannot be asked.
    bool IsMobileHardDriver(const std::wstring& drive);
    // Whether the path begins with one of the filtered paths (a plain prefix test).
    bool IsFilterPath(const std::wstring& path);
    // The node whose path is `path`, the root for "/", or null; null too while no tree is held.
    DirTreeNode* FindNodeByPath(std::wstring path);

    // Ordinal 1: rewrites the target paths of every node below `node` (not the node itself) that lie
    // under `from` so that they lie under `to`.
    MODEL_ORDINAL_ONLY void ReplaceSubtreeTargetPath(DirTreeNode* node, std::wstring from, std::wstring to);
    // Ordinal 2: adds the selected bytes of every file below `node` to its target drive's entry
    // (the target path up to ":\").
    MODEL_ORDINAL_ONLY void SumSelectedSizeByDrive(std::map<std::wstring, int64_t>& sizes, DirTreeNode* node);

  private:
    void GetDrivers();
    void ThreadPoolBuildTree(std::vector<DirTreeNode*>& topNodes, const std::vector<std::wstring>& paths,
                             DirDataType type);
    void BuildDirTree(DirTreeNode* node, DirDataType type);
    void BuildOneDir(DirTreeNode* folder, std::vector<DirTreeNode*>& stack, DirDataType type);
    void DestroyDirTree(DirTreeNode* root);
    void InitFilterInfo();
    void InitFilterSysDir();
    void InitFilterRootDir();
    void InitFilterFixDir();
    void InitFilterUserData();
    void InitFilterAllUserDesktopLnk();
    void FilterFilesByType(const std::wstring& folder, const std::set<std::wstring>& types,
                           std::set<std::wstring>& into);
    void FilterDesktopShortcuts(const std::wstring& profile);
    bool IsDesktopShortcuts(const WIN32_FIND_DATAW& entry);
    void GetAllUser(std::set<std::wstring>& users);
    bool IsFilterDir(const std::wstring& path, const std::wstring& name, DirDataType type);
    void FilterPath(const std::wstring& path, std::vector<std::wstring>& components);

    // Taken by InitDirTree for the whole start of a build, by StopBuildTree to take the tree away, and
    // by FindNodeByPath, IsAllDiskBuildFinish and IsFilterPath, so that a thread that asks while the
    // host rebuilds sees the old tree, no tree or the new one, never one being freed or half set up.
    // The walks never take it.
    std::mutex treeLock_;
    DirTreeNode* root_;
    std::set<std::wstring> filterPaths_;
    std::set<std::wstring> userFolderPaths_;
    std::set<std::wstring> filterUserFiles_;
    std::atomic<bool> stopBuild_;
    std::shared_ptr<FileTreeThreadPool> threadPool_;
    std::atomic<int32_t> diskFinishNum_;
    std::vector<std::wstring> drivers_;
    std::vector<std::pair<std::wstring, std::wstring>> userFolders_;
    HANDLE buildFinishEvent_;
};

// What an importer calls the two ordinal exports through, on its own manager.
constexpr WORD kOrdinalReplaceSubtreeTargetPath = 1;
constexpr WORD kOrdinalSumSelectedSizeByDrive = 2;
using ReplaceSubtreeTargetPathProc = void (*)(DirectoryTreeManager* self, DirTreeNode* node,
                                              std::wstring from, std::wstring to);
using SumSelectedSizeByDriveProc = void (*)(DirectoryTreeManager* self,
                                            std::map<std::wstring, int64_t>& sizes, DirTreeNode* node);
