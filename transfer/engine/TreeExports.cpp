#include "TreeExports.h"

#include <cstring>
#include <cwchar>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AppManager.h"
#include "BasicApi.h"
#include "CargolineClient.h"
#include "CargolineLog.h"
#include "DataBaseManager.h"
#include "DirectoryTreeManager.h"
#include "MessageText.h"
#include "TreeInfoCount.h"
#include "oleauto.h"
#include "platform/ordinals.h"
#include "securec.h"
#include "platform/text.h"

using cargoline_log::Log;

namespace {

constexpr size_t kTextField = 512;
constexpr size_t kNameField = 512;
constexpr uint32_t kStateSelected = 2;
constexpr int32_t kStatePartly = 1;

DirectoryTreeManager& Tree() {
    return CargolineClient::GetInstance().TreeManager();
}

std::wstring Pointer(const void* pointer) {
    std::wstringstream text;
    text << pointer;
    return text.str();
}

// A bounded copy of the text; false (field empty) when it does not fit with its terminator.
bool CopyText(char16_t (&field)[kTextField], const std::wstring& text) {
    wchar_t buffer[kTextField] = {};
    int written = swprintf_s(buffer, kTextField, L"%ls", text.c_str());
    field[0] = 0;
    if (written < 0)
        return false;
    for (size_t i = 0; i <= static_cast<size_t>(written) && i < kTextField; ++i)
        field[i] = static_cast<char16_t>(buffer[i]);
    return true;
}

void FillFolderInfo(const DirTreeNode* node, FolderInfo* out, const wchar_t* function) {
    out->size = node->size;
    out->fileNum = node->fileNum;
    out->selectedSize = node->selectedSize;
    out->selectedNum = node->selectedNum;
    out->selectState = static_cast<int32_t>(node->selectState);
    out->node = const_cast<DirTreeNode*>(node);
    if (!CopyText(out->name, node->name))
        Log(LOG_LEVEL_ERROR, L"swprintf_s failed!", function);
    if (!CopyText(out->path, node->path))
        Log(LOG_LEVEL_ERROR, L"swprintf_s failed!", function);
}

void LogNullChild(const std::wstring& key, const DirTreeNode* dir, const wchar_t* function) {
    Log(LOG_LEVEL_ERROR, L"name:" + key + L" is a null node in dir " + dir->path, function);
}

// The nodes that a selection list names: the children of dir with those names, or dir itself for an
// empty list. A missing name is logged; the others still count.
void GetSpecialNodeInDir(const wchar_t* dir, int count, const char* names, std::vector<DirTreeNode*>& out,
                         const wchar_t* function) {
    if (!dir || !names) {
        Log(LOG_LEVEL_ERROR, L"param is invalid!", function);
        return;
    }
    std::vector<std::wstring> wanted;
    for (int i = 0; i < count; ++i) {
        const char* field = names + static_cast<size_t>(i) * kNameField;
        wanted.push_back(platform::AnsiToWide(std::string_view(field, strnlen(field, kNameField))));
    }
    DirTreeNode* node = Tree().FindNodeByPath(dir);
    if (!node)
        return;
    if (wanted.empty()) {
        out.push_back(node);
        return;
    }
    for (const auto& name : wanted) {
        auto child = node->children.find(name);
        if (child != node->children.end() && child->second) {
            out.push_back(child->second);
            continue;
        }
        Log(LOG_LEVEL_ERROR, L"find name:" + name + L" in dir:" + node->path + L" failed!", function);
    }
}

} // namespace

extern "C" DirTreeNode* Init() {
    DataBaseManager::GetInstance()->InitInstance();
    AppManager::GetInstance()->InitAppListFromLocal();
    return InitDirTree();
}

extern "C" DirTreeNode* InitDirTree() {
    DirectoryTreeManager& tree = Tree();
    // A new tree replaces the last one and every handle into it.
    tree.StopBuildTree();
    DirTreeNode* root = tree.InitDirTree();
    AppManager::GetInstance()->SetDirectoryTree(&tree);
    return root;
}

extern "C" DirTreeNode* InitFolder() {
    return Tree().FindNodeByPath(L"/");
}

