// ProductAdapt::FeatureSwitch: whether a named product feature is switched on for this PC. The
// switches come from an enciphered XML file whose rules are evaluated once, when it loads; a
// sub-feature can be on only when its parent is.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "QrXmlElement.h"
#include "Quillet_export.h"

namespace ProductAdapt {

// Feature status: 3 on, 2 off, 1 error (not entered in the table).
class QUILLET_EXPORT Feature {
  public:
    // 0 when the rules were evaluated; else the code of the rule that could not be made or set up.
    int PraseRules(QrXmlElement& element);

    std::string parentName;
    int parentStatus = 0;
    int status = 1;
};

struct ParentFeature {
    std::string name;
    int status = 0;
};

class QUILLET_EXPORT FeatureSwitch {
  public:
    // The default instance, loaded from config/product_adapter/FeatureSwitch.dat beside the program.
    static FeatureSwitch& GetInstance();
    // The instance of a configuration path, made on first request and kept; empty when the path
    // cannot be canonicalised.
    static std::shared_ptr<FeatureSwitch> GetInstance(const std::string& path);

    explicit FeatureSwitch(const std::string& path);
    FeatureSwitch(const FeatureSwitch&) = default;
    FeatureSwitch& operator=(const FeatureSwitch&) = default;

    // 0 found (status written); 1 or 2 the load status; 7 no such feature.
    int QueryFeature(const std::string& name, int& status) const;
    int QueryStatus() const { return status_; }

  private:
    FeatureSwitch();
    int Init(const std::string& path);
    int ParseFeatue(const std::string& text);
    void PraseSubFeature(QrXmlElement& element, const ParentFeature& parent);
    void AddSubFeature(const std::string& name, const std::shared_ptr<Feature>& feature);

    int status_ = 1;
    std::map<std::string, std::shared_ptr<Feature>> features_;
};

} // namespace ProductAdapt

// The GUI host's view of the switches; 10 answers a null argument.
extern "C" QUILLET_EXPORT int DefaultFeaureSwitchInit();
extern "C" QUILLET_EXPORT int GetDefaultFeatureSwitch(const char* name, int* status);
extern "C" QUILLET_EXPORT int FeaureSwitchInit(const char* configPath, ProductAdapt::FeatureSwitch** out);
extern "C" QUILLET_EXPORT int GetFeatureSwitch(ProductAdapt::FeatureSwitch* instance, const char* name,
                                               int* status);
