// The product-adaptation files that Quillet reads without a known model: the service monitor's list
// (config\product_adapter\ServiceMonitor.xml) and the tips languages (UseTipsLanguage.xml). The first
// byte picks the file, the rest is its content. Whatever a file holds, the readers finish; the lists
// hold only entries whose programs exist, and the tips language is never longer than the file or the
// user's language.
#include <fstream>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "ProductResolution.h"
#include "ServiceMonitor.h"

class ServiceMonitorTestAccess {
  public:
    static std::unique_ptr<ProductAdapt::ServiceMonitor> Make() {
        return std::unique_ptr<ProductAdapt::ServiceMonitor>(new ProductAdapt::ServiceMonitor());
    }
};

class ProductResolutionTestAccess {
  public:
    static std::unique_ptr<ProductAdapt::UseTipsLanguage, void (*)(ProductAdapt::UseTipsLanguage*)> Tips() {
        return {new ProductAdapt::UseTipsLanguage(), [](ProductAdapt::UseTipsLanguage* t) { delete t; }};
    }
};

namespace {
constexpr const char* NAME = "adapter_files";
const std::wstring kAdapter = L"C:\\Program Files\\Quarion\\Relocra\\config\\product_adapter\\";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    if (size == 0)
        return 0;
    bool monitor = (data[0] & 1) == 0;
    std::filesystem::path file =
        fuzz::Map(kAdapter + (monitor ? L"ServiceMonitor.xml" : L"UseTipsLanguage.xml"));
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    if (monitor) {
        auto services = ServiceMonitorTestAccess::Make();
        for (const auto& app : services->GetAllAppRepairInfos())
            fuzz::Check(app.path.size() <= size, NAME, "an application path longer than the file");
        for (const auto& service : services->GetAllServiceInfos())
            fuzz::Check(!service.items.empty(), NAME, "a service kept without items");
    } else {
        auto tips = ProductResolutionTestAccess::Tips();
        fuzz::Check(tips->GetLanguage().size() <= size + 16, NAME, "a tips language longer than its sources");
    }
    return 0;
}
