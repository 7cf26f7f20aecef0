#include "VersionInfo.h"

#include <cctype>
#include <regex>

#include "DEFile.h"
#include "DERegistry.h"
#include "FileInfo.h"
#include "IdentityConstants.h"
#include "QrXMLDocument.h"
#include "QuilletDebug.h"
#include "SystemEnvironment.h"
#include "windows.h"

namespace ProductAdapt {
namespace {

using detail::DebugLineA;

constexpr const wchar_t* kSuiteUninstallKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvane Suite";

// Shipped version files are written to this grammar, character sets included: the bracket after the
// number holds the region characters, the next one the patch characters.
const std::regex& VersionPattern() {
    static const std::regex pattern(R"((\d+\.\d+\.\d+\.\d+)[\(]{1}([C233,C001]*)([P\d{2},D\d{2}]*)[\)]{1})",
                                    std::regex::ECMAScript);
    return pattern;
}

// Only the text counts: a value that cannot be read reads as empty.
bool HasSuiteValue(const wchar_t* name) {
    std::wstring value;
    DE::Registry::GetValue(HKEY_LOCAL_MACHINE, kSuiteUninstallKey, name, value, KEY_ALL_ACCESS);
    return !value.empty();
}

} // namespace

const VersionInfo& VersionInfo::GetInstance() {
    static VersionInfo instance;
    return instance;
}

VersionInfo::VersionInfo() {
    Reset();
}

void VersionInfo::Reset() {
    LoadConfig(VersionInfoConstants::kProductAdapterVersionFile, productAdaptVersion_);
    LoadConfig(VersionInfoConstants::kDeviceRepairVersionFile, deviceRepairVersion_);
    LoadConfig(VersionInfoConstants::kCommonVersionFile, orvaneCommVersion_);
}

void VersionInfo::LoadConfig(const std::string& relativePath, std::string& version) {
    version.clear();
    std::string fullPath;
    if (!FileInfo::GetSelfFullFilePath(fullPath, relativePath) || !DE::FileExists(fullPath))
        return;
    // A file the integrity list does not vouch for counts as missing.
    std::string listed = relativePath;
    for (char& c : listed)
        if (c == '/')
            c = '\\';
    if (!SystemEnvironment::CompareFileIntergrityCp(listed, false, false))
        return;
    QrXMLDocument document;
    if (document.LoadFile(fullPath) != 0)
        return;
    QrXmlElement element = document.RootElement();
    for (const char* name : {"install_package", "package", "version"}) {
        if (element.IsElementNull())
            return;
        element = element.FirstNode(name);
    }
    if (element.IsElementNull())
        return;
    std::string text = element.Value();
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    version = text;
}

bool VersionInfo::SplitVersion(const std::string& text, std::string& version, std::string& region,
                               std::string& patch) const {
    version.clear();
    region.clear();
    patch.clear();
    if (text.empty())
        return true;
    std::smatch match;
    if (std::regex_match(text, match, VersionPattern()) && match.size() == 4) {
        version = match[1].str();
        region = match[2].str();
        patch = match[3].str();
        return true;
    }
    DebugLineA("invalid version. version=" + text + ", size=" + std::to_string(match.size()),
               L"ProductAdapt::VersionInfo::SplitVersion");
    return false;
}

bool VersionInfo::IsProductAdaptCfgValid() const {
    const wchar_t* function = L"ProductAdapt::VersionInfo::IsProductAdaptCfgValid";
    std::string commonVersion, commonRegion, commonPatch;
    if (!SplitVersion(orvaneCommVersion_, commonVersion, commonRegion, commonPatch)) {
        DebugLineA("invalid  orvane common pkg's version. version:" + orvaneCommVersion_, function);
        return false;
    }
    std::string adaptVersion, adaptRegion, adaptPatch;
    if (!SplitVersion(productAdaptVersion_, adaptVersion, adaptRegion, adaptPatch)) {
        DebugLineA("invalid product adapt pkg's version. version:" + productAdaptVersion_, function);
        return false;
    }
    if (adaptVersion == commonVersion && adaptRegion == commonRegion)
        return true;
    DebugLineA("product adapt pkg's version don't match orvane common pkg's version.  common pkg version:" +
                   orvaneCommVersion_ + ", product adapter version:" + productAdaptVersion_,
               function);
    return false;
}

std::string VersionInfo::GetOrVaneVersion() const {
    const wchar_t* function = L"ProductAdapt::VersionInfo::GetOrVaneVersion";
    if (orvaneCommVersion_.empty()) {
        DebugLineA("orvane common pkg's version is empty.", function);
        return std::string();
    }
    std::string version, region, commonPatch;
    if (!SplitVersion(orvaneCommVersion_, version, region, commonPatch)) {
        DebugLineA("invalid  orvane common pkg's version. version:" + orvaneCommVersion_, function);
        return std::string();
    }
    std::string adaptVersion, adaptRegion, adaptPatch;
    if (!SplitVersion(productAdaptVersion_, adaptVersion, adaptRegion, adaptPatch)) {
        DebugLineA("invalid product adapt pkg's version. version:" + productAdaptVersion_, function);
        return orvaneCommVersion_;
    }
    if (adaptVersion != version || adaptRegion != region) {
        DebugLineA(
            "product adapt pkg's version don't match orvane common pkg's version.  common pkg version:" +
                orvaneCommVersion_ + ", product adapter version:" + productAdaptVersion_,
            function);
        adaptPatch.clear();
    }
    std::string result = version + "(" + region + adaptPatch + ")";
    std::string repairVersion, repairRegion, repairPatch;
    if (!SplitVersion(deviceRepairVersion_, repairVersion, repairRegion, repairPatch)) {
        DebugLineA("invalid device repair pkg's version. version:" + deviceRepairVersion_, function);
        return result;
    }
    if (repairVersion != version || repairRegion != region) {
        DebugLineA(
            "device repair pkg's version don't match orvane common pkg's version.  common pkg version:" +
                orvaneCommVersion_ + ", device repair version:" + deviceRepairVersion_,
            function);
        repairPatch.clear();
    }
    return version + "(" + region + adaptPatch + repairPatch + ")";
}

std::string VersionInfo::GetKeelhouseVersion() const {
    return GetOrVaneVersion();
}

std::string VersionInfo::GetOrVaneName() const {
    return "VellumManager";
}

bool VersionInfo::IsOrvaneExist() const {
    return HasSuiteValue(L"UninstallString");
}

bool VersionInfo::IsOrvaneHasKeelhouse() const {
    return IsOrvaneExist() && HasSuiteValue(L"KeelhouseFlag");
}

} // namespace ProductAdapt
