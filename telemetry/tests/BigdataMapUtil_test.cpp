// The event-id map: config\bigdata_map.xml read into the two id maps and the switches.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BigdataMapUtil.h"
#include "TallymanTestSupport.h"
#include "platform/text.h"

using namespace tallyman_test;
using platform::testing::ScopedMachine;

namespace {

BigdataMapUtil& Map() {
    return BigdataMapUtil::GetInstance();
}

// A map with one event that every failing case must take away (or keep).
void LoadBaseline() {
    WriteMap(MapXml(Report("100", "base")));
    ASSERT_TRUE(Map().ReloadBigdataMap());
    ASSERT_EQ(Map().ZoViewIdFromBI("base"), 100);
}

void ExpectEmpty() {
    EXPECT_EQ(Map().ZoViewIdFromBI("base"), -1);
    EXPECT_EQ(Map().BIIdFromZoView(100), "");
    EXPECT_FALSE(Map().IsBIIdMaped("base"));
    EXPECT_FALSE(Map().IsZoViewIdMaped(100));
}

TEST(BigdataMapUtil, TheSwitchesAreOnOnlyForExactlyTrue) {
    ScopedMachine m;
    struct Case {
        const char* enable; // "" leaves the attribute out
        bool on;
    } cases[] = {{"true", true}, {"TRUE", false}, {"", false}, {"false", false}, {"true ", false}};
    std::string reports;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The zasdk switch takes the case's text, the BI switch the opposite form, so each is read
        // from its own element.
        reports += Report(std::to_string(i), "z" + std::to_string(i), cases[i].enable, "true");
        reports += Report(std::to_string(100 + i), "b" + std::to_string(i), "true", cases[i].enable);
    }
    WriteMap(MapXml(reports));
    ASSERT_TRUE(Map().ReloadBigdataMap());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string("enable=\"") + cases[i].enable + "\"");
        EXPECT_EQ(Map().IsZasdkEnable("z" + std::to_string(i)), cases[i].on);
        EXPECT_TRUE(Map().IsBIEnable("z" + std::to_string(i)));
        EXPECT_EQ(Map().IsBIEnable("b" + std::to_string(i)), cases[i].on);
        EXPECT_TRUE(Map().IsZasdkEnable("b" + std::to_string(i)));
    }
}

