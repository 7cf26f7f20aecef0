// The test kit's side of machine building: the test CA in every machine's roots, and machines that
// live for one test.
#include <map>
#include <memory>
#include <mutex>

#include "machine_builder.h"
#include "platform/paths.h"
#include "scoped_state.h"
#include "test_tls.h"

namespace platform::testing {

bool TrustTestCaInEveryMachine() {
    machines::TrustInEveryMachine([] { return TestCa::Shared().CertPem(); });
    return true;
}

namespace {

// What each live scoped machine replaced: the machine that was current and RELOCRA_MACHINE.
std::mutex g_replacedMutex;
std::map<const ScopedMachine*, std::unique_ptr<ScopedCurrentMachine>> g_replaced;

} // namespace

ScopedMachine::ScopedMachine(MachineBuilder builder) {
    auto replaced = std::make_unique<ScopedCurrentMachine>();
    root_ = builder.Use();
    std::lock_guard<std::mutex> lock(g_replacedMutex);
    g_replaced[this] = std::move(replaced);
}

ScopedMachine::~ScopedMachine() {
    std::unique_ptr<ScopedCurrentMachine> replaced;
    {
        std::lock_guard<std::mutex> lock(g_replacedMutex);
        auto it = g_replaced.find(this);
        replaced = std::move(it->second);
        g_replaced.erase(it);
    }
    replaced.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::filesystem::path ScopedMachine::Map(const std::wstring& windowsPath) const {
    return platform::MapPath(windowsPath).value_or(std::filesystem::path());
}

} // namespace platform::testing
