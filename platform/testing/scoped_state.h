// What a test changes of its own process, put back when the test ends however it ends, so the next
// test of the process starts where this one started.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/machine.h"

namespace platform::testing {

// The process's current machine and RELOCRA_MACHINE (which child processes follow), as they were when
// made; for a test that switches between machines it builds itself.
class ScopedCurrentMachine {
  public:
    ScopedCurrentMachine() : root_(Machine::Current().Root()) {
        if (const char* env = std::getenv("RELOCRA_MACHINE"))
            env_ = env;
    }
    ~ScopedCurrentMachine() {
        Machine::Use(root_);
        if (env_)
            setenv("RELOCRA_MACHINE", env_->c_str(), 1);
        else
            unsetenv("RELOCRA_MACHINE");
    }
    ScopedCurrentMachine(const ScopedCurrentMachine&) = delete;
    ScopedCurrentMachine& operator=(const ScopedCurrentMachine&) = delete;

  private:
    std::filesystem::path root_;
    std::optional<std::string> env_;
};

// The platform clock's scale for one test; the scale before comes back at its end.
class ScopedClockScale {
  public:
    explicit ScopedClockScale(double scale) : before_(clock::Scale()) { clock::SetScale(scale); }
    ~ScopedClockScale() { clock::SetScale(before_); }
    ScopedClockScale(const ScopedClockScale&) = delete;
    ScopedClockScale& operator=(const ScopedClockScale&) = delete;

  private:
    double before_;
};

} // namespace platform::testing
