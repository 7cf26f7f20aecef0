// Per-product display facts for the host: ProductAdapt::ProductResolution, the model's native screen
// resolution and scale (config\product_adapter\ProductResolution.xml), and ProductAdapt::UseTipsLanguage,
// the language usage tips are shown in and whether tips exist for it (UseTipsLanguage.xml).
#pragma once

#include <string>

#include "Quillet_export.h"

class ProductResolutionTestAccess;

namespace ProductAdapt {

struct QUILLET_EXPORT ResolutionInfo {
    int width_pixels = 0;
    int height_pixels = 0;
    int scale = 0;
};

class QUILLET_EXPORT ProductResolution {
  public:
    static const ProductResolution& GetInstance();
    ~ProductResolution();

    // The status; the three values are copied out only when it is 0.
    int GetProductResolutionInfo(ResolutionInfo& info) const;
    void Reset();

    ProductResolution(const ProductResolution&) = delete;
    ProductResolution& operator=(const ProductResolution&) = delete;

  private:
    friend class ::ProductResolutionTestAccess;
    ProductResolution();

    int LoadConfig();
    int InitProductResolutionNode(const std::string& path, const std::string& productName);

    int status_;
    ResolutionInfo info_;
};

class QUILLET_EXPORT UseTipsLanguage {
  public:
    static UseTipsLanguage& GetInstance();

    std::string GetLanguage();
    bool IsSupportLang();

    UseTipsLanguage(const UseTipsLanguage&) = delete;
    UseTipsLanguage& operator=(const UseTipsLanguage&) = delete;

  private:
    friend class ::ProductResolutionTestAccess;
    UseTipsLanguage();
    ~UseTipsLanguage();

    void LoadConfig();

    std::string language_;
    bool supported_;
};

} // namespace ProductAdapt
