#include <gtest/gtest.h>

#include "JsonSdk.h"
#include "machine_builder.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using Pairs = std::vector<std::pair<std::string, std::string>>;

namespace {

TEST(JsonSdk, Validation) {
    JsonSdk sdk;
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"", false},         {"  {\"a\":1}  ", true},
        {"{}{}", false},     {"{\"a\":1} // c", false},
        {"/*c*/{}", false},  {"[1,2]", true},
        {"5", true},         {"{\"a\":}", false},
        {"\"\xff\"", false}, {"{\"a\":\"\xc3\xa9\"}", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sdk.IsJsonValid(c.text), c.valid) << c.text;
}

TEST(JsonSdk, ReadingTopLevelMembers) {
    JsonSdk sdk;
    const std::string json = R"({"s":"t\u00e9","i":-7,"u":4294967297,"f":1.5,"b":true,"a":[1,2,3],"o":{}})";
    EXPECT_TRUE(sdk.IsContainJsonKey(json, "o"));
    EXPECT_FALSE(sdk.IsContainJsonKey(json, "x"));
    EXPECT_FALSE(sdk.IsContainJsonKey("[{\"o\":1}]", "o"));
    EXPECT_TRUE(sdk.IsJsonValueArrayType(json, "a"));
    EXPECT_FALSE(sdk.IsJsonValueArrayType(json, "o"));

    std::string s = "old";
    EXPECT_TRUE(sdk.GetJsonStringValueByKey(json, "s", s));
    EXPECT_EQ(s, "t\xc3\xa9");
    s = "old";
    EXPECT_FALSE(sdk.GetJsonStringValueByKey(json, "i", s));
    EXPECT_EQ(s, "old");

    struct IntCase {
        const char* key;
        bool ok;
        int value;
    } ints[] = {{"i", true, -7},  {"u", true, 1},   {"f", false, 99},
                {"b", false, 99}, {"s", false, 99}, {"x", false, 99}};
    for (const auto& c : ints) {
        int out = 99;
        EXPECT_EQ(sdk.GetJsonIntValueByKey(json, c.key, out), c.ok) << c.key;
        EXPECT_EQ(out, c.value) << c.key;
    }
    int size = 0;
    EXPECT_TRUE(sdk.GetJsonArraySizeByKey(json, "a", size));
    EXPECT_EQ(size, 3);
    EXPECT_FALSE(sdk.GetJsonArraySizeByKey(json, "o", size));
}

TEST(JsonSdk, ReadingArrayElements) {
    JsonSdk sdk;
    const std::string json = R"({"list":[{"n":"a","v":5,"f":false},{"n":"b","v":-1,"f":true},7]})";
    std::string s;
    EXPECT_TRUE(sdk.GetJsonArrayStringValueByKey(json, "list", "n", s, 1));
    EXPECT_EQ(s, "b");
    int v = 0;
    EXPECT_TRUE(sdk.GetJsonArrayIntValueByKey(json, "list", "v", v, 1));
    EXPECT_EQ(v, -1);
    bool f = false;
    EXPECT_TRUE(sdk.GetJsonArrayBoolValueByKey(json, "list", "f", f, 1));
    EXPECT_TRUE(f);

    // Out of range, not an object, wrong member type: refused, output untouched.
    for (int index : {-1, 2, 3}) {
        s = "keep";
        EXPECT_FALSE(sdk.GetJsonArrayStringValueByKey(json, "list", "n", s, index)) << index;
        EXPECT_EQ(s, "keep");
    }
    EXPECT_FALSE(sdk.GetJsonArrayIntValueByKey(json, "list", "n", v, 0));
    EXPECT_FALSE(sdk.GetJsonArrayBoolValueByKey(json, "list", "v", f, 0));
    EXPECT_FALSE(sdk.GetJsonArrayStringValueByKey(json, "missing", "n", s, 0));
}