extern "C" void UnInit() {
    Tree().StopBuildTree();
}

extern "C" bool IsBuildTreeFinish() {
    return Tree().IsAllDiskBuildFinish();
}

extern "C" bool IsMobileHardDisk(const wchar_t* drive) {
    return Tree().IsMobileHardDriver(drive ? std::wstring(drive) : std::wstring());
}

extern "C" void GetNodeInfo(DirTreeNode* node, FolderInfo* out) {
    if (!node || !out) {
        Log(LOG_LEVEL_ERROR,
            L"invalid params! node ptr:" + Pointer(node) + L", folderInfo ptr:" + Pointer(out),
            L"GetNodeInfo");
        return;
    }
    FillFolderInfo(node, out, L"GetNodeInfo");
}

extern "C" void GetSubNodeInfo(DirTreeNode* dir, FolderInfo* folders, int* folderCount, FolderInfo* files,
                               int* fileCount) {
    const wchar_t* function = L"GetSubNodeInfo";
    if (!dir || !folders || !folderCount || !files || !fileCount) {
        Log(LOG_LEVEL_ERROR,
            L"invalid params! node ptr:" + Pointer(dir) + L", foldersInfo ptr:" + Pointer(folders) +
                L", foldersSize ptr:" + Pointer(folderCount) + L", filesInfo ptr:" + Pointer(files) +
                L", filesSize ptr:" + Pointer(fileCount),
            function);
        return;
    }
    int k = 0;
    int m = 0;
    for (const auto& [key, child] : dir->children) {
        if (!child) {
            LogNullChild(key, dir, function);
            continue;
        }
        if (child->isDir) {
            if (k < *folderCount)
                FillFolderInfo(child, &folders[k++], function);
        } else if (m < *fileCount) {
            FillFolderInfo(child, &files[m++], function);
        }
    }
    *folderCount = k;
    *fileCount = m;
}

extern "C" void GetFolderInfo(const void*, const void*, const wchar_t* dir, int64_t* size, int32_t* fileNum,
                              int64_t* selectedSize, int64_t* selectedNum, int32_t* selectState) {
    if (!dir || !size || !fileNum || !selectedSize || !selectedNum || !selectState) {
        Log(LOG_LEVEL_ERROR, L"param is invalid!", L"GetFolderInfo");
        return;
    }
    DirTreeNode* node = Tree().FindNodeByPath(dir);
    if (!node)
        return;
    *size = node->size;
    *fileNum = node->fileNum;
    *selectedSize = node->selectedSize;
    *selectedNum = node->selectedNum;
    *selectState = static_cast<int32_t>(node->selectState);
    // The host tells a partly selected folder apart; the tree stores only "something selected".
    if (node->selectState == kStateSelected && node->selectedNum != static_cast<int64_t>(node->fileNum))
        *selectState = kStatePartly;
}

extern "C" void GetFolderChildCount(const wchar_t* dir, int* folderCount, int* fileCount) {
    const wchar_t* function = L"GetFolderChildCount";
    if (!dir || !folderCount || !fileCount) {
        Log(LOG_LEVEL_ERROR, L"param is invalid!", function);
        return;
    }
    DirTreeNode* node = Tree().FindNodeByPath(dir);
    if (!node) {
        Log(LOG_LEVEL_ERROR, std::wstring(L"Not find node by dir.dir: ") + dir, function);
        return;
    }
    int folders = 0;
    int files = 0;
    for (const auto& [key, child] : node->children) {
        if (!child) {
            LogNullChild(key, node, function);
            continue;
        }
        ++(child->isDir ? folders : files);
    }
    *folderCount = folders;
    *fileCount = files;
}

extern "C" void GetOneFolderInfo(const wchar_t* dir, FolderEntry* folders, FolderEntry* files) {
    const wchar_t* function = L"GetOneFolderInfo";
    if (!dir || !folders || !files) {
        Log(LOG_LEVEL_ERROR, L"param is invalid!", function);
        return;
    }
    DirTreeNode* node = Tree().FindNodeByPath(dir);
    if (!node) {
        Log(LOG_LEVEL_ERROR, std::wstring(L"Not find node by dir.dir: ") + dir, function);
        return;
    }
    size_t k = 0;
    size_t m = 0;
    for (const auto& [key, child] : node->children) {
        if (!child) {
            LogNullChild(key, node, function);
            continue;
        }
        FolderEntry& entry = child->isDir ? folders[k++] : files[m++];
        entry.name = cargoline::MakeBstr(child->name);
        entry.path = cargoline::MakeBstr(child->path);
        entry.size = child->isDir ? 0 : static_cast<uint64_t>(child->size);
    }
}

