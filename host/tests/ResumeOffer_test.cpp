// The old PC's offer to resume: the engine's thread asks the user while the main thread waits, no offer
// is waited for when none can come, and an offer that comes after the user was asked for a new
// selection is declined without a question.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Interrupt.h"
#include "Prompts.h"
#include "ResumeOffer.h"
#include "child_process.h"
#include "scoped_state.h"

namespace {

using namespace relocra_host;
using namespace std::chrono_literals;

// The end of the input is no answer: nothing resumes, the engine is told yes (which keeps the task
// open) and the host hears that no answer came. An answer given up front (--resume) is not asked.
TEST(ResumeOffer, TheUsersAnswerOnTheEnginesThreadDecidesAndNothingElseIsAsked) {
    struct Case {
        std::string typed;
        std::optional<bool> given;
        bool resume;
        bool closes; // the engine is told no, which closes the task
        bool unanswered;
    };
    const Case cases[] = {{"x\ny\n", std::nullopt, true, false, false},
                          {"n\n", std::nullopt, false, true, false},
                          {"", std::nullopt, false, false, true},
                          {"x\n", std::nullopt, false, false, true},
                          {"", true, true, false, false},
                          {"y\n", false, false, true, false}};
    for (const Case& c : cases) {
        std::istringstream in(c.typed);
        std::ostringstream out;
        ResumeOffer::Open(in, out, InterruptedTask{3, 1'765'000'000}, c.given);
        bool told = false;
        std::thread engine([&told] {
            told = ResumeOffer::Choice();
            if (told)
                ResumeOffer::Started();
        });
        // The engine asks as soon as the new PC names its task, often before the main thread waits.
        engine.join();
        EXPECT_EQ(ResumeOffer::Settle(), c.resume) << c.typed;
        EXPECT_EQ(told, !c.closes) << c.typed;
        EXPECT_EQ(ResumeOffer::Unanswered(), c.unanswered) << c.typed;
        EXPECT_NE(out.str().find("Resume the interrupted migration of 2025-12-06 05:46:40 UTC? "),
                  std::string::npos)
            << out.str();
        EXPECT_EQ(out.str().find("[y/n]") != std::string::npos, !c.given) << out.str();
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
    // The offer's waits of ten seconds pass on a twentieth of the clock.
    platform::testing::ScopedClockScale fast(0.05);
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
    for (auto pause = std::chrono::milliseconds(1);
         !ResumeOffer::Waiting() && std::chrono::steady_clock::now() < until;
         pause = std::min(pause * 2, 64ms))
        std::this_thread::sleep_for(pause);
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

// The host's terminal input, telling whether a prompt reads it at the moment.
struct WatchedInput : PromptInput {
    using PromptInput::PromptInput;
    int_type underflow() override {
        reading = true;
        const int_type got = PromptInput::underflow();
        reading = false;
        return got;
    }
    std::atomic<bool> reading{false};
};

// The question asked on the engine's thread from a terminal that stays silent, its text going to a
// file that the test reads.
struct AskedOnTheEnginesThread {
    AskedOnTheEnginesThread() {
        ResumeOffer::Open(in, out, InterruptedTask{3, 1'765'000'000});
        engine = std::thread([this] { chose = ResumeOffer::Choice(); });
        // Asking once the question is out.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (auto pause = std::chrono::milliseconds(1);
             Shown().find("[y/n]") == std::string::npos && std::chrono::steady_clock::now() < until;
             pause = std::min(pause * 2, 64ms))
            std::this_thread::sleep_for(pause);
        EXPECT_NE(Shown().find("[y/n]"), std::string::npos);
    }
    ~AskedOnTheEnginesThread() {
        Join();
        close(terminal.ends[0]);
        std::remove(shownAt.c_str());
    }
    // The engine's thread ended; a prompt still reading, were one left, reads the terminal's end.
    void Join() {
        if (terminal.ends[1] >= 0)
            close(terminal.ends[1]);
        terminal.ends[1] = -1;
        if (engine.joinable())
            engine.join();
    }
    std::string Shown() const {
        std::ifstream shown(shownAt);
        return std::string(std::istreambuf_iterator<char>(shown), {});
    }

    struct Pipe {
        Pipe() { EXPECT_EQ(pipe(ends), 0); }
        int ends[2] = {-1, -1};
    } terminal;
    WatchedInput input{terminal.ends[0]};
    std::istream in{&input};
    const std::string shownAt = ::testing::TempDir() + "resume-offer-" + std::to_string(getpid());
    std::ofstream out{shownAt};
    std::thread engine;
    std::atomic<bool> chose{false}; // what the engine was told: yes keeps the interrupted task open
};

// A Ctrl-C at the question: the wait for the answer ends only once the question has, as what the run
// does next (its end among it) must not find the prompt still reading the terminal.
TEST_IN_A_PROCESS_OF_ITS_OWN(ResumeOffer, ACtrlCAtTheQuestionEndsItBeforeTheRunGoesOn) {
    AskedOnTheEnginesThread asked;
    RaiseInterruptForTest();
    EXPECT_FALSE(ResumeOffer::Settle());
    EXPECT_FALSE(asked.input.reading) << "the run went on while the question still read the terminal";
    asked.Join();
    EXPECT_TRUE(asked.chose) << "the interrupted migration was closed, unanswered";
}

// The run ending for any other reason ends the question too, and leaves the interrupted migration open.
TEST(ResumeOffer, TheRunsEndEndsTheQuestionFirst) {
    AskedOnTheEnginesThread asked;
    ResumeOffer::End();
    EXPECT_FALSE(asked.input.reading) << "the run ended while the question still read the terminal";
    asked.Join();
    EXPECT_TRUE(asked.chose) << "the interrupted migration was closed, unanswered";
}

// A terminal whose read hangs until the test lets it go, deaf to the question's end.
struct HungInput : std::streambuf {
    int_type underflow() override {
        std::unique_lock<std::mutex> lock(mutex);
        reading = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
        reading = false;
        return traits_type::eof();
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false, released = false;
};

// A question hung elsewhere than at its terminal's end holds the run's end only for the end's own bound,
// on the platform's clock: the run ends while the question still hangs.
TEST(ResumeOffer, AQuestionHungElsewhereHoldsTheRunsEndForItsBoundOnly) {
    platform::testing::ScopedClockScale fast(0.001);
    HungInput hung;
    std::istream in(&hung);
    std::ostringstream out;
    ResumeOffer::Open(in, out, InterruptedTask{3, 1'765'000'000});
    std::thread engine([] { ResumeOffer::Choice(); });
    {
        std::unique_lock<std::mutex> lock(hung.mutex);
        ASSERT_TRUE(hung.changed.wait_for(lock, 30s, [&] { return hung.reading; }));
    }
    // The hang is let go once the run ended, or after a bound far beyond the end's on this clock.
    std::mutex endMutex;
    std::condition_variable endChanged;
    bool ended = false;
    std::thread letGo([&] {
        std::unique_lock<std::mutex> lock(endMutex);
        endChanged.wait_for(lock, 5s, [&] { return ended; });
        hung.Release();
    });
    ResumeOffer::End();
    bool stillHung = false;
    {
        std::lock_guard<std::mutex> lock(hung.mutex);
        stillHung = hung.reading;
    }
    {
        std::lock_guard<std::mutex> lock(endMutex);
        ended = true;
        endChanged.notify_all();
    }
    letGo.join();
    engine.join();
    EXPECT_TRUE(stillHung) << "the run's end waited for the question beyond its bound";
}

} // namespace
