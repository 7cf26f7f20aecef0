// The new PC's budget of PIN attempts, and the notice that tells the peer of a failed attempt what
// follows it.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <deque>
#include <vector>

#include "PairConversation.h"
#include "PinAttempts.h"

namespace {

using pair_conversation::AttemptNotice;

constexpr uint64_t HOUR_MS = 3600ull * 1000;

// A guesser whose every attempt fails at once (each taking attemptMs) for forMs of the new PC's clock:
// the attempts answered in all, and the most that any hour held.
struct Guessing {
    int answered = 0;
    int mostInAnHour = 0;
    bool spent = false;
};
Guessing GuessFor(uint64_t forMs, uint64_t attemptMs) {
    PinAttempts attempts;
    Guessing result;
    std::deque<uint64_t> lastHour;
    for (uint64_t now = 0; now < forMs;) {
        lastHour.push_back(now);
        while (now - lastHour.front() >= HOUR_MS)
            lastHour.pop_front();
        result.mostInAnHour = std::max(result.mostInAnHour, static_cast<int>(lastHour.size()));
        ++result.answered;
        PinAttempts::Verdict verdict = attempts.Failed();
        if (verdict.spent) {
            result.spent = true;
            break;
        }
        now += attemptMs + verdict.pauseMs;
    }
    return result;
}

TEST(PinAttempts, EveryThirdFailureDrawsANewPinAndTheFirstGroupIsNotPaused) {
    PinAttempts attempts;
    std::vector<std::pair<bool, uint64_t>> seen;
    for (int i = 0; i < 21; ++i) {
        PinAttempts::Verdict verdict = attempts.Failed();
        EXPECT_FALSE(verdict.spent);
        seen.emplace_back(verdict.newPin, verdict.pauseMs);
    }
    const std::vector<uint64_t> pauses = {0, 30000, 60000, 120000, 240000, 480000, 480000};
    for (size_t i = 0; i < seen.size(); ++i) {
        const bool third = (i + 1) % 3 == 0;
        EXPECT_EQ(seen[i].first, third) << i;
        EXPECT_EQ(seen[i].second, third ? pauses[i / 3] : 0u) << i;
    }
    attempts.Reset();
    EXPECT_EQ(attempts.Failures(), 0);
    EXPECT_EQ(attempts.Failed().pauseMs, 0u);
}

// At any rate of attempts, from instant ones to a slow guesser's, no hour answers more than sixty, and a
// day answers fewer than a thousand; a pairing that runs on answers a thousand at most, then ends.
TEST(PinAttempts, NoHourAnswersMoreThanSixtyAndAPairingAtMostAThousand) {
    for (uint64_t attemptMs : {0ull, 200ull, 5000ull, 60000ull}) {
        Guessing day = GuessFor(24 * HOUR_MS, attemptMs);
        EXPECT_LE(day.mostInAnHour, 60) << attemptMs;
        EXPECT_LT(day.answered, 1000) << attemptMs;
        EXPECT_FALSE(day.spent) << attemptMs;
        if (attemptMs == 0)
            std::printf("instant guesses: %d in the busiest hour, %d in 24 hours\n", day.mostInAnHour,
                        day.answered);
        Guessing endless = GuessFor(1000 * 24 * HOUR_MS, attemptMs);
        EXPECT_TRUE(endless.spent) << attemptMs;
        EXPECT_EQ(endless.answered, PinAttempts::MOST_ATTEMPTS) << attemptMs;
        EXPECT_LE(endless.mostInAnHour, 60) << attemptMs;
    }
}

TEST(AttemptNotice, ReadsBackWhatWasBuiltAndNothingElse) {
    for (const AttemptNotice& sent : {AttemptNotice{false, false, 0}, AttemptNotice{false, true, 30000},
                                      AttemptNotice{false, true, 480000}, AttemptNotice{true, false, 0}}) {
        std::string text = pair_conversation::BuildAttemptNotice(sent);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\0');
        AttemptNotice read{false, true, 7};
        ASSERT_TRUE(pair_conversation::ParseAttemptNotice(text.substr(0, text.size() - 1), read)) << text;
        EXPECT_EQ(read.ended, sent.ended);
        EXPECT_EQ(read.newPin, sent.ended ? false : sent.newPin);
        EXPECT_EQ(read.retryAfterMs, sent.ended ? 0u : sent.retryAfterMs);
    }
    for (const char* other : {"", "{}", "[]", "not json", "{\"pinAttempt\":1}", "{\"pinAttempt\":\"later\"}",
                              "{\"dataLength\":12,\"pakeData\":\"{}\",\"requestId\":\"1927391\"}"}) {
        AttemptNotice read;
        EXPECT_FALSE(pair_conversation::ParseAttemptNotice(other, read)) << other;
    }
    // A pause this PC cannot use (past the longest of the schedule, or not a whole number of
    // milliseconds) is read as the longest, and said to be bounded; one within it is read as it stands.
    const std::pair<const char*, uint64_t> pauses[] = {
        {"0", 0},
        {"480000", PinAttempts::LONGEST_PAUSE_MS},
        {"30000", 30000},
        {"480001", PinAttempts::LONGEST_PAUSE_MS},
        {"1000000000000", PinAttempts::LONGEST_PAUSE_MS},
        {"18446744073709551615", PinAttempts::LONGEST_PAUSE_MS},
        {"-5", PinAttempts::LONGEST_PAUSE_MS},
        {"1.5", PinAttempts::LONGEST_PAUSE_MS},
        {"\"30000\"", PinAttempts::LONGEST_PAUSE_MS},
    };
    for (const auto& [value, expected] : pauses) {
        for (const char* kind : {"failed", "paused"}) {
            AttemptNotice read;
            const std::string text =
                std::string("{\"pinAttempt\":\"") + kind + "\",\"retryAfterMs\":" + value + "}";
            ASSERT_TRUE(pair_conversation::ParseAttemptNotice(text, read)) << text;
            EXPECT_EQ(read.retryAfterMs, expected) << text;
            EXPECT_EQ(read.pauseBounded,
                      expected == PinAttempts::LONGEST_PAUSE_MS && std::string(value) != "480000")
                << text;
            EXPECT_EQ(read.paused, std::string(kind) == "paused") << text;
        }
    }
    // A notice says which of the pairing's PINs the next attempt meets, and a pause whether it drew a
    // new one; both read back as they were built. A number that is no whole count names no PIN.
    for (bool paused : {false, true}) {
        for (bool newPin : {false, true}) {
            AttemptNotice built;
            built.paused = paused;
            built.newPin = newPin;
            built.retryAfterMs = 123000;
            built.pinNumber = 3;
            std::string text = pair_conversation::BuildAttemptNotice(built);
            AttemptNotice back;
            ASSERT_TRUE(pair_conversation::ParseAttemptNotice(text.substr(0, text.size() - 1), back)) << text;
            EXPECT_EQ(back.paused, paused) << text;
            EXPECT_EQ(back.newPin, newPin) << text;
            EXPECT_EQ(back.retryAfterMs, 123000u) << text;
            EXPECT_EQ(back.pinNumber, 3u) << text;
        }
    }
    const std::pair<const char*, uint64_t> numbers[] = {
        {"7", 7}, {"0", 0}, {"-1", 0}, {"1.5", 0}, {"\"2\"", 0}};
    for (const auto& [value, expected] : numbers) {
        AttemptNotice read;
        const std::string text = std::string("{\"newPin\":true,\"pinAttempt\":\"paused\",\"pinNumber\":") +
                                 value + ",\"retryAfterMs\":1000}";
        ASSERT_TRUE(pair_conversation::ParseAttemptNotice(text, read)) << text;
        EXPECT_TRUE(read.newPin) << text;
        EXPECT_EQ(read.pinNumber, expected) << text;
    }
}

} // namespace
