#include "PinAttempts.h"

#include <algorithm>

PinAttempts::Verdict PinAttempts::Failed() {
    Verdict verdict;
    const int failures = ++failures_;
    if (failures >= MOST_ATTEMPTS) {
        verdict.spent = true;
        return verdict;
    }
    if (failures % FAILED_BEFORE_NEW_PIN != 0)
        return verdict;
    verdict.newPin = true;
    // Twenty groups (sixty attempts) have nineteen pauses between them: even the shortest nineteen, at
    // the start, add up to about two hours, so no hour ever answers more than sixty attempts.
    const int group = failures / FAILED_BEFORE_NEW_PIN;
    if (group >= 2) {
        uint64_t pause = FIRST_PAUSE_MS;
        for (int doubled = 2; doubled < group && pause < LONGEST_PAUSE_MS; ++doubled)
            pause *= 2;
        verdict.pauseMs = std::min(pause, LONGEST_PAUSE_MS);
    }
    return verdict;
}
