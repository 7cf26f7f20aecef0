// A growable block of memory as a DE::Stream, or a wrapper over a caller's fixed buffer. An owning
// stream grows in steps of 8192 bytes and keeps two bytes after its capacity for c_str's zeros.
// Content of 4 GiB or more is not supported.
#pragma once

#include <string>

#include "Bedrock_export.h"
#include "DEStream.h"

namespace DE {

class BEDROCK_EXPORT MemoryrStream : public Stream {
  public:
    MemoryrStream();
    explicit MemoryrStream(ULONGLONG size);
    // wrap: use the caller's buffer as the block (never reallocated or released); otherwise copy it.
    MemoryrStream(void* buffer, int length, bool wrap);
    MemoryrStream(const void* buffer, int length);
    MemoryrStream(const char* text);
    MemoryrStream(MemoryrStream& other);
    MemoryrStream& operator=(const MemoryrStream&) = delete;
    ~MemoryrStream();

    DWORD Read(void* buffer, DWORD count) override;
    DWORD Write(const void* buffer, DWORD count) override;
    LONGLONG Seek(LONGLONG offset, SeekOrigin origin) override;
    void SetSize(LONGLONG newSize) override;

    BYTE* Memory();
    const char* c_str();
    std::string ToString();
    // The content as UTF-16LE code units.
    std::wstring ToWString();

    void SetCapacity(LONGLONG capacity);
    void Clear();

    void SaveToStream(Stream& target);
    // Paths are Windows paths (the narrow form in the ANSI code page). Saving creates or truncates
    // the file, loading opens it for reading; neither shares the file while it works on it.
    void SaveToFile(const std::string& path);
    void SaveToFile(const std::wstring& path);
    void LoadFromStream(Stream& source);
    void LoadFromFile(const std::string& path);
    void LoadFromFile(const std::wstring& path);

    MemoryrStream& Assign(MemoryrStream& other);
    MemoryrStream& Assign(const void* buffer, int length);
    MemoryrStream& Assign(const char* text);
    MemoryrStream& Assign(char ch, int count);
    MemoryrStream& Append(MemoryrStream& other);
    MemoryrStream& Append(const void* buffer, int length);
    MemoryrStream& Append(const char* text);
    MemoryrStream& Append(char ch, int count);

    int Compare(const char* text);
    int Compare(MemoryrStream& other);
    int CompareNoCase(const char* text);

  private:
    LONGLONG GetCapacity() const;
    void Realloc(LONGLONG capacity);
    void ZeroFields();
    static size_t TextLength(const char* text);
    void SetMemory(BYTE* memory);
    void WriteChecked(const void* buffer, DWORD count, const wchar_t* function);
    int CompareBytes(const BYTE* other, size_t otherSize, bool noCase);

    BYTE* memory_;
    LONGLONG size_;
    LONGLONG position_;
    LONGLONG capacity_;
    LONGLONG fixedLength_;
};

} // namespace DE