TEST(JsonSdk, ReadingWholeArrays) {
    JsonSdk sdk;
    std::vector<int> ints = {42};
    EXPECT_FALSE(sdk.GetJsonIntArrayByKey(R"({"k":[1,"2"]})", "k", ints));
    EXPECT_EQ(ints, std::vector<int>{42});
    EXPECT_TRUE(sdk.GetJsonIntArrayByKey(R"({"k":[1,-2,4294967298]})", "k", ints));
    EXPECT_EQ(ints, (std::vector<int>{1, -2, 2}));
    EXPECT_TRUE(sdk.GetJsonIntArrayByKey(R"({"k":[]})", "k", ints));
    EXPECT_TRUE(ints.empty());

    std::vector<std::string> strings = {"keep"};
    EXPECT_FALSE(sdk.GetJsonStringArrayByKey(R"({"k":["a",1]})", "k", strings));
    EXPECT_EQ(strings, std::vector<std::string>{"keep"});
    EXPECT_TRUE(sdk.GetJsonStringArrayByKey(R"({"k":["a","b"]})", "k", strings));
    EXPECT_EQ(strings, (std::vector<std::string>{"a", "b"}));

    struct Case {
        const char* json;
        bool ok;
        std::vector<long long> out;
    } cases[] = {
        {R"({"k":[3,4,5]})", true, {9, 3, 4}},
        {R"({"k":[[1,2],7]})", true, {9, 1, 2}},
        {R"({"k":[-2.9,18446744073709551615]})", true, {9, -2, -1}},
        {R"({"k":[1]})", false, {9}},
        {R"({"k":[]})", false, {9}},
        {R"({"k":[[1],2]})", false, {9}},
        {R"({"k":[1,"2"]})", false, {9}},
        {R"({"k":[1e300,2]})", false, {9}},
        {R"({"k":5})", false, {9}},
    };
    for (const auto& c : cases) {
        std::vector<long long> out = {9};
        EXPECT_EQ(sdk.GetJsonIntArrayWithChildNodePriority(c.json, "k", out), c.ok) << c.json;
        EXPECT_EQ(out, c.out) << c.json;
    }
}

TEST(JsonSdk, JsonToVecString) {
    JsonSdk sdk;
    Pairs out = {{"old", "x"}};
    EXPECT_TRUE(sdk.JsonToVecString(out, R"({"b":"y","a":"x","n":1,"":"z"})"));
    EXPECT_EQ(out, (Pairs{{"a", "x"}, {"b", "y"}}));
    for (const char* refused : {"{}", "", "[1]", "{\"a\":", "[{\"a\":\"b\"}]"}) {
        out = {{"old", "x"}};
        EXPECT_FALSE(sdk.JsonToVecString(out, refused)) << refused;
        EXPECT_TRUE(out.empty()) << refused;
    }
}

