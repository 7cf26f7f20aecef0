// What the identity tests share: the installed product's folder and the debugger lines written.
#pragma once

#include <memory>
#include <string>

#include "KVASoftShelf.h"
#include "MachineType.h"
#include "ProductCheckSupport.h"
#include "ProductFeature.h"
#include "VersionInfo.h"
#include "machine_builder.h"
#include "platform/testing.h"

// Fresh soft shelves for machines made after the process's singleton.
class KVASoftShelfTestAccess {
  public:
    static std::shared_ptr<KVASoftShelf> Make() {
        return std::shared_ptr<KVASoftShelf>(new KVASoftShelf(), [](KVASoftShelf* shelf) { delete shelf; });
    }
};

namespace identity_test {

// The folder of the host program the machine builder installs, with its config\ beside it.
inline const std::string kProgramDir = "C:\\Program Files\\Quarion\\Relocra";
inline const std::wstring kProgramDirW = L"C:\\Program Files\\Quarion\\Relocra";

inline int CountDebugLines(const std::wstring& part) {
    int count = 0;
    for (const auto& line : platform::testing::CapturedTexts("debug"))
        if (line.find(part) != std::wstring::npos)
            ++count;
    return count;
}

inline bool HasDebugLine(const std::wstring& line) {
    for (const auto& l : platform::testing::CapturedTexts("debug"))
        if (l == line)
            return true;
    return false;
}

inline std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// A singleton reloaded for the current machine, when it can reload.
template <class T> void ReloadIfPossible(const T& singleton) {
    if constexpr (requires(T & s) { s.Reset(); })
        const_cast<T&>(singleton).Reset();
}

// The identity singletons read the current machine afresh: the version gate, the model, the features.
inline void ReloadIdentity() {
    ReloadIfPossible(ProductAdapt::VersionInfo::GetInstance());
    ReloadIfPossible(ProductAdapt::MachineType::GetInstance());
    ReloadIfPossible(ProductAdapt::ProductFeature::GetInstance());
    platform::testing::ClearCaptured("debug");
}

// A machine whose model the model list does not know, so that the machine type takes the firmware's
// OEM product name as the product name.
inline platform::testing::MachineBuilder MachineOfProduct(const std::wstring& productName) {
    platform::testing::MachineBuilder builder;
    builder.SmBios("productName", L"RLC-UNLISTED-W00").SmBios("oemProductName", productName);
    return builder;
}

// Whether the machine type names the current machine's model; the tests of answers that follow from
// the product name check it first, so that a model that is not identified fails plainly.
inline bool ModelIdentified(const std::string& productName) {
    return ProductCheckSupport::GetDeviceTypeEx() == productName;
}

#define REQUIRE_MODEL(name)                                                                                  \
    ASSERT_TRUE(identity_test::ModelIdentified(name)) << "the model " name " is not identified"

} // namespace identity_test
