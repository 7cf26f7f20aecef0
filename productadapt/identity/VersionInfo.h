// ProductAdapt::VersionInfo: the versions of the three packages the per-model configuration ships in
// (product adaptation, device repair, the suite's common package), the suite version composed from
// them, and the gate every per-model loader asks first: does the product-adaptation package belong
// to the installed common package?
#pragma once

#include <string>

#include "Quillet_export.h"

namespace ProductAdapt {

class QUILLET_EXPORT VersionInfo {
  public:
    static const VersionInfo& GetInstance();
    // Reads the three version files again; not while other threads read the object.
    void Reset();

    const std::string& GetProductAdaptVersion() const { return productAdaptVersion_; }
    const std::string& GetDeviceRepairVersion() const { return deviceRepairVersion_; }
    const std::string& GetOrVaneCommVersion() const { return orvaneCommVersion_; }
    // V(R PA PD): the common package's number and region with the patch codes of the matching packages.
    std::string GetOrVaneVersion() const;
    std::string GetKeelhouseVersion() const;
    std::string GetOrVaneName() const;
    // True when the product-adaptation and common packages agree in version number and region code.
    bool IsProductAdaptCfgValid() const;
    bool IsOrvaneExist() const;
    bool IsOrvaneHasKeelhouse() const;

    VersionInfo(const VersionInfo&) = delete;
    VersionInfo& operator=(const VersionInfo&) = delete;

  private:
    VersionInfo();
    bool SplitVersion(const std::string& text, std::string& version, std::string& region,
                      std::string& patch) const;
    void LoadConfig(const std::string& relativePath, std::string& version);

    std::string productAdaptVersion_;
    std::string deviceRepairVersion_;
    std::string orvaneCommVersion_;
};

} // namespace ProductAdapt
