#include "scoped_air.h"

#include "machine_builder.h"
#include "platform/air.h"

namespace platform::testing {

ScopedAir::ScopedAir() : root_(MakeTempDir("relocra-air")) {
    before_ = platform::air::Use(root_);
}

ScopedAir::~ScopedAir() {
    platform::air::Use(before_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

} // namespace platform::testing
