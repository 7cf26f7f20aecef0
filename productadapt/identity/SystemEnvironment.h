// SystemEnvironment: facts and checks about the system the product runs on: OS and BIOS version texts,
// the switches the maker's suite keeps for the product, Windows 11, a few product-feature probes, the
// display-scaling memory, language, country and the privacy-policy link, the device-function switches
// (config\DeviceFuncSwitchConf.xml) and the integrity list (config\CheckFileIntergrity.xml) that vouches
// for the files the product ships beside its programs.
#pragma once

#include <cstddef>
#include <string>

#include "Quillet_export.h"
#include "minwindef.h"

enum WindowsVersion : int {
    WINDOWS_VERSION_BEFORE_11 = 0,
    WINDOWS_VERSION_11 = 1,
};

class QUILLET_EXPORT SystemEnvironment {
  public:
    // Forwarded to ProductAdapt::MachineOSInfo.
    static std::string GetVersion();
    static std::string GetOSVersion();
    static std::string GetOSBuildBranch();
    static std::string GetOSBuildVersion();
    static std::string GetDeviceId();
    static std::string GetCVersion();

    // "ReleaseId" of the system; empty when missing.
    static std::string GetOSReleaseId();
    // The registry's BIOS version cut after major.minor; with padLeft both parts have two digits.
    static std::string GetBIOSVersion(bool padLeft);
    // The BIOS version as the SMBIOS tables give it.
    static bool GetBIOSVersion(std::string& out);
    static std::string GetIntelegentMode();
    static std::wstring GetUserJoinPlan();
    static bool SetUserJoinPlanSwitch(bool on);
    static std::string GetUserFireWallPlan();
    static std::string JudgeWithOutTms();
    static bool ProtocolVerIsOK();
    // 0xFFFFFFFF when the value is missing or not a 32-bit number.
    static DWORD GetPerfRegisterIntValue(std::wstring valueName);
    // A small-memory crash dump becomes a kernel-memory one.
    static void SetKernelDumpType();
    // True also when the build number cannot be read.
    static bool IsWindows11System();
    static WindowsVersion GetWindowsVersion();
    static bool IsSupportDFSSearchDataReport();
    static bool IsSupportDFSSearchFeature();

    // The display-scaling memory in the console user's hive: the system DPI and the first monitor's
    // scaling step, put back after a feature update of the system changed them.
    static bool GetLastestSystemDpi(int& systemDpi, int& dpiIndex);
    static bool SaveLastestSystemDpi(int systemDpi, int dpiIndex);
    static bool RestoreSystemDpi();

    // "zh-CN" when the console user has no locale name.
    static std::string GetCulture();
    // "en-US" when the console user has no locale name.
    static std::wstring GetUserLanguage();
    // The locale name mapped through config\LanguageConfig.xml beside this library.
    static std::wstring GetCurrentUserLanguage();
    std::string GetAreaCode();
    std::string GetCountryFromRegistry(const std::string& valueName);
    std::string GetSaleCountry();
    std::string GetCurrentUserServiceCountry();
    // Built from the product URL table: defined in net/ beside it (PrivacyPolicyLink.cpp).
    std::wstring GetPrivacyPolicyLinkStr();

    // True when the device-function switch file turns the function of the device on for this machine.
    static bool IsSupportDeviceFunc(const std::string& deviceName, const std::string& funcName);

    // CompareFileIntergrityCp(path, false, false).
    static bool CompareFileIntergrity(const std::string& path);
    // True when the file's SHA-256 equals the digest of an entry of the integrity list that names it.
    // The path is relative to the program's folder unless isAbsolutePath; with listBesideFile the
    // list is looked for in the "config\frame" folder beside the file.
    static bool CompareFileIntergrityCp(const std::string& path, bool isAbsolutePath, bool listBesideFile);
    // Records the current digest of a file under the program's folder in the list's entry for it.
    static bool RefreshFileIntergrity(const std::string& filePath);
    // True when path lies under dir (letter case ignored, at a path-component boundary).
    static bool IsSameDir(const std::string& path, const std::string& dir);

  private:
    static bool RestoreSystemDpi4Common(int offset);
    static bool ApplyDpiSetting(int scalingStep);
};

extern "C" {
// The product feature "MIITNetworkAccessAuthentication", decided by the machine's security SKU.
QUILLET_EXPORT bool IsSupportMiitAuthentication();
// The system's default locale name as NUL-terminated text; false when it does not fit.
QUILLET_EXPORT bool GetSystemDefaultLanguage(char* language, size_t size);
}
