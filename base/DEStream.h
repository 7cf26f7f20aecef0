// The base library's raw byte streams: positioned reads and writes that hashing, the big-endian
// serializer and the file items work on.
#pragma once

#include <iosfwd>

#include "Bedrock_export.h"
#include "minwindef.h"

namespace DE {

// The same values as the Win32 move methods FILE_BEGIN, FILE_CURRENT and FILE_END.
enum SeekOrigin {
    soFromBeginning = 0,
    soFromCurrent = 1,
    soFromEnd = 2,
};

class BEDROCK_EXPORT Stream {
  public:
    virtual DWORD Read(void* buffer, DWORD count) = 0;
    virtual DWORD Write(const void* buffer, DWORD count) = 0;
    virtual LONGLONG Seek(LONGLONG offset, SeekOrigin origin) = 0;
    virtual LONGLONG Size();
    virtual void SetSize(LONGLONG newSize);

    LONGLONG Position();
    void SetPosition(LONGLONG position);
    // Exactly count bytes or a debugger line; the caller is not told.
    void ReadBuffer(void* buffer, DWORD count);
    void WriteBuffer(const void* buffer, DWORD count);

    // A count of 0 copies the whole source from its beginning. A short read ends the copy; the
    // result is what really reached the target.
    LONGLONG CopyFrom(Stream& source, LONGLONG count);
    LONGLONG CopyFrom(std::istream& source);
    LONGLONG CopyTo(Stream& target, LONGLONG count);
    LONGLONG CopyTo(std::ostream& target);

  protected:
    Stream() = default;
    Stream(const Stream&) = default;
    Stream& operator=(const Stream&) = default;
    // Not virtual: streams are never destroyed through this base.
    ~Stream() = default;
};

} // namespace DE
