// CPolicyDataLoader: the reader of one copy of the soft-shelf policy file. It reports the copy's file
// version and, for the copy the soft shelf chooses, writes the plug-in list of the first policy that
// matches this machine into the soft shelf.
#pragma once

#include <set>
#include <string>

#include "QrXMLDocument.h"
#include "Quillet_export.h"

class KVASoftShelf;

class QUILLET_EXPORT CPolicyDataLoader {
  public:
    CPolicyDataLoader();
    ~CPolicyDataLoader() = default;
    CPolicyDataLoader(const CPolicyDataLoader&) = delete;
    CPolicyDataLoader& operator=(const CPolicyDataLoader&) = delete;

    // folder ends in a backslash; the file is folder + "softshelf_version.dat".
    bool LoadFile(const std::string& folder);
    // The file version, "0.0.0.0" when it cannot be read.
    std::string GetVersion();
    // Clears the shelf's plug-in map and fills it from the version of the matching policy.
    void GetData(KVASoftShelf* shelf);

    bool IsCountryCodeMatch() const { return countryCodeFlag_; }
    const std::string& GetCountryCode() const { return countryCode_; }

  private:
    void LoadVersionConfig(KVASoftShelf* shelf);
    bool MatchOnePolicy(const QrXmlElement& policy);
    bool LoadVersionData(const QrXmlElement& versions, KVASoftShelf* shelf);
    int GetAttributeInt(const QrXmlElement& element, const std::string& name);
    std::string GetAttributeString(const QrXmlElement& element, const std::string& name);
    std::string GetNameString(const QrXmlElement& element);
    int GetValueInt(const QrXmlElement& element);

    std::string cVersion_;
    std::string deviceType_;
    std::string countryCode_;
    int versionId_ = 0;
    std::set<int> groupIds_;
    bool countryCodeFlag_ = false;
    bool loaded_ = false;
    QrXMLDocument document_;
};

// One of the white-space-separated tokens of list equals token exactly.
QUILLET_EXPORT bool ContainsToken(const std::string& list, const std::string& token);
// Machines of the four oldest series are always matched by C-version, never by country code.
QUILLET_EXPORT bool SupportsCountryCode(std::string deviceType);
