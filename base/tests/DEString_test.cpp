// The string helpers are internal to Bedrock, so the test program builds its own copy of them, and of
// the DE helper unit's conversions that Bedrock compiles in. The unit's splitting, float parsing and
// GUID text that Bedrock also compiles in are tested with the unit.
#include "../DEString.cpp"
#include "../../helpers/DEConversions.cpp"

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

TEST(DEString, HexTrimAndUpper) {
    std::string hex = "stale";
    DE::StringToHexString(std::string("\x00\xAB\x7F", 3), hex);
    EXPECT_EQ(hex, "00AB7F");
    DE::StringToHexString("", hex);
    EXPECT_EQ(hex, "");

    EXPECT_EQ(DE::TrimSpacesW(L"  a b \t "), L"a b \t");
    EXPECT_EQ(DE::TrimSpacesW(L"\ta "), L"\ta");
    EXPECT_EQ(DE::TrimSpacesW(L"    "), L"");
    EXPECT_EQ(DE::WStringToUpper(L"abz\x00E9\x0436-9"), L"ABZ\x00E9\x0436-9");
}

TEST(DEString, FirstTokenHelpers) {
    std::wstring text = L"HKEY_USERS\\SOFTWARE\\X";
    EXPECT_EQ(DE::SplitFirstToken(text, L"\\"), L"HKEY_USERS");
    EXPECT_EQ(text, L"SOFTWARE\\X");
    text = L"NoSeparator";
    EXPECT_EQ(DE::SplitFirstToken(text, L"\\"), L"NoSeparator");
    EXPECT_EQ(text, L"");

    EXPECT_EQ(DE::StringAfterFirst(L"a::b::c", L"::"), L"b::c");
    EXPECT_EQ(DE::StringAfterFirst(L"abc", L"::"), L"abc");
}

TEST(DEString, ConversionsOnCodePage1252) {
    ScopedMachine m(MachineBuilder().CodePage(1252));
    EXPECT_EQ(DE::AnsiToWide("caf\xE9 \x80"), L"caf\x00E9 \x20AC");
    EXPECT_EQ(DE::WideToAnsi(L"caf\x00E9 \x20AC"), "caf\xE9 \x80");
    EXPECT_EQ(DE::AnsiToWide(std::string("ab\0cd", 5)), L"ab");
    EXPECT_EQ(DE::AnsiToWString(std::string("ab\0cd", 5)), std::wstring(L"ab\0cd", 5));
    EXPECT_EQ(DE::WStringToAnsi(std::wstring(L"x\0y", 3)), std::string("x\0y", 3));
    EXPECT_EQ(DE::AnsiToWString(""), L"");
    EXPECT_EQ(DE::WideToAnsi(L""), "");
}

TEST(DEString, ConversionsOnCodePage936) {
    ScopedMachine m(MachineBuilder().CodePage(936));
    const std::string gbk = "\xD6\xD0\xCE\xC4"; // two characters in GBK
    EXPECT_EQ(DE::AnsiToWide(gbk), L"\x4E2D\x6587");
    EXPECT_EQ(DE::WideToAnsi(L"\x4E2D\x6587"), gbk);
    EXPECT_EQ(DE::WStringToAnsi(L"\x4E2D\x6587"), gbk);
}

TEST(DEString, Utf8Conversions) {
    const std::wstring wide = L"a\x00E9\x4E2D\xD83D\xDE00";
    const std::string utf8 = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
    EXPECT_EQ(DE::WideToUtf8(wide), utf8);
    EXPECT_EQ(DE::WStringToUtf8(wide), utf8);
    EXPECT_EQ(DE::Utf8ToWide(utf8), wide);
    EXPECT_EQ(DE::Utf8ToWide(""), L"");
    EXPECT_EQ(DE::Utf8ToWide(std::string("a\0b", 3)), L"a");
    EXPECT_EQ(DE::WStringToUtf8(std::wstring(L"a\0b", 3)), std::string("a\0b", 3));
    // Invalid input is substituted, never rejected or thrown.
    EXPECT_EQ(DE::Utf8ToWide("a\xFF"
                             "b"),
              L"a\xFFFD"
              L"b");
    EXPECT_NO_THROW(DE::WideToUtf8(L"\xD800x"));
}

TEST(DEString, MemsetS) {
    unsigned char buffer[8];
    struct Case {
        void* dest;
        size_t destMax;
        size_t count;
        int result;
        size_t zeroed;
    } cases[] = {
        {buffer, 8, 5, 0, 5},   {buffer, 8, 8, 0, 8},  {buffer, 4, 8, 162, 4},
        {buffer, 0, 0, 0, 0},   {buffer, 0, 4, 34, 0}, {buffer, 0x80000000UL, 4, 34, 0},
        {nullptr, 8, 4, 22, 0},
    };
    for (const auto& c : cases) {
        std::memset(buffer, 0xAA, sizeof(buffer));
        EXPECT_EQ(DE::memset_s(c.dest, c.destMax, 0x55, c.count), c.result) << c.destMax << " " << c.count;
        for (size_t i = 0; i < sizeof(buffer); ++i)
            EXPECT_EQ(buffer[i], i < c.zeroed ? 0 : 0xAA) << "byte " << i;
    }
}
