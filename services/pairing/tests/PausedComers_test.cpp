// The connections told of a pause: each goes once its PC's opening has been read, so its notice is
// never reset under it, and one that sends nothing keeps nobody waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "MtpTestPeers.h"
#include "PausedComers.h"
#include "platform/clock.h"

namespace {

using PausedComersTest = mtp_test::PairingSockets;

constexpr char NOTICE[] = "{\"pinAttempt\":\"paused\"}";
constexpr size_t OPENING = 19; // a head with its zero byte, and a version

// Looks until fewer than count connections are kept (for a few seconds of real time at most): whether
// they are.
bool LookUntilFewer(PausedComers& comers, size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (comers.Count() >= count && std::chrono::steady_clock::now() < until)
        comers.Look();
    return comers.Count() < count;
}

// Tells the accepted end the notice, as the new PC does, and hands it to comers.
void Tell(PausedComers& comers, SOCKET accepted, uint64_t deadline) {
    ASSERT_EQ(send(accepted, NOTICE, sizeof(NOTICE), 0), static_cast<int>(sizeof(NOTICE)));
    comers.Keep(accepted, OPENING, deadline);
}

// Connections whose PCs send their openings at once, later, in part or never, looked at together: each
// whose opening came goes, and its PC reads the whole notice and then the connection's end; the silent
// and the part-way ones stay until their bound, then go too.
TEST_F(PausedComersTest, EachGoesOnceItsOpeningCameOrItsBoundPassed) {
    const std::string opening(OPENING, 'h');
    const uint64_t later = platform::clock::NowMs() + 3600 * 1000;
    PausedComers comers;
    auto [atOnce, atOnceHere] = Connect();
    auto [silent, silentHere] = Connect();
    auto [inPart, inPartHere] = Connect();
    auto [afterwards, afterwardsHere] = Connect();
    ASSERT_EQ(send(atOnce, opening.data(), static_cast<int>(opening.size()), 0), static_cast<int>(OPENING));
    ASSERT_EQ(send(inPart, opening.data(), 5, 0), 5);
    for (SOCKET here : {atOnceHere, silentHere, inPartHere, afterwardsHere})
        Tell(comers, here, later);
    EXPECT_EQ(comers.Count(), 4u);
    // Until the one that sent all of it has been read and let go: the others never hold the look.
    ASSERT_TRUE(LookUntilFewer(comers, 4));
    EXPECT_EQ(comers.Count(), 3u);
    EXPECT_EQ(Drain(atOnce), std::string(NOTICE, sizeof(NOTICE)));
    ASSERT_EQ(send(afterwards, opening.data(), static_cast<int>(opening.size()), 0),
              static_cast<int>(OPENING));
    ASSERT_TRUE(LookUntilFewer(comers, 3));
    EXPECT_EQ(comers.Count(), 2u);
    EXPECT_EQ(Drain(afterwards), std::string(NOTICE, sizeof(NOTICE)));
    // The silent one and the one part-way through its opening go at the end, within its bound.
    comers.Finish(100);
    EXPECT_EQ(comers.Count(), 0u);
    EXPECT_EQ(Drain(silent), std::string(NOTICE, sizeof(NOTICE)));
    for (SOCKET peer : {atOnce, silent, inPart, afterwards})
        closesocket(peer);
}

// A connection whose bound has passed goes at the next look; one that needs no reading goes at once;
// beyond the most kept at once, the oldest goes.
TEST_F(PausedComersTest, ABoundPassedOrNothingToReadLetsGoAndTheOldestMakesRoom) {
    PausedComers comers;
    auto [late, lateHere] = Connect();
    Tell(comers, lateHere, platform::clock::NowMs());
    comers.Look();
    EXPECT_EQ(comers.Count(), 0u);
    EXPECT_EQ(Drain(late), std::string(NOTICE, sizeof(NOTICE)));

    auto [agreed, agreedHere] = Connect();
    comers.Keep(agreedHere, 0, platform::clock::NowMs() + 60000);
    EXPECT_EQ(comers.Count(), 0u);
    EXPECT_EQ(Drain(agreed), "");

    const uint64_t later = platform::clock::NowMs() + 3600 * 1000;
    std::vector<SOCKET> peers;
    for (size_t i = 0; i <= PausedComers::MOST; ++i) {
        auto [peer, here] = Connect();
        peers.push_back(peer);
        Tell(comers, here, later);
    }
    EXPECT_EQ(comers.Count(), PausedComers::MOST);
    // The first one told has gone to make room.
    EXPECT_EQ(Drain(peers.front()), std::string(NOTICE, sizeof(NOTICE)));
    comers.Finish(0);
    for (SOCKET peer : peers)
        closesocket(peer);
    for (SOCKET peer : {late, agreed})
        closesocket(peer);
}

} // namespace
