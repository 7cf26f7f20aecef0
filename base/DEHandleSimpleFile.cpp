#include "DEHandleSimpleFile.h"

#include "DEFile.h"

namespace DE {

HandleSimpleFile::HandleSimpleFile(const std::wstring& rootPath, SimpleFileItem& item)
    : lastErrorCode_(0), rootPath_(IncludeTrailingPathDelimiter(rootPath)), item_(item) {}

bool HandleSimpleFile::Open(unsigned mode) {
    if (stream_)
        return true;
    HANDLE handle = FileOpen(rootPath_ + item_.RelativePath, mode);
    if (handle == INVALID_HANDLE_VALUE) {
        lastErrorCode_ = GetLastError();
        lastErrorMessage_ = SysErrorMessageW(lastErrorCode_);
        return false;
    }
    stream_.emplace(handle);
    return true;
}

void HandleSimpleFile::Close() {
    if (!stream_)
        return;
    if (stream_->IsOpened())
        CloseHandle(stream_->Handle());
    stream_.reset();
}

} // namespace DE
