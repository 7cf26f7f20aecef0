// The reader of the application-migration configuration "config\qr_pc_app_migration_config.xml" beside
// the running program: the allow list of applications, the named service addresses and the fixed part
// of the application server's request body. The file is read afresh on every call and never written.
#pragma once

#include <string>
#include <unordered_map>

#include "AppMetaData.h"
#include "Cargoline_export.h"

class CARGOLINE_EXPORT ConfigXmlUtil {
  public:
    ConfigXmlUtil();
    ConfigXmlUtil(const ConfigXmlUtil& other);
    ConfigXmlUtil(ConfigXmlUtil&& other);
    ~ConfigXmlUtil();

    static ConfigXmlUtil& GetInstance();

    // The file's full path, or a single blank when the program's own path is unknown.
    std::string GetConfigXmlFilePath();
    // Application name to its entry; the first of two equal names wins. Empty on any failure.
    std::unordered_map<std::wstring, AppMetaData> ParseConfigXmlFile();
    // Address name to address, as stored (UTF-8). Empty on any failure.
    std::unordered_map<std::string, std::string> ParseUrlFromXml();
    // The "value" of app_post_parameter, as stored. Empty on any failure.
    std::string ParsePostParamFromXml();

  private:
    std::string configFileSuffix_;
    std::string appListNode_;
    std::string urlListNode_;
    std::string appNode_;
    std::string urlNode_;
    std::string appNameAttr_;
    std::string urlNameAttr_;
    std::string urlAddrAttr_;
    std::string supportDataMigrationAttr_;
    std::string installCmdAttr_;
    std::string appNodeAgain_;
};
