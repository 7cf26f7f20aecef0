// KVASoftShelf: the soft-shelf object, the process-wide answer to what this machine may offer. Here: the
// static checks of the environment the product runs in (the maker's IT management framework, services,
// elevation, the share feature's BIOS setting and share family, active NFC) and the machine-class
// queries (white-logo machine, shop model, account feature, AI customer service).
#pragma once

#include <string>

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

    bool IsBetaVersion() const { return betaVersion_; }
    bool IsWhiteLogoMachineType() const;
    bool IsShopeModle() const;
    bool IsSupportAccountFeatrue() const;
    bool IsSupportAICustomerService() const;

  private:
    KVASoftShelf();
    ~KVASoftShelf() = default;

    void JudgeIsBetaVersion();
    static bool CheckProcess(const std::wstring& filePath, const std::wstring& signerName);
    static bool ReadQRShareSupportProperty(int& value);
    static bool SaveQRShareSupportProperty(int value);

    bool betaVersion_ = false;
};

// The Windows product type of this system (GetProductInfo); false when the version cannot be read.
extern "C" QUILLET_EXPORT bool GetWindowsProductInfo(DWORD& productType);
// Builds the soft-shelf object, then answers like KVASoftShelf::IsITVersion.
extern "C" QUILLET_EXPORT bool JudgeITVersion();
extern "C" QUILLET_EXPORT bool JudgeIsWhiteLogoMachineType();
