#include <gtest/gtest.h>

#include "BasicApi.h"
#include "UtilTestSupport.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using SettingMap = std::map<std::wstring, std::vector<std::wstring>>;
using ResultMap = std::map<std::wstring, int>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(BasicApiJson, SettingMapIsWrittenByteForByte) {
    struct Case {
        SettingMap map;
        std::string json;
    } cases[] = {
        {{}, "null"},
        {{{L"wallpaper", {L"C:\\Users\\Public\\Pictures\\sea.jpg"}}},
         "{\"wallpaper\":[\"C:\\\\Users\\\\Public\\\\Pictures\\\\sea.jpg\"]}"},
        {{{L"wlan_settings", {}}}, "{\"wlan_settings\":null}"},
        {{{L"wallpaper", {L"a", L"b"}}, {L"mouse", {}}, {L"keyboard", {L"k"}}},
         "{\"keyboard\":[\"k\"],\"mouse\":null,\"wallpaper\":[\"a\",\"b\"]}"},
        // A lone surrogate is no character: it is written as the replacement character.
        {{{L"s", {std::wstring(L"a") + wchar_t(0xD800)}}}, "{\"s\":[\"a\xEF\xBF\xBD\"]}"},
        {{{L"x",
           {L"q\"\t\n\b\f\r\x01"
            L"\u00E9"}}},
         "{\"x\":[\"q\\\"\\t\\n\\b\\f\\r\\u0001\xC3\xA9\"]}"},
    };
    for (const auto& c : cases) {
        std::string json = "previous";
        EXPECT_TRUE(BasicApi::SettingMapToJson(c.map, json));
        EXPECT_EQ(json, c.json);
    }
}

TEST(BasicApiJson, SettingMapIsRead) {
    struct Case {
        std::string json;
        bool ok;
        SettingMap map; // starting from {"mouse" -> ["kept"]}
    } cases[] = {
        {"{\"wlan_settings\":null}", true, {{L"mouse", {L"kept"}}}},
        {"{\"wlan_settings\":[]}", true, {{L"mouse", {L"kept"}}, {L"wlan_settings", {}}}},
        {"{\"mouse\":[\"a\",\"b\"],\"power_plan\":\"x\",\"keyboard\":{}}", true, {{L"mouse", {L"a", L"b"}}}},
        {"null", true, {{L"mouse", {L"kept"}}}},
        {"\"text\"", true, {{L"mouse", {L"kept"}}}},
        {"5", true, {{L"mouse", {L"kept"}}}},
        {"[[\"p\"],null]", true, {{L"mouse", {L"kept"}}, {L"0", {L"p"}}}},      // positions as names
        {"{\"mouse\":[\"a\",5,null,\"b\"]}", true, {{L"mouse", {L"a", L"b"}}}}, // only strings are files
        {"", false, {{L"mouse", {L"kept"}}}},
        {"{\"mouse\":", false, {{L"mouse", {L"kept"}}}},
        {"{\"mouse\":[\"\xFF\"]}", false, {{L"mouse", {L"kept"}}}}, // not UTF-8
        {"{\"mo\xC3\":[]}", false, {{L"mouse", {L"kept"}}}},
    };
    for (const auto& c : cases) {
        SettingMap map = {{L"mouse", {L"kept"}}};
        EXPECT_EQ(BasicApi::SettingJsonToMap(map, c.json), c.ok) << c.json;
        EXPECT_EQ(map, c.map) << c.json;
    }
}

TEST(BasicApiJson, NonAsciiPathRoundTripsAsRawUtf8) {
    SettingMap map = {
        {L"wallpaper", {L"C:\\Users\\\u00E5sa\\Pictures\\\u6D77.jpg", L"D:\\\xD83D\xDE00.png"}}};
    std::string json;
    ASSERT_TRUE(BasicApi::SettingMapToJson(map, json));
    EXPECT_EQ(json, "{\"wallpaper\":[\"C:\\\\Users\\\\\xC3\xA5sa\\\\Pictures\\\\\xE6\xB5\xB7.jpg\","
                    "\"D:\\\\\xF0\x9F\x98\x80.png\"]}");
    EXPECT_EQ(json.find("\\u"), std::string::npos);
    SettingMap back;
    ASSERT_TRUE(BasicApi::SettingJsonToMap(back, json));
    EXPECT_EQ(back, map);
}

