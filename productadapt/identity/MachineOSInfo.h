// ProductAdapt::MachineOSInfo: small facts about this PC, read afresh on each call: the maker's OEM
// image version and C-version, the Windows product, build branch, build and update revision, the
// device identifier, and the console user's service country, home location and language.
#pragma once

#include <string>

#include "Quillet_export.h"

namespace ProductAdapt {

class QUILLET_EXPORT MachineOSInfo {
  public:
    // Every getter yields the empty string (or its stated default) when its source is missing.
    static std::string GetVersion();
    static std::string GetCVersion();
    static std::string GetOSVersion();
    static std::string GetOSBuildBranch();
    static std::string GetOSCurrentBuildNumber();
    static std::string GetOSUBR();
    static std::string GetOSBuildVersion();
    // "21111111111111111111" when no serial is known anywhere.
    static std::string GetDeviceId();
    static std::string GetCurrentUserServiceCountry();
    // UTF-8; "US" when unknown.
    static std::string GetDeliveryAreaCode();
    // "en-US" when unknown.
    static std::wstring GetUserLanguage();

  private:
    static std::string GetVersionFromRegistry();
    static std::wstring GetUnicodeString(const std::string& path);
};

// The OEM version as the image writes it, without control characters, outer spaces and the build
// suffix after the first "_".
std::string TrimOemVersion(const char* eomVersion);
// A value of the console user's account-service key, ANSI; empty when absent.
std::string GetUserQridValue(const std::string& name);

} // namespace ProductAdapt
