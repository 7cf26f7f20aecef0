// SystemEnvironment's privacy-policy link in the user's language: built from the product URL table,
// so it is defined here with the URL classes, above the identity half whose language it reads.
#include "DEStringHelpers.h"
#include "ProductUrlsManager.h"
#include "SystemEnvironment.h"

namespace {

// The privacy link's language codes, tested in this order; a later match replaces an earlier one.
struct PrivacyCodeRule {
    const char* text;
    const char* otherText; // searched when text is not found
    const char* code;
};
constexpr PrivacyCodeRule kPrivacyCodes[] = {
    {"zh_", "cn_", "cn"},   {"en_", nullptr, "en"}, {"fr_", nullptr, "fr"}, {"ko_", "kr_", "kr"},
    {"ja_", "jp_", "jp"},   {"ru_", nullptr, "ru"}, {"es_", nullptr, "es"}, {"it_", nullptr, "it"},
    {"de_", nullptr, "de"}, {"ar_", "ae_", "ae"},
};

std::string PrivacyCode(const std::string& language) {
    std::string code;
    for (const PrivacyCodeRule& rule : kPrivacyCodes)
        if (language.find(rule.text) != std::string::npos ||
            (rule.otherText && language.find(rule.otherText) != std::string::npos))
            code = rule.code;
    return code;
}

} // namespace

std::wstring SystemEnvironment::GetPrivacyPolicyLinkStr() {
    // The base address of the privacy pages: the "util" group's "privacy_root" entry (else its
    // "default" entry) of the product URL table, resolved through the service routes.
    std::string base;
    ProductAdapt::ProductUrlsManager& urls = ProductAdapt::ProductUrlsManager::Instance();
    auto group = urls.find("util");
    if (group != urls.end()) {
        auto entry = group->second.find("privacy_root-");
        if (entry == group->second.end())
            entry = group->second.find("default");
        if (entry != group->second.end())
            base = urls.GetDomain(entry->second);
    }
    std::wstring link = DE::Utf8ToWide(base);
    std::string language = DE::ToLower(DE::WideToAnsi(GetCurrentUserLanguage()));
    for (char& c : language)
        if (c == '-')
            c = '_';
    std::string code = PrivacyCode(language);
    if (!code.empty())
        link += DE::AnsiToWide(code) + L"/";
    return link + L"privacy-policy";
}
