// The product's URL configuration (Quillet): the input is the cache copy of urls_config.xml in the
// suite's common data folder, which the service side may replace, read beside the shipped copy when
// the URL table is made. Whatever the file holds, the table is made; every group it has is the
// shipped copy's or no longer than the cache copy; every entry resolves, and a resolved entry without
// a route is never longer than the entry itself.
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "ProductUrlsManager.h"

class ProductUrlsManagerTestAccess {
  public:
    static std::unique_ptr<ProductAdapt::ProductUrlsManager, void (*)(ProductAdapt::ProductUrlsManager*)>
    Make() {
        return {new ProductAdapt::ProductUrlsManager(),
                [](ProductAdapt::ProductUrlsManager* m) { delete m; }};
    }
    static std::string GetDomain(ProductAdapt::ProductUrlsManager& urls, const std::string& value) {
        return urls.GetDomain(value);
    }
};

namespace {
constexpr const char* NAME = "urls_config";
constexpr const wchar_t* CACHE = L"C:\\ProgramData\\Vaved\\Orvane\\cache\\urls_config.xml";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    static const std::filesystem::path file = fuzz::Map(CACHE);
    // The groups of the shipped copy alone: the table holds them whatever the cache copy says.
    static const std::set<std::string> shipped = [] {
        std::filesystem::remove(file);
        std::set<std::string> groups;
        auto alone = ProductUrlsManagerTestAccess::Make();
        for (const auto& entry : *alone)
            groups.insert(entry.first);
        return groups;
    }();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    auto urls = ProductUrlsManagerTestAccess::Make();
    for (const auto& [group, entries] : *urls) {
        fuzz::Check(shipped.count(group) || group.size() <= size, NAME,
                    "a group id neither shipped nor within the cache copy");
        for (const auto& [key, value] : entries) {
            std::string url = ProductUrlsManagerTestAccess::GetDomain(*urls, value);
            // The machine has no routes for unknown services: only the path part comes back.
            if (value.find("com.quarion.") == std::string::npos)
                fuzz::Check(url.size() <= value.size(), NAME, "a resolved entry longer than the entry");
        }
    }
    return 0;
}
