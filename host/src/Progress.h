// What the user sees while a migration runs: the files' bar, then the applications' install line.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>

#include "RunState.h"

namespace relocra_host {

// The engine's counters of this PC: total bytes, bytes done, bytes an interrupted run had moved.
using ProgressCounters = std::function<void(uint64_t*, uint64_t*, uint64_t*)>;

// Draws the bar from the engine's counters until the run ends; true when it ended. Once the run's
// result is in, the bar shows the bytes it confirms placed and how many files failed. Once the
// applications' install progress comes, or the files are done when appsFollow (the old PC's run ends
// only after the applications), their line follows the files' bar.
bool ShowProgress(RunState& run, const ProgressCounters& counters, bool appsFollow, std::ostream& out);

// The new PC after the files and settings: the applications the old PC chose are downloaded from the
// application server and installed here. Ends with their results (true), or when the user stops or
// the old PC leaves (false). Failed downloads make the installs wait: a user at a terminal chooses to
// try them again or to finish without them; otherwise the run finishes without them.
bool InstallApplications(RunState& run, std::istream& in, bool interactive, std::ostream& out);

} // namespace relocra_host
