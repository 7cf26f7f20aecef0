#include "DEScanSimpleFileList.h"

#include <memory>
#include <new>

#include "DEFile.h"
#include "DEStreamDebugLine.h"
#include "platform/text.h"

namespace DE {
namespace {

using Pending = std::vector<std::unique_ptr<SimpleFileItem>>;

bool IsDotName(const wchar_t* name) {
    return platform::CompareNoCase(name, L".") == 0 || platform::CompareNoCase(name, L"..") == 0;
}

// Lists one folder (a path ending with a backslash) onto the end of the pending list. The result is
// the last callback status, 1 without a callback or when the folder cannot be listed.
int32_t ScanFileAndDirList(const std::wstring& folder, const std::wstring& root, uint32_t flags,
                           ScanSimpleFileCallback callback, const void* data, Pending& pending) {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder + L"*.*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return 1;
    const std::wstring relativeFolder = folder.substr(root.size());
    int32_t result = 1;
    do {
        if (IsDotName(found.cFileName))
            continue;
        bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!isFolder && !(flags & SCAN_FILES))
            continue;
        SimpleFileItem item;
        item.IsFile = isFolder ? 0 : 1;
        item.RootPath = root;
        item.RelativePath = relativeFolder + found.cFileName;
        item.Size = isFolder ? 0
                             : static_cast<int64_t>((static_cast<uint64_t>(found.nFileSizeHigh) << 32) |
                                                    found.nFileSizeLow);
        item.Attributes = found.dwFileAttributes;
        item.CreationTime = found.ftCreationTime;
        item.LastAccessTime = found.ftLastAccessTime;
        item.LastWriteTime = found.ftLastWriteTime;
        int32_t add = 1;
        int32_t descend = 1;
        if (callback)
            result = callback(data, item, add, descend);
        item.Descend = descend;
        if (add == 1)
            pending.push_back(std::make_unique<SimpleFileItem>(item));
        if (result != 1)
            break;
    } while (FindNextFileW(find, &found));
    if (!FindClose(find))
        streamdetail::DebugLine(L"FindClose failed", L"DE::ScanFileAndDirList");
    return result;
}

// A junction or a symbolic link to a folder: entering it could lead back up the tree for ever.
bool IsFolderLink(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace

void ScanSimpleFileList(const std::wstring& root, uint32_t flags, ScanSimpleFileCallback callback,
                        const void* data, std::vector<SimpleFileItem*>& items) {
    if (flags == 0)
        return;
    try {
        const std::wstring rootPath = IncludeTrailingPathDelimiter(root);
        Pending pending;
        int32_t lastResult = ScanFileAndDirList(rootPath, rootPath, flags, callback, data, pending);
        while (!pending.empty()) {
            std::unique_ptr<SimpleFileItem> item = std::move(pending.back());
            pending.pop_back();
            if (item->IsFile != 1) {
                if (lastResult == 1 && (flags & SCAN_SUB_FOLDERS) && item->Descend == 1 &&
                    !IsFolderLink(item->Attributes)) {
                    lastResult = ScanFileAndDirList(rootPath + item->RelativePath + L"\\", rootPath, flags,
                                                    callback, data, pending);
                    item->ListStatus[0] = item->ListStatus[1] = lastResult == 1 ? 0 : -1;
                }
                if (!(flags & SCAN_RETURN_FOLDERS))
                    continue;
            }
            items.push_back(item.get());
            item.release();
        }
    } catch (const std::bad_alloc&) {
        // Out of memory: the caller keeps the items found so far.
    }
}

void ScanSimpleFileList(const std::wstring& root, uint32_t flags, std::vector<SimpleFileItem*>& items) {
    ScanSimpleFileList(root, flags, nullptr, nullptr, items);
}

} // namespace DE
