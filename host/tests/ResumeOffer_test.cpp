// The old PC's offer to resume: the engine's thread asks the user while the main thread waits, no offer
// is waited for when none can come, and an offer that comes after the user was asked for a new
// selection is declined without a question.
#include <atomic>
#include <chrono>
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

// A new PC slow to name its task: the offer comes once the old PC has stopped waiting and asks what to
// move. It is still asked, as the interrupted migration is the user's to take up or leave; only a
// selection already on its way closes the offer.
TEST(ResumeOffer, AnOfferAfterTheWaitIsAskedUntilANewSelectionIsSent) {
    std::istringstream in("y\n");
    std::ostringstream out;
    ResumeOffer::Open(in, out, InterruptedTask{3, 1'765'000'000});
    EXPECT_FALSE(ResumeOffer::Settle());
    std::atomic<bool> chosen{false};
    std::thread engine([&] {
        chosen = ResumeOffer::Choice();
        if (chosen)
            ResumeOffer::Started();
    });
    // The selection prompt ends for the offer; nothing is closed while it waits.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ResumeOffer::Waiting() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ResumeOffer::Waiting());
    EXPECT_FALSE(ResumeOffer::Close(false));
    EXPECT_TRUE(ResumeOffer::Settle());
    engine.join();
    EXPECT_TRUE(chosen);
    EXPECT_NE(out.str().find("Resume the interrupted migration of 2025-12-06 05:46:40 UTC? [y/n] "),
              std::string::npos)
        << out.str();

    // Once a new selection is sent, a late offer is declined unasked.
    std::istringstream in2("y\n");
    std::ostringstream out2;
    ResumeOffer::Open(in2, out2, InterruptedTask{3, 1'765'000'000});
    EXPECT_FALSE(ResumeOffer::Settle());
    EXPECT_TRUE(ResumeOffer::Close(true));
    EXPECT_FALSE(ResumeOffer::Choice());
    EXPECT_EQ(out2.str(), "");
}

} // namespace
