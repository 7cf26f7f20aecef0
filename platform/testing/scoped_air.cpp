#include "scoped_air.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "machine_builder.h"
#include "platform/air.h"

namespace platform::testing {

namespace {

// The RELOCRA_AIR each live scoped air replaced.
std::mutex g_replacedMutex;
std::map<const ScopedAir*, std::optional<std::string>> g_replaced;

} // namespace

ScopedAir::ScopedAir() : root_(MakeTempDir("relocra-air")) {
    std::optional<std::string> before;
    if (const char* env = std::getenv("RELOCRA_AIR"))
        before = env;
    {
        std::lock_guard<std::mutex> lock(g_replacedMutex);
        g_replaced[this] = std::move(before);
    }
    platform::air::Use(root_);
}

ScopedAir::~ScopedAir() {
    std::optional<std::string> before;
    {
        std::lock_guard<std::mutex> lock(g_replacedMutex);
        auto it = g_replaced.find(this);
        before = std::move(it->second);
        g_replaced.erase(it);
    }
    if (before)
        platform::air::Use(*before);
    else
        unsetenv("RELOCRA_AIR");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

} // namespace platform::testing
