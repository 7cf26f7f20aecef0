// PinAttempts: the new PC's budget of PIN attempts over one pairing, across every connection and
// station. Anyone in range can reach the PIN authentication, and each attempt there tests one guess
// of the six digits: the budget draws a new PIN after every third failure, pauses the attempts after
// each such group for longer each time, and ends the pairing once the attempts of a whole pairing are
// spent. Starting relocra new-pc again begins a new budget.
#pragma once

#include <atomic>
#include <cstdint>

#include "services_export.h"

class SERVICES_EXPORT PinAttempts {
  public:
    // Failed attempts that draw a new PIN.
    static constexpr int FAILED_BEFORE_NEW_PIN = 3;
    // The pause after the second group of failures; each later group doubles it, up to the longest.
    // The first group has none: a user who mistyped three times goes on at once with the new PIN.
    static constexpr uint64_t FIRST_PAUSE_MS = 30 * 1000;
    static constexpr uint64_t LONGEST_PAUSE_MS = 8 * 60 * 1000;
    // The failed attempts a pairing answers in all; the last one ends it.
    static constexpr int MOST_ATTEMPTS = 1000;

    // What follows one failed attempt.
    struct Verdict {
        bool newPin = false;  // a new PIN is drawn
        uint64_t pauseMs = 0; // no attempt is taken for this long
        bool spent = false;   // no attempt is taken any more: the pairing ends
    };

    // A new pairing: nothing failed yet.
    void Reset() { failures_ = 0; }
    Verdict Failed();
    bool Spent() const { return failures_ >= MOST_ATTEMPTS; }
    int Failures() const { return failures_; }

  private:
    // Counted by the pairing thread; a new pairing may reset it while an ending one still looks.
    std::atomic<int> failures_{0};
};
