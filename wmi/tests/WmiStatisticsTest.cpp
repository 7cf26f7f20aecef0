#include <cstdlib>
#include <cwctype>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "WmiStatistics.h"
#include "WmiTestSupport.h"
#include "child_process.h"
#include "platform/text.h"

using QrSDK::WmiStatistics;
using QrSDK::WmiType;
using wmitest::Item;

TEST(WmiStatisticsTest, SummaryTextFoldsReportsPerKindAndName) {
    WmiStatistics& stats = WmiStatistics::GetInstance();
    // Names start with \x01 so they sort before whatever else this process reported.
    stats.AddTask(WmiType::BiosEvent,
                  L"\x01"
                  L"event",
                  4, 0);
    stats.AddTask(WmiType::Query,
                  L"\x01"
                  L"q",
                  10, 0);
    stats.AddTask(WmiType::Query,
                  L"\x01"
                  L"q",
                  30, -5);
    stats.AddTask(WmiType::Query,
                  L"\x01"
                  L"q",
                  20, 0);
    stats.AddTask(WmiType::Query,
                  L"\x01"
                  L"Case",
                  7, 0);
    stats.AddTask(WmiType::Query,
                  L"\x01"
                  L"case",
                  8, 0);
    stats.AddTask(WmiType::Method,
                  L"\x01"
                  L"a<b&c",
                  5, 0);
    stats.AddTask(WmiType::BiosMethod,
                  L"\x01"
                  L"failing",
                  9, -13);
    stats.AddTask(WmiType::BiosMethod,
                  L"\x01"
                  L"failing",
                  3, 1);
    stats.AddTask(WmiType::BiosMethod,
                  L"\x01"
                  L"wrap",
                  0xFFFFFFFFul, 0);
    stats.AddTask(WmiType::BiosMethod,
                  L"\x01"
                  L"wrap",
                  0xFFFFFFFFul, 0);
    // Dropped: an empty task's kind, and an empty name.
    stats.AddTask(WmiType::Empty,
                  L"\x01"
                  L"dropped",
                  1, 0);
    stats.AddTask(WmiType::Query, L"", 1, 0);
    stats.AddTask(WmiType::BiosEvent,
                  L"\x01"
                  L"last",
                  1, 0);

    std::wstring text = wmitest::WaitForSummary(L"\x01"
                                                L"last");

    std::wstring queries = Item(0,
                                L"\x01"
                                L"Case",
                                1, 0, 7, 7, 7) +
                           Item(0,
                                L"\x01"
                                L"case",
                                1, 0, 8, 8, 8) +
                           Item(0,
                                L"\x01"
                                L"q",
                                3, 1, 30, 10, 30);
    std::wstring methods = Item(1,
                                L"\x01"
                                L"a<b&c",
                                1, 0, 5, 5, 5);
    std::wstring bios = Item(2,
                             L"\x01"
                             L"failing",
                             2, 2, 9, 3, 0) +
                        Item(2,
                             L"\x01"
                             L"wrap",
                             2, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu);
    std::wstring events = Item(3,
                               L"\x01"
                               L"event",
                               1, 0, 4, 4, 4) +
                          Item(3,
                               L"\x01"
                               L"last",
                               1, 0, 1, 1, 1);
    EXPECT_NE(text.find(queries), std::wstring::npos) << platform::WideToUtf8(text);
    EXPECT_NE(text.find(methods), std::wstring::npos);
    EXPECT_NE(text.find(bios), std::wstring::npos);
    EXPECT_NE(text.find(events), std::wstring::npos);
    // Kinds in order: every query before every method call, BIOS method and event.
    EXPECT_LT(text.find(queries), text.find(methods));
    EXPECT_LT(text.find(methods), text.find(bios));
    EXPECT_LT(text.find(bios), text.find(events));
    EXPECT_EQ(text.find(L"dropped"), std::wstring::npos);
    EXPECT_EQ(text.find(L"<operateValue></operateValue>"), std::wstring::npos);

    // The document's shape, piece by piece: the standard library's regular expressions recurse once per
    // character, and the text holds every report this process made before.
    const std::wstring head = L"<wmiItems><duration>", closeDuration = L"</duration>", tail = L"</wmiItems>";
    ASSERT_EQ(text.rfind(head, 0), 0u) << platform::WideToUtf8(text);
    size_t end = head.size();
    while (end < text.size() && std::iswdigit(text[end]))
        ++end;
    EXPECT_GT(end, head.size());
    std::wstring items = text.substr(end);
    ASSERT_EQ(items.rfind(closeDuration, 0), 0u) << platform::WideToUtf8(text);
    items.erase(0, closeDuration.size());
    ASSERT_GE(items.size(), tail.size());
    EXPECT_EQ(items.substr(items.size() - tail.size()), tail);
    items.resize(items.size() - tail.size());
    if (!items.empty()) {
        EXPECT_EQ(items.rfind(L"<item>", 0), 0u) << platform::WideToUtf8(text);
        EXPECT_EQ(items.size() >= 7 ? items.substr(items.size() - 7) : items, L"</item>");
    }
}

TEST(WmiStatisticsTest, ReportsFromManyThreadsAreAllCounted) {
    const std::wstring name = L"\x01"
                              L"threads";
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                WmiStatistics::GetInstance().AddTask(WmiType::Method, name, 1, i % 2);
        });
    for (auto& t : threads)
        t.join();
    std::wstring text = wmitest::WaitForSummary(wmitest::ItemHead(1, name) + wmitest::CountsText(4000, 2000));
    EXPECT_EQ(wmitest::Counts(text, 1, name), wmitest::CountsText(4000, 2000));
}

// The other process of the test below: reports, then ends at once.
TEST(WmiStatisticsOtherProcess, EndsWhileReportsAreQueued) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    for (int i = 0; i < 100000; ++i)
        WmiStatistics::GetInstance().AddTask(WmiType::Query, L"exit" + std::to_wstring(i % 50), 1, 0);
    std::exit(0);
}

// The process ends while the worker still has reports to fold: the statistics object stops and
// waits for its worker before its queue goes away (the sanitizers would report a late access).
TEST(WmiStatisticsTest, TheProcessCanEndWhileReportsAreQueued) {
    std::string output;
    EXPECT_EQ(platform::testing::RunSelf("WmiStatisticsOtherProcess.EndsWhileReportsAreQueued", {}, &output),
              0)
        << output;
}
