// QotaAnalysis: reads a package's file list and change log from the update service into FileListInfo
// and ChangeLog, and converts FileListInfo and PackageInfo to and from a flat XML form. The country
// code picks the file list's download URL: 0 the "url" element, any other value "urlOversea".
#pragma once

#include <cstdint>
#include <string>

#include "QotaTypes.h"
#include "Skyward_export.h"

class QrXmlElement;

class SKYWARD_EXPORT QotaAnalysis {
  public:
    QotaAnalysis();
    explicit QotaAnalysis(int countryCode);
    QotaAnalysis(const QotaAnalysis& other);
    QotaAnalysis& operator=(const QotaAnalysis& other);
    virtual ~QotaAnalysis();

    void SetCountryCode(int countryCode);

    virtual bool AnalysisMemory(const std::string& xmlText, const std::string& language, ChangeLog& out);
    virtual bool AnalysisMemory(const std::string& xmlText, FileListInfo& out);
    virtual bool TransToStruct(const std::string& xmlText, FileListInfo& out);
    virtual bool TransToStruct(const std::string& xmlText, PackageInfo& out);
    virtual bool TransToMemory(const FileListInfo& in, std::string& xmlText);
    virtual bool TransToMemory(const PackageInfo& in, std::string& xmlText);

  private:
    void ReadFileEntries(QrXmlElement container, const std::string& entryName, FileListInfo& out);

    int32_t countryCode_ = 0;
};
