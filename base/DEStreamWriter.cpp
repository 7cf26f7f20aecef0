#include "DEStreamWriter.h"

#include <cstdio>
#include <type_traits>

namespace DE {
namespace {

template <typename T> void WriteBigEndian(Stream& stream, T value) {
    using U = std::make_unsigned_t<T>;
    U bits = static_cast<U>(value);
    BYTE bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<BYTE>(bits >> (8 * (sizeof(T) - 1 - i)));
    stream.WriteBuffer(bytes, sizeof(T));
}

// The byte count of a wide string must fit 32 bits.
constexpr size_t kMaxWideUnits = 0x3FFFFFFF;

} // namespace

StreamWriter::StreamWriter(Stream& stream) : stream_(stream) {}

StreamWriter::~StreamWriter() = default;

void StreamWriter::WriteString(const std::string& value) {
    WriteBigEndian(stream_, static_cast<uint32_t>(value.size()));
    stream_.WriteBuffer(value.data(), static_cast<DWORD>(value.size()));
}

void StreamWriter::WriteWString(const std::wstring& value) {
    if (value.size() > kMaxWideUnits)
        return;
    // UTF-16BE whatever the width of wchar_t: one code unit per character of the string.
    std::string bytes(value.size() * 2, '\0');
    for (size_t i = 0; i < value.size(); ++i) {
        uint16_t unit = static_cast<uint16_t>(value[i]);
        bytes[2 * i] = static_cast<char>(unit >> 8);
        bytes[2 * i + 1] = static_cast<char>(unit & 0xFF);
    }
    WriteBigEndian(stream_, static_cast<uint32_t>(bytes.size()));
    stream_.WriteBuffer(bytes.data(), static_cast<DWORD>(bytes.size()));
}

void StreamWriter::WriteInt32(const int32_t& value) {
    WriteBigEndian(stream_, value);
}

void StreamWriter::WriteUInt32(const uint32_t& value) {
    WriteBigEndian(stream_, value);
}

void StreamWriter::WriteInt64(const int64_t& value) {
    WriteBigEndian(stream_, value);
}

void StreamWriter::WriteUInt64(const uint64_t& value) {
    WriteBigEndian(stream_, value);
}

void StreamWriter::WriteFloat(const float& value) {
    double widened = value;
    int length = std::snprintf(nullptr, 0, "%f", widened);
    if (length < 0)
        length = 0;
    std::string text(static_cast<size_t>(length), '\0');
    if (length > 0)
        std::snprintf(text.data(), text.size() + 1, "%f", widened);
    WriteString(text);
}

void StreamWriter::WriteIntVector(const std::vector<int32_t>& values) {
    WriteBigEndian(stream_, static_cast<uint32_t>(values.size()));
    for (int32_t value : values)
        WriteBigEndian(stream_, value);
}

void StreamWriter::WriteIntVector(const std::vector<uint32_t>& values) {
    WriteBigEndian(stream_, static_cast<uint32_t>(values.size()));
    for (uint32_t value : values)
        WriteBigEndian(stream_, value);
}

void StreamWriter::WriteStringVector(const std::vector<std::string>& values) {
    WriteBigEndian(stream_, static_cast<uint32_t>(values.size()));
    for (const auto& value : values)
        WriteString(value);
}

void StreamWriter::WriteStringVector(const std::vector<std::wstring>& values) {
    WriteBigEndian(stream_, static_cast<uint32_t>(values.size()));
    for (const auto& value : values)
        WriteWString(value);
}

void StreamWriter::WriteStringMap(const std::map<std::string, std::string>& values) {
    WriteBigEndian(stream_, static_cast<uint32_t>(values.size()));
    for (const auto& [key, value] : values) {
        WriteString(key);
        WriteString(value);
    }
}

void StreamWriter::WriteStringMap(const std::map<std::wstring, std::wstring>& values) {
    WriteBigEndian(stream_, static_cast<uint32_t>(values.size()));
    for (const auto& [key, value] : values) {
        WriteWString(key);
        WriteWString(value);
    }
}

void StreamWriter::WriteFileTime(const FILETIME& value) {
    WriteBigEndian(stream_, static_cast<uint32_t>(value.dwLowDateTime));
    WriteBigEndian(stream_, static_cast<uint32_t>(value.dwHighDateTime));
}

} // namespace DE
