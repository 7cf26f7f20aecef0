// An air of its own for one test: made and used on construction (RELOCRA_AIR too, for child
// processes); on destruction removed, and the air that was current before is current again.
#pragma once

#include <filesystem>

namespace platform::testing {

class ScopedAir {
  public:
    ScopedAir();
    ~ScopedAir();
    ScopedAir(const ScopedAir&) = delete;
    ScopedAir& operator=(const ScopedAir&) = delete;

    const std::filesystem::path& Root() const { return root_; }

  private:
    std::filesystem::path root_;
    std::filesystem::path before_; // empty: the machine's own air
};

} // namespace platform::testing
