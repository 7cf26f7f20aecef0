// Walks a folder tree into a list of DE::SimpleFileItem, depth first, with a caller's callback that
// decides which entries stay and which folders are entered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bedrock_export.h"
#include "DESimpleFileItem.h"

namespace DE {

// Scan flags; a value of 0 scans nothing.
enum : uint32_t {
    SCAN_SUB_FOLDERS = 1,   // enter sub-folders
    SCAN_FILES = 2,         // list files
    SCAN_RETURN_FOLDERS = 4 // return folders as items too
};

// Called for every entry found. add (starting at 1) keeps the entry when 1; descend (starting at 1)
// is stored in the item and lets the walk enter a folder when 1; a status other than 1 stops the
// listing of the current folder and lets no further folder be entered.
typedef int32_t (*ScanSimpleFileCallback)(const void* data, SimpleFileItem& item, int32_t& add,
                                          int32_t& descend);

// Appends the items found below root to items; the caller owns them (DE::BaseItem::ClearItemList).
// A folder reached through a junction or a symbolic link is listed as an item but not entered.
BEDROCK_EXPORT void ScanSimpleFileList(const std::wstring& root, uint32_t flags,
                                       ScanSimpleFileCallback callback, const void* data,
                                       std::vector<SimpleFileItem*>& items);
BEDROCK_EXPORT void ScanSimpleFileList(const std::wstring& root, uint32_t flags,
                                       std::vector<SimpleFileItem*>& items);

} // namespace DE
