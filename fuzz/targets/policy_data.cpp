// The soft shelf's enciphered policy file, softshelf_version.dat (Quillet's CPolicyDataLoader): the
// input's first byte chooses whether the rest is the file's plaintext, enciphered here as the product
// ships it, or the raw file; the shelf's loader reads it, reports its version and fills the shelf with
// the plug-ins of the first policy matching this machine. Whatever the file holds, the version is
// "0.0.0.0" or a text of the file, and every plug-in name and property is a text of the file.
#include <filesystem>
#include <memory>
#include <string>

#include "FuzzSealed.h"
#include "FuzzSupport.h"
#include "KVASoftShelf.h"
#include "PolicyDataLoader.h"

class KVASoftShelfTestAccess {
  public:
    static std::shared_ptr<KVASoftShelf> Make() {
        return std::shared_ptr<KVASoftShelf>(new KVASoftShelf(), [](KVASoftShelf* shelf) { delete shelf; });
    }
    static const std::unordered_map<std::string, std::set<std::string>>& Plugins(const KVASoftShelf& shelf) {
        return shelf.plugins_;
    }
};

namespace {

constexpr const char* NAME = "policy_data";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    if (size < 1)
        return 0;
    static const std::filesystem::path file = fuzz::Map(L"C:\\fz\\policy\\softshelf_version.dat");
    static const std::shared_ptr<KVASoftShelf> shelf = KVASoftShelfTestAccess::Make();
    const size_t length = fuzz::WriteSealedOrRaw(file, data, size);

    CPolicyDataLoader loader;
    loader.LoadFile("C:\\fz\\policy\\");
    std::string version = loader.GetVersion();
    fuzz::Check(version == "0.0.0.0" || (!version.empty() && version.size() <= length), NAME,
                "a version that is not the file's");
    loader.GetData(shelf.get());
    for (const auto& [plugin, properties] : KVASoftShelfTestAccess::Plugins(*shelf)) {
        fuzz::Check(plugin.size() <= length, NAME, "a plug-in name longer than the file");
        for (const std::string& property : properties)
            fuzz::Check(!property.empty() && property.size() <= length, NAME,
                        "a property that is not the file's");
    }
    return 0;
}
