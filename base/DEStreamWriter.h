// Writes the base library's big-endian binary format on any DE::Stream: no tags, no padding, counts
// as 32-bit numbers, wide text as UTF-16BE, floats as "%f" text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Bedrock_export.h"
#include "DEStream.h"
#include "minwindef.h"

namespace DE {

class BEDROCK_EXPORT StreamWriter {
  public:
    explicit StreamWriter(Stream& stream);
    StreamWriter(const StreamWriter&) = default;
    virtual ~StreamWriter();

    void WriteString(const std::string& value);
    void WriteWString(const std::wstring& value);
    void WriteInt32(const int32_t& value);
    void WriteUInt32(const uint32_t& value);
    void WriteInt64(const int64_t& value);
    void WriteUInt64(const uint64_t& value);
    void WriteFloat(const float& value);
    void WriteIntVector(const std::vector<int32_t>& values);
    void WriteIntVector(const std::vector<uint32_t>& values);
    void WriteStringVector(const std::vector<std::string>& values);
    void WriteStringVector(const std::vector<std::wstring>& values);
    void WriteStringMap(const std::map<std::string, std::string>& values);
    void WriteStringMap(const std::map<std::wstring, std::wstring>& values);
    void WriteFileTime(const FILETIME& value);

  private:
    Stream& stream_;
};

} // namespace DE
