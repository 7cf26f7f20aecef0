#include "DEFileStream.h"

#include "DEFile.h"

namespace DE {

FileStream::FileStream(const std::string& path, unsigned mode) : HandleStream(FileOpen(path, mode)) {}

FileStream::FileStream(const std::wstring& path, unsigned mode) : HandleStream(FileOpen(path, mode)) {}

FileStream::~FileStream() {
    if (handle_ != INVALID_HANDLE_VALUE)
        CloseHandle(handle_);
}

} // namespace DE
