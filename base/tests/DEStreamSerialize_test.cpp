#include <functional>

#include <gtest/gtest.h>

#include "DEMemoryrStream.h"
#include "DEStreamReader.h"
#include "DEStreamSerialize.h"
#include "DEStreamWriter.h"
#include "platform/testing.h"

namespace de_stream_serialize_test {

using DE::MemoryrStream;
using DE::StreamReader;
using DE::StreamWriter;

namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

std::string Written(const std::function<void(StreamWriter&)>& write) {
    MemoryrStream stream;
    StreamWriter writer(stream);
    write(writer);
    return stream.ToString();
}

// A reader over the given bytes, positioned at their start.
struct Source {
    explicit Source(const std::string& bytes)
        : stream(static_cast<const void*>(bytes.data()), int(bytes.size())) {
        stream.SetPosition(0);
    }
    MemoryrStream stream;
    StreamReader reader{stream};
};

std::vector<std::wstring> DebugLines() {
    auto lines = platform::testing::CapturedTexts("debug");
    platform::testing::ClearCaptured("debug");
    return lines;
}

const std::wstring kReadError = L"read buffer error!(DE::Stream::ReadBuffer)\n";

class Serialization : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::testing::ClearCaptured("debug");
        platform::testing::ClearCaptured("logger");
    }
};

