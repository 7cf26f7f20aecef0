#include "DEStream.h"

#include <algorithm>
#include <istream>
#include <memory>
#include <new>
#include <ostream>

#include "DEStreamDebugLine.h"

namespace DE {
namespace {

constexpr DWORD kCopyChunk = 61440;

// Copies count bytes (0: the whole source from its beginning) and stops at the first short read or
// write, so no byte that was not read reaches the target.
LONGLONG Copy(Stream& source, Stream& target, LONGLONG count) {
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kCopyChunk]);
    if (!buffer)
        return 0;
    if (count == 0) {
        source.Seek(0, soFromBeginning);
        count = source.Size();
    }
    if (count <= 0)
        return 0;
    LONGLONG copied = 0;
    while (copied < count) {
        DWORD chunk = static_cast<DWORD>(std::min<LONGLONG>(count - copied, kCopyChunk));
        DWORD got = source.Read(buffer.get(), chunk);
        if (got < chunk)
            streamdetail::DebugLine(L"read buffer error!", L"DE::Stream::ReadBuffer");
        DWORD put = got ? target.Write(buffer.get(), got) : 0;
        if (put < got)
            streamdetail::DebugLine(L"write buffer error!", L"DE::Stream::WriteBuffer");
        copied += put;
        if (got < chunk || put < got)
            break;
    }
    return copied;
}

} // namespace

LONGLONG Stream::Size() {
    LONGLONG position = Seek(0, soFromCurrent);
    LONGLONG size = Seek(0, soFromEnd);
    Seek(position, soFromBeginning);
    return size;
}

void Stream::SetSize(LONGLONG) {}

LONGLONG Stream::Position() {
    return Seek(0, soFromCurrent);
}

void Stream::SetPosition(LONGLONG position) {
    Seek(position, soFromBeginning);
}

void Stream::ReadBuffer(void* buffer, DWORD count) {
    if (!buffer || count == 0)
        return;
    if (Read(buffer, count) < count)
        streamdetail::DebugLine(L"read buffer error!", L"DE::Stream::ReadBuffer");
}

void Stream::WriteBuffer(const void* buffer, DWORD count) {
    if (!buffer || count == 0)
        return;
    if (Write(buffer, count) < count)
        streamdetail::DebugLine(L"write buffer error!", L"DE::Stream::WriteBuffer");
}

LONGLONG Stream::CopyFrom(Stream& source, LONGLONG count) {
    return Copy(source, *this, count);
}

LONGLONG Stream::CopyTo(Stream& target, LONGLONG count) {
    return Copy(*this, target, count);
}

LONGLONG Stream::CopyFrom(std::istream& source) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyChunk]);
    if (!buffer)
        return 0;
    LONGLONG total = 0;
    for (;;) {
        source.read(buffer.get(), kCopyChunk);
        std::streamsize got = source.gcount();
        if (got <= 0)
            break;
        WriteBuffer(buffer.get(), static_cast<DWORD>(got));
        total += got;
        if (source.eof())
            break;
    }
    return total;
}

LONGLONG Stream::CopyTo(std::ostream& target) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyChunk]);
    if (!buffer)
        return 0;
    LONGLONG total = 0;
    DWORD got = Read(buffer.get(), kCopyChunk);
    while (got > 0 && !target.eof()) {
        total += got;
        target.write(buffer.get(), got);
        got = Read(buffer.get(), kCopyChunk);
    }
    return total;
}

} // namespace DE
