// The old PC's questions to the user: which network to join and the PIN the new PC shows. They read
// whole lines (so a PIN typed into a pipe, as the demo does, works as a typed one), ask again after a
// wrong answer, and give up at the end of the input.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace relocra_host {

// The names in a scan buffer of count slots of slotSize bytes, each a NUL-terminated name. A slot
// without its terminator ends the list there: its length cannot be trusted.
std::vector<std::string> NamesFromScanBuffer(const char* buffer, int count, size_t slotSize);

// The network to join: given (it must be among names) or chosen by its number at the prompt. nullopt
// when given is not there (with a message on out) or the input ended.
std::optional<std::string> ChooseNetwork(const std::vector<std::string>& names,
                                         const std::optional<std::string>& given, std::istream& in,
                                         std::ostream& out);

// The scan for the new PCs' networks: up to tries scans, pause apart, until one is seen (or wanted,
// when given) or stop says the user stopped. A dot for every scan that found nothing shows it is still
// looking; their line is ended at the end. The names of the last scan.
std::vector<std::string> ScanForNetworks(const std::function<std::vector<std::string>()>& scan,
                                         const std::optional<std::string>& wanted, int tries,
                                         std::chrono::milliseconds pause, const std::function<bool()>& stop,
                                         std::ostream& out);

// After failed downloads on the new PC: true to try them again (r), false to finish without them (f,
// or the input ended). Any other answer is asked again.
bool AskRetryOrFinish(std::istream& in, std::ostream& out);

// The old PC's offer to resume an interrupted migration, started at date: true for yes (y), false for
// no (n, or the input ended). Any other answer is asked again.
bool AskResume(std::istream& in, std::ostream& out, const std::string& date);

// Six digits, blanks around them ignored; asked again until they come or the input ends.
std::optional<std::string> ReadPin(std::istream& in, std::ostream& out);

} // namespace relocra_host
