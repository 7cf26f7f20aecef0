// Zip archives through minizip: extraction (optionally with a password) and simple archive writing.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "Bedrock_export.h"
#include "minwindef.h"

class BEDROCK_EXPORT ZipCompress {
  public:
    // The destination is joined to each entry name as it stands, so it ends in a backslash. An entry
    // whose target would fall outside the destination stops the extraction.
    static bool UnCompress(const char* zipFile, const char* destination, const char* password,
                           SECURITY_ATTRIBUTES* securityAttributes);
    // The file entries' names, without folders and names beginning with '.'.
    static bool GetFileList(const char* zipFile, std::vector<std::string>& names);
    static bool ZipingFiles(std::list<std::string>& files, std::string& zipFile);
    static long long GetZipFileSize(const std::string& path);
};
