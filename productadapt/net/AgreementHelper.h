// AgreementHelper: which user agreement and privacy statement apply on this machine (their type numbers
// at the maker's agreement service, the local consent file, the links of their pages), chosen by the
// machine's class: no Wi-Fi and Bluetooth, two consumer-type classes, or the default.
#pragma once

#include <string>
#include <vector>

#include "Quillet_export.h"

class QUILLET_EXPORT AgreementHelper {
  public:
    AgreementHelper& operator=(const AgreementHelper& other);
    AgreementHelper& operator=(AgreementHelper&& other) noexcept;

    // The two type numbers in decimal (terms, privacy) and the agreement file's relative path.
    static void GetAgreementInitPara(std::vector<std::string>& types, std::string& file);
    static std::vector<std::string> GetAgreementType();
    static int GetTermAgreementType();
    static int GetPrivacyAgreementType();
    // From the URL configuration's group "or_vane_agreement"; "" when neither the page's entry nor the
    // group's "default" is there.
    static std::string GetTermsLinkBase();
    static std::string GetPrivacyStatementLinkBase();
    static bool IsNeedMatchClientVersion();
};
