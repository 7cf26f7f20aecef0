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

// The pause that ends the answer to a wrong PIN: none says nothing; a pause says when the new PC takes
// the next PIN; a pause the new PC asked past the longest says that this PC waits only the longest.
TEST(Pairing, TheOldPcSaysThePauseAfterAWrongPinAsItWaitsIt) {
    EXPECT_EQ(relocra_host::OldPcPauseWords("0"), "");
    EXPECT_EQ(relocra_host::OldPcPauseWords(""), "");
    EXPECT_EQ(relocra_host::OldPcPauseWords("30"),
              "The new PC takes the next PIN in 30 seconds; type it meanwhile.\n");
    const std::string bounded = relocra_host::OldPcPauseWords("480+");
    EXPECT_NE(bounded.find("this PC tries the next PIN in 8 minutes"), std::string::npos) << bounded;
    EXPECT_EQ(bounded.find("The new PC takes the next PIN"), std::string::npos) << bounded;
}

// The new PC's pause says that another PC in range may be guessing, and what the user can do.
TEST(Pairing, TheNewPcsPauseSaysAnotherPcMayBeTryingAndWhatToDo) {
    const std::string words = relocra_host::NewPcPauseWords("480");
    for (const char* part : {"this PC takes the next PIN in 8 minutes.",
                             "A PC in range other than the old PC may be trying to guess the PIN.",
                             "type the PIN shown here once the pause ends", "pair later"})
        EXPECT_NE(words.find(part), std::string::npos) << part << "\n" << words;
}

} // namespace
