// A DE::Stream over a Win32 file handle that the caller keeps owning.
#pragma once

#include "Bedrock_export.h"
#include "DEStream.h"
#include "windows.h"

namespace DE {

class BEDROCK_EXPORT HandleStream : public Stream {
  public:
    explicit HandleStream(HANDLE handle);
    HandleStream(const HandleStream&) = default;
    HandleStream& operator=(const HandleStream&) = default;
    // Leaves the handle open: it belongs to whoever gave it. Virtual: a FileStream is a HandleStream.
    virtual ~HandleStream() = default;

    DWORD Read(void* buffer, DWORD count) override;
    DWORD Write(const void* buffer, DWORD count) override;
    LONGLONG Seek(LONGLONG offset, SeekOrigin origin) override;
    // The position is left at the new size.
    void SetSize(LONGLONG newSize) override;
    // A null handle counts as opened; only INVALID_HANDLE_VALUE does not.
    virtual bool IsOpened() const;

    HANDLE Handle() const { return handle_; }
    operator const void*() const { return IsOpened() ? this : nullptr; }
    bool operator!() const { return !IsOpened(); }

  protected:
    HANDLE handle_;
};

} // namespace DE
