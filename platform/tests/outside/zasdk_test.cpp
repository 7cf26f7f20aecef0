// zasdk: the event-class tables read from the analytics SDK's file; a file it cannot read whole
// changes nothing.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "QrDataXmlInfo.h"
#include "machine_builder.h"

namespace zasdk_test {

using platform::testing::ScopedMachine;

namespace {

using Table = std::map<std::string, ServerEventInfo>;
const std::wstring kFile = L"C:\\Program Files\\Quarion\\Relocra\\config\\bigdata_event_id.xml";
const std::string kFileA = "C:\\Program Files\\Quarion\\Relocra\\config\\bigdata_event_id.xml";

// Tables that a failed read must leave as they are.
void Prefill(Table& first, Table& second) {
    first = {{"old", ServerEventInfo{9, 9, {{"k", "t"}}}}};
    second = {{"old2", ServerEventInfo{8, 8, {}}}};
}

TEST(Zasdk, ReadsBothTablesInOrder) {
    ScopedMachine m;
    platform::testing::WriteBytes(
        m.Map(kFile),
        "<?xml version=\"1.0\"?><bigdataEventId><firstTable>"
        "<event id=\"619001200\" type=\"1\" flags=\"6\"><param key=\"b\" type=\"std::string\"/>"
        "<param key=\"a\" type=\"int\"/></event>"
        "<event id=\"7\" type=\"-3\" flags=\"4294967295\"/><comment/>"
        "<event id=\"7\" type=\"2\" flags=\"2\"/>" // a later class of the same id wins
        "</firstTable><secondTable><event id=\"8\" type=\"0\" flags=\"0\"/></secondTable></bigdataEventId>");
    Table first, second;
    Prefill(first, second);
    QrDataXmlInfo::GetQrDataXmlInfo(kFileA, first, second);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first["619001200"].eventType, 1);
    EXPECT_EQ(first["619001200"].classFlags, 6);
    EXPECT_EQ(first["619001200"].params,
              (std::vector<std::pair<std::string, std::string>>{{"b", "std::string"}, {"a", "int"}}));
    EXPECT_EQ(first["7"].eventType, 2);
    EXPECT_EQ(first["7"].classFlags, 2);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second["8"].eventType, 0);

    // Flags use all 32 bits; a missing section is an empty table.
    platform::testing::WriteBytes(m.Map(kFile),
                                  "<bigdataEventId><firstTable><event id=\"x\" type=\"-2147483648\" "
                                  "flags=\"4294967295\"/></firstTable></bigdataEventId>");
    QrDataXmlInfo::GetQrDataXmlInfo(kFileA, first, second);
    EXPECT_EQ(first["x"].classFlags & 6, 6);
    EXPECT_EQ(first["x"].eventType, INT32_MIN);
    EXPECT_TRUE(second.empty());
}

TEST(Zasdk, AMissingOrMalformedFileLeavesTheTables) {
    ScopedMachine m;
    const std::string ok = "<event id=\"1\" type=\"1\" flags=\"2\"/>";
    auto file = [](const std::string& events) {
        return "<bigdataEventId><firstTable>" + events + "</firstTable></bigdataEventId>";
    };
    struct Case {
        const char* name;
        std::string text; // empty: no file
    } cases[] = {
        {"missing", ""},
        {"not XML", "<bigdataEventId><firstTable>"},
        {"another root", "<events><firstTable>" + ok + "</firstTable></events>"},
        {"no id", file(ok + "<event type=\"1\" flags=\"2\"/>")},
        {"empty id", file(ok + "<event id=\"\" type=\"1\" flags=\"2\"/>")},
        {"type not a number", file(ok + "<event id=\"2\" type=\"1x\" flags=\"2\"/>")},
        {"type too big", file(ok + "<event id=\"2\" type=\"2147483648\" flags=\"2\"/>")},
        {"no flags", file(ok + "<event id=\"2\" type=\"1\"/>")},
        {"negative flags", file(ok + "<event id=\"2\" type=\"1\" flags=\"-1\"/>")},
        {"flags too big", file(ok + "<event id=\"2\" type=\"1\" flags=\"4294967296\"/>")},
        {"flags with space", file(ok + "<event id=\"2\" type=\"1\" flags=\" 2\"/>")},
        {"parameter without key",
         file(ok + "<event id=\"2\" type=\"1\" flags=\"2\"><param type=\"int\"/></event>")},
        {"parameter without type",
         file(ok + "<event id=\"2\" type=\"1\" flags=\"2\"><param key=\"k\"/></event>")},
        {"bad second table", "<bigdataEventId><firstTable>" + ok +
                                 "</firstTable><secondTable><event/></secondTable></bigdataEventId>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m.Map(kFile));
        if (!c.text.empty())
            platform::testing::WriteBytes(m.Map(kFile), c.text);
        Table first, second;
        Prefill(first, second);
        QrDataXmlInfo::GetQrDataXmlInfo(kFileA, first, second);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first.begin()->first, "old");
        EXPECT_EQ(first["old"].params.size(), 1u);
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(second.begin()->first, "old2");
    }
}

} // namespace

} // namespace zasdk_test
