// Report routing: the event classes read through the analytics SDK, the channel tables and the ZoView
// decision over the soft-shelf policy. The policy is read once per process, so each policy runs in a
// process of its own on a machine that carries it.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BigdataMapUtil.h"
#include "BigdataReportRouter.h"
#include "DDProtocol.h"
#include "TallymanTestSupport.h"
#include "ZoServerEventClassFactory.h"
#include "child_process.h"

using namespace tallyman_test;
using platform::testing::ScopedMachine;

// Reaches the router's channel judges, which nothing in the library calls.
class BigdataReportRouterTestPeer {
  public:
    static UploadChannel China(const std::string& id) {
        return BigdataReportRouter::JudgeChinaUploadChannel(id);
    }
    static UploadChannel Oversea(const std::string& id) {
        return BigdataReportRouter::JudgeOverseaUploadChannel(id);
    }
};

namespace {

ZoBigdataDef::ZoServerEventClassFactory& Factory() {
    return ZoBigdataDef::ZoServerEventClassFactory::GetInstance();
}

std::vector<std::string> Keys(const ServerEventInfo& info) {
    std::vector<std::string> keys;
    for (const auto& [key, type] : info.params)
        keys.push_back(key);
    return keys;
}

TEST(ZoServerEventClassFactory, TheSecondTableIsConsultedOnlyWhileTheFirstIsEmpty) {
    ScopedMachine m;
    struct Case {
        const char* name;
        std::string first, second;
        std::map<std::string, int> flags; // id -> class flags found (0: not found)
    } cases[] = {
        {"both",
         EventClass("A", 1, 2, "a1,a2"),
         EventClass("A", 1, 4) + EventClass("B", 1, 6),
         {{"A", 2}, {"B", 0}}},
        {"first only", EventClass("A", 1, 2), "", {{"A", 2}, {"B", 0}}},
        {"second only", "", EventClass("A", 1, 4) + EventClass("B", 1, 6), {{"A", 4}, {"B", 6}}},
        {"neither", "", "", {{"A", 0}, {"B", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteEventClasses(c.first, c.second);
        ASSERT_TRUE(Factory().NoLockReload());
        for (const auto& [id, flags] : c.flags)
            EXPECT_EQ(Factory().GetEventInfo(id).classFlags, flags) << id;
    }
    WriteEventClasses(EventClass("A", 3, 2, "a1,a2"));
    ASSERT_TRUE(Factory().NoLockReload());
    ServerEventInfo a = Factory().GetEventInfo("A");
    EXPECT_EQ(a.eventType, 3);
    EXPECT_EQ(Keys(a), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(a.params[0].second, "std::string");
    ServerEventInfo none = Factory().GetEventInfo("B");
    EXPECT_EQ(none.eventType, 0);
    EXPECT_EQ(none.classFlags, 0);
    EXPECT_TRUE(none.params.empty());
}

TEST(ZoServerEventClassFactory, ReloadReadsOnceAndABrokenFileKeepsTheTables) {
    ScopedMachine m;
    WriteEventClasses(EventClass("A", 1, 2));
    ASSERT_TRUE(Factory().NoLockReload());
    WriteEventClasses(EventClass("A", 1, 4));
    EXPECT_TRUE(Factory().Reload()); // read before: not again
    EXPECT_EQ(Factory().GetEventInfo("A").classFlags, 2);
    // The SDK reports no failure: a broken or missing file counts as read and changes nothing.
    platform::testing::WriteBytes(EventClassFile(), "<bigdataEventId><firstTable><event id=\"A\"");
    EXPECT_TRUE(Factory().NoLockReload());
    EXPECT_EQ(Factory().GetEventInfo("A").classFlags, 2);
    std::filesystem::remove(EventClassFile());
    EXPECT_TRUE(Factory().NoLockReload());
    EXPECT_EQ(Factory().GetEventInfo("A").classFlags, 2);
}

// A process that has not called an init finds no event class, even with the shipped file in place.
TEST(ZoServerEventClassFactory, ALookupBeforeInitFindsNothing) {
    ScopedMachine m;
    std::string output;
    ASSERT_EQ(platform::testing::RunSelf("TallymanRoutingOtherProcess.LookupBeforeInit", {}, &output), 0)
        << output;
}

TEST(TallymanRoutingOtherProcess, LookupBeforeInit) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    ASSERT_TRUE(std::filesystem::exists(EventClassFile()));
    EXPECT_EQ(Factory().GetEventInfo("619001200").classFlags, 0);
    EXPECT_TRUE(Factory().GetEventInfo("619001200").params.empty());
    BigdataReportRouter::Init();
    EXPECT_NE(Factory().GetEventInfo("619001200").classFlags, 0);
}

TEST(BigdataReportRouter, TheChannelTablesOfTheTwoRegions) {
    ScopedMachine m;
    WriteMap(MapXml(Report("1", "on", "true", "true") + Report("2", "biOff", "true", "false") +
                    Report("3", "zasdkOff", "false", "true")));
    ASSERT_TRUE(BigdataMapUtil::GetInstance().ReloadBigdataMap());
    struct Case {
        const char* id;
        UploadChannel china, oversea; // {BI, ZoView, zasdk}
    } cases[] = {
        {"unmapped", {true, false, false}, {false, false, true}},
        {"on", {true, true, false}, {false, true, true}},
        {"biOff", {false, true, false}, {false, true, true}},
        {"zasdkOff", {true, true, false}, {false, true, false}},
    };
    auto text = [](const UploadChannel& c) {
        return std::to_string(c.bi) + std::to_string(c.zoView) + std::to_string(c.zasdk);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(text(BigdataReportRouterTestPeer::China(c.id)), text(c.china));
        EXPECT_EQ(text(BigdataReportRouterTestPeer::Oversea(c.id)), text(c.oversea));
    }
    EXPECT_TRUE(BigdataReportRouter::CanReportBI("unmapped"));
    EXPECT_TRUE(BigdataReportRouter::CanReportZasdk("unmapped"));
    EXPECT_FALSE(BigdataReportRouter::CanReportBI("biOff"));
    EXPECT_TRUE(BigdataReportRouter::CanReportZasdk("biOff"));
    EXPECT_FALSE(BigdataReportRouter::CanReportZasdk("zasdkOff"));
    EXPECT_TRUE(BigdataReportRouter::CanReportBI("zasdkOff"));
}

// Events of every class-flag combination, mapped ("m...") or not ("u..."), all with a class.
const int kFlags[] = {0, 2, 4, 6};

std::string Id(bool mapped, int flags) {
    return (mapped ? "m" : "u") + std::to_string(flags);
}

void WritePolicy(const std::string& plugins) {
    std::string xml = "<softshelf><fileversion>1.0.0.1</fileversion><policies><p><versionid>1</versionid></p>"
                      "</policies><versions><v id=\"1\">" +
                      plugins + "</v></versions></softshelf>";
    for (const wchar_t* copy :
         {L"\\local_config\\softshelf_version.dat", L"\\server_config\\softshelf_version.dat"})
        ASSERT_EQ(DDProtocol::EncryXmlFile(kConfigDir + copy, xml), 1);
}

TEST(BigdataReportRouter, NeedReportZoViewOverPolicyRegionClassAndMap) {
    struct Policy {
        const char* name;
        std::string plugins;
        bool bigData, china;
    } policies[] = {
        {"no BigData", "<i name=\"QRLoginGuide\" prop=\"china\"/>", false, true},
        {"overseas", "<i name=\"BigData\" prop=\"\"/><i name=\"QRLoginGuide\" prop=\"global\"/>", true,
         false},
        {"china", "<i name=\"BigData\" prop=\"\"/><i name=\"QRLoginGuide\" prop=\"china\"/>", true, true},
        {"no guide plug-in", "<i name=\"BigData\" prop=\"\"/>", true, false},
    };
    for (const auto& p : policies) {
        SCOPED_TRACE(p.name);
        ScopedMachine m;
        WritePolicy(p.plugins);
        std::string reports, classes;
        for (int flags : kFlags) {
            reports += Report(std::to_string(10 + flags), Id(true, flags));
            classes += EventClass(Id(true, flags), 1, flags) + EventClass(Id(false, flags), 1, flags);
        }
        WriteMap(MapXml(reports));
        WriteEventClasses(classes);
        std::string output;
        ASSERT_EQ(platform::testing::RunSelf("TallymanRoutingOtherProcess.Answers", {}, &output), 0)
            << output;
        for (bool mapped : {true, false})
            for (int flags : kFlags) {
                int bit = p.china ? 4 : 2;
                bool expected = p.bigData && (flags & bit) && mapped;
                std::string line = "ANSWER " + Id(mapped, flags) + "=" + (expected ? "1" : "0");
                EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
            }
    }
}

TEST(TallymanRoutingOtherProcess, Answers) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    BigdataReportRouter::Init();
    std::ostringstream out;
    for (bool mapped : {true, false})
        for (int flags : kFlags)
            out << "ANSWER " << Id(mapped, flags) << "="
                << BigdataReportRouter::NeedReportZoView(Id(mapped, flags)) << "\n";
    std::printf("%s", out.str().c_str());
}

} // namespace
