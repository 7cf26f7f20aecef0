// A DE::HandleStream that opens its file with DE::FileOpen and closes it when it goes.
#pragma once

#include <string>

#include "Bedrock_export.h"
#include "DEHandleStream.h"

namespace DE {

class BEDROCK_EXPORT FileStream : public HandleStream {
  public:
    // Paths are Windows paths (the narrow form in the ANSI code page); the mode is DE::FileOpen's.
    FileStream(const std::string& path, unsigned mode);
    FileStream(const std::wstring& path, unsigned mode);
    // Two copies would close the one handle twice.
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    ~FileStream();
};

} // namespace DE