TEST(BasicApiJson, ResultMap) {
    std::string json;
    EXPECT_TRUE(BasicApi::SettingResultMapToJson({{L"wallpaper", 4}, {L"mouse", 3}, {L"keyboard", 2}}, json));
    EXPECT_EQ(json, "{\"keyboard\":2,\"mouse\":3,\"wallpaper\":4}");
    EXPECT_TRUE(BasicApi::SettingResultMapToJson({}, json));
    EXPECT_EQ(json, "null");

    struct Case {
        std::string json;
        bool ok;
        ResultMap map; // starting from {"power_plan" -> 9}
    } cases[] = {
        {"{\"keyboard\":2,\"mouse\":3}", true, {{L"keyboard", 2}, {L"mouse", 3}, {L"power_plan", 9}}},
        {"{\"mouse\":2,\"keyboard\":\"3\"}",
         false,
         {{L"mouse", 2}, {L"power_plan", 9}}}, // earlier members kept
        {"{\"mouse\":2.0}", false, {{L"power_plan", 9}}},
        {"{\"mouse\":4294967298}", true, {{L"mouse", 2}, {L"power_plan", 9}}}, // the low 32 bits
        {"{\"mouse\":-1}", true, {{L"mouse", -1}, {L"power_plan", 9}}},
        {"{\"power_plan\":18446744073709551615}", true, {{L"power_plan", -1}}},
        {"null", true, {{L"power_plan", 9}}},
        {"", false, {{L"power_plan", 9}}},
        {"{\"mouse\":1", false, {{L"power_plan", 9}}},
        {"{\"mouse\":\"\xC3\"}", false, {{L"power_plan", 9}}},
    };
    for (const auto& c : cases) {
        ResultMap map = {{L"power_plan", 9}};
        EXPECT_EQ(BasicApi::SettingResultJsonToMap(map, c.json), c.ok) << c.json;
        EXPECT_EQ(map, c.map) << c.json;
    }
}

TEST(BasicApiJson, ResultMapNamesGoThroughTheAnsiCodePage) {
    ScopedMachine m(MachineBuilder().CodePage(1252));
    ResultMap map;
    // ANSI bytes that happen to be UTF-8 are read back through the ANSI page.
    ASSERT_TRUE(BasicApi::SettingResultJsonToMap(map, "{\"\xC3\xA9\":1}"));
    EXPECT_EQ(map, (ResultMap{{L"\u00C3\u00A9", 1}}));
    // A name whose ANSI bytes are not UTF-8 cannot be written: the output stays as it was.
    std::string json = "previous";
    EXPECT_FALSE(BasicApi::SettingResultMapToJson({{L"\u00E9", 1}}, json));
    EXPECT_EQ(json, "previous");
}

TEST(BasicApiJson, AddStringVectorToJsonString) {
    struct Case {
        std::string json;
        Pairs pairs;
        std::string result;
    } cases[] = {
        {"", {{"b", "1"}, {"a", "x"}}, "{\"a\":\"x\",\"b\":1}"},
        {"", {{"", "x"}}, "null"},
        {"", {}, ""},
        {"{ \"z\" : 1 }", {}, "{ \"z\" : 1 }"},      // no pairs: untouched
        {"{ \"z\" : 1 }", {{"", "x"}}, "{\"z\":1}"}, // rewritten compactly
        {"{\"z\":1}",
         {{"z", "\"two\""}, {"t", "true"}, {"n", "null"}, {"o", "{\"k\":[1]}"}},
         "{\"n\":null,\"o\":{\"k\":[1]},\"t\":true,\"z\":\"two\"}"},
        {"{\"z\":1}", {{"a", "1"}, {"a", "x y"}}, "{\"a\":\"x y\",\"z\":1}"}, // a later pair replaces
        {"{\"z\":1}", {{"e", ""}}, "{\"e\":\"\",\"z\":1}"},
        {"{\"z\":1}", {{"p", "C:\\a"}}, "{\"p\":\"C:\\\\a\",\"z\":1}"},
        {"{\"z\":", {{"a", "1"}}, "{\"z\":"}, // invalid: untouched
        {"[1,2]", {{"a", "1"}}, "[1,2]"},     // not an object: untouched
        {"7", {{"a", "1"}}, "7"},
        {"{\"z\":1}", {{"a", "\xFF"}}, "{\"z\":1}"}, // not UTF-8: untouched
        {"", {{"\xC3", "x"}}, ""},
    };
    for (const auto& c : cases) {
        std::string json = c.json;
        BasicApi::AddStringVectorToJsonString(json, c.pairs);
        EXPECT_EQ(json, c.result) << c.json;
    }
}

