#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <map>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "DEHelpers.h"
#include "bcrypt.h"
#include "combaseapi.h"
#include "machine_builder.h"
#include "platform/testing.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

std::vector<std::wstring> LoggerLines() {
    return platform::testing::CapturedTexts("logger");
}

bool Logged(const std::wstring& line) {
    for (const auto& l : LoggerLines())
        if (l == line)
            return true;
    return false;
}

FILETIME MakeFileTime(uint64_t units) {
    FILETIME ft{};
    ft.dwLowDateTime = static_cast<DWORD>(units & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(units >> 32);
    return ft;
}

uint64_t Units(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

} // namespace

class DEHelpers : public ::testing::Test {
  protected:
    void SetUp() override { platform::testing::ClearCaptured("logger"); }
};

TEST_F(DEHelpers, CurrentTimeIsSeventeenDigitsOfLocalTime) {
    ScopedMachine m(MachineBuilder().Fact("/timeZone/bias", -480));
    SYSTEMTIME before{}, after{};
    GetLocalTime(&before);
    std::string now = DE::GetCurrentTimeWithMilliseconds();
    GetLocalTime(&after);
    ASSERT_EQ(now.size(), 17u);
    for (char c : now)
        EXPECT_TRUE(c >= '0' && c <= '9') << now;
    auto text = [](const SYSTEMTIME& st) {
        char b[64];
        std::snprintf(b, sizeof(b), "%04d%02d%02d%02d%02d%02d%03d", st.wYear, st.wMonth, st.wDay, st.wHour,
                      st.wMinute, st.wSecond, st.wMilliseconds);
        return std::string(b);
    };
    // Same width and digits only, so text order is time order.
    EXPECT_LE(text(before), now);
    EXPECT_LE(now, text(after));
}

TEST_F(DEHelpers, FormatTimeAndDateTimeUseTheMachinesZone) {
    ScopedMachine m(MachineBuilder().Fact("/timeZone/bias", -480)); // UTC+8
    DE::DateTime local{9, 8, 7, 5, 3, 2024};
    int64_t t = DE::DateTimeToTimet(local);
    EXPECT_EQ(t, 1709593689); // 2024-03-04 23:08:09 UTC
    EXPECT_EQ(DE::FormatTime("%Y-%m-%d %H:%M:%S", t), "2024-03-05 07:08:09");

    EXPECT_EQ(DE::FormatTime("%Y", -1), "");
    EXPECT_EQ(DE::FormatTime("", t), "");
    std::string long99(99, 'x'), long100(100, 'x');
    EXPECT_EQ(DE::FormatTime(long99.c_str(), t), long99);
    EXPECT_EQ(DE::FormatTime(long100.c_str(), t), "");

    // Fields out of range are normalised; a date before 1970 UTC cannot be represented.
    EXPECT_EQ(DE::DateTimeToTimet({0, 0, 0, 32, 12, 2023}), DE::DateTimeToTimet({0, 0, 0, 1, 1, 2024}));
    EXPECT_EQ(DE::DateTimeToTimet({0, 0, 0, 1, 1, 1960}), -1);
}

TEST_F(DEHelpers, EpochConversions) {
    EXPECT_EQ(Units(DE::TimetToFileTime(0)), 116444736000000000ull);
    EXPECT_EQ(Units(DE::TimetToFileTime(-1)), 116444735990000000ull);
    EXPECT_EQ(Units(DE::TimetToFileTime(INT32_MAX)), (116444736000000000ull + 2147483647ull * 10000000ull));

    struct {
        uint64_t units;
        int64_t seconds;
    } fileTimes[] = {
        {116444736000000000ull, 0},
        {116444735990000001ull, 0}, // truncated toward zero, not floored
        {116444735990000000ull, -1},
        {116444736019999999ull, 1},
        {0, -11644473600},
        {0x8000000000000000ull, -933981677285LL}, // no overflow at the bottom of the signed range
    };
    for (const auto& c : fileTimes) {
        FILETIME ft = MakeFileTime(c.units);
        EXPECT_EQ(DE::FileTimeToTimet(&ft), c.seconds) << c.units;
    }

    SYSTEMTIME st{};
    ASSERT_TRUE(DE::TimetToSystemTime(86400 + 3661, &st));
    EXPECT_EQ(st.wYear, 1970);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 2);
    EXPECT_EQ(st.wHour, 1);
    EXPECT_EQ(st.wMinute, 1);
    EXPECT_EQ(st.wSecond, 1);
    EXPECT_FALSE(DE::TimetToSystemTime(0, nullptr));

    int64_t back = 0;
    ASSERT_TRUE(DE::SystemTimeToTimet(&st, &back));
    EXPECT_EQ(back, 86400 + 3661);
    EXPECT_FALSE(DE::SystemTimeToTimet(&st, nullptr));
    SYSTEMTIME bad = st;
    bad.wMonth = 13;
    back = 7;
    EXPECT_FALSE(DE::SystemTimeToTimet(&bad, &back));
    EXPECT_EQ(back, 7);
}

