// The host's commands behind main: the exit code of one run of `relocra`.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace relocra_host {

// Runs the command line (without the program's name); out is the user's screen, err the errors.
int RunHost(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

constexpr int kUsageExitCode = 2;
constexpr int kFailureExitCode = 1;

} // namespace relocra_host
