// The words of the pairing: a pause as the user reads it, and each ending of the PIN check with what
// to do next.
#include <gtest/gtest.h>

#include "Pairing.h"
#include "ServiceExports.h"

namespace {

using relocra_host::PairFailure;
using relocra_host::PauseWords;

TEST(Pairing, APauseIsSaidInSecondsOrWholeMinutes) {
    const std::pair<const char*, const char*> cases[] = {
        {"1", "1 second"},    {"30", "30 seconds"}, {"60", "1 minute"},
        {"90", "90 seconds"}, {"480", "8 minutes"}, {"", "a while"},
        {"3x", "a while"},    {"-5", "a while"},    {"99999999999999999999", "a while"},
    };
    for (const auto& [text, words] : cases)
        EXPECT_EQ(PauseWords(text), words) << text;
}

// Every ending of the PIN check that is not a wrong PIN says what happened and which program to start
// again; none of them reads as a wrong PIN.
TEST(Pairing, EachEndingOfThePinCheckSaysWhatToDo) {
    const std::pair<int32_t, const char*> cases[] = {
        {PAIR_EVENT_PIN_TOO_LATE, "run relocra old-pc again"},
        {PAIR_EVENT_PIN_CHECK_DROPPED, "run relocra old-pc again"},
        {PAIR_EVENT_PIN_ANSWER_MALFORMED, "run relocra old-pc again"},
        {PAIR_EVENT_NEW_PC_ENDED_PAIRING, "run relocra new-pc and relocra old-pc again"},
    };
    for (const auto& [code, todo] : cases) {
        const std::string words = PairFailure(code);
        EXPECT_NE(words.find(todo), std::string::npos) << code << ": " << words;
        EXPECT_EQ(words.find("code"), std::string::npos) << code << ": " << words;
        EXPECT_EQ(words.find("Wrong PIN"), std::string::npos) << code << ": " << words;
    }
}

} // namespace
