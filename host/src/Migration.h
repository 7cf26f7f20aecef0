// The two sides of a migration as the user runs them: `relocra new-pc` hosts the network, shows its
// name and the PIN and receives; `relocra old-pc` joins, is given the PIN, takes the selection and
// sends. Both drive the libraries only through their exported functions, in the order a windowed
// host calls them.
#pragma once

#include <iosfwd>

#include "Selection.h"

namespace relocra_host {

// What both PCs say of a migration left open by an end that one of them did not take part in (its user
// stopped it, or it did not answer and the other gave up on it): the same words on both.
inline constexpr char kResumeWords[] =
    "run relocra new-pc and relocra old-pc again to resume the migration.\n";

// interactive: the user can answer on in (a terminal). When downloads fail and the installs wait, an
// interactive new PC asks whether to try them again; otherwise it finishes without them.
int RunNewPc(std::istream& in, bool interactive, std::ostream& out, std::ostream& err);

// given: the --select list, already parsed; without it the selection is asked for on in. resume: the
// --resume answer to an offer to resume; without it the offer is asked on in.
int RunOldPc(const std::optional<std::string>& network, const std::optional<Selection>& given,
             std::optional<bool> resume, std::istream& in, std::ostream& out, std::ostream& err);

} // namespace relocra_host
