#include "DEMemoryrStream.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <vector>

#include "DEFileStream.h"
#include "DEStreamDebugLine.h"

namespace DE {
namespace {

constexpr LONGLONG kGrowStep = 8192;
// Offsets and sizes pass through 32-bit counts; nothing may end beyond them.
constexpr LONGLONG kMaxEnd = 0xFFFFFFFFLL;

} // namespace

MemoryrStream::MemoryrStream() {
    ZeroFields();
}

MemoryrStream::MemoryrStream(ULONGLONG size) {
    ZeroFields();
    SetSize(static_cast<LONGLONG>(std::min<ULONGLONG>(size, kMaxEnd)));
}

MemoryrStream::MemoryrStream(void* buffer, int length, bool wrap) {
    ZeroFields();
    if (!buffer || length <= 0) {
        streamdetail::DebugLine(L"invalid argument!", L"DE::MemoryrStream::MemoryrStream");
        return;
    }
    if (wrap) {
        memory_ = static_cast<BYTE*>(buffer);
        size_ = capacity_ = fixedLength_ = length;
        return;
    }
    WriteChecked(buffer, static_cast<DWORD>(length), L"DE::MemoryrStream::MemoryrStream");
    position_ = 0;
}

MemoryrStream::MemoryrStream(const void* buffer, int length) {
    ZeroFields();
    if (buffer && length > 0)
        WriteChecked(buffer, static_cast<DWORD>(length), L"DE::MemoryrStream::MemoryrStream");
}

MemoryrStream::MemoryrStream(const char* text) {
    ZeroFields();
    size_t length = TextLength(text);
    if (length > 0)
        WriteChecked(text, static_cast<DWORD>(length), L"DE::MemoryrStream::MemoryrStream");
}

MemoryrStream::MemoryrStream(MemoryrStream& other) : Stream() {
    ZeroFields();
    if (other.memory_ && other.size_ > 0)
        WriteChecked(other.memory_, static_cast<DWORD>(other.size_), L"DE::MemoryrStream::MemoryrStream");
}

MemoryrStream::~MemoryrStream() {
    Clear();
}

void MemoryrStream::ZeroFields() {
    memory_ = nullptr;
    size_ = 0;
    position_ = 0;
    capacity_ = 0;
    fixedLength_ = 0;
}

size_t MemoryrStream::TextLength(const char* text) {
    return text ? std::strlen(text) : 0;
}

void MemoryrStream::SetMemory(BYTE* memory) {
    if (memory)
        memory_ = memory;
}

LONGLONG MemoryrStream::GetCapacity() const {
    return capacity_;
}

void MemoryrStream::WriteChecked(const void* buffer, DWORD count, const wchar_t* function) {
    if (Write(buffer, count) < count)
        streamdetail::DebugLine(L"stream write error!", function);
}

DWORD MemoryrStream::Read(void* buffer, DWORD count) {
    if (!buffer || position_ < 0 || position_ >= size_)
        return 0;
    LONGLONG available = size_ - position_;
    DWORD n = static_cast<DWORD>(std::min<LONGLONG>(count, available));
    if (n == 0)
        return 0;
    if (!memory_) {
        streamdetail::DebugLine(L"memmove_s buffer fail", L"DE::MemoryrStream::Read");
        return 0;
    }
    std::memmove(buffer, memory_ + position_, n);
    position_ += n;
    return n;
}

DWORD MemoryrStream::Write(const void* buffer, DWORD count) {
    if (!buffer || count == 0 || position_ < 0)
        return 0;
    LONGLONG end = position_ + static_cast<LONGLONG>(count);
    if (end > kMaxEnd)
        return 0;
    if (end > size_) {
        if (end > capacity_)
            SetCapacity(end);
        // A fixed buffer or a failed allocation: nothing is written and the content stays intact.
        if (end > capacity_)
            return 0;
        if (!memory_) {
            streamdetail::DebugLine(L"memmove_s fail", L"DE::MemoryrStream::Write");
            return 0;
        }
        // Bytes between the old end and a write past it are not left as stale memory.
        if (position_ > size_)
            std::memset(memory_ + size_, 0, static_cast<size_t>(position_ - size_));
        size_ = end;
    }
    if (!memory_) {
        streamdetail::DebugLine(L"memmove_s fail", L"DE::MemoryrStream::Write");
        return 0;
    }
    std::memmove(memory_ + position_, buffer, count);
    position_ = end;
    return count;
}

LONGLONG MemoryrStream::Seek(LONGLONG offset, SeekOrigin origin) {
    switch (origin) {
    case soFromBeginning:
        position_ = offset;
        break;
    case soFromCurrent:
        position_ += offset;
        break;
    case soFromEnd:
        position_ = size_ + offset;
        break;
    default:
        break;
    }
    return position_;
}

void MemoryrStream::SetSize(LONGLONG newSize) {
    if (newSize < 0 || newSize > kMaxEnd)
        return;
    LONGLONG position = position_;
    SetCapacity(newSize);
    // Refused (fixed buffer) or failed growth: the size cannot pass the block.
    if (newSize > capacity_)
        return;
    if (newSize > size_ && memory_)
        std::memset(memory_ + size_, 0, static_cast<size_t>(newSize - size_));
    size_ = newSize;
    if (static_cast<int32_t>(position) > newSize)
        position_ = newSize;
}

void MemoryrStream::SetCapacity(LONGLONG capacity) {
    if (fixedLength_ > 0) {
        streamdetail::DebugLine(L"Can not set capacity!", L"DE::MemoryrStream::SetCapacity");
        return;
    }
    Realloc(capacity);
}

void MemoryrStream::Realloc(LONGLONG capacity) {
    if (capacity < 0 || capacity > kMaxEnd)
        return;
    if (capacity > 0 && capacity != size_)
        capacity = (capacity + kGrowStep - 1) / kGrowStep * kGrowStep;
    if (capacity == capacity_)
        return;
    if (capacity == 0) {
        delete[] memory_;
        memory_ = nullptr;
        capacity_ = 0;
        size_ = 0;
        return;
    }
    BYTE* block = new (std::nothrow) BYTE[static_cast<size_t>(capacity) + 2];
    if (!block) {
        streamdetail::DebugLine(L"Realloc Failed!", L"DE::MemoryrStream::Realloc");
        return;
    }
    LONGLONG kept = std::min(size_, capacity);
    if (memory_ && kept > 0)
        std::memcpy(block, memory_, static_cast<size_t>(kept));
    delete[] memory_;
    memory_ = block;
    capacity_ = capacity;
    // A capacity below the size cuts the content: nothing may be read beyond the block.
    size_ = kept;
}

void MemoryrStream::Clear() {
    SetCapacity(0);
    SetSize(0);
    Seek(0, soFromBeginning);
}

BYTE* MemoryrStream::Memory() {
    return memory_;
}

const char* MemoryrStream::c_str() {
    if (!memory_)
        return nullptr;
    if (fixedLength_ == 0) {
        memory_[size_] = 0;
        memory_[size_ + 1] = 0;
    } else {
        if (size_ < fixedLength_)
            memory_[size_] = 0;
        if (size_ + 1 < fixedLength_)
            memory_[size_ + 1] = 0;
    }
    return reinterpret_cast<const char*>(memory_);
}

std::string MemoryrStream::ToString() {
    if (!memory_ || size_ <= 0)
        return std::string();
    return std::string(reinterpret_cast<const char*>(memory_), static_cast<size_t>(size_));
}

std::wstring MemoryrStream::ToWString() {
    if (!memory_ || size_ <= 0)
        return std::wstring();
    size_t units = static_cast<size_t>((size_ + 1) / 2);
    std::wstring out(units, L'\0');
    for (size_t i = 0; i < units; ++i) {
        unsigned low = memory_[2 * i];
        unsigned high = 2 * i + 1 < static_cast<size_t>(size_) ? memory_[2 * i + 1] : 0;
        out[i] = static_cast<wchar_t>(low | (high << 8));
    }
    return out;
}

void MemoryrStream::SaveToStream(Stream& target) {
    if (size_ != 0 && memory_)
        target.WriteBuffer(memory_, static_cast<DWORD>(size_));
}

namespace {

// Created or truncated, read and write, no sharing.
constexpr unsigned kSaveMode = 0xFFFF;
// Read, no sharing.
constexpr unsigned kLoadMode = 0;

template <class Path> void SaveContent(const Path& path, const BYTE* memory, LONGLONG size) {
    FileStream file(path, kSaveMode);
    if (size != 0)
        file.WriteBuffer(memory, static_cast<DWORD>(size));
}

} // namespace

void MemoryrStream::SaveToFile(const std::string& path) {
    SaveContent(path, memory_, size_);
}

void MemoryrStream::SaveToFile(const std::wstring& path) {
    SaveContent(path, memory_, size_);
}

void MemoryrStream::LoadFromStream(Stream& source) {
    if (&source == this) {
        Seek(0, soFromEnd);
        return;
    }
    Clear();
    CopyFrom(source, 0);
}

void MemoryrStream::LoadFromFile(const std::string& path) {
    FileStream file(path, kLoadMode);
    Clear();
    if (file.IsOpened())
        CopyFrom(file, 0);
}

void MemoryrStream::LoadFromFile(const std::wstring& path) {
    FileStream file(path, kLoadMode);
    Clear();
    if (file.IsOpened())
        CopyFrom(file, 0);
}

MemoryrStream& MemoryrStream::Assign(MemoryrStream& other) {
    // Assigning a stream to itself keeps its content.
    if (&other == this) {
        Seek(0, soFromEnd);
        return *this;
    }
    Clear();
    if (other.memory_ && other.size_ > 0)
        WriteChecked(other.memory_, static_cast<DWORD>(other.size_), L"DE::MemoryrStream::Assign");
    return *this;
}

MemoryrStream& MemoryrStream::Assign(const void* buffer, int length) {
    Clear();
    if (buffer && length > 0)
        WriteChecked(buffer, static_cast<DWORD>(length), L"DE::MemoryrStream::Assign");
    return *this;
}

MemoryrStream& MemoryrStream::Assign(const char* text) {
    Clear();
    size_t length = TextLength(text);
    if (length > 0)
        WriteChecked(text, static_cast<DWORD>(length), L"DE::MemoryrStream::Assign");
    return *this;
}

MemoryrStream& MemoryrStream::Assign(char ch, int count) {
    Clear();
    if (count >= 1) {
        SetSize(count);
        if (memory_ && size_ > 0)
            std::memset(memory_, static_cast<unsigned char>(ch), static_cast<size_t>(size_));
        Seek(0, soFromEnd);
    }
    return *this;
}

MemoryrStream& MemoryrStream::Append(MemoryrStream& other) {
    if (!other.memory_ || other.size_ <= 0)
        return *this;
    Seek(0, soFromEnd);
    if (&other == this) {
        // The block may move while it grows: copy the content out first.
        std::vector<BYTE> copy(memory_, memory_ + size_);
        WriteChecked(copy.data(), static_cast<DWORD>(copy.size()), L"DE::MemoryrStream::Append");
    } else {
        WriteChecked(other.memory_, static_cast<DWORD>(other.size_), L"DE::MemoryrStream::Append");
    }
    return *this;
}

MemoryrStream& MemoryrStream::Append(const void* buffer, int length) {
    if (buffer && length > 0) {
        Seek(0, soFromEnd);
        WriteChecked(buffer, static_cast<DWORD>(length), L"DE::MemoryrStream::Append");
    }
    return *this;
}

MemoryrStream& MemoryrStream::Append(const char* text) {
    size_t length = TextLength(text);
    if (length > 0) {
        Seek(0, soFromEnd);
        WriteChecked(text, static_cast<DWORD>(length), L"DE::MemoryrStream::Append");
    }
    return *this;
}

MemoryrStream& MemoryrStream::Append(char ch, int count) {
    if (count >= 1) {
        LONGLONG oldEnd = Seek(0, soFromEnd);
        SetSize(size_ + count);
        if (memory_ && size_ > oldEnd)
            std::memset(memory_ + oldEnd, static_cast<unsigned char>(ch),
                        static_cast<size_t>(size_ - oldEnd));
        Seek(0, soFromEnd);
    }
    return *this;
}

int MemoryrStream::CompareBytes(const BYTE* other, size_t otherSize, bool noCase) {
    if (otherSize == 0)
        return size_ > 0 ? 1 : 0;
    if (size_ <= 0 || !memory_)
        return -1;
    size_t mine = static_cast<size_t>(size_);
    size_t span = std::max(mine, otherSize) + 1;
    for (size_t i = 0; i < span; ++i) {
        int a = i < mine ? memory_[i] : 0;
        int b = i < otherSize ? other[i] : 0;
        if (noCase) {
            a = std::tolower(a);
            b = std::tolower(b);
        }
        if (a != b)
            return a - b;
    }
    return 0;
}

int MemoryrStream::Compare(const char* text) {
    if (!text)
        return -1;
    return CompareBytes(reinterpret_cast<const BYTE*>(text), std::strlen(text), false);
}

int MemoryrStream::Compare(MemoryrStream& other) {
    size_t otherSize = other.memory_ ? static_cast<uint32_t>(other.size_) : 0;
    return CompareBytes(other.memory_, otherSize, false);
}

int MemoryrStream::CompareNoCase(const char* text) {
    if (!text)
        return -1;
    return CompareBytes(reinterpret_cast<const BYTE*>(text), std::strlen(text), true);
}

} // namespace DE
