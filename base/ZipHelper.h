// Collects local files with their names inside an archive and writes the archive.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Bedrock_export.h"

class BEDROCK_EXPORT ZipHelper {
  public:
    ZipHelper() = default;
    ~ZipHelper() = default;

    // An empty name keeps the file's own name.
    ZipHelper& AddFile(const std::string& filePath, const char* entryName);
    // Every file below folder, named by its path relative to base (the folder itself when null).
    ZipHelper& AddDir(const std::string& folder, const char* base);
    bool ToZip(const std::string& zipFile);
    // Every entry name, appended to names.
    bool GetZipFileNameList(const std::string& zipFile, std::vector<std::string>& names);

  private:
    int Write(void* zip, void* file, const std::string& filePath, char* buffer, unsigned int bufferSize);

    std::map<std::string, std::string> files_;

    friend class ZipCompress;
};
