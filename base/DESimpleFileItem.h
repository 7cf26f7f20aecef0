// Serializable descriptions of file-system entries. An item writes itself as a big-endian record
// (DE::StreamWriter); an item list in a stream is a 32-bit count followed by that many records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bedrock_export.h"
#include "DEStream.h"
#include "minwindef.h"

namespace DE {

class BEDROCK_EXPORT BaseItem {
  public:
    BaseItem() = default;
    virtual ~BaseItem() = default;

    // Copies the other item through its stream record, so flags come back normalised.
    virtual void Assign(BaseItem& other);
    virtual void SaveToStream(Stream& stream) = 0;
    virtual void LoadFromStream(Stream& stream) = 0;

    // Destroys every item of the list and empties it.
    static void ClearItemList(std::vector<BaseItem*>& items);

  protected:
    BaseItem(const BaseItem&) = default;
    BaseItem& operator=(const BaseItem&) = default;
};

class BEDROCK_EXPORT SimpleFileItem : public BaseItem {
  public:
    SimpleFileItem();
    SimpleFileItem(const SimpleFileItem&) = default;
    SimpleFileItem& operator=(const SimpleFileItem&) = default;

    void SaveToStream(Stream& stream) override;
    // Short data gives zero numbers and empty strings.
    void LoadFromStream(Stream& stream) override;
    std::wstring FullPathName() const;

    // Appends one new item per record; the caller owns them.
    static void ReadItemListFromStream(std::vector<SimpleFileItem*>& items, Stream& stream);

    int32_t IsFile;            // 1 for a file, 0 for a folder
    std::wstring RootPath;     // the scan's root, ending with a backslash
    std::wstring RelativePath; // below the root, ending with the entry's name
    int64_t Size;              // 0 for folders
    uint32_t Attributes;       // the Win32 file attributes
    int32_t ListStatus[2];     // both -1 for a folder whose listing the scan callback stopped
    FILETIME CreationTime;
    FILETIME LastAccessTime;
    FILETIME LastWriteTime;
    int32_t Descend; // the scan callback's descend answer; a folder is entered only when it is 1
};

} // namespace DE