TEST_F(Serialization, ExactByteLayouts) {
    FILETIME time{0x01020304, 0x05060708};
    struct Case {
        const char* what;
        std::function<void(StreamWriter&)> write;
        std::string bytes;
    } cases[] = {
        {"int32 1", [](StreamWriter& w) { w.WriteInt32(1); }, Bytes({0, 0, 0, 1})},
        {"int32 -2", [](StreamWriter& w) { w.WriteInt32(-2); }, Bytes({0xFF, 0xFF, 0xFF, 0xFE})},
        {"uint32", [](StreamWriter& w) { w.WriteUInt32(0xA1B2C3D4u); }, Bytes({0xA1, 0xB2, 0xC3, 0xD4})},
        {"int64", [](StreamWriter& w) { w.WriteInt64(0x0102030405060708LL); },
         Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {"uint64", [](StreamWriter& w) { w.WriteUInt64(~0ULL - 1); },
         Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})},
        {"string", [](StreamWriter& w) { w.WriteString("ab"); }, Bytes({0, 0, 0, 2, 'a', 'b'})},
        {"string with NUL", [](StreamWriter& w) { w.WriteString(std::string("a\0b", 3)); },
         Bytes({0, 0, 0, 3, 'a', 0, 'b'})},
        {"empty string", [](StreamWriter& w) { w.WriteString(""); }, Bytes({0, 0, 0, 0})},
        {"wide", [](StreamWriter& w) { w.WriteWString(L"ab"); }, Bytes({0, 0, 0, 4, 0, 'a', 0, 'b'})},
        {"wide non-BMP", [](StreamWriter& w) { w.WriteWString(L"\x4E2D\xD83D\xDE00"); },
         Bytes({0, 0, 0, 6, 0x4E, 0x2D, 0xD8, 0x3D, 0xDE, 0x00})},
        {"float 1.5", [](StreamWriter& w) { w.WriteFloat(1.5f); }, Bytes({0, 0, 0, 8}) + "1.500000"},
        {"float 1e-7", [](StreamWriter& w) { w.WriteFloat(1e-7f); }, Bytes({0, 0, 0, 8}) + "0.000000"},
        {"float -2.25", [](StreamWriter& w) { w.WriteFloat(-2.25f); }, Bytes({0, 0, 0, 9}) + "-2.250000"},
        {"int vector",
         [](StreamWriter& w) {
             w.WriteIntVector(std::vector<int32_t>{1, -1});
         },
         Bytes({0, 0, 0, 2, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"uint vector", [](StreamWriter& w) { w.WriteIntVector(std::vector<uint32_t>{}); },
         Bytes({0, 0, 0, 0})},
        {"string vector",
         [](StreamWriter& w) {
             w.WriteStringVector(std::vector<std::string>{"", "ab"});
         },
         Bytes({0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 'a', 'b'})},
        {"wide vector", [](StreamWriter& w) { w.WriteStringVector(std::vector<std::wstring>{L"x"}); },
         Bytes({0, 0, 0, 1, 0, 0, 0, 2, 0, 'x'})},
        {"map in key order",
         [](StreamWriter& w) {
             w.WriteStringMap(std::map<std::string, std::string>{{"b", "1"}, {"a", ""}});
         },
         Bytes({0, 0, 0, 2, 0, 0, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 0, 1, 'b', 0, 0, 0, 1, '1'})},
        {"wide map",
         [](StreamWriter& w) {
             w.WriteStringMap(std::map<std::wstring, std::wstring>{{L"k", L"v"}});
         },
         Bytes({0, 0, 0, 1, 0, 0, 0, 2, 0, 'k', 0, 0, 0, 2, 0, 'v'})},
        {"FILETIME", [&](StreamWriter& w) { w.WriteFileTime(time); }, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Written(c.write), c.bytes) << c.what;
}

TEST_F(Serialization, ReadingBackWhatWasWritten) {
    FILETIME time{0xDEADBEEF, 0x01D9ABCD};
    std::string bytes = Written([&](StreamWriter& w) {
        w.WriteInt32(-5);
        w.WriteUInt32(0xFFFFFFFFu);
        w.WriteInt64(-1234567890123LL);
        w.WriteUInt64(0xFEDCBA9876543210ULL);
        w.WriteString(std::string("a\0\xff", 3));
        w.WriteWString(L"\xD83D\xDE00z");
        w.WriteFloat(2.5f);
        w.WriteFileTime(time);
        w.WriteIntVector(std::vector<int32_t>{7, -7});
    });
    Source in(bytes);
    EXPECT_EQ(in.reader.ReadInt32(), -5);
    EXPECT_EQ(in.reader.ReadUInt32(), 0xFFFFFFFFu);
    EXPECT_EQ(in.reader.ReadInt64(), -1234567890123LL);
    EXPECT_EQ(in.reader.ReadUInt64(), 0xFEDCBA9876543210ULL);
    EXPECT_EQ(in.reader.ReadString(), std::string("a\0\xff", 3));
    EXPECT_EQ(in.reader.ReadWString(), std::wstring(L"\xD83D\xDE00z"));
    EXPECT_EQ(in.reader.ReadFloat(), 2.5f);
    FILETIME back = in.reader.ReadFileTime();
    EXPECT_EQ(back.dwLowDateTime, time.dwLowDateTime);
    EXPECT_EQ(back.dwHighDateTime, time.dwHighDateTime);
    std::vector<int32_t> ints = {1};
    in.reader.ReadIntVector(ints);
    EXPECT_EQ(ints, (std::vector<int32_t>{1, 7, -7}));
    EXPECT_TRUE(DebugLines().empty());
}

TEST_F(Serialization, FreeFunctions) {
    EXPECT_EQ(DE::SerializeStringVector({}), Bytes({0, 0, 0, 0}));
    EXPECT_EQ(DE::SerializeStringVector({"", "ab"}), Bytes({0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 'a', 'b'}));
    EXPECT_EQ(DE::SerializeWStringMap({{L"k", L"v"}}),
              Bytes({0, 0, 0, 1, 0, 0, 0, 2, 0, 'k', 0, 0, 0, 2, 0, 'v'}));
    EXPECT_EQ(DE::SerializeWStringVector({L"ab"}), Bytes({0, 0, 0, 1, 0, 0, 0, 4, 0, 'a', 0, 'b'}));

    std::vector<std::string> narrow = {"", "x", std::string("\0\x80", 2)};
    EXPECT_EQ(DE::UnSerializeStringVector(DE::SerializeStringVector(narrow)), narrow);
    std::vector<std::wstring> wide = {L"", L"\xD83D\xDE00", L"\x00E9t\x00E9"};
    EXPECT_EQ(DE::UnSerializeWStringVector(DE::SerializeWStringVector(wide)), wide);
    std::map<std::string, std::string> map = {{"a", "1"}, {"", ""}, {"z", "26"}};
    EXPECT_EQ(DE::UnSerializeStringMap(DE::SerializeStringMap(map)), map);
    std::map<std::wstring, std::wstring> wideMap = {{L"\x4E2D", L"v"}, {L"k", L""}};
    EXPECT_EQ(DE::UnSerializeWStringMap(DE::SerializeWStringMap(wideMap)), wideMap);

    // Bytes after the container are ignored; a later duplicate key wins.
    EXPECT_EQ(DE::UnSerializeStringVector(DE::SerializeStringVector({"a"}) + "trailing"),
              std::vector<std::string>{"a"});
    std::string twice =
        Bytes({0, 0, 0, 2, 0, 0, 0, 1, 'k', 0, 0, 0, 1, '1', 0, 0, 0, 1, 'k', 0, 0, 0, 1, '2'});
    EXPECT_EQ(DE::UnSerializeStringMap(twice), (std::map<std::string, std::string>{{"k", "2"}}));
    EXPECT_TRUE(DebugLines().empty());

    EXPECT_TRUE(DE::UnSerializeStringVector("").empty());
    EXPECT_EQ(DebugLines(), std::vector<std::wstring>{kReadError});
}

TEST_F(Serialization, OddAndNegativeCounts) {
    Source odd(Bytes({0, 0, 0, 3, 0, 'a', 0}));
    EXPECT_EQ(odd.reader.ReadWString(), L"");
    EXPECT_EQ(odd.stream.Position(), 4);
    EXPECT_EQ(DebugLines(), std::vector<std::wstring>{L"stream error(DE::StreamReader::ReadWString)\n"});

    Source negative(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}));
    EXPECT_EQ(negative.reader.ReadString(), "");
    EXPECT_EQ(negative.stream.Position(), 4);
    // 'a' 'b' 0 0 read as a count: both the count and the text it announces are short.
    EXPECT_EQ(negative.reader.ReadWString(), L"");
    EXPECT_EQ(DebugLines(), std::vector<std::wstring>(2, kReadError));
}