TEST_F(DEHelpers, FormatStringKeepsOutputUpTo4093Characters) {
    for (size_t length : {1u, 4093u}) {
        std::string s(length, 'n');
        std::wstring w(length, L'w');
        EXPECT_EQ(DE::FormatString("%s", s.c_str()), s) << length;
        EXPECT_EQ(DE::FormatString(L"%ls", w.c_str()), w) << length;
    }
    for (size_t length : {0u, 4094u, 4095u, 4096u, 10000u}) {
        std::string s(length, 'n');
        std::wstring w(length, L'w');
        EXPECT_EQ(DE::FormatString("%s", s.c_str()), "") << length;
        EXPECT_EQ(DE::FormatString(L"%ls", w.c_str()), L"") << length;
    }
    EXPECT_EQ(DE::FormatString("%d-%s", 42, "x"), "42-x");
    EXPECT_EQ(DE::FormatString(L"%d-%ls", 42, L"x"), L"42-x");
    EXPECT_EQ(DE::FormatString(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(DE::FormatString(static_cast<const wchar_t*>(nullptr)), L"");
}

TEST_F(DEHelpers, CheckedParsersReportLikeTheRuntime) {
    int i = -7;
    size_t index = 99;
    EXPECT_TRUE(DE::StoiS(std::string("12abc"), i, 10, &index));
    EXPECT_EQ(i, 12);
    EXPECT_EQ(index, 2u);
    EXPECT_TRUE(DE::StoiS(std::wstring(L"  -ff"), i, 16, &index));
    EXPECT_EQ(i, -255);
    EXPECT_EQ(index, 5u);

    struct {
        std::string text;
        std::wstring line;
    } stoiFailures[] = {
        {"abc", L"stoi exception: invalid stoi argument(DE::StoiS)"},
        {"", L"stoi exception: invalid stoi argument(DE::StoiS)"},
        {"99999999999", L"stoi exception: stoi argument out of range(DE::StoiS)"},
        {"-2147483649", L"stoi exception: stoi argument out of range(DE::StoiS)"},
    };
    for (const auto& c : stoiFailures) {
        platform::testing::ClearCaptured("logger");
        i = -7;
        EXPECT_FALSE(DE::StoiS(c.text, i)) << c.text;
        EXPECT_EQ(i, -7);
        EXPECT_EQ(LoggerLines(), std::vector<std::wstring>{c.line}) << c.text;
    }

    long long ll = 5;
    EXPECT_TRUE(DE::StollS(std::string(" 42abc"), ll));
    EXPECT_EQ(ll, 42);
    EXPECT_FALSE(DE::StollS(std::string("x"), ll));
    EXPECT_FALSE(DE::StollS(std::wstring(L"99999999999999999999"), ll));
    EXPECT_EQ(ll, 42);
    EXPECT_TRUE(Logged(L"stoll exception: invalid stoll argument(DE::StollS)"));
    EXPECT_TRUE(Logged(L"stoll exception: stoll argument out of range(DE::StollS)"));

    unsigned long long ull = 0;
    EXPECT_TRUE(DE::StoullS(std::string("18446744073709551615"), ull));
    EXPECT_EQ(ull, UINT64_MAX);
    EXPECT_TRUE(DE::StoullS(std::string("-1"), ull)); // as strtoull takes it
    EXPECT_EQ(ull, UINT64_MAX);
    EXPECT_FALSE(DE::StoullS(std::wstring(L"18446744073709551616"), ull));
    EXPECT_TRUE(Logged(L"stoi exception: stoull argument out of range(DE::StoullS)"));
}

TEST_F(DEHelpers, StringToIntDefAcceptsEachTypesRange) {
    struct {
        std::string text;
        long long i8, u8, i16, u16, i32, u32;
    } cases[] = {
        // default for every type is -9 (signed) or 9 (unsigned)
        {"127", 127, 127, 127, 127, 127, 127},
        {"-128", -128, 9, -128, 9, -128, 9},
        {"128", -9, 128, 128, 128, 128, 128},
        {"255", -9, 255, 255, 255, 255, 255},
        {"256", -9, 9, 256, 256, 256, 256},
        {"-32768", -9, 9, -32768, 9, -32768, 9},
        {"32768", -9, 9, -9, 32768, 32768, 32768},
        {"65536", -9, 9, -9, 9, 65536, 65536},
        {"2147483647", -9, 9, -9, 9, 2147483647, 2147483647},
        {"2147483648", -9, 9, -9, 9, -9, 9},
        {"3000000000", -9, 9, -9, 9, -9, 9},
        {"-2147483648", -9, 9, -9, 9, INT32_MIN, 9},
        {"junk", -9, 9, -9, 9, -9, 9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DE::StringToIntDef<int8_t>(c.text, -9), c.i8) << c.text;
        EXPECT_EQ(DE::StringToIntDef<uint8_t>(c.text, 9), c.u8) << c.text;
        EXPECT_EQ(DE::StringToIntDef<int16_t>(c.text, -9), c.i16) << c.text;
        EXPECT_EQ(DE::StringToIntDef<uint16_t>(c.text, 9), c.u16) << c.text;
        EXPECT_EQ(DE::StringToIntDef<int32_t>(c.text, -9), c.i32) << c.text;
        EXPECT_EQ(DE::StringToIntDef<uint32_t>(c.text, 9u), c.u32) << c.text;
    }
    EXPECT_EQ(DE::StringToIntDef<int64_t>(std::string("-9223372036854775808"), 1), INT64_MIN);
    EXPECT_EQ(DE::StringToIntDef<int64_t>(std::string("9223372036854775808"), 1), 1);
    EXPECT_EQ(DE::StringToIntDef<uint64_t>(std::wstring(L"18446744073709551615"), 1u), UINT64_MAX);
    EXPECT_EQ(DE::StringToIntDef<uint64_t>(std::wstring(L"18446744073709551616"), 1u), 1u);
    EXPECT_EQ(DE::StringToIntDef<int>(std::wstring(L"7f"), 0, 16), 127);
}

TEST_F(DEHelpers, FloatingDefaultsAndTheirLogLines) {
    EXPECT_FLOAT_EQ(DE::StringToFloatDef(std::string("1.5x"), 9.f), 1.5f);
    EXPECT_DOUBLE_EQ(DE::StringToDoubleDef(std::wstring(L" -2.25"), 9.0), -2.25);
    EXPECT_FLOAT_EQ(DE::StringToFloatDef(std::string(""), 9.f), 9.f);
    EXPECT_FLOAT_EQ(DE::StringToFloatDef(std::wstring(L"1e99"), 9.f), 9.f);
    EXPECT_DOUBLE_EQ(DE::StringToDoubleDef(std::string("abc"), 9.0), 9.0);
    EXPECT_DOUBLE_EQ(DE::StringToDoubleDef(std::string("1e999"), 9.0), 9.0);
    EXPECT_EQ(LoggerLines(), (std::vector<std::wstring>{L"The retVal is invalid.(DE::StringToFloatDef)",
                                                        L"The retVal is invalid.(DE::StringToFloatDef)",
                                                        L"stod error(DE::StringToDoubleDef)",
                                                        L"stod error(DE::StringToDoubleDef)"}));
}

// Bedrock's stream reader parses its floats here too: the leading number of the text, read with the
// runtime's strtof in the locale the process runs in, which no code of ours changes from "C" (so a
// comma ends the number); anything else gives the default with exactly one line at level 4.
TEST_F(DEHelpers, FloatDefaultTakesTheLeadingNumberOrLogsOnce) {
    ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    struct {
        const char* text;
        float value;
    } parsed[] = {{"1.5abc", 1.5f}, {"  -2.25", -2.25f}, {"1,5", 1.0f}, {".5", 0.5f}, {"0x10", 16.f}};
    for (const auto& c : parsed) {
        platform::testing::ClearCaptured("logger");
        EXPECT_FLOAT_EQ(DE::StringToFloatDef(std::string(c.text), 7.f), c.value) << c.text;
        EXPECT_TRUE(LoggerLines().empty()) << c.text;
    }
    for (const char* bad : {"abc", "", "1e99", "1e-99", ",5"}) {
        platform::testing::ClearCaptured("logger");
        EXPECT_FLOAT_EQ(DE::StringToFloatDef(std::string(bad), 7.f), 7.f) << bad;
        auto lines = platform::testing::Captured("logger");
        ASSERT_EQ(lines.size(), 1u) << bad;
        EXPECT_EQ(lines[0].level, 4);
        EXPECT_EQ(lines[0].text, L"The retVal is invalid.(DE::StringToFloatDef)");
    }
}

TEST_F(DEHelpers, IntToHexAndByteSwap) {
    EXPECT_EQ(DE::IntToHex(0, 0), "0");
    EXPECT_EQ(DE::IntToHex(255, 4), "00FF");
    EXPECT_EQ(DE::IntToHex(0x1234, 2), "1234");
    EXPECT_EQ(DE::IntToHex(0xABC, 6), "000ABC");
    EXPECT_EQ(DE::IntToHex(-1, 0), "FFFFFFFF");
    EXPECT_EQ(DE::IntToHex(-1LL, 0), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(DE::IntToHex(static_cast<int64_t>(-2), 20), "0000FFFFFFFFFFFFFFFE");
    EXPECT_EQ(DE::IntToHex(0xDEADBEEFu, -3), "DEADBEEF");

    EXPECT_EQ(DE::ByteSwap64(uint64_t{0x0102030405060708}), uint64_t{0x0807060504030201});
    EXPECT_EQ(DE::ByteSwap64(int64_t{0x0102030405060708}), int64_t{0x0807060504030201});
    EXPECT_EQ(DE::ByteSwap64(int64_t{-2}), static_cast<int64_t>(0xFEFFFFFFFFFFFFFFull));
}

TEST_F(DEHelpers, HexEncoding) {
    const unsigned char bytes[] = {0x00, 0x1F, 0xA0};
    EXPECT_EQ(DE::BytesToHexString(bytes, 3), "001FA0");
    EXPECT_EQ(DE::BytesToHexString(bytes, 0), "");
    EXPECT_EQ(DE::BytesToHexString(nullptr, 3), "");
    EXPECT_EQ(DE::BytesToHexString(bytes, SIZE_MAX), "");
    EXPECT_EQ(LoggerLines(), std::vector<std::wstring>{L"size * 2 is too big(DE::BytesToHexString)"});

    std::string data("\x00\xFF\x7e", 3);
    EXPECT_EQ(DE::BufferToHex(data), "00FF7E");
    EXPECT_EQ(DE::BufferToHex(bytes, 2), "001F");
    std::string out = "old";
    DE::BufferToHex(std::string(), out);
    EXPECT_EQ(out, "");
    DE::BufferToHex(data.data(), 3, out);
    EXPECT_EQ(out, "00FF7E");

    char buffer[8];
    std::memset(buffer, 'z', sizeof(buffer));
    EXPECT_EQ(DE::BytesToHexBuffer(bytes, 3, buffer, 6), 6);
    EXPECT_EQ(std::string(buffer, 8), std::string("001FA0zz"));
    std::memset(buffer, 'z', sizeof(buffer));
    EXPECT_EQ(DE::BytesToHexBuffer(bytes, 3, buffer, 5), 0);
    EXPECT_EQ(std::string(buffer, 8), std::string("\0\0\0\0\0zzz", 8)); // cleared even when refused
    EXPECT_EQ(DE::BytesToHexBuffer(nullptr, 3, buffer, 8), 0);
    EXPECT_EQ(DE::BytesToHexBuffer(bytes, 3, nullptr, 8), 0);

    for (unsigned v = 0; v < 16; ++v)
        EXPECT_EQ(DE::HexCharToNibble(DE::NibbleToHexChar(static_cast<unsigned char>(v))), v);
    EXPECT_EQ(DE::NibbleToHexChar(11), 'B');
}

TEST_F(DEHelpers, HexDecodingAndItsFailures) {
    struct {
        char c;
        unsigned nibble;
    } nibbles[] = {{'0', 0},  {'9', 9},    {'a', 10},   {'A', 10},   {'f', 15},
                   {'F', 15}, {'g', 0xFF}, {'G', 0xFF}, {' ', 0xFF}, {'\0', 0xFF}};
    for (const auto& n : nibbles)
        EXPECT_EQ(DE::HexCharToNibble(n.c), n.nibble) << n.c;

    char buffer[4] = {};
    struct {
        std::string hex;
        int size;
        int result;
    } cases[] = {
        {"00ff", 2, 2}, {"00FF", 4, 2}, {"00ff", 1, 0}, {"0g", 4, 0},
        {"abc", 4, 0},  {"", 4, 0},     {"7f", -1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DE::HexStringToBytes(c.hex, buffer, c.size), c.result) << c.hex << " " << c.size;
    std::memset(buffer, 0x55, sizeof(buffer));
    ASSERT_EQ(DE::HexStringToBytes("00ff", buffer, 2), 2);
    EXPECT_EQ(static_cast<unsigned char>(buffer[0]), 0x00);
    EXPECT_EQ(static_cast<unsigned char>(buffer[1]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(buffer[2]), 0x55);

    platform::testing::ClearCaptured("logger");
    EXPECT_EQ(DE::HexStringToBytes("00", nullptr, 4), 0);
    EXPECT_EQ(LoggerLines(), std::vector<std::wstring>{L"outBuffer is nullptr(DE::HexStringToBytes)"});

    EXPECT_FALSE(DE::HexToBuffer("zz", nullptr, 2));
    EXPECT_TRUE(DE::HexToBuffer("0A", nullptr, 2));
    EXPECT_FALSE(DE::HexToBuffer("0A0", nullptr, 3));
    EXPECT_FALSE(DE::HexToBuffer("0A", buffer, 4));  // longer than the text
    EXPECT_TRUE(DE::HexToBuffer("0Azz", buffer, 2)); // only the first count characters
    EXPECT_EQ(buffer[0], 0x0A);

    platform::testing::ClearCaptured("logger");
    std::string bytes = "keep";
    EXPECT_EQ(DE::HexStringToBytesString("", bytes), 0);
    EXPECT_EQ(DE::HexStringToBytesString("0x", bytes), 0);
    EXPECT_EQ(bytes, "keep");
    EXPECT_EQ(LoggerLines(), std::vector<std::wstring>(
                                 2, L"HexStringToBytes deleteMacKeyHex fail(DE::HexStringToBytesString)"));
    EXPECT_EQ(DE::HexStringToBytesString("41000042", bytes), 4);
    EXPECT_EQ(bytes, std::string("A\0\0B", 4));
}

TEST_F(DEHelpers, GuidTextHasTheSystemsLetterCases) {
    std::set<std::string> seen;
    for (int round = 0; round < 20; ++round) {
        std::string g = DE::GetGuidString();
        ASSERT_EQ(g.size(), 36u);
        seen.insert(g);
        for (size_t i = 0; i < g.size(); ++i) {
            char c = g[i];
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                EXPECT_EQ(c, '-') << g;
            } else if (i > 13 && i < 18) {
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')) << g;
            } else {
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << g;
            }
        }
    }
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_EQ(seen.begin()->at(14), '4'); // a random GUID

    platform::testing::FailNext("CoCreateGuid", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(DE::GetGuidString(), "");
    EXPECT_TRUE(LoggerLines().empty());
}

TEST_F(DEHelpers, RandomStringsFromGuids) {
    std::string r = DE::GetGuidRandomString(40);
    EXPECT_EQ(r.size(), 28u);
    EXPECT_EQ(r.find('-'), std::string::npos);
    EXPECT_EQ(DE::GetGuidRandomString(5).size(), 5u);
    EXPECT_EQ(DE::GetGuidRandomString(0), "");
    EXPECT_EQ(DE::GetGuidRandomString(-3), "");
    // Characters 12 to 15 are the third field, written in lower case.
    for (char c : r.substr(12, 4))
        EXPECT_FALSE(c >= 'A' && c <= 'F') << r;
    platform::testing::FailNext("CoCreateGuid", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(DE::GetGuidRandomString(8), "");

    char buffer[16];
    std::memset(buffer, 'z', sizeof(buffer));
    EXPECT_EQ(DE::GetRandomString(buffer, 9, 8), buffer);
    EXPECT_EQ(std::strlen(buffer), 8u);
    EXPECT_EQ(buffer[9], 'z');

    std::memset(buffer, 'z', sizeof(buffer));
    EXPECT_EQ(DE::GetRandomString(buffer, 4, 8), buffer);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[4], 'z');
    std::memset(buffer, 'z', sizeof(buffer));
    EXPECT_EQ(DE::GetRandomString(buffer, 0, 8), buffer);
    EXPECT_EQ(DE::GetRandomString(buffer, -5, 8), buffer);
    EXPECT_EQ(buffer[0], 'z');
    EXPECT_EQ(DE::GetRandomString(nullptr, 16, 8), nullptr);
    EXPECT_EQ(LoggerLines(), std::vector<std::wstring>(3, L"strcpy_s fail(DE::GetRandomString)"));
}

TEST_F(DEHelpers, RandomWideStringsUseTheWholeAlphabetAndFailEmpty) {
    const std::wstring alphabet = L"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    EXPECT_EQ(DE::GetRandomWString(0), L"");
    EXPECT_EQ(DE::GetRandomWString(-1), L"");
    std::wstring sixteen = DE::GetRandomWString(16);
    ASSERT_EQ(sixteen.size(), 16u);

    std::wstring many = DE::GetRandomWString(20000);
    ASSERT_EQ(many.size(), 20000u);
    std::map<wchar_t, int> counts;
    for (wchar_t c : sixteen + many) {
        ASSERT_NE(alphabet.find(c), std::wstring::npos) << static_cast<int>(c);
        ++counts[c];
    }
    // About 322 of each; a biased or truncated alphabet shows far outside these bounds.
    EXPECT_EQ(counts.size(), alphabet.size());
    for (const auto& [c, n] : counts) {
        EXPECT_GT(n, 200) << static_cast<char>(c);
        EXPECT_LT(n, 460) << static_cast<char>(c);
    }

    platform::testing::FailNext("BCryptGenRandom", ERROR_GEN_FAILURE);
    EXPECT_EQ(DE::GetRandomWString(16), L"");
}
