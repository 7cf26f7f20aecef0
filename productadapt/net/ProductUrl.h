// ProductAdapt::ProductUrl: the web page the host opens for the product it runs on, in the user's
// language. Without the quick-guide feature it is the model's product page (ProductUrl.xml in the
// product adapter's configuration, per model, brand and language); with it, the model's online handbook built
// from a guide server and a language short hand chosen by SqgCountryLanguage.xml and SqgDataServer.xml.
#pragma once

#include <map>
#include <string>

#include "Quillet_export.h"

class QrXmlElement;
class ProductUrlTestAccess;

namespace ProductAdapt {

struct QUILLET_EXPORT UrlInfo {
    std::string url;
};

class QUILLET_EXPORT ProductUrl {
  public:
    static const ProductUrl& GetInstance();
    ~ProductUrl();

    void Reset();
    // 0 and the page for the language key (else its "default"); -9 (info untouched) without either;
    // -10 in quick-guide mode; the status when nothing is loaded.
    int GetProductUrlInfo(const std::string& language, UrlInfo& info) const;
    // 0 and the handbook URL of the user's (default) language; -11 in product-page mode.
    int GetProductSQGUrl(std::string& url) const;
    int GetDefaultProductSQGUrl(std::string& url) const;

    ProductUrl(const ProductUrl&) = delete;
    ProductUrl& operator=(const ProductUrl&) = delete;

  private:
    friend class ::ProductUrlTestAccess;
    ProductUrl();

    bool LoadConfig(int& code);
    bool LoadPoductUrlConfig(int& code);
    void InitProductUrlInfo(QrXmlElement& brand);
    bool LoadSQGLanguageConfig(int& code);
    void InitSQGLanguageInfo(QrXmlElement& map, const std::string& language);
    void InitDefaultSQGLanguageInfo(QrXmlElement& map, const std::string& language);
    bool LoadSQGDataServerConfig(int& code);
    void InitSQGDataServerInfo(QrXmlElement& map);
    void InitDefaultSQGDataServerInfo(QrXmlElement& map);
    int SQGUrl(const std::string& server, const std::string& shortHand, std::string& url,
               const wchar_t* function) const;

    int status_;
    std::map<std::string, std::string> pageUrls_;
    std::string shortHand_;
    std::string serverId_;
    std::string server_;
    std::string defaultShortHand_;
    std::string defaultServerId_;
    std::string defaultServer_;
};

} // namespace ProductAdapt
