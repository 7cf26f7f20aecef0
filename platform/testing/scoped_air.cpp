#include "scoped_air.h"

#include <cstdlib>

#include "machine_builder.h"
#include "platform/air.h"

namespace platform::testing {

ScopedAir::ScopedAir() : root_(MakeTempDir("relocra-air")) {
    platform::air::Use(root_);
}

ScopedAir::~ScopedAir() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    unsetenv("RELOCRA_AIR");
}

} // namespace platform::testing
