// ProductAdapt::MachineType: which of the maker's models this PC is and what follows from it: the
// product (series) name and index, the sub-brand, the model's promote parameters, the hashed device
// serial, the BIOS country code, partner-retail and retail-demo machines, the Qualcomm processor and
// the BIOS boot-logo support. The model is the entry of the enciphered model list whose sign list
// names the SMBIOS product name, behind the version gate.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Quillet_export.h"

class QrXmlElement;

namespace ProductAdapt {

struct PromoteParamInfo {
    int type = 0;
    int subtype = 0;
    std::string typeName;
    std::string subtypeName;
    int nfc = 0;
    int nearbyPairRssi = 0;
};

enum ProductIndex {
    PRODUCT_ALDER = 0,
    PRODUCT_BIRCH = 1,
    PRODUCT_CEDAR = 2,
    PRODUCT_ELDER = 3,
    PRODUCT_DOGWOOD = 4,
    PRODUCT_FIR = 5,
    PRODUCT_GINKGO = 6,
    PRODUCT_HAZEL = 7,
    PRODUCT_ILEX = 8,
    PRODUCT_JUNIPER = 9,
    PRODUCT_DOGWOODA = 10,
    PRODUCT_DOGWOODR = 11,
    PRODUCT_FIRR = 12,
    PRODUCT_HAZELR = 13,
    PRODUCT_NUTMEG = 14,
    PRODUCT_OLIVE = 15,
    PRODUCT_POPLAR = 16,
    PRODUCT_OTHER = 17,
};

class QUILLET_EXPORT MachineType {
  public:
    static const MachineType& GetInstance();
    // Loads the model and the partner-retail list again; not while other threads use the object.
    void Reset();

    // The load status when it is not 0 (name empty); else the product name, or the series the OEM
    // image version names (-8 when it names none).
    int GetProductName(std::string& productName) const;
    // The upper-cased SMBIOS product name.
    int GetModelName(std::string& modelName) const;
    // The sub-brand flag; returns the load status.
    int GetProductType(bool& isAuric) const;
    ProductIndex GetProductIndex() const;
    // The record of key, else of "default" (-9 when neither exists, the record untouched); all zero and
    // empty with the status while the model is not identified.
    int GetPromoteParamInfo(const std::string& key, PromoteParamInfo& info) const;
    // SHA-256 of the device serial as 64 lower-case hexadecimal digits; empty when the serial cannot be
    // read.
    std::string GetEncryptSN() const;
    // The same for the text in buffer, which is then zeroed (length bytes).
    std::string GetEncryptSN(char* buffer, unsigned int length) const;
    bool IsNotSupportProduct() const;
    bool IsNotSupportOsdProduct() const;
    bool IsWiselineComputer() const;
    bool IsWiselineManufactor() const;
    bool IsArm64() const;
    // Computed once per process; Reset does not compute it again.
    bool IsRetailComputer() const;
    bool IsSupportBiosLogo() const;
    unsigned short GetSupportBiosLogoValue() const;
    // Two characters from the firmware's OEM string 1 ("$QUA" and the code at positions 8 and 9),
    // "CN" when it has none; never empty.
    std::wstring GetBIOSCountryCode() const;

    MachineType(const MachineType&) = delete;
    MachineType& operator=(const MachineType&) = delete;

  private:
    MachineType();
    int LoadConfig();
    int InitMachineTypelist();
    int InitMachineTypeInfo(QrXmlElement& entry, const std::string& smbiosProductName);
    void InitPromoteParamInfo(QrXmlElement& param, const std::string& brand);
    void GetPromoteParamItem(QrXmlElement& item, PromoteParamInfo& info);
    int LoadWiselineXml();

    int status_ = -2;
    bool isAuric_ = false;
    std::string smbiosProductName_;
    std::string productName_;
    std::vector<std::string> signList_;
    std::map<std::string, PromoteParamInfo> promoteParams_;
    std::set<std::string> wiselineManufactors_;
};

} // namespace ProductAdapt