TEST_F(Serialization, ShortDataReadsAsZeros) {
    Source two(Bytes({0x12, 0x34}));
    EXPECT_EQ(two.reader.ReadUInt32(), 0x12340000u);
    EXPECT_EQ(DebugLines(), std::vector<std::wstring>{kReadError});

    Source shortString(Bytes({0, 0, 0, 5, 'a', 'b'}));
    EXPECT_EQ(shortString.reader.ReadString(), "ab");
    EXPECT_FALSE(DebugLines().empty());

    Source shortWide(Bytes({0, 0, 0, 8, 0, 'a', 0}));
    EXPECT_EQ(shortWide.reader.ReadWString(), L"a");

    Source nothing("");
    EXPECT_EQ(nothing.reader.ReadInt64(), 0);
    FILETIME t = nothing.reader.ReadFileTime();
    EXPECT_EQ(t.dwLowDateTime, 0u);
    EXPECT_EQ(t.dwHighDateTime, 0u);
}

TEST_F(Serialization, HostileCountsStopAtTheEndOfTheData) {
    // Counts far beyond the data: no huge allocation, no run over billions of elements.
    std::string manyStrings = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 'a', 0, 0, 0, 1, 'b'});
    EXPECT_EQ(DE::UnSerializeStringVector(manyStrings), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(DebugLines(), std::vector<std::wstring>{kReadError});

    std::string hugeString = Bytes({0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF, 'x', 'y', 'z'});
    EXPECT_EQ(DE::UnSerializeStringVector(hugeString), std::vector<std::string>{"xyz"});
    std::string hugeWide = Bytes({0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFE, 0, 'x', 0, 'y'});
    EXPECT_EQ(DE::UnSerializeWStringVector(hugeWide), std::vector<std::wstring>{L"xy"});

    std::string manyEntries = Bytes({0x80, 0, 0, 0, 0, 0, 0, 1, 'k'});
    EXPECT_EQ(DE::UnSerializeStringMap(manyEntries), (std::map<std::string, std::string>{{"k", ""}}));
    EXPECT_TRUE(DE::UnSerializeWStringMap(Bytes({0xFF, 0xFF, 0xFF, 0xFF})).empty());

    Source ints(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 9}));
    std::vector<uint32_t> values;
    ints.reader.ReadIntVector(values);
    EXPECT_EQ(values, std::vector<uint32_t>{9});
}

TEST_F(Serialization, FloatsReadTheLeadingNumber) {
    struct Case {
        std::string text;
        float value;
        bool logged;
    } cases[] = {
        {"1.500000", 1.5f, false}, {"2.25xyz", 2.25f, false}, {"0.000000", 0.0f, false},
        {"abc", 0.0f, true},       {"", 0.0f, true},          {"1e99", 0.0f, true},
    };
    for (const auto& c : cases) {
        platform::testing::ClearCaptured("logger");
        std::string bytes = Written([&](StreamWriter& w) { w.WriteString(c.text); });
        Source in(bytes);
        EXPECT_EQ(in.reader.ReadFloat(), c.value) << c.text;
        auto logged = platform::testing::CapturedTexts("logger");
        if (c.logged) {
            ASSERT_EQ(logged.size(), 1u) << c.text;
            EXPECT_NE(logged[0].find(L"The retVal is invalid.(DE::StringToFloatDef)"), std::wstring::npos);
        } else {
            EXPECT_TRUE(logged.empty()) << c.text;
        }
    }
}

} // namespace

} // namespace de_stream_serialize_test
