#include "ConfigXmlUtil.h"

#include "AppLog.h"
#include "QrXMLDocument.h"
#include "TransferHelpers.h"
#include "errhandlingapi.h"
#include "libloaderapi.h"
#include "shlwapi.h"
#include "platform/text.h"

using cargo_app_log::Log;

ConfigXmlUtil::ConfigXmlUtil()
    : configFileSuffix_("\\config\\qr_pc_app_migration_config.xml"),
      appListNode_("pc_app_allow_migration_list"), urlListNode_("tessary_url_list"), appNode_("app"),
      urlNode_("url"), appNameAttr_("appName"), urlNameAttr_("urlName"), urlAddrAttr_("urlAddr"),
      supportDataMigrationAttr_("supportDataMigration"), installCmdAttr_("installCmd"), appNodeAgain_("app") {
}

ConfigXmlUtil::ConfigXmlUtil(const ConfigXmlUtil& other) = default;

// Moving copies: the uninstaller imports both constructors, and the names must stay in the source.
ConfigXmlUtil::ConfigXmlUtil(ConfigXmlUtil&& other)
    : ConfigXmlUtil(static_cast<const ConfigXmlUtil&>(other)) {}

ConfigXmlUtil::~ConfigXmlUtil() = default;

ConfigXmlUtil& ConfigXmlUtil::GetInstance() {
    // Never destroyed: download threads, which nothing joins, may still read it while the process ends.
    static ConfigXmlUtil* instance = new ConfigXmlUtil;
    return *instance;
}

std::string ConfigXmlUtil::GetConfigXmlFilePath() {
    // The running program's folder, not this library's: the uninstaller reads the file beside itself.
    char path[MAX_PATH] = {};
    if (GetModuleFileNameA(nullptr, path, MAX_PATH) == 0 || !PathRemoveFileSpecA(path)) {
        Log(LOG_LEVEL_ERROR,
            L"GetConfigXmlFilePath, failed to get module path, errcode : " + std::to_wstring(GetLastError()),
            L"ConfigXmlUtil::GetConfigXmlFilePath");
        return " ";
    }
    return std::string(path) + configFileSuffix_;
}

std::unordered_map<std::wstring, AppMetaData> ConfigXmlUtil::ParseConfigXmlFile() {
    std::unordered_map<std::wstring, AppMetaData> apps;
    QrXMLDocument document;
    if (document.LoadFile(GetConfigXmlFilePath()) != QrXmlError::XML_SUCCESS) {
        Log(LOG_LEVEL_ERROR, L"ParseConfigXmlFile, load configxml file failed.",
            L"ConfigXmlUtil::ParseConfigXmlFile");
        return apps;
    }
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull()) {
        Log(LOG_LEVEL_ERROR, L"ParseConfigXmlFile, no root node in configxml file.",
            L"ConfigXmlUtil::ParseConfigXmlFile");
        return apps;
    }
    QrXmlElement list = root.FirstNode(appListNode_);
    if (list.IsElementNull())
        return apps;
    for (QrXmlElement app = list.FirstNode(appNode_); !app.IsElementNull();
         app = app.NextSiblingElement(appNodeAgain_)) {
        AppMetaData entry;
        entry.appName = platform::Utf8ToWide(app.Attribute(appNameAttr_));
        entry.supportDataMigration = platform::Utf8ToWide(app.Attribute(supportDataMigrationAttr_));
        entry.installCmd = platform::Utf8ToWide(app.Attribute(installCmdAttr_));
        entry.isSupportDataMigration = entry.supportDataMigration == L"true";
        entry.isSilentInstall = entry.installCmd == L"/S";
        apps.emplace(entry.appName, entry); // never overwrites: the first of two equal names stays
    }
    return apps;
}

std::unordered_map<std::string, std::string> ConfigXmlUtil::ParseUrlFromXml() {
    std::unordered_map<std::string, std::string> urls;
    QrXMLDocument document;
    if (document.LoadFile(GetConfigXmlFilePath()) != QrXmlError::XML_SUCCESS) {
        Log(LOG_LEVEL_ERROR, L"ParseUrlFromXml, load configxml file failed.",
            L"ConfigXmlUtil::ParseUrlFromXml");
        return urls;
    }
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull()) {
        Log(LOG_LEVEL_ERROR, L"ParseUrlFromXml, no root node in configxml file.",
            L"ConfigXmlUtil::ParseUrlFromXml");
        return urls;
    }
    QrXmlElement list = root.FirstNode(urlListNode_);
    if (list.IsElementNull())
        return urls;
    for (QrXmlElement url = list.FirstNode(urlNode_); !url.IsElementNull();
         url = url.NextSiblingElement(urlNode_))
        urls.emplace(url.Attribute(urlNameAttr_), url.Attribute(urlAddrAttr_));
    return urls;
}

std::string ConfigXmlUtil::ParsePostParamFromXml() {
    QrXMLDocument document;
    if (document.LoadFile(GetConfigXmlFilePath()) != QrXmlError::XML_SUCCESS) {
        Log(LOG_LEVEL_ERROR, L"ParsePostParamFromXml, load configxml file failed.",
            L"ConfigXmlUtil::ParsePostParamFromXml");
        return std::string();
    }
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull()) {
        Log(LOG_LEVEL_ERROR, L"ParsePostParamFromXml, no root node in configxml file.",
            L"ConfigXmlUtil::ParsePostParamFromXml");
        return std::string();
    }
    QrXmlElement parameter = root.FirstNode("app_post_parameter");
    if (parameter.IsElementNull())
        return std::string();
    return parameter.Attribute("value");
}
