// Reads the big-endian format of DE::StreamWriter. Short data gives zero numbers and empty or
// zero-filled strings; a count never makes the reader allocate or loop beyond the bytes that remain.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Bedrock_export.h"
#include "DEStream.h"
#include "minwindef.h"

namespace DE {

class BEDROCK_EXPORT StreamReader {
  public:
    explicit StreamReader(Stream& stream);
    StreamReader(const StreamReader&) = default;
    virtual ~StreamReader();

    std::string ReadString();
    std::wstring ReadWString();
    int32_t ReadInt32();
    uint32_t ReadUInt32();
    int64_t ReadInt64();
    uint64_t ReadUInt64();
    float ReadFloat();
    // These append to what the container already holds.
    void ReadIntVector(std::vector<int32_t>& values);
    void ReadIntVector(std::vector<uint32_t>& values);
    void ReadStringVector(std::vector<std::string>& values);
    void ReadStringVector(std::vector<std::wstring>& values);
    void ReadStringMap(std::map<std::string, std::string>& values);
    void ReadStringMap(std::map<std::wstring, std::wstring>& values);
    FILETIME ReadFileTime();

  private:
    LONGLONG Remaining();
    // Reads count bytes when they are there; a count beyond the data reads what remains.
    std::string ReadBytes(int32_t count);

    Stream& stream_;
};

} // namespace DE
