// The old PC's questions: the scan buffer's names, the network chosen by name or number, the PIN, and
// input that is wrong or ends.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Prompts.h"

namespace {

using namespace relocra_host;

TEST(Prompts, NamesFromTheScanBuffer) {
    constexpr size_t kSlot = 512;
    std::string buffer(3 * kSlot, '\0');
    buffer.replace(0, 12, "Relocra-1234");
    std::string longest(kSlot - 1, 'n'); // fills its slot with the terminator in the last byte
    buffer.replace(kSlot, longest.size(), longest);
    EXPECT_EQ(NamesFromScanBuffer(buffer.data(), 2, kSlot),
              (std::vector<std::string>{"Relocra-1234", longest}));
    EXPECT_TRUE(NamesFromScanBuffer(buffer.data(), 0, kSlot).empty());
    EXPECT_TRUE(NamesFromScanBuffer(nullptr, 2, kSlot).empty());
    // A slot with no terminator ends the list before it.
    buffer.replace(2 * kSlot, kSlot, std::string(kSlot, 'x'));
    EXPECT_EQ(NamesFromScanBuffer(buffer.data(), 3, kSlot).size(), 2u);
}

TEST(Prompts, NetworkByNameOrNumber) {
    const std::vector<std::string> names = {"Relocra-Vela-1234", "Relocra-Vela-9876"};
    struct Case {
        std::optional<std::string> given;
        std::string typed;
        std::optional<std::string> chosen;
        std::string shown;
    };
    const Case cases[] = {
        {"Relocra-Vela-9876", "", "Relocra-Vela-9876", ""},
        {"Relocra-Other", "1\n", std::nullopt, "is not in range"},
        {std::nullopt, "2\n", "Relocra-Vela-9876", "  2) Relocra-Vela-9876"},
        {std::nullopt, "0\n3\nx\n99999999999\n 1 \n", "Relocra-Vela-1234", "Type a number from 1 to 2."},
        {std::nullopt, "7\n", std::nullopt, "Type a number"}, // the input ends
    };
    for (const Case& c : cases) {
        std::istringstream in(c.typed);
        std::ostringstream out;
        EXPECT_EQ(ChooseNetwork(names, c.given, in, out), c.chosen) << c.typed;
        EXPECT_NE(out.str().find(c.shown), std::string::npos) << out.str();
    }
    std::istringstream in("1\n");
    std::ostringstream out;
    EXPECT_EQ(ChooseNetwork({}, std::nullopt, in, out), std::nullopt);
}

TEST(Prompts, PinIsSixDigits) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"123456\n", "123456"}, {" 012345 \r\n", "012345"}, {"12345\n1234567\n12a456\n654321\n", "654321"},
        {"", std::nullopt},     {"12345\n", std::nullopt},  {"123456", "123456"},
    };
    for (const auto& [typed, pin] : cases) {
        std::istringstream in(typed);
        std::ostringstream out;
        EXPECT_EQ(ReadPin(in, out), pin) << typed;
    }
}

TEST(Prompts, RetryOrFinishAsksAgainUntilItIsOneOfThem) {
    struct Case {
        std::string typed;
        bool retry;
        int asked;
    };
    const Case cases[] = {
        {"r\n", true, 1},           {" R \r\n", true, 1},     {"f\n", false, 1}, {"F\n", false, 1},
        {"\nyes\nx\nr\n", true, 4}, {"retry\nf\n", false, 2}, {"", false, 1},    {"q\n", false, 2},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.typed);
        std::ostringstream out;
        EXPECT_EQ(AskRetryOrFinish(in, out), c.retry) << c.typed;
        const std::string question = "Type r to try them again, or f to finish without them: ";
        int asked = 0;
        for (size_t at = out.str().find(question); at != std::string::npos;
             at = out.str().find(question, at + 1))
            ++asked;
        EXPECT_EQ(asked, c.asked) << c.typed << ": " << out.str();
    }
}