extern "C" BSTR GetTargetPathByPath(const wchar_t* path) {
    if (!path)
        return nullptr;
    DirTreeNode* node = Tree().FindNodeByPath(path);
    if (!node)
        return nullptr;
    return cargoline::MakeBstr(node->targetPath);
}

extern "C" void SelectNode(DirTreeNode* node) {
    if (!node) {
        Log(LOG_LEVEL_ERROR, L"invalid params! node is nullptr!", L"SelectNode");
        return;
    }
    node->Select();
}

extern "C" void UnSelectNode(DirTreeNode* node) {
    if (!node) {
        Log(LOG_LEVEL_ERROR, L"invalid params! node is nullptr!", L"UnSelectNode");
        return;
    }
    node->UnSelect();
}

extern "C" void SetSelectDirs(const void*, const void*, const wchar_t* dir, int count, const char* names) {
    std::vector<DirTreeNode*> nodes;
    GetSpecialNodeInDir(dir, count, names, nodes, L"SetSelectDirs");
    for (DirTreeNode* node : nodes)
        node->Select();
}

extern "C" void SetUnSelectFiles(const void*, const void*, const wchar_t* dir, int count, const char* names) {
    std::vector<DirTreeNode*> nodes;
    GetSpecialNodeInDir(dir, count, names, nodes, L"SetUnSelectFiles");
    for (DirTreeNode* node : nodes)
        node->UnSelect();
}

extern "C" void UnSelectRoot() {
    DirTreeNode* root = Tree().FindNodeByPath(L"/");
    if (!root)
        return;
    root->UnSelect();
    DirTreeNode::selectedEmptyFolderNums_ = 0;
    TreeInfoCount::Instance().ClearFileSizeRangeMap();
}

extern "C" void GetAllSelectFilesSize(const void*, const void* present, const wchar_t* dir,
                                      DriveSizeEntry* entries, int* count) {
    if (!present || !entries || !count || !dir) {
        Log(LOG_LEVEL_ERROR, L"param is invalid!", L"GetAllSelectFilesSize");
        return;
    }
    DirectoryTreeManager& tree = Tree();
    DirTreeNode* node = tree.FindNodeByPath(dir);
    if (!node)
        return;
    std::map<std::wstring, int64_t> sizes;
    std::vector<std::wstring> names;
    for (int i = 0; i < *count; ++i) {
        const char* field = entries[i].name;
        names.push_back(
            platform::AnsiToWide(std::string_view(field, strnlen(field, sizeof(entries[i].name)))));
        sizes[names.back()] = 0;
    }
    auto sum = reinterpret_cast<SumSelectedSizeByDriveProc>(
        platform::ImportByOrdinal(L"Model.dll", kOrdinalSumSelectedSizeByDrive));
    if (sum)
        sum(&tree, sizes, node);
    for (int i = 0; i < *count; ++i)
        entries[i].size = static_cast<uint64_t>(sizes[names[static_cast<size_t>(i)]]);
}

extern "C" void SetNodeTargetPath(DirTreeNode* node, const wchar_t* targetPath) {
    if (!node || !targetPath) {
        Log(LOG_LEVEL_ERROR,
            L"invalid params! node ptr:" + Pointer(node) + L", targetPath ptr:" + Pointer(targetPath),
            L"SetNodeTargetPath");
        return;
    }
    node->targetPath = targetPath;
}

extern "C" void SetTargetPathChange(const void*, const void*, const wchar_t* srcPath,
                                    const wchar_t* dstPath) {
    CargolineClient::GetInstance().SetTargetPathChange(srcPath ? std::wstring(srcPath) : std::wstring(),
                                                       dstPath ? std::wstring(dstPath) : std::wstring());
}
