// Opens the file that a DE::SimpleFileItem names, below a root folder, as a DE::HandleStream.
#pragma once

#include <optional>
#include <string>

#include "Bedrock_export.h"
#include "DEHandleStream.h"
#include "DESimpleFileItem.h"

namespace DE {

class BEDROCK_EXPORT HandleSimpleFile {
  public:
    // The root gains a trailing backslash unless it has one (an empty root becomes a backslash).
    HandleSimpleFile(const std::wstring& rootPath, SimpleFileItem& item);
    // Leaves an open file's handle open: callers Close first. Not to be copied while open.
    ~HandleSimpleFile() = default;

    // Opens root + relative path with DE::FileOpen's mode; true at once when already open.
    bool Open(unsigned mode);
    void Close();

    std::wstring& GetRootPath() { return rootPath_; }
    SimpleFileItem& GetSimpleFileItem() { return item_; }
    std::wstring& GetLastErrorMessage() { return lastErrorMessage_; }
    DWORD GetLastErrorCode() const { return lastErrorCode_; }
    // Null while closed.
    HandleStream* GetHandleStream() { return stream_ ? &*stream_ : nullptr; }

  private:
    DWORD lastErrorCode_;
    std::wstring lastErrorMessage_;
    std::wstring rootPath_;
    SimpleFileItem item_;
    std::optional<HandleStream> stream_;
};

} // namespace DE
