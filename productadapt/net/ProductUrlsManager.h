// ProductAdapt::ProductUrlsManager: the product's web addresses from urls_config.xml (the install copy
// beside the program, then the cache copy in the suite's common data folder) as a table of groups, each
// a map from entry key to entry value ("service+key+path" or plain text), and the resolution of an
// entry value into a URL through the service routes of UrlLoader.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Quillet_export.h"

class AgreementHelper;
class SystemEnvironment;
class ProductUrlsManagerTestAccess;

namespace ProductAdapt {

using UrlEntryMap = std::unordered_map<std::string, std::string>;
using XmlAttributes = std::vector<std::pair<std::string, std::string>>;
// Called on entering an element (its name, text and attributes) and on leaving it (name null).
using XmlVisitor = std::function<void(const char* name, const std::string& text, XmlAttributes attributes)>;

class QUILLET_EXPORT ProductUrlsManager : public std::unordered_map<std::string, UrlEntryMap> {
  public:
    static ProductUrlsManager& Instance();

    ProductUrlsManager(const ProductUrlsManager&) = delete;
    ProductUrlsManager& operator=(const ProductUrlsManager&) = delete;

  private:
    friend class ::AgreementHelper;
    friend class ::SystemEnvironment;
    friend class ::ProductUrlsManagerTestAccess;
    ProductUrlsManager();
    ~ProductUrlsManager();

    // The base address the route table holds for the entry's service and key, followed by its path;
    // the path alone when the route is unknown; a value without "+" stays as it is.
    std::string GetDomain(const std::string& value);

    void Initialize();
    bool ParseUrlsConfigFile(const std::string& path);
    bool ParseXml(const std::string& path, const XmlVisitor& visitor);
    void DealWithUrlXmlTag(const XmlAttributes& attributes, std::string& groupId);
};

} // namespace ProductAdapt
