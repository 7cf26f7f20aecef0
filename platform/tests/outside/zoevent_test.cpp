// zoevent: what a report records, read back through the test reader, from threads and from a second
// process of the same machine.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZoEvent.h"
#include "child_process.h"
#include "machine_builder.h"
#include "telemetry_reader.h"

using platform::testing::ScopedMachine;
using platform::testing::TelemetryEvents;
using platform::testing::WaitForTelemetryEvents;

namespace {

TEST(ZoEvent, ReportRecordsIdAndMembersInOrderWithTheirTypes) {
    ScopedMachine m;
    ZoEvent event(992612404);
    event.PutInt("OPERATION", 3);
    event.PutString("REASON", "\xE7\xBD\x91\xE7\xBB\x9C");   // UTF-8
    event.PutString("RAW", std::string("\xFF\x00\x80z", 4)); // not UTF-8, with a zero byte
    event.PutInt("STATUS", -7);
    event.PutString("REASON", ""); // a key put twice is sent twice
    ZoView::Report(event);

    auto events = TelemetryEvents();
    ASSERT_EQ(events.size(), 1u);
    const auto& got = events[0];
    EXPECT_EQ(got.id, 992612404);
    EXPECT_EQ(got.Keys(), (std::vector<std::string>{"OPERATION", "REASON", "RAW", "STATUS", "REASON"}));
    ASSERT_EQ(got.members.size(), 5u);
    EXPECT_TRUE(got.members[0].isInt);
    EXPECT_EQ(got.members[0].intValue, 3);
    EXPECT_FALSE(got.members[1].isInt);
    EXPECT_EQ(got.members[1].text, "\xE7\xBD\x91\xE7\xBB\x9C");
    EXPECT_EQ(got.members[2].text, std::string("\xFF\x00\x80z", 4));
    EXPECT_EQ(got.members[3].intValue, -7);
    EXPECT_EQ(got.members[4].text, "");
}

TEST(ZoEvent, ReportRecordsAttachedFilesInOrderAndTheEventTime) {
    ScopedMachine m;
    ZoEvent event(7);
    event.PutString("K", "v");
    event.AddFilePath("C:\\logs\\b.log");
    event.AddFilePath(std::string("C:\\x\xFF.log")); // not UTF-8
    event.AddFilePath("C:\\logs\\b.log");            // attached twice, recorded twice
    event.SetTime(static_cast<time_t>(1709251199));
    ZoView::Report(event);
    ZoView::Report(ZoEvent(8)); // no files

    auto events = TelemetryEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].files,
              (std::vector<std::string>{"C:\\logs\\b.log", "C:\\x\xFF.log", "C:\\logs\\b.log"}));
    EXPECT_EQ(events[0].time, 1709251199);
    EXPECT_EQ(events[0].Keys(), (std::vector<std::string>{"K"}));
    EXPECT_TRUE(events[1].files.empty());
    EXPECT_TRUE(events[1].line.contains("time")); // stamped at the report
}

TEST(ZoEvent, ACopyIsIndependentOfItsOriginal) {
    ScopedMachine m;
    ZoEvent original(1);
    original.PutInt("A", 1);
    ZoEvent copy(original);
    original.PutInt("B", 2);
    ZoEvent assigned(2);
    assigned = copy;
    copy.PutString("C", "c");
    ZoView::Report(assigned);
    ZoView::Report(original);

    auto events = TelemetryEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, 1);
    EXPECT_EQ(events[0].Keys(), (std::vector<std::string>{"A"}));
    EXPECT_EQ(events[1].Keys(), (std::vector<std::string>{"A", "B"}));
}

TEST(ZoEvent, ReportsOfManyThreadsAreWholeLines) {
    ScopedMachine m;
    constexpr int kThreads = 8, kEach = 50;
    std::string big(3000, 'x'); // longer than one pipe buffer's atomic write would guarantee
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &big] {
            for (int i = 0; i < kEach; ++i) {
                ZoEvent e(t);
                e.PutInt("I", i);
                e.PutString("BIG", big);
                ZoView::Report(e);
            }
        });
    for (auto& t : threads)
        t.join();
    auto events = TelemetryEvents();
    ASSERT_EQ(events.size(), static_cast<size_t>(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (const auto& e : events) {
        ASSERT_EQ(e.Find("BIG")->text, big);
        EXPECT_EQ(e.Find("I")->intValue, next[e.id]++); // each thread's events keep their order
    }
}

TEST(ZoEvent, AnotherProcessOfTheMachineReportsIntoTheSameRecord) {
    ScopedMachine m;
    ZoEvent mine(10);
    ZoView::Report(mine);
    std::string output;
    ASSERT_EQ(platform::testing::RunSelf("ZoEventOtherProcess.ReportsOneEvent", {}, &output), 0) << output;
    auto events = WaitForTelemetryEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, 10);
    EXPECT_EQ(events[1].id, 11);
    EXPECT_EQ(events[1].Find("FROM")->text, "child");
}

TEST(ZoEventOtherProcess, ReportsOneEvent) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    ZoEvent e(11);
    e.PutString("FROM", "child");
    ZoView::Report(e);
}

TEST(ZoEvent, ClearForgetsWhatWasRecorded) {
    ScopedMachine m;
    ZoView::Report(ZoEvent(5));
    platform::testing::ClearTelemetry();
    EXPECT_TRUE(TelemetryEvents().empty());
    ZoView::Report(ZoEvent(6));
    ASSERT_EQ(TelemetryEvents().size(), 1u);
}

} // namespace