TEST(BigdataMapUtil, ZoViewIdTexts) {
    ScopedMachine m;
    struct Case {
        const char* text;
        int id; // -1: the text is no valid id and the whole file fails
    } cases[] = {
        {"NA", -1}, {"12abc", 12}, {"-1", -1}, {"2147483648", -1},          {"2147483647", 2147483647},
        {"0", 0},   {"", -1},      {"+7", 7},  {"99999999999999999999", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LoadBaseline();
        platform::testing::ClearCaptured("logger");
        WriteMap(MapXml(Report("100", "base") + Report(c.text, "event")));
        bool loaded = Map().ReloadBigdataMap();
        if (c.id < 0) {
            EXPECT_FALSE(loaded);
            ExpectEmpty();
            EXPECT_FALSE(Map().IsBIIdMaped("event"));
            EXPECT_TRUE(Logged(4, L"zoview id is NA. (BigdataMapUtil::ReadFromReportNode)"));
            EXPECT_TRUE(Logged(4, L"bigdata_map.xml wrong format! (BigdataMapUtil::ParseBigdataMap)"));
        } else {
            EXPECT_TRUE(loaded);
            EXPECT_EQ(Map().ZoViewIdFromBI("event"), c.id);
            EXPECT_EQ(Map().BIIdFromZoView(c.id), "event");
            EXPECT_EQ(Map().ZoViewIdFromBI("base"), 100);
        }
    }
}

TEST(BigdataMapUtil, AMissingSubElementEmptiesEveryMap) {
    ScopedMachine m;
    for (const char* missing : {"zoview", "orvane", "zasdkReport", "biReport"}) {
        SCOPED_TRACE(missing);
        LoadBaseline();
        platform::testing::ClearCaptured("logger");
        WriteMap(MapXml(Report("100", "base") + Report("5", "five", "true", "true", missing)));
        EXPECT_FALSE(Map().ReloadBigdataMap());
        ExpectEmpty();
        EXPECT_TRUE(Map().IsBIEnable("base")); // no record left: the default answer
        EXPECT_TRUE(Logged(4, L"report node's subnode missing. (BigdataMapUtil::ReadFromReportNode)"));
        // Nothing was loaded, so a load reads the file again (and fails again).
        EXPECT_FALSE(Map().LoadBigdataMap());
    }
}

TEST(BigdataMapUtil, SiblingsOfAnyNameCountAsReportsAndLaterDuplicatesWin) {
    ScopedMachine m;
    WriteMap(MapXml(
        // before the first report: not read
        Report("900", "before", "true", "true", "", "note") +
        // the same BI id twice: its ZoView id and switches are the later ones; the earlier ZoView id
        // still names it
        Report("1", "A", "true", "true") + Report("2", "A", "false", "false") +
        // the same ZoView id twice: it names the later BI id; both BI ids lead to it
        Report("3", "B") + Report("3", "C", "true", "false", "", "event") +
        Report("4", "D", "", "", "", "x")));
    ASSERT_TRUE(Map().ReloadBigdataMap());
    EXPECT_FALSE(Map().IsBIIdMaped("before"));
    EXPECT_FALSE(Map().IsZoViewIdMaped(900));
    EXPECT_EQ(Map().ZoViewIdFromBI("A"), 2);
    EXPECT_EQ(Map().BIIdFromZoView(1), "A");
    EXPECT_EQ(Map().BIIdFromZoView(2), "A");
    EXPECT_FALSE(Map().IsBIEnable("A"));
    EXPECT_FALSE(Map().IsZasdkEnable("A"));
    EXPECT_EQ(Map().BIIdFromZoView(3), "C");
    EXPECT_EQ(Map().ZoViewIdFromBI("B"), 3);
    EXPECT_EQ(Map().ZoViewIdFromBI("C"), 3);
    EXPECT_FALSE(Map().IsBIEnable("C"));
    EXPECT_EQ(Map().ZoViewIdFromBI("D"), 4);
    EXPECT_FALSE(Map().IsZasdkEnable("D"));

    // A sibling of another name that is no report fails the file like a broken report.
    WriteMap(MapXml(Report("1", "A") + "<comment>text</comment>"));
    EXPECT_FALSE(Map().ReloadBigdataMap());
    EXPECT_FALSE(Map().IsBIIdMaped("A"));
}

TEST(BigdataMapUtil, TheRootElement) {
    ScopedMachine m;
    struct Case {
        const char* xml;
        bool loaded;
    } cases[] = {
        {"<bigdata><report/></bigdata>", false},
        {"<?xml version=\"1.0\"?><other/><bigdataMap>"
         "</bigdataMap>",
         true},                              // later top-level element
        {"<bigdataMap></bigdataMap>", true}, // no reports: empty maps
        {"<bigdataMap><report/></bigdataMap><bigdataMap/>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        LoadBaseline();
        platform::testing::ClearCaptured("logger");
        WriteMap(c.xml);
        EXPECT_EQ(Map().ReloadBigdataMap(), c.loaded);
        ExpectEmpty();
    }
    WriteMap("<bigdata/>");
    platform::testing::ClearCaptured("logger");
    EXPECT_FALSE(Map().ReloadBigdataMap());
    EXPECT_TRUE(Logged(4, L"no bigdataMap node. (BigdataMapUtil::ReadFromXMLDoc)"));
}

TEST(BigdataMapUtil, UnknownIdsGiveMinusOneEmptyAndTrue) {
    ScopedMachine m;
    LoadBaseline();
    EXPECT_EQ(Map().ZoViewIdFromBI("619009999"), -1);
    EXPECT_EQ(Map().ZoViewIdFromBI(""), -1);
    EXPECT_EQ(Map().BIIdFromZoView(101), "");
    EXPECT_EQ(Map().BIIdFromZoView(-1), "");
    EXPECT_FALSE(Map().IsBIIdMaped("619009999"));
    EXPECT_FALSE(Map().IsZoViewIdMaped(101));
    EXPECT_TRUE(Map().IsBIEnable("619009999"));
    EXPECT_TRUE(Map().IsZasdkEnable("619009999"));
}

TEST(BigdataMapUtil, LoadReadsTheFileOnceReloadAgain) {
    ScopedMachine m;
    std::filesystem::remove(MapFile());
    Map().ReloadBigdataMap(); // whatever an earlier case loaded: no longer counts as loaded
    WriteMap(MapXml(Report("1", "first")));
    EXPECT_TRUE(Map().LoadBigdataMap());
    WriteMap(MapXml(Report("2", "second")));
    EXPECT_TRUE(Map().LoadBigdataMap());
    EXPECT_EQ(Map().ZoViewIdFromBI("first"), 1);
    EXPECT_FALSE(Map().IsBIIdMaped("second"));
    EXPECT_TRUE(Map().ReloadBigdataMap());
    EXPECT_EQ(Map().ZoViewIdFromBI("second"), 2);
    EXPECT_FALSE(Map().IsBIIdMaped("first"));
}

TEST(BigdataMapUtil, AReloadOfAVanishedOrBrokenFileKeepsTheMapsButNotLoaded) {
    ScopedMachine m;
    struct Case {
        const char* name;
        bool remove;
        const char* text;
        std::wstring line;
    } cases[] = {
        {"vanished", true, "",
         L"bigdata_map.xml not exists in: " + platform::AnsiToWide(kMapPath) +
             L" (BigdataMapUtil::ParseBigdataMap)"},
        {"not XML", false, "<bigdataMap><report>",
         L"bigdata_map.xml is invalid. (BigdataMapUtil::ParseBigdataMap)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadBaseline();
        platform::testing::ClearCaptured("logger");
        if (c.remove)
            std::filesystem::remove(MapFile());
        else
            WriteMap(c.text);
        EXPECT_FALSE(Map().ReloadBigdataMap());
        EXPECT_TRUE(Logged(4, c.line));
        EXPECT_EQ(Map().ZoViewIdFromBI("base"), 100);
        EXPECT_EQ(Map().BIIdFromZoView(100), "base");
        // Not loaded: the next load reads the file again.
        WriteMap(MapXml(Report("7", "again")));
        EXPECT_TRUE(Map().LoadBigdataMap());
        EXPECT_EQ(Map().ZoViewIdFromBI("again"), 7);
        EXPECT_FALSE(Map().IsBIIdMaped("base"));
    }
}

} // namespace