TEST(JsonSdk, VectorToJsonEmbedsOnlyObjectsWithStringMembers) {
    JsonSdk sdk;
    struct Case {
        Pairs pairs;
        const char* json;
    } cases[] = {
        {{}, "null"},
        {{{"b", "2"}, {"a", "1"}}, R"({"a":"1","b":"2"})"},
        {{{"o", R"({"x":"y"})"}}, R"({"o":{"x":"y"}})"},
        {{{"o", R"({"x":1})"}}, R"({"o":"{\"x\":1}"})"},
        {{{"o", R"({"x": "y"})"}}, R"({"o":"{\"x\": \"y\"}"})"},
        {{{"o", R"(["a":"b"])"}}, R"({"o":"[\"a\":\"b\"]"})"},
        {{{"", R"({"x":"y"})"}}, R"({"":"{\"x\":\"y\"}"})"},
        {{{"k", "1"}, {"k", "2"}}, R"({"k":"2"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sdk.VectorToJson(c.pairs), c.json) << c.json;
}

TEST(JsonSdk, AnsiTextIsConvertedToUtf8) {
    ScopedMachine machine(MachineBuilder().CodePage(936));
    JsonSdk sdk;
    // "中" in code page 936 is D6 D0, in UTF-8 E4 B8 AD.
    EXPECT_EQ(sdk.VectorToJson({{"\xD6\xD0", "\xD6\xD0"}}), "{\"\xE4\xB8\xAD\":\"\xE4\xB8\xAD\"}");
    std::string json;
    sdk.AddStringPairsToJsonString(json, {"k", "\xD6\xD0"});
    EXPECT_EQ(json, "{\"k\":\"\xE4\xB8\xAD\"}");
    // The whole length is converted: an embedded NUL stays in the value.
    EXPECT_EQ(sdk.VectorToJson({{"k", std::string("a\0\xD6\xD0", 4)}}), "{\"k\":\"a\\u0000\xE4\xB8\xAD\"}");
}

TEST(JsonSdk, AddingStringPairsInsertsJsonAsJson) {
    JsonSdk sdk;
    struct Case {
        std::string json;
        Pairs pairs;
        std::string result;
    } cases[] = {
        {"", {{"n", "5"}}, R"({"n":5})"},
        {"", {{"s", "abc"}}, R"({"s":"abc"})"},
        {"", {{"q", "\"quoted\""}, {"t", "true"}, {"z", "null"}}, R"({"q":"quoted","t":true,"z":null})"},
        {R"({"z":1})", {{"a", "[1,2]"}, {"", "skipped"}}, R"({"a":[1,2],"z":1})"},
        {R"({"a":1})", {{"a", "x"}}, R"({"a":"x"})"},
        {"", {{"", "x"}}, "null"},
        {"", {}, ""},
        {"not json", {{"a", "1"}}, "not json"},
        {"[1,2]", {{"a", "1"}}, "[1,2]"},
        {"7", {{"a", "1"}}, "7"},
        {"", {{"bad\xff", "1"}}, ""},
    };
    for (const auto& c : cases) {
        std::string json = c.json;
        sdk.AddStringVectorToJsonString(json, c.pairs);
        EXPECT_EQ(json, c.result) << c.json;
    }
    std::string json = R"({"a":1})";
    sdk.AddStringPairsToJsonString(json, {"", "1"});
    EXPECT_EQ(json, R"({"a":1})");
    sdk.AddStringPairsToJsonString(json, {"b", "{\"c\":2}"});
    EXPECT_EQ(json, R"({"a":1,"b":{"c":2}})");
}

TEST(JsonSdk, AddingIntegers) {
    JsonSdk sdk;
    struct Case {
        std::string json;
        std::string key;
        int value;
        std::string result;
    } cases[] = {
        {R"({"a":1})", "b", -2, R"({"a":1,"b":-2})"},
        {R"({"a":1})", "", 3, R"({"a":1})"},
        {"", "n", 2147483647, R"({"n":2147483647})"},
        {R"({"n":"x"})", "n", 1, R"({"n":1})"},
        {"[]", "n", 1, "[]"},
        {"{bad", "n", 1, "{bad"},
    };
    for (const auto& c : cases) {
        std::string json = c.json;
        sdk.AddIntPairsToJsonString(json, c.key, c.value);
        EXPECT_EQ(json, c.result) << c.json;
    }
}

TEST(JsonSdk, AddingArrayRows) {
    JsonSdk sdk;
    std::vector<Pairs> rows = {{{"n", "1"}, {"m", "x"}, {"n", "2"}}, {}};
    struct Case {
        std::string json;
        std::string key;
        std::string result;
    } cases[] = {
        {"", "k", ""},
        {"{}", "k", R"({"k":[{"m":"x","n":"2"},null]})"},
        {R"({"k":null})", "k", R"({"k":[{"m":"x","n":"2"},null]})"},
        {R"({"k":[0,0,0]})", "k", R"({"k":[{"m":"x","n":"2"},null,0]})"},
        {R"({"k":{}})", "k", R"({"k":{}})"},
        {R"({"k":"s"})", "k", R"({"k":"s"})"},
        {"[1]", "k", "[1]"},
        {"{}", "", "{}"},
    };
    for (const auto& c : cases) {
        std::string json = c.json;
        sdk.AddArrayVectorToJsonString(json, rows, c.key);
        EXPECT_EQ(json, c.result) << c.json;
    }
    std::string json = "{}";
    sdk.AddArrayVectorToJsonString(json, {}, "k");
    EXPECT_EQ(json, "{}");
}

} // namespace
