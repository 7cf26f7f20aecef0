// The event wrapper: records made by GetMsg, sent with SendMsg and read back from the machine's
// telemetry folder.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BigdataMapUtil.h"
#include "TallymanTestSupport.h"
#include "ZoBiDataReportWrapper.h"
#include "ZoEventDataReportWrapper.h"
#include "ZoServerEventClassFactory.h"
#include "telemetry_reader.h"

using namespace tallyman_test;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::TelemetryEvents;

namespace {

ZoEventDataReportWrapper& Wrapper() {
    return ZoEventDataReportWrapper::Instance();
}

// The map and event classes every case here sends through; the classes are read again on purpose, as
// the process keeps them once read.
void WriteFixture() {
    WriteMap(MapXml(Report("1001200", "619001200") + Report("1001201", "619001201") +
                    Report("1003006", "619003006") + Report("77", "992612405") + Report("78", "700000001")));
    ASSERT_TRUE(BigdataMapUtil::GetInstance().ReloadBigdataMap());
    WriteEventClasses(EventClass("992612405", 1, 6, "first,second,third") +
                      // a class the SDK cannot describe: its keys are not used
                      EventClass("619001201", 0, 6, "classKey0,classKey1"));
    ASSERT_TRUE(ZoBigdataDef::ZoServerEventClassFactory::GetInstance().NoLockReload());
    platform::testing::ClearTelemetry();
}

platform::testing::TelemetryEvent SendOne(LogInfo info) {
    EXPECT_TRUE(Wrapper().SendMsg(info));
    auto events = TelemetryEvents();
    EXPECT_EQ(events.size(), 1u);
    platform::testing::ClearTelemetry();
    return events.empty() ? platform::testing::TelemetryEvent() : events[0];
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Members(const platform::testing::TelemetryEvent& event) {
    Pairs pairs;
    for (const auto& m : event.members) {
        EXPECT_FALSE(m.isInt);
        pairs.emplace_back(m.key, m.text);
    }
    return pairs;
}

TEST(ZoEventDataReportWrapper, GetMsgLevelsAndFields) {
    ScopedMachine m;
    struct Case {
        const char* id;
        int level;
    } cases[] = {{"992612405", 9}, {"812000001", 8}, {"700000001", 7}, {"619001200", 6}, {"", 6}, {"A9", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        LogInfo info = Wrapper().GetMsg(c.id, "{\"k\":\"v\"}");
        EXPECT_EQ(info.level, c.level);
        EXPECT_EQ(info.eventId, c.id);
        EXPECT_EQ(info.json, "{\"k\":\"v\"}");
        EXPECT_EQ(info.time.size(), 14u);
        EXPECT_TRUE(info.appVersion.empty() && info.filePaths.empty() && info.moreFilePaths.empty() &&
                    info.indexedValues.empty() && info.keyValues.empty());
        EXPECT_EQ(info.reportFlag, 0);
    }
}

TEST(ZoEventDataReportWrapper, TheTimeTextIsTheLocalTimeOfTheMachine) {
    // The clock pinned to 2024-02-29 15:59:59 UTC, seen from three time zones (bias in minutes).
    struct Case {
        int bias;
        const char* text;
    } cases[] = {{-480, "20240229235959"}, {0, "20240229155959"}, {300, "20240229105959"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bias);
        ScopedMachine m(MachineBuilder().Fact("/timeZone/bias", c.bias));
        platform::testing::PinUnixTime(1709222399);
        EXPECT_EQ(Wrapper().GetMsg("619001200", "").time, c.text);
        platform::testing::UnpinUnixTime();
    }
}

TEST(ZoEventDataReportWrapper, AnUnmappedIdIsNotSent) {
    ScopedMachine m;
    WriteFixture();
    for (const char* id : {"619009999", ""}) {
        LogInfo info = Wrapper().GetMsg(id, "{\"k\":\"v\"}");
        info.reportFlag = 5;
        EXPECT_FALSE(Wrapper().SendMsg(info));
        EXPECT_EQ(info.reportFlag, 0);
    }
    EXPECT_TRUE(TelemetryEvents().empty());
}

TEST(ZoEventDataReportWrapper, TheValuesComeFromExactlyOneSource) {
    ScopedMachine m;
    WriteFixture();
    const std::string json = "{\"a\":\"1\",\"b\":\"2\"}";
    const Pairs pairs = {{"p2", "x"}, {"p1", "y"}};
    const std::map<int32_t, std::string> indexed = {{1, "result"}, {0, "version"}};
    struct Case {
        const char* name;
        bool withJson, withPairs, withIndexed;
        Pairs expected;
    } cases[] = {
        {"all three", true, true, true, {{"a", "1"}, {"b", "2"}}},
        {"pairs and indexed", false, true, true, pairs},
        {"indexed", false, false, true, {{"install_version", "version"}, {"install_result", "result"}}},
        {"none", false, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogInfo info = Wrapper().GetMsg("619001200", c.withJson ? json : "");
        if (c.withPairs)
            info.keyValues = pairs;
        if (c.withIndexed)
            info.indexedValues = indexed;
        auto event = SendOne(info);
        EXPECT_EQ(event.id, 1001200);
        EXPECT_EQ(Members(event), c.expected);
    }
}

TEST(ZoEventDataReportWrapper, InvalidJsonSendsTheEventWithoutValues) {
    ScopedMachine m;
    WriteFixture();
    for (const char* json : {"{\"a\":", "not json", "[1,2]"}) {
        SCOPED_TRACE(json);
        LogInfo info = Wrapper().GetMsg("619003006", json);
        info.keyValues = {{"ignored", "because the payload is not empty"}};
        auto event = SendOne(info);
        EXPECT_EQ(event.id, 1003006);
        EXPECT_TRUE(event.members.empty());
    }
}

TEST(ZoEventDataReportWrapper, IndexedKeysFromTheClassTableElseTheBuiltIns) {
    ScopedMachine m;
    WriteFixture();
    struct Case {
        const char* id;
        std::vector<std::string> keys; // positions 0, 1, 2
    } cases[] = {
        {"992612405", {"first", "second", "third"}},              // the class's keys
        {"619001200", {"install_version", "install_result", ""}}, // no class
        {"619001201", {"install_version", "install_result", ""}}, // a class of type 0
        {"619003006", {"startTypeBefore", "startTypeAfter", ""}}, // no class
        {"700000001", {"", "", ""}},                              // neither
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        for (int position = 0; position < 3; ++position)
            EXPECT_EQ(EventKeyNameForIndex(c.id, position), c.keys[position]) << position;
        EXPECT_EQ(EventKeyNameForIndex(c.id, -1), "");
        EXPECT_EQ(EventKeyNameForIndex(c.id, 1000), "");
        LogInfo info = Wrapper().GetMsg(c.id, "");
        info.indexedValues = {{2, "v2"}, {0, "v0"}, {1, "v1"}};
        Pairs expected;
        for (int position = 0; position < 3; ++position)
            expected.emplace_back(c.keys[position], "v" + std::to_string(position));
        EXPECT_EQ(Members(SendOne(info)), expected);
    }
}

TEST(ZoEventDataReportWrapper, FilePathsFromBothListsAndTheApplicationVersion) {
    ScopedMachine m;
    WriteFixture();
    LogInfo info = Wrapper().GetMsg("992612405", "{\"k\":\"v\"}");
    info.filePaths = {"C:\\logs\\b.log", "C:\\logs\\a.log"};
    info.moreFilePaths = {"D:\\dump\\c.dmp"};
    info.appVersion = "16.0.1.2";
    auto event = SendOne(info);
    EXPECT_EQ(event.id, 77);
    EXPECT_EQ(event.files,
              (std::vector<std::string>{"C:\\logs\\b.log", "C:\\logs\\a.log", "D:\\dump\\c.dmp"}));
    EXPECT_EQ(Members(event), (Pairs{{"k", "v"}, {"ZoAppVersion__", "16.0.1.2"}}));

    info.appVersion.clear();
    info.filePaths.clear();
    event = SendOne(info);
    EXPECT_EQ(event.files, (std::vector<std::string>{"D:\\dump\\c.dmp"}));
    EXPECT_EQ(Members(event), (Pairs{{"k", "v"}}));
}

TEST(ZoEventDataReportWrapper, TheEventTimeFromTheTimeText) {
    // 2024-02-29 23:59:59 local time on machines of three time zones, and texts that name no time,
    // which give the (pinned) current time.
    const long long now = 1600000000;
    struct Case {
        int bias;
        const char* text;
        long long expected;
    } cases[] = {
        {-480, "20240229235959", 1709222399},
        {0, "20240229235959", 1709251199},
        {300, "20240229235959", 1709269199},
        {-480, "2024-02-29 23:59:59", now},
        {-480, "20240229235959 ", now},
        {-480, "2024022923595", now},
        {-480, "", now},
        {0, "00000101000000", now}, // before the runtime's range: no time of its own
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " bias " + std::to_string(c.bias));
        ScopedMachine m(MachineBuilder().Fact("/timeZone/bias", c.bias));
        WriteFixture();
        platform::testing::PinUnixTime(now);
        LogInfo info = Wrapper().GetMsg("619001200", "");
        info.time = c.text;
        EXPECT_EQ(SendOne(info).time, c.expected);
        platform::testing::UnpinUnixTime();
    }
}

TEST(ZoEventDataReportWrapper, TheInitsLoadTheTables) {
    ScopedMachine m;
    WriteMap(MapXml(Report("5", "initEvent")));
    BigdataMapUtil::GetInstance().ReloadBigdataMap();
    std::filesystem::remove(MapFile());
    BigdataMapUtil::GetInstance().ReloadBigdataMap(); // not loaded, maps kept
    WriteMap(MapXml(Report("6", "initEvent")));
    Wrapper().Init();
    EXPECT_EQ(BigdataMapUtil::GetInstance().ZoViewIdFromBI("initEvent"), 6);
    WriteMap(MapXml(Report("7", "initEvent")));
    ZoBiDataReportWrapper::GetInstance()->Init(); // loaded already: not read again
    EXPECT_EQ(BigdataMapUtil::GetInstance().ZoViewIdFromBI("initEvent"), 6);
    EXPECT_EQ(ZoBiDataReportWrapper::GetInstance(), ZoBiDataReportWrapper::GetInstance());
}

} // namespace
