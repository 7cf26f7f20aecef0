// The small state types a send run and the fronts keep: how a run ends, its task session in text, and
// the current run with what it left.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CurrentRun.h"
#include "SendRunEnd.h"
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
