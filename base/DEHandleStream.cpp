#include "DEHandleStream.h"

#include "DEFile.h"
#include "DEStreamDebugLine.h"

namespace DE {

HandleStream::HandleStream(HANDLE handle) : handle_(handle) {}

DWORD HandleStream::Read(void* buffer, DWORD count) {
    if (!buffer || !handle_)
        return 0;
    DWORD read = 0;
    if (!ReadFile(handle_, buffer, count, &read, nullptr))
        return 0;
    return read;
}

DWORD HandleStream::Write(const void* buffer, DWORD count) {
    if (!buffer)
        return 0;
    int written = FileWrite(handle_, buffer, count);
    return written < 0 ? 0 : static_cast<DWORD>(written);
}

LONGLONG HandleStream::Seek(LONGLONG offset, SeekOrigin origin) {
    if (!handle_)
        return -1;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    position.QuadPart = 0;
    if (!SetFilePointerEx(handle_, distance, &position, static_cast<DWORD>(origin)))
        return -1;
    return position.QuadPart;
}

void HandleStream::SetSize(LONGLONG newSize) {
    // The end is set only where the seek landed: a failed seek must not cut the file elsewhere. A
    // failed seek gives -1, so a size of -1 would pass for a seek that worked.
    if (newSize < 0 || Seek(newSize, soFromBeginning) != newSize || !SetEndOfFile(handle_))
        streamdetail::DebugLine(L"set stream size failed!", L"DE::HandleStream::SetSize");
}

bool HandleStream::IsOpened() const {
    return handle_ != INVALID_HANDLE_VALUE;
}

} // namespace DE
