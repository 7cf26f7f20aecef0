// The old PC's offer to resume: the engine's thread asks the user while the main thread waits, no offer
// is waited for when none can come, and an offer that comes after the user was asked for a new
// selection is declined without a question.
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "ResumeOffer.h"

namespace {

using namespace relocra_host;

TEST(ResumeOffer, TheUsersAnswerOnTheEnginesThreadDecidesAndNothingElseIsAsked) {
    struct Case {
        std::string typed;
        bool resume;
    };
    const Case cases[] = {{"x\ny\n", true}, {"n\n", false}, {"", false}};
    for (const Case& c : cases) {
        std::istringstream in(c.typed);
        std::ostringstream out;
        ResumeOffer::Open(in, out, InterruptedTask{3, 1'765'000'000});
        std::thread engine([] {
            if (ResumeOffer::Choice())
                ResumeOffer::Started();
        });
        // The engine asks as soon as the new PC names its task, often before the main thread waits.
        engine.join();
        EXPECT_EQ(ResumeOffer::Settle(), c.resume) << c.typed;
        EXPECT_NE(out.str().find("Resume the interrupted migration of 2025-12-06 05:46:40 UTC? [y/n] "),
                  std::string::npos)
            << out.str();
    }
}

TEST(ResumeOffer, NoInterruptedTaskWaitsForNothingAndALateOfferIsDeclinedUnasked) {
    std::istringstream in("y\n");
    std::ostringstream out;
    ResumeOffer::Open(in, out, std::nullopt);
    EXPECT_FALSE(ResumeOffer::Settle());
    EXPECT_FALSE(ResumeOffer::Choice());
    EXPECT_EQ(out.str(), "");
}

} // namespace