TEST(Prompts, ResumeIsAskedAgainUntilYesOrNo) {
    struct Case {
        std::string typed;
        std::optional<bool> resume;
        int asked;
    };
    // The end of the input is no answer, before any line or after a wrong one.
    const Case cases[] = {
        {"y\n", true, 1},   {" Y \r\n", true, 1},      {"yes\n", true, 1},    {"n\n", false, 1},
        {"No\n", false, 1}, {"\nmaybe\ny\n", true, 3}, {"", std::nullopt, 1}, {"r\n", std::nullopt, 2},
    };
    const std::string question = "Resume the interrupted migration of 2026-12-13 14:05? [y/n] ";
    for (const Case& c : cases) {
        std::istringstream in(c.typed);
        std::ostringstream out;
        EXPECT_EQ(AskResume(in, out, "2026-12-13 14:05"), c.resume) << c.typed;
        int asked = 0;
        for (size_t at = out.str().find(question); at != std::string::npos;
             at = out.str().find(question, at + 1))
            ++asked;
        EXPECT_EQ(asked, c.asked) << c.typed << ": " << out.str();
    }
}

TEST(Prompts, TheScanShowsItIsAliveUntilANetworkIsSeen) {
    constexpr std::chrono::milliseconds kNoPause{0};
    int scans = 0;
    auto scanner = [&] {
        ++scans;
        return scans < 4 ? std::vector<std::string>{} : std::vector<std::string>{"Relocra-1234"};
    };
    std::ostringstream out;
    auto names = ScanForNetworks(
        scanner, std::nullopt, 10, kNoPause, [] { return false; }, out);
    EXPECT_EQ(names, (std::vector<std::string>{"Relocra-1234"}));
    EXPECT_EQ(scans, 4);
    // A dot for every scan that found nothing, and the line ended.
    EXPECT_EQ(out.str(), "...\n");

    // A named network is waited for even while others are seen; the tries are bounded.
    scans = 0;
    std::ostringstream named;
    EXPECT_EQ(ScanForNetworks(
                  scanner, std::string("Relocra-9999"), 6, kNoPause, [] { return false; }, named),
              (std::vector<std::string>{"Relocra-1234"}));
    EXPECT_EQ(scans, 6);
    EXPECT_EQ(named.str(), ".....\n");

    // Seen at once: nothing to show.
    std::ostringstream atOnce;
    EXPECT_EQ(ScanForNetworks(
                  scanner, std::nullopt, 10, kNoPause, [] { return false; }, atOnce)
                  .size(),
              1u);
    EXPECT_EQ(atOnce.str(), "");

    // Stopped by the user: no more scans.
    scans = 0;
    std::ostringstream stopped;
    EXPECT_TRUE(ScanForNetworks(
                    scanner, std::nullopt, 10, kNoPause, [] { return true; }, stopped)
                    .empty());
    EXPECT_EQ(scans, 0);
}

// A prompt on a pipe wakes when its answer is no longer wanted, without waiting for a line; what the
// user typed of the line so far is dropped, and the next prompt still reads what follows.
TEST(Prompts, AnAnswerNoLongerWantedWakesThePromptAndTheNextOneStillReads) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    PromptInput input(fds[0]);
    std::istream in(&input);
    ASSERT_EQ(write(fds[1], "12", 2), 2);
    std::atomic<bool> moot{false};
    // The answer stops being wanted once the prompt has taken what was typed so far and waits for the
    // rest.
    std::thread later([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int unread = 0;
        for (auto pause = std::chrono::microseconds(100);
             ioctl(fds[0], FIONREAD, &unread) == 0 && unread > 0 && std::chrono::steady_clock::now() < until;
             pause = std::min(pause * 2, std::chrono::microseconds(20000)))
            std::this_thread::sleep_for(pause);
        moot = true;
    });
    EXPECT_EQ(ReadAnswer(in, [&] { return moot.load(); }), std::nullopt);
    later.join();
    ASSERT_EQ(write(fds[1], "3\n654321\n", 9), 9);
    EXPECT_EQ(ReadAnswer(in), "3");
    std::ostringstream out;
    EXPECT_EQ(ReadPin(in, out), "654321");
    close(fds[1]);
    EXPECT_EQ(ReadAnswer(in), std::nullopt);
    close(fds[0]);
}

} // namespace