TEST(BasicApiJson, AddWStringVectorToJsonStringConvertsUpToTheFirstNul) {
    std::string json;
    BasicApi::AddWStringVectorToJsonString(
        json,
        {{L"path", L"C:\\\u00E9"}, {std::wstring(L"cut\0off", 7), std::wstring(L"12\0x", 4)}, {L"", L"x"}});
    EXPECT_EQ(json, "{\"cut\":12,\"path\":\"C:\\\\\xC3\xA9\"}");
    BasicApi::AddWStringVectorToJsonString(json, {{L"lone", std::wstring(1, wchar_t(0xDC00))}});
    EXPECT_EQ(json, "{\"cut\":12,\"lone\":\"\xEF\xBF\xBD\",\"path\":\"C:\\\\\xC3\xA9\"}");
}

TEST(BasicApiJson, GetJsonLongLongValueByKey) {
    struct Case {
        std::string json;
        std::string key;
        bool ok;
        int64_t value;
    } cases[] = {
        {"{\"totalRecvSize\":5000000000}", "totalRecvSize", true, 5000000000},
        {"{\"totalRecvSize\":-7}", "totalRecvSize", true, -7},
        {"{\"totalRecvSize\":18446744073709551615}", "totalRecvSize", true, -1}, // the same 64 bits
        {"{\"totalRecvSize\":\"5\"}", "totalRecvSize", false, 42},
        {"{\"totalRecvSize\":5.5}", "totalRecvSize", false, 42},
        {"{\"totalRecvSize\":5}", "other", false, 42},
        {"[5]", "0", false, 42},
        {"", "totalRecvSize", false, 42},
        {"{\"totalRecvSize\":5", "totalRecvSize", false, 42},
        {"{\"totalRecvSize\":5,\"s\":\"\xFF\"}", "totalRecvSize", false, 42},
    };
    for (const auto& c : cases) {
        int64_t value = 42;
        EXPECT_EQ(BasicApi::GetJsonLongLongValueByKey(c.json, c.key, value), c.ok) << c.json;
        EXPECT_EQ(value, c.value) << c.json;
    }
}

TEST(BasicApiJson, GetPairsSecondDatas) {
    std::vector<std::wstring> seconds = {L"stale"};
    BasicApi::GetPairsSecondDatas({{L"VIDEOS", L"C:\\v"}, {L"MUSIC", L"C:\\m"}}, seconds);
    EXPECT_EQ(seconds, (std::vector<std::wstring>{L"C:\\v", L"C:\\m"}));
    BasicApi::GetPairsSecondDatas({}, seconds);
    EXPECT_TRUE(seconds.empty());
}

TEST(BasicApiJson, Url) {
    EXPECT_EQ(BasicApi::URLEncode("a b/\xC3\xA9"), "a%20b%2F%C3%A9");
    EXPECT_EQ(BasicApi::URLEncode(std::string("-_.~+\0Z9", 8)), "%2D%5F%2E%7E%2B%00Z9");
    EXPECT_EQ(BasicApi::URLEncode(""), "");
    struct Case {
        std::string text;
        std::string decoded;
    } cases[] = {
        {"a%20b+c%2F%4a", "a b c/J"},
        {"%C3%A9%c3%a9", "\xC3\xA9\xC3\xA9"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz1", "%zz1"},
        {"%%41", "%A"},
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BasicApi::URLDecode(c.text), c.decoded) << c.text;
}
