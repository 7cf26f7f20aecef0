// The small state types a send run and the fronts keep: how a run ends, its task session in text, and
// the current run with what it left.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CurrentRun.h"
#include "SendRunEnd.h"
#include "TaskOffer.h"
#include "TaskSession.h"

using cargoline::SendRunEnd;

namespace {

// The queries a run answers from its end, in one value to compare.
struct EndQueries {
    bool linkLost, newPcLeft, newPcGaveUp, streamEndHeard, verdictRecorded, verdictUnreadable;
    bool operator==(const EndQueries&) const = default;
};

EndQueries Query(const SendRunEnd& end) {
    return {end.LinkLost(),       end.NewPcLeft(),       end.NewPcGaveUp(),
            end.StreamEndHeard(), end.VerdictRecorded(), end.VerdictUnreadable()};
}

} // namespace

// Each event is the one a handler raises; a later event of an earlier state never takes back what a
// later one said (a lost link after the new PC's leaving is still a leaving, a second readable verdict
// after an unreadable one leaves it unreadable).
TEST(SendRunEnd, EventsMoveEachStateOneWayOnly) {
    using L = SendRunEnd::Link;
    using V = SendRunEnd::Verdict;
    struct Case {
        const char* name;
        std::vector<L> links;
        std::vector<V> verdicts;
        EndQueries expected;
    };
    const Case cases[] = {
        {"nothing happened", {}, {}, {false, false, false, false, false, false}},
        {"reconnects failed", {L::LOST}, {}, {true, false, false, false, false, false}},
        {"new PC left", {L::NEW_PC_LEFT}, {}, {true, true, false, false, false, false}},
        {"new PC gave up", {L::NEW_PC_GAVE_UP}, {}, {true, true, true, false, false, false}},
        {"left, then link lost", {L::NEW_PC_LEFT, L::LOST}, {}, {true, true, false, false, false, false}},
        {"gave up, then left",
         {L::NEW_PC_GAVE_UP, L::NEW_PC_LEFT},
         {},
         {true, true, true, false, false, false}},
        {"left, then gave up",
         {L::NEW_PC_LEFT, L::NEW_PC_GAVE_UP},
         {},
         {true, true, true, false, false, false}},
        {"verdict heard", {}, {V::HEARD}, {false, false, false, true, false, false}},
        {"verdict recorded", {}, {V::HEARD, V::RECORDED}, {false, false, false, true, true, false}},
        {"verdict unreadable", {}, {V::HEARD, V::UNREADABLE}, {false, false, false, true, true, true}},
        {"second verdict heard after the first was recorded",
         {},
         {V::HEARD, V::RECORDED, V::HEARD},
         {false, false, false, true, true, false}},
        {"readable verdict after an unreadable one",
         {},
         {V::HEARD, V::UNREADABLE, V::HEARD, V::RECORDED},
         {false, false, false, true, true, true}},
        {"link lost after the verdict",
         {L::LOST},
         {V::HEARD, V::RECORDED},
         {true, false, false, true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendRunEnd end;
        for (L link : c.links)
            end.Reach(link);
        for (V verdict : c.verdicts)
            end.Reach(verdict);
        EXPECT_EQ(Query(end), c.expected);
    }
}

// The result is reported once: the verdict's handler and the send thread's own count race for it, and
// only the first takes it; an unconfirmed result stays taken.
TEST(SendRunEnd, ResultIsClaimedOnceAndUnconfirmedKeepsItClaimed) {
    SendRunEnd end;
    EXPECT_FALSE(end.ResultClaimed());
    EXPECT_TRUE(end.ClaimResult());
    EXPECT_FALSE(end.ClaimResult());
    EXPECT_FALSE(end.Unconfirmed());
    end.MarkUnconfirmed();
    EXPECT_TRUE(end.Unconfirmed());
    EXPECT_TRUE(end.ResultClaimed());
    EXPECT_FALSE(end.ClaimResult());
}

TEST(TaskSession, HexIsLowerCaseAndReadsBackOnlyWhole) {
    cargoline::TaskSession session{};
    for (size_t i = 0; i < session.size(); ++i)
        session[i] = static_cast<unsigned char>(i * 17 + 10);
    const std::string hex = cargoline::SessionHex(session);
    EXPECT_EQ(hex, "0a1b2c3d4e5f708192a3b4c5d6e7f809");
    ASSERT_TRUE(cargoline::SessionFromHex(hex).has_value());
    EXPECT_EQ(*cargoline::SessionFromHex(hex), session);
    EXPECT_FALSE(cargoline::IsNoSession(session));
    EXPECT_TRUE(cargoline::IsNoSession(cargoline::TaskSession{}));
    // What the new PC must not take for a session: too short, upper case, a stray character.
    for (const std::string& bad :
         {hex.substr(0, 31), std::string("0A") + hex.substr(2), hex.substr(0, 30) + "g9", std::string()})
        EXPECT_FALSE(cargoline::SessionFromHex(bad).has_value()) << bad;
}

namespace {

struct FakeRun {
    struct Outcome {
        int stage = -1;
        bool lists = true;
    };
    int stage = 0;
    Outcome Snapshot(bool lists = true) { return {stage, lists}; }
};

} // namespace

// What the host reads: the current run as it stands until its thread ends, then what it left; a run that
// ends after the next was entered leaves nothing over the next one's.
TEST(CurrentRun, HostReadsTheCurrentRunThenWhatItLeft) {
    cargoline::CurrentRun<FakeRun> runs;
    EXPECT_EQ(runs.Read()->stage, -1);
    auto first = std::make_shared<FakeRun>();
    EXPECT_EQ(runs.Enter(first), nullptr);
    first->stage = 1;
    EXPECT_EQ(runs.Read(false)->stage, 1);
    EXPECT_FALSE(runs.Read(false)->lists);
    runs.Left(first);
    first->stage = 2;
    EXPECT_EQ(runs.Read()->stage, 1);

    auto second = std::make_shared<FakeRun>();
    second->stage = 10;
    EXPECT_EQ(runs.Enter(second), first);
    EXPECT_EQ(runs.Read()->stage, 10);
    runs.Left(first);
    second->stage = 11;
    EXPECT_EQ(runs.Read()->stage, 11);
    EXPECT_EQ(runs.Current(), second);

    runs.Clear();
    EXPECT_EQ(runs.Current(), nullptr);
    EXPECT_EQ(runs.Read()->stage, -1);
}

namespace {

// One event of an offer's life, as the front raises it.
struct OfferEvent {
    enum Kind { ASK, ANSWER, KEEP, TAKE, TAKEN_UP, LEAVE } kind;
    int32_t task = 0;
    bool again = false;
    bool runTookIt = false;
};

OfferEvent Ask(int32_t task) {
    return {OfferEvent::ASK, task};
}
OfferEvent Answer(int32_t task, bool again, bool runTookIt = false) {
    return {OfferEvent::ANSWER, task, again, runTookIt};
}

// What the front reads of an offer, in one value to compare.
struct OfferQueries {
    cargoline::TaskOffer::State state;
    int32_t offered;
    bool fiveStands, sevenStands, againForNextRun, left;
    bool operator==(const OfferQueries&) const = default;
};

} // namespace

// Which run an answer belongs to: a yes goes to the run built after it unless the current run took it up,
// a task named again after its answer is not asked about again until the run that took the answer up told
// its session, and the program's leaving changes nothing of the answer.
TEST(TaskOffer, EventsDecideWhichRunTheAnswerBelongsTo) {
    using S = cargoline::TaskOffer::State;
    const OfferEvent keepYes{OfferEvent::KEEP, 0, true}, keepNo{OfferEvent::KEEP, 0, false};
    const OfferEvent take{OfferEvent::TAKE}, takenUp{OfferEvent::TAKEN_UP}, leave{OfferEvent::LEAVE};
    struct Case {
        const char* name;
        std::vector<OfferEvent> events;
        OfferQueries expected;
        std::vector<bool> taken; // what each TAKE returned
    };
    const Case cases[] = {
        {"nothing offered", {}, {S::NONE, 0, false, false, false, false}, {}},
        {"asked, not answered", {Ask(5)}, {S::ASKED, 5, false, false, false, false}, {}},
        {"yes before any run was built",
         {Ask(5), Answer(5, true)},
         {S::ANSWERED, 5, true, false, true, false},
         {}},
        {"yes the current run took up",
         {Ask(5), Answer(5, true, true)},
         {S::ANSWERED, 5, true, false, false, false},
         {}},
        {"no", {Ask(5), Answer(5, false)}, {S::ANSWERED, 5, true, false, false, false}, {}},
        {"yes taken by the next run built, once",
         {Ask(5), Answer(5, true), take, take},
         {S::ANSWERED, 5, true, false, false, false},
         {true, false}},
        {"the run that took it up told its session",
         {Ask(5), Answer(5, true), take, takenUp},
         {S::TAKEN_UP, 5, false, false, false, false},
         {true}},
        {"a run under way told its session while the yes waits for the next",
         {Ask(5), Answer(5, true), takenUp, take},
         {S::TAKEN_UP, 5, false, false, false, false},
         {true}},
        {"an earlier answer stands while a later task is asked about",
         {Ask(5), Answer(5, false), Ask(7)},
         {S::ASKED, 7, true, false, false, false},
         {}},
        {"the later answer replaces the earlier one",
         {Ask(5), Answer(5, false), Ask(7), Answer(7, true)},
         {S::ANSWERED, 7, false, true, true, false},
         {}},
        {"a run's session told while a later task is asked about",
         {Ask(5), Answer(5, false), Ask(7), takenUp},
         {S::ASKED, 7, false, false, false, false},
         {}},
        {"asked again after the answer was taken up",
         {Ask(5), Answer(5, true), take, takenUp, Ask(5)},
         {S::ASKED, 5, false, false, false, false},
         {true}},
        {"an answer set in place of the user's", {keepYes}, {S::NONE, 0, false, false, true, false}, {}},
        {"a yes withdrawn in place of the user",
         {Ask(5), Answer(5, true), keepNo},
         {S::ANSWERED, 5, true, false, false, false},
         {}},
        {"leaving keeps the answer",
         {Ask(5), Answer(5, true), leave},
         {S::ANSWERED, 5, true, false, true, true},
         {}},
        {"leaving before any offer", {leave}, {S::NONE, 0, false, false, false, true}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cargoline::TaskOffer offer;
        std::vector<bool> taken;
        for (const OfferEvent& e : c.events) {
            switch (e.kind) {
            case OfferEvent::ASK:
                offer.Ask(e.task);
                break;
            case OfferEvent::ANSWER:
                offer.Answer(e.task, e.again, e.runTookIt);
                break;
            case OfferEvent::KEEP:
                offer.KeepForNextRun(e.again);
                break;
            case OfferEvent::TAKE:
                taken.push_back(offer.TakeForNextRun());
                break;
            case OfferEvent::TAKEN_UP:
                offer.TakenUp();
                break;
            case OfferEvent::LEAVE:
                offer.Leave();
                break;
            }
        }
        EXPECT_EQ((OfferQueries{offer.Now(), offer.Offered(), offer.Stands(5), offer.Stands(7),
                                offer.AgainForNextRun(), offer.Left()}),
                  c.expected);
        EXPECT_EQ(taken, c.taken);
    }
    // No task is named 0: an answer about none never stands.
    cargoline::TaskOffer offer;
    offer.Ask(0);
    offer.Answer(0, false, false);
    EXPECT_FALSE(offer.Stands(0));
}
