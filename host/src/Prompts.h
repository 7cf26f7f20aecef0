// The old PC's questions to the user: which network to join and the PIN the new PC shows. They read
// whole lines (so a PIN typed into a pipe, as the demo does, works as a typed one), ask again after a
// wrong answer, and give up at the end of the input.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

namespace relocra_host {

// The user's input, read from a descriptor (the terminal or a pipe) so that a prompt that waits for
// it also wakes when the user presses Ctrl-C or when what it asks no longer matters: a blocking read
// of std::cin would sit there until Enter.
class PromptInput : public std::streambuf {
  public:
    explicit PromptInput(int fd) : fd_(fd) {}

  protected:
    int_type underflow() override;

  private:
    friend std::optional<std::string> ReadAnswer(std::istream& in, const std::function<bool()>& moot);

    int fd_;
    char buffer_[4096];
    std::function<bool()> moot_;
    bool woken_ = false;
};

// Every prompt reads its answer here: one line, without its end. Nothing when the input ended, the
// user pressed Ctrl-C, or moot says the answer is no longer wanted; a line cut short by those is
// dropped.
std::optional<std::string> ReadAnswer(std::istream& in, const std::function<bool()>& moot = {});

// The names in a scan buffer of count slots of slotSize bytes, each a NUL-terminated name. A slot
// without its terminator ends the list there: its length cannot be trusted.
std::vector<std::string> NamesFromScanBuffer(const char* buffer, int count, size_t slotSize);

// Why a network named with --network is not joined, with the new PCs' networks that are in range.
std::string NotInRange(const std::string& wanted, const std::vector<std::string>& names);

// The network to join: given (it must be among names) or chosen by its number at the prompt. nullopt
// when given is not there (with a message on out) or the input ended.
std::optional<std::string> ChooseNetwork(const std::vector<std::string>& names,
                                         const std::optional<std::string>& given, std::istream& in,
                                         std::ostream& out);

// The scan for the new PCs' networks: up to tries scans, pause apart on the platform clock, until one
// is seen (or wanted, when given) or stop says the user stopped. A dot for every scan that found
// nothing shows it is still looking; their line is ended at the end. The names of the last scan.
std::vector<std::string> ScanForNetworks(const std::function<std::vector<std::string>()>& scan,
                                         const std::optional<std::string>& wanted, int tries,
                                         std::chrono::milliseconds pause, const std::function<bool()>& stop,
                                         std::ostream& out);

// After failed downloads on the new PC: true to try them again (r), false to finish without them (f,
// or the input ended). Any other answer is asked again.
bool AskRetryOrFinish(std::istream& in, std::ostream& out);

// An answer of y or yes, n or no, in either case and with blanks around it; nothing for any other.
std::optional<bool> YesOrNo(const std::string& text);

// A question answered with y or n: true for yes, false for no, nothing when the input ended or moot
// holds. Any other answer is asked again.
std::optional<bool> AskYesOrNo(std::istream& in, std::ostream& out, const std::string& question,
                               const std::function<bool()>& moot = {});

// The same, where no answer counts as no.
bool AskYesNo(std::istream& in, std::ostream& out, const std::string& question,
              const std::function<bool()>& moot = {});

// The old PC's offer to resume an interrupted migration, started at date: true for yes (y), false for
// no (n); nothing when the input ended or moot holds, which is no answer: a no would close the
// interrupted migration for good. Any other answer is asked again.
std::optional<bool> AskResume(std::istream& in, std::ostream& out, const std::string& date,
                              const std::function<bool()>& moot = {});

// Six digits, blanks around them ignored; asked again until they come or the input ends (or moot
// says the pairing no longer waits for one).
std::optional<std::string> ReadPin(std::istream& in, std::ostream& out,
                                   const std::function<bool()>& moot = {});

} // namespace relocra_host
