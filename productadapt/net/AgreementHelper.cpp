#include "AgreementHelper.h"

#include <functional>

#include "Chassislink.h"
#include "ProductUrlsManager.h"

namespace {

struct AgreementSet {
    int termAgreementType;
    int privacyAgreementType;
    std::string agreementFile;
    std::string termsPageKey;
    std::string privacyPageKey;
    std::function<bool()> condition;
};

constexpr const char* kAgreementFolder = "config\\local_config\\";
constexpr const char* kAgreementGroup = "or_vane_agreement";

// An unreadable consumer type counts as 0.
int ConsumerType() {
    DeviceConsumerType type = CONSUMER_TYPE_UNKNOWN;
    if (SmBiosHelper* smbios = SmBiosHelper::GetInstance())
        smbios->GetComsumerType(type);
    return static_cast<int>(type);
}

const std::vector<AgreementSet>& Rows() {
    static const std::vector<AgreementSet> rows = {
        {515, 10267, std::string(kAgreementFolder) + "orvane_privacy_v1.1_wifibt_custom.dat", "terms_noint",
         "privacy_noint",
         [] {
             SmBiosHelper* smbios = SmBiosHelper::GetInstance();
             return smbios && smbios->IsUnsupportWifiAndBT();
         }},
        {10000030, 10512, std::string(kAgreementFolder) + "orvane_privacy_v1.1_lb.dat", "terms_lb",
         "privacy_lb", [] { return ConsumerType() == 3; }},
        {10000029, 10511, std::string(kAgreementFolder) + "orvane_privacy_v1.1_smb.dat", "terms_smb",
         "privacy_smb",
         [] {
             int type = ConsumerType();
             return type == 4 || type == 5;
         }},
    };
    return rows;
}

const AgreementSet& DefaultRow() {
    static const AgreementSet row = {
        133,     10021,     std::string(kAgreementFolder) + "orvane_privacy_v1.1_new.dat",
        "terms", "privacy", nullptr};
    return row;
}

// Chosen anew on every call: the first row whose condition holds, else the default row.
const AgreementSet& CurrentRow() {
    for (const AgreementSet& row : Rows())
        if (row.condition && row.condition())
            return row;
    return DefaultRow();
}

} // namespace

// The copies and moves of this state-less class have nothing to do.
AgreementHelper& AgreementHelper::operator=(const AgreementHelper&) {
    return *this;
}

AgreementHelper& AgreementHelper::operator=(AgreementHelper&&) noexcept {
    return *this;
}

void AgreementHelper::GetAgreementInitPara(std::vector<std::string>& types, std::string& file) {
    const AgreementSet& row = CurrentRow();
    types = {std::to_string(row.termAgreementType), std::to_string(row.privacyAgreementType)};
    file = row.agreementFile;
}

std::vector<std::string> AgreementHelper::GetAgreementType() {
    const AgreementSet& row = CurrentRow();
    return {std::to_string(row.termAgreementType), std::to_string(row.privacyAgreementType)};
}

int AgreementHelper::GetTermAgreementType() {
    return CurrentRow().termAgreementType;
}

int AgreementHelper::GetPrivacyAgreementType() {
    return CurrentRow().privacyAgreementType;
}

namespace {

std::string LinkOf(const std::string& pageKey, ProductAdapt::ProductUrlsManager& urls,
                   const std::function<std::string(const std::string&)>& resolve) {
    auto group = urls.find(kAgreementGroup);
    if (group == urls.end())
        return std::string();
    for (const std::string& key : {pageKey + "-", std::string("default")}) {
        auto entry = group->second.find(key);
        if (entry != group->second.end())
            return resolve(entry->second);
    }
    return std::string();
}

} // namespace

std::string AgreementHelper::GetTermsLinkBase() {
    ProductAdapt::ProductUrlsManager& urls = ProductAdapt::ProductUrlsManager::Instance();
    return LinkOf(CurrentRow().termsPageKey, urls, [&](const std::string& v) { return urls.GetDomain(v); });
}

std::string AgreementHelper::GetPrivacyStatementLinkBase() {
    ProductAdapt::ProductUrlsManager& urls = ProductAdapt::ProductUrlsManager::Instance();
    return LinkOf(CurrentRow().privacyPageKey, urls, [&](const std::string& v) { return urls.GetDomain(v); });
}

bool AgreementHelper::IsNeedMatchClientVersion() {
    return true;
}
