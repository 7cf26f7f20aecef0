// Pairing and the services around a migration, shared by both PCs' flows: the pairing codes as they
// arrive on the libraries' threads, their text for the user, and the services' start and stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <condition_variable>
#include <set>
#include <string>
#include <vector>

#include "platform/locking.h"

namespace relocra_host {

constexpr int kFailure = 1;

// How long the old PC waits for the new PC to agree the protocol: past the new PC's own bound for a
// station that holds its pairing (about a minute) and the services' own bound for the head, so that an
// old PC kept out by such a station still gets its turn.
constexpr std::chrono::seconds kNewPcAnswerBound{120};
// What the old PC says when that wait ends without an answer.
constexpr const char* kNewPcNoAnswer =
    "the new PC did not answer; start relocra new-pc and relocra old-pc again";

// The pairing codes, as they arrive on the libraries' threads.
class PairCodes {
  public:
    static PairCodes& Instance() {
        // The libraries' threads may report until the process ends: the codes are never destroyed
        // under them.
        static auto* codes = new PairCodes;
        return *codes;
    }
    static void Callback(int32_t code, const char* text) { Instance().Add(code, text ? text : ""); }
    void Add(int32_t code, std::string text) {
        locking::MutexLock lock(mutex_);
        codes_.push_back({code, std::move(text)});
        changed_.notify_all();
    }
    // Waits until a code of wanted arrives after the first `from` codes (or the user stops, or the
    // limit has passed on the platform clock); returns it with its index, or 0.
    int32_t WaitFor(const std::set<int32_t>& wanted, size_t& from, std::string* text,
                    std::chrono::seconds limit);
    size_t Count() {
        locking::MutexLock lock(mutex_);
        return codes_.size();
    }

  private:
    locking::Mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<int32_t, std::string>> codes_ GUARDED_BY(mutex_);
};

std::string PairFailure(int32_t code);

// A pause of the pairing as its code's text gives it (whole seconds), in words: "45 seconds",
// "4 minutes".
std::string PauseWords(const std::string& seconds);

// Whether a pause's code text (whole seconds) says there is none: another PC's wrong PINs drew a new PIN
// on the new PC, which takes the next PIN at once.
bool NoPause(const std::string& seconds);

// Waits for the new PC to agree the protocol (a code of verified, with the same bound as WaitFor's
// kNewPcAnswerBound): a new PC that pauses its PIN attempts is said, with its pause, and waited for
// that much longer.
int32_t WaitForTheNewPc(const std::set<int32_t>& verified, size_t& seen, std::ostream& out);

// What the new PC says when its PIN attempts pause (its code's text: whole seconds): the pause, that
// a PC in range other than the old one may be trying to guess the PIN, and what its user can do.
std::string NewPcPauseWords(const std::string& seconds);

// What the old PC says of the pause that ends the pairing's answer to a wrong PIN (the pause code's
// text: whole seconds, "0" for none, a trailing "+" when the new PC asked for a longer one than this
// PC waits); nothing when there is none.
std::string OldPcPauseWords(const std::string& text);

// The pairing's answer to a wrong PIN (its code at index seen - 1) ends with the pause code: seen
// moves just past that code once it has come (it stays when none comes within a bound), and is
// returned.
size_t AfterAWrongPin(size_t& seen);

// The host's start on either PC: COM on this (the main) thread, where the old PC's settings are
// collected, then the services with this side's callback.
class MigrationResults;
// The settings' and applications' callbacks report into results, the run's.
void StartServices(int side, const std::shared_ptr<MigrationResults>& results);

// The disconnect runs on the connection layer's queue: the services may stop only once it has taken
// the network down (or a few seconds have passed), or it would touch what the stop tears down.
void StopServices(const std::function<bool()>& gone);

// The new PC's free room, as the old PC reads it before it starts: {"C:":<bytes>}, or {} when the drive
// cannot say.
std::string DiskMessage();

} // namespace relocra_host
