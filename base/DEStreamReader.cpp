#include "DEStreamReader.h"

#include <algorithm>
#include <type_traits>

#include "DEStreamDebugLine.h"
#include "DEHelpers.h"

namespace DE {
namespace {

template <typename T> T ReadBigEndian(Stream& stream) {
    using U = std::make_unsigned_t<T>;
    BYTE bytes[sizeof(T)] = {};
    stream.ReadBuffer(bytes, sizeof(T));
    U bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        bits = static_cast<U>((bits << 8) | bytes[i]);
    return static_cast<T>(bits);
}

// Called before each element: a count beyond the data ends the container at the data's end.
bool MoreData(LONGLONG remaining) {
    if (remaining > 0)
        return true;
    streamdetail::DebugLine(L"read buffer error!", L"DE::Stream::ReadBuffer");
    return false;
}

} // namespace

StreamReader::StreamReader(Stream& stream) : stream_(stream) {}

StreamReader::~StreamReader() = default;

LONGLONG StreamReader::Remaining() {
    LONGLONG position = stream_.Position();
    LONGLONG size = stream_.Size();
    if (position < 0 || size < 0 || size <= position)
        return 0;
    return size - position;
}

std::string StreamReader::ReadBytes(int32_t count) {
    LONGLONG remaining = Remaining();
    LONGLONG take = std::min<LONGLONG>(count, remaining);
    if (take < count)
        streamdetail::DebugLine(L"read buffer error!", L"DE::Stream::ReadBuffer");
    std::string bytes(static_cast<size_t>(take), '\0');
    stream_.ReadBuffer(bytes.data(), static_cast<DWORD>(bytes.size()));
    return bytes;
}

std::string StreamReader::ReadString() {
    int32_t count = ReadBigEndian<int32_t>(stream_);
    if (count <= 0)
        return std::string();
    return ReadBytes(count);
}

std::wstring StreamReader::ReadWString() {
    int32_t count = ReadBigEndian<int32_t>(stream_);
    if (count % 2 != 0) {
        streamdetail::DebugLine(L"stream error", L"DE::StreamReader::ReadWString");
        return std::wstring();
    }
    if (count <= 0)
        return std::wstring();
    std::string bytes = ReadBytes(count);
    std::wstring text(bytes.size() / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned high = static_cast<unsigned char>(bytes[2 * i]);
        unsigned low = static_cast<unsigned char>(bytes[2 * i + 1]);
        text[i] = static_cast<wchar_t>((high << 8) | low);
    }
    return text;
}

int32_t StreamReader::ReadInt32() {
    return ReadBigEndian<int32_t>(stream_);
}

uint32_t StreamReader::ReadUInt32() {
    return ReadBigEndian<uint32_t>(stream_);
}

int64_t StreamReader::ReadInt64() {
    return ReadBigEndian<int64_t>(stream_);
}

uint64_t StreamReader::ReadUInt64() {
    return ReadBigEndian<uint64_t>(stream_);
}

float StreamReader::ReadFloat() {
    return StringToFloatDef(ReadString(), 0.0f);
}

void StreamReader::ReadIntVector(std::vector<int32_t>& values) {
    uint32_t count = ReadUInt32();
    for (uint32_t i = 0; i < count && MoreData(Remaining()); ++i)
        values.push_back(ReadInt32());
}

void StreamReader::ReadIntVector(std::vector<uint32_t>& values) {
    uint32_t count = ReadUInt32();
    for (uint32_t i = 0; i < count && MoreData(Remaining()); ++i)
        values.push_back(ReadUInt32());
}

void StreamReader::ReadStringVector(std::vector<std::string>& values) {
    uint32_t count = ReadUInt32();
    for (uint32_t i = 0; i < count && MoreData(Remaining()); ++i)
        values.push_back(ReadString());
}

void StreamReader::ReadStringVector(std::vector<std::wstring>& values) {
    uint32_t count = ReadUInt32();
    for (uint32_t i = 0; i < count && MoreData(Remaining()); ++i)
        values.push_back(ReadWString());
}

void StreamReader::ReadStringMap(std::map<std::string, std::string>& values) {
    uint32_t count = ReadUInt32();
    for (uint32_t i = 0; i < count && MoreData(Remaining()); ++i) {
        std::string key = ReadString();
        values[key] = ReadString();
    }
}

void StreamReader::ReadStringMap(std::map<std::wstring, std::wstring>& values) {
    uint32_t count = ReadUInt32();
    for (uint32_t i = 0; i < count && MoreData(Remaining()); ++i) {
        std::wstring key = ReadWString();
        values[key] = ReadWString();
    }
}

FILETIME StreamReader::ReadFileTime() {
    FILETIME value;
    value.dwLowDateTime = ReadUInt32();
    value.dwHighDateTime = ReadUInt32();
    return value;
}

} // namespace DE
