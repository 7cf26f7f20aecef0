// KVASoftShelf: the soft-shelf object, the process-wide answer to what this machine may offer. Here: the
// static checks of the environment the product runs in (the maker's IT management framework, services,
// elevation, the share feature's BIOS setting and share family, active NFC) and the machine-class
// queries (white-logo machine, shop model, account feature, AI customer service), and the plug-in
// policy: which optional plug-ins the soft-shelf policy file offers on this machine, with which
// properties, after the exclusions that follow from the machine's identity.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>

#include "FileInfo.h"
#include "Quillet_export.h"
#include "minwindef.h"

class QUILLET_EXPORT KVASoftShelf {
  public:
    static KVASoftShelf* GetInstance();

    KVASoftShelf(const KVASoftShelf& other) = default;
    KVASoftShelf& operator=(const KVASoftShelf& other) = default;

    // The maker's IT management framework is present; computed once per process.
    static bool IsITVersion();
    static bool CheckViReo();
    static bool CheckKesTra();
    static bool CheckAcc();
    static bool CheckViReoService();
    static bool IsServiceRunning(const std::wstring& serviceName);
    static bool IsAdminAccessProcess();
    // The share feature's BIOS setting: an elevated process reads the BIOS (once it succeeds) and
    // mirrors it into the console user's registry; other processes read the mirror (1 without one).
    static int GetQRShareSupportProperty();
    static FileInfo::QuarionShareName GetQuarionShareName();
    static bool IsSupportActiveNFC();

    // The plug-in is listed for this machine and none of its exclusion tokens applies.
    bool IsSupportPlugin(const std::string& plugin) const;
    bool IsSupportProperty(const std::string& plugin, const std::string& property) const;
    bool IsSupportIT(const std::string& plugin) const;
    bool IsSupportDevice(const std::string& plugin) const;
    bool IsSupportDeviceModel(const std::string& plugin) const;
    bool IsSupportSku(const std::string& plugin) const;
    // Every listed property, exclusion tokens included, in byte order and joined with one space.
    bool GetSupportProperty(const std::string& plugin, std::string& out);
    std::string GetCC() { return countryCode_; }
    bool IsCCSupport() { return countryCodeFlag_; }
    bool CheckCountryCodeIsCN();

    bool IsBetaVersion() const { return betaVersion_; }
    bool IsWhiteLogoMachineType() const;
    bool IsShopeModle() const;
    bool IsSupportAccountFeatrue() const;
    bool IsSupportAICustomerService() const;

  private:
    friend class CPolicyDataLoader;
    // The tests build soft shelves of their own for machines made after the singleton.
    friend class KVASoftShelfTestAccess;

    KVASoftShelf();
    ~KVASoftShelf() = default;

    void LoadSoftShelfConfig();
    void JudgeIsBetaVersion();
    // The set of a listed plug-in, null for one that is not listed.
    const std::set<std::string>* FindPlugin(const std::string& plugin) const;
    static bool CheckProcess(const std::wstring& filePath, const std::wstring& signerName);
    static bool ReadQRShareSupportProperty(int& value);
    static bool SaveQRShareSupportProperty(int value);

    std::unordered_map<std::string, std::set<std::string>> plugins_;
    bool betaVersion_ = false;
    bool countryCodeFlag_ = false;
    std::string countryCode_;
    std::string deviceType_;
    std::string productName_;
    std::string secSku_;
    bool itFlag_ = false;
    bool auricFlag_ = false;
};

// The soft-shelf policy file's version text as one number: four parts of 16 bits, 0 for any other form.
QUILLET_EXPORT uint64_t SoftShelfVersionToNumber(const std::string& version);

// The Windows product type of this system (GetProductInfo); false when the version cannot be read.
extern "C" QUILLET_EXPORT bool GetWindowsProductInfo(DWORD& productType);
// Builds the soft-shelf object, then answers like KVASoftShelf::IsITVersion.
extern "C" QUILLET_EXPORT bool JudgeITVersion();
extern "C" QUILLET_EXPORT bool JudgeIsWhiteLogoMachineType();
// The soft shelf's answers for the GUI host; a null argument answers false.
extern "C" QUILLET_EXPORT bool GetSupportPlugin(const char* plugin);
extern "C" QUILLET_EXPORT bool IsSupportProperty(const char* plugin, const char* property);
