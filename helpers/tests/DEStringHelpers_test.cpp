#include <list>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DEStringHelpers.h"
#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using Strings = std::vector<std::string>;
using WStrings = std::vector<std::wstring>;

TEST(DEConversions, CodePage1252) {
    ScopedMachine m(MachineBuilder().CodePage(1252));
    const std::string ansi = "caf\xE9 \x80"; // café €
    const std::wstring wide = L"caf\x00E9 \x20AC";
    const std::string utf8 = "caf\xC3\xA9 \xE2\x82\xAC";

    EXPECT_EQ(DE::AnsiToWide(ansi), wide);
    EXPECT_EQ(DE::WideToAnsi(wide), ansi);
    EXPECT_EQ(DE::Utf8ToWide(utf8), wide);
    EXPECT_EQ(DE::WideToUtf8(wide), utf8);
    EXPECT_EQ(DE::AnsiToUtf8(ansi), utf8);
    EXPECT_EQ(DE::Utf8ToAnsi(utf8), ansi);
    EXPECT_EQ(DE::AnsiToWString(ansi), wide);
    EXPECT_EQ(DE::Utf8ToWideCounted(utf8), wide);
    EXPECT_EQ(DE::WStringToAnsi(wide), ansi);
    EXPECT_EQ(DE::WStringToUtf8(wide), utf8);
    // A character the code page lacks becomes the system's default character.
    EXPECT_EQ(DE::WideToAnsi(L"\x4E2D"), "?");
    EXPECT_EQ(DE::Utf8ToWide("\xC3\xA9"), L"\x00E9");
    // Outside the BMP: a surrogate pair in both directions.
    EXPECT_EQ(DE::Utf8ToWide("\xF0\x9F\x98\x80"), L"\xD83D\xDE00");
    EXPECT_EQ(DE::WideToUtf8(L"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
}

TEST(DEConversions, CodePage936) {
    ScopedMachine m(MachineBuilder().CodePage(936));
    const std::string ansi = "ab\xD6\xD0\xCE\xC4"; // ab中文 in GBK
    const std::wstring wide = L"ab\x4E2D\x6587";
    const std::string utf8 = "ab\xE4\xB8\xAD\xE6\x96\x87";
    EXPECT_EQ(DE::AnsiToWide(ansi), wide);
    EXPECT_EQ(DE::WideToAnsi(wide), ansi);
    EXPECT_EQ(DE::AnsiToUtf8(ansi), utf8);
    EXPECT_EQ(DE::Utf8ToAnsi(utf8), ansi);
    EXPECT_EQ(DE::AnsiToWString(ansi), wide);
    EXPECT_EQ(DE::WStringToAnsi(wide), ansi);

    std::unique_ptr<wchar_t[]> w(DE::AnsiToWideBuffer(ansi.c_str()));
    ASSERT_TRUE(w);
    EXPECT_EQ(std::wstring(w.get()), wide);
    EXPECT_EQ(DE::AnsiToWideBufferSize(ansi.c_str()), 5);
    std::unique_ptr<char[]> a(DE::WideToAnsiBuffer(wide.c_str()));
    ASSERT_TRUE(a);
    EXPECT_EQ(std::string(a.get()), ansi);
    EXPECT_EQ(DE::WideToAnsiBufferSize(wide.c_str()), 7);
}

TEST(DEConversions, InvalidUtf8BecomesReplacementCharacters) {
    ScopedMachine m(MachineBuilder().CodePage(1252));
    struct {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"a\xC3", L"a\xFFFD"}, // cut short
        {"\xFF"
         "b",
         L"\xFFFD"
         L"b"},                        // never a lead byte
        {"\xC0\xAF", L"\xFFFD\xFFFD"}, // overlong
        {"\xED\xA0\x80", L"\xFFFD"},   // an encoded surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DE::Utf8ToWide(c.utf8), c.wide);
        EXPECT_EQ(DE::Utf8ToWideCounted(c.utf8), c.wide);
    }
    EXPECT_EQ(DE::Utf8ToAnsi("a\xC3"), "a?");
}

TEST(DEConversions, NulTerminatedAndCountedFamilies) {
    ScopedMachine m(MachineBuilder().CodePage(1252));
    const std::string withNul("ab\0cd", 5);
    const std::wstring wideWithNul(L"ab\0cd", 5);
    EXPECT_EQ(DE::AnsiToWide(withNul), L"ab");
    EXPECT_EQ(DE::Utf8ToWide(withNul), L"ab");
    EXPECT_EQ(DE::WideToAnsi(wideWithNul), "ab");
    EXPECT_EQ(DE::WideToUtf8(wideWithNul), "ab");
    EXPECT_EQ(DE::AnsiToUtf8(withNul), "ab");
    EXPECT_EQ(DE::AnsiToWString(withNul), wideWithNul);
    EXPECT_EQ(DE::Utf8ToWideCounted(withNul), wideWithNul);
    EXPECT_EQ(DE::WStringToAnsi(wideWithNul), withNul);
    EXPECT_EQ(DE::WStringToUtf8(wideWithNul), withNul);

    for (const auto& empty : {std::string(), std::string("\0x", 2)}) {
        EXPECT_EQ(DE::AnsiToWide(empty), L"");
        EXPECT_EQ(DE::Utf8ToWide(empty), L"");
        EXPECT_EQ(DE::Utf8ToAnsi(empty), "");
    }
    EXPECT_EQ(DE::AnsiToWString(""), L"");
    EXPECT_EQ(DE::Utf8ToWideCounted(""), L"");
    EXPECT_EQ(DE::WStringToAnsi(L""), "");
    EXPECT_EQ(DE::WStringToUtf8(L""), "");

    // A failing system conversion gives an empty result.
    platform::testing::FailNext("MultiByteToWideChar", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(DE::AnsiToWide("abc"), L"");
    platform::testing::FailNext("WideCharToMultiByte", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(DE::WStringToUtf8(L"abc"), "");
}

TEST(DEConversions, CStringForms) {
    ScopedMachine m(MachineBuilder().CodePage(1252));
    EXPECT_EQ(DE::AnsiToWideBufferSize(""), 1);
    EXPECT_EQ(DE::AnsiToWideBufferSize(nullptr), 0);
    EXPECT_EQ(DE::AnsiToWideBufferSize("caf\xE9"), 5);
    EXPECT_EQ(DE::WideToAnsiBufferSize(L""), 1);
    EXPECT_EQ(DE::WideToAnsiBufferSize(nullptr), 0);
    EXPECT_EQ(DE::AnsiToWideBuffer(nullptr), nullptr);
    EXPECT_EQ(DE::WideToAnsiBuffer(nullptr), nullptr);
    std::unique_ptr<wchar_t[]> empty(DE::AnsiToWideBuffer(""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty[0], L'\0');

    wchar_t wide[4];
    std::fill(std::begin(wide), std::end(wide), L'z');
    EXPECT_EQ(DE::AnsiToWideInto(wide, 4, "ab"), wide);
    EXPECT_EQ(std::wstring(wide), L"ab");
    EXPECT_EQ(DE::AnsiToWideInto(wide, 4, "abcdef"), wide); // what fits, terminated
    EXPECT_EQ(std::wstring(wide), L"abc");
    EXPECT_EQ(DE::AnsiToWideInto(wide, 1, "abc"), wide);
    EXPECT_EQ(wide[0], L'\0');
    EXPECT_EQ(DE::AnsiToWideInto(wide, 0, "abc"), nullptr);
    EXPECT_EQ(DE::AnsiToWideInto(nullptr, 4, "abc"), nullptr);
    EXPECT_EQ(DE::AnsiToWideInto(wide, 4, nullptr), nullptr);

    char narrow[4];
    EXPECT_EQ(DE::WideToAnsiInto(narrow, 4, L"\x00E9x"), narrow);
    EXPECT_EQ(std::string(narrow), "\xE9x");
    EXPECT_EQ(DE::WideToAnsiInto(narrow, 3, L"abcdef"), narrow);
    EXPECT_EQ(std::string(narrow), "ab");
    EXPECT_EQ(DE::WideToAnsiInto(narrow, -1, L"abc"), nullptr);
}

TEST(DEStrings, CaseMappingTouchesOnlyAsciiLetters) {
    EXPECT_EQ(DE::ToUpper(std::wstring(L"aB1\x00E9z")), L"AB1\x00E9Z");
    EXPECT_EQ(DE::ToLower(std::wstring(L"AbZ\x00C9")), L"abz\x00C9");
    EXPECT_EQ(DE::ToUpper(std::string("aB1\xE9")), "AB1\xE9");
    EXPECT_EQ(DE::ToLower(std::string("QR-\xC9\xFF")), "qr-\xC9\xFF");
}

TEST(DEStrings, TrimmingRemovesSpacesOnly) {
    struct {
        std::string text, left, right, both;
    } cases[] = {
        {"  a b  ", "a b  ", "  a b", "a b"},
        {"   ", "", "", ""},
        {"", "", "", ""},
        {"\ta\t", "\ta\t", "\ta\t", "\ta\t"},
        {" a\n ", "a\n ", " a\n", "a\n"},
    };
    for (const auto& c : cases) {
        std::wstring wide(c.text.begin(), c.text.end());
        EXPECT_EQ(DE::TrimLeft(c.text), c.left);
        EXPECT_EQ(DE::TrimRight(c.text), c.right);
        EXPECT_EQ(DE::Trim(c.text), c.both);
        EXPECT_EQ(DE::TrimString(c.text), c.both);
        EXPECT_EQ(DE::TrimSpaces(c.text), c.both);
        EXPECT_EQ(DE::Trim(wide), std::wstring(c.both.begin(), c.both.end()));
        EXPECT_EQ(DE::TrimLeft(wide), std::wstring(c.left.begin(), c.left.end()));
        EXPECT_EQ(DE::TrimRight(wide), std::wstring(c.right.begin(), c.right.end()));
        std::string l = c.text, r = c.text, b = c.text;
        DE::TrimLeftInPlace(l);
        DE::TrimRightInPlace(r);
        DE::TrimInPlace(b);
        EXPECT_EQ(l, c.left);
        EXPECT_EQ(r, c.right);
        EXPECT_EQ(b, c.both);
    }
}

TEST(DEStrings, CuttingAtASeparator) {
    EXPECT_EQ(DE::SubStringBefore(std::string("k=v=w"), std::string("=")), "k");
    EXPECT_EQ(DE::SubStringAfter(std::string("k=v=w"), std::string("=")), "v=w");
    EXPECT_EQ(DE::SubStringBefore(std::wstring(L"kv"), std::wstring(L"=")), L"kv");
    EXPECT_EQ(DE::SubStringAfter(std::wstring(L"kv"), std::wstring(L"=")), L"kv");
    EXPECT_EQ(DE::SubStringAfter(std::string("k::v"), std::string("::")), "v");

    std::string text = "a,b,c";
    EXPECT_EQ(DE::SplitFirst(text, ","), "a");
    EXPECT_EQ(text, "b,c");
    text = "abc";
    EXPECT_EQ(DE::SplitFirst(text, ","), "abc");
    EXPECT_EQ(text, "");
    text = "a,";
    EXPECT_EQ(DE::SplitFirst(text, ","), "a");
    EXPECT_EQ(text, "");
    std::wstring wide = L" key = value , more ";
    EXPECT_EQ(DE::SplitFirstTrim(wide, L"="), L"key");
    EXPECT_EQ(wide, L"value , more");
}

TEST(DEStrings, GetTokenKeepsQuotedSeparators) {
    struct {
        std::string text, separator, quote;
        Strings tokens;
    } cases[] = {
        {"a,'b,c',d", ",", "'", {"a", "'b,c'", "d"}},
        {"a,,b", ",", "'", {"a", "", "b"}},
        {"a::b", "::", "\"", {"a", "b"}},
        {"'x,y", ",", "'", {"'x,y"}}, // an unclosed quote runs to the end
        {"a,b", "", "", {"a,b"}},     // empty separator and quote never match
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        Strings tokens;
        while (!text.empty())
            tokens.push_back(DE::GetToken(text, c.separator, c.quote));
        EXPECT_EQ(tokens, c.tokens) << c.text;
    }
    std::wstring wide = L"x \"y z\" w";
    EXPECT_EQ(DE::GetToken(wide, L" ", L"\""), L"x");
    EXPECT_EQ(DE::GetToken(wide, L" ", L"\""), L"\"y z\"");
    EXPECT_EQ(wide, L"w");
}

TEST(DEStrings, GetLineEndsLinesAtCrLfPairs) {
    struct {
        std::string text;
        Strings lines;
    } cases[] = {
        {"one\r\ntwo", {"one", "two"}}, {"one\n\ntwo", {"one", "", "two"}},
        {"one\n\rtwo", {"one", "two"}}, {"one\r\rtwo", {"one", "", "two"}},
        {"one\r\n", {"one"}},           {"one", {"one"}},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        Strings lines;
        while (!text.empty())
            lines.push_back(DE::GetLine(text));
        EXPECT_EQ(lines, c.lines);
        std::wstring wide(c.text.begin(), c.text.end());
        WStrings wideLines;
        while (!wide.empty())
            wideLines.push_back(DE::GetLine(wide));
        EXPECT_EQ(wideLines.size(), c.lines.size());
    }
}

TEST(DEStrings, ReplaceAllStopsAtItsMaximum) {
    struct {
        std::string source, pattern, replacement;
        int maximum;
        std::string result;
    } cases[] = {
        {"aaa", "a", "aa", -1, "aaaaaa"}, // inserted text is not searched again
        {"aaa", "a", "aa", 1, "aaaa"},
        {"aaa", "a", "aa", 0, "aaaa"}, // checked after the first replacement
        {"aaa", "a", "b", -5, "baa"},  // any other negative maximum, too
        {"abab", "ab", "", -1, ""},
        {"xyz", "q", "r", -1, "xyz"},
        {"ab", "", "-", -1, "--ab"}, // an empty pattern matches right after each insertion
        {"ab", "", "-", 1, "-ab"},
        {"abc", "", "", -1, "abc"},
        {"", "", "x", -1, "x"}, // maximum 0 from the empty source: still one
        {"", "a", "x", -1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DE::ReplaceAll(c.source, c.pattern, c.replacement, c.maximum), c.result)
            << c.source << " " << c.pattern << " " << c.maximum;
        std::wstring ws(c.source.begin(), c.source.end()), wp(c.pattern.begin(), c.pattern.end()),
            wr(c.replacement.begin(), c.replacement.end());
        EXPECT_EQ(DE::ReplaceAll(ws, wp, wr, c.maximum), std::wstring(c.result.begin(), c.result.end()));
    }
    EXPECT_EQ(DE::ReplaceAll(std::string("a.b.c"), ".", "::"), "a::b::c");

    struct {
        std::wstring text, replacement, pattern, result;
    } firsts[] = {
        {L"a-b-c", L"+", L"-", L"a+b-c"},
        {L"abc", L"+", L"-", L""}, // missing pattern: empty, not the text
        {L"abc", L"+", L"", L"+abc"},
        {L"abc", L"", L"abc", L""},
    };
    for (const auto& c : firsts) {
        EXPECT_EQ(DE::ReplaceFirst(c.text, c.replacement, c.pattern), c.result);
        EXPECT_EQ(DE::ReplaceOnce(c.text, c.replacement, c.pattern), c.result);
    }
}

TEST(DEStrings, SplitFamilyEachWithItsOwnRule) {
    Strings parts;
    DE::SplitString(",a,,b,", ",", parts);
    EXPECT_EQ(parts, (Strings{"", "a", "b"}));

    parts.clear();
    DE::SplitByChars(",a,,b,", ",", parts);
    EXPECT_EQ(parts, (Strings{"", "a", "", "b", ""}));
    std::list<std::string> list;
    DE::SplitByChars(",a,,b,", ",", list);
    EXPECT_EQ(list, (std::list<std::string>{"", "a", "", "b", ""}));

    WStrings wide;
    DE::SplitBySeparator(L",a,,b,", L",", wide);
    EXPECT_EQ(wide, (WStrings{L"", L"a", L"", L"b"}));

    EXPECT_EQ(DE::RegexSplit(",a,,b,", ","), (Strings{"", "a", "", "b"}));

    struct {
        std::string text, delimiters;
        Strings tokens;
    } splitString[] = {
        {"a,,b", ",", {"a", "b"}},
        {",a", ",", {"", "a"}},
        {"a,", ",", {"a"}},
        {"a;b,c", ",;", {"a", "b", "c"}},
        {"", ",", {""}},
        {"a,b", "", {"a,b"}},
        {",,,", ",", {""}},
        {"a,,,b,,c", ",", {"a", "b", "c"}},
        {"a,;b,", ",;", {"a", "b"}},
        {"x\xE9y\xE9z", "\xE9", {"x", "y", "z"}},
    };
    for (const auto& c : splitString) {
        Strings tokens{"kept"};
        DE::SplitString(c.text, c.delimiters, tokens);
        Strings expected{"kept"};
        expected.insert(expected.end(), c.tokens.begin(), c.tokens.end());
        EXPECT_EQ(tokens, expected) << c.text;
    }
    wide.clear();
    DE::SplitString(L"11..2.30", L".", wide);
    EXPECT_EQ(wide, (WStrings{L"11", L"2", L"30"}));

    struct {
        std::string text, delimiters;
        Strings parts;
    } byChars[] = {{"", ",", {}},
                   {"abc", "", {}},
                   {"abc", ",", {"abc"}},
                   {"a;b,c", ",;", {"a", "b", "c"}},
                   {"a,,b", ",", {"a", "", "b"}},
                   {"a,", ",", {"a", ""}},
                   {",", ",", {"", ""}}};
    for (const auto& c : byChars) {
        Strings out;
        DE::SplitByChars(c.text, c.delimiters, out);
        EXPECT_EQ(out, c.parts) << c.text;
    }

    struct {
        std::wstring text, separator;
        WStrings parts;
    } bySeparator[] = {
        {L"a,,b", L",", {L"a", L"", L"b"}}, {L"a,", L",", {L"a"}},          {L"", L",", {}},
        {L"abc", L",", {L"abc"}},           {L"a@@b", L"@@", {L"a", L"b"}}, {L"ab", L"", {L"ab"}},
    };
    for (const auto& c : bySeparator) {
        WStrings out;
        DE::SplitBySeparator(c.text, c.separator, out);
        EXPECT_EQ(out, c.parts);
    }

    EXPECT_EQ(DE::RegexSplit("", ","), Strings{});
    EXPECT_EQ(DE::RegexSplit("a1b22c", "[0-9]+"), (Strings{"a", "b", "c"}));
    EXPECT_THROW(DE::RegexSplit("abc", "("), std::regex_error);
}

TEST(DEStrings, RemoveControlChars) {
    std::string text = "a\tb\r\n\xE9\x7F\x01z";
    DE::RemoveControlChars(text);
    EXPECT_EQ(text, "ab\xE9z");
}

TEST(DEStrings, ConcatUiStringAddsTheAffixToMainTextAndValues) {
    const std::wstring M = DE::UiMainSeparator, I = DE::UiItemSeparator, P = DE::UiPairSeparator;
    EXPECT_EQ(M, L"@UI@");
    EXPECT_EQ(I, L"$UI$");
    EXPECT_EQ(P, L"&UI&");
    struct {
        std::wstring composite;
        bool inFront;
        std::wstring result;
    } cases[] = {
        {L"plain", false, L"plainX"},
        {L"plain", true, L"Xplain"},
        {L"M" + M + L"N" + P + L"V" + I, false, L"MX" + M + L"N" + P + L"VX" + I},
        {L"M" + M + L"N" + P + L"V" + I + L"O" + P + L"W" + I, true,
         L"XM" + M + L"N" + P + L"XV" + I + L"O" + P + L"XW" + I},
        {L"M" + M + L"bare" + I + L"N" + P + L"V" + I, false, L"MX" + M + L"N" + P + L"VX" + I},
        {L"M" + M + L"a" + M + L"b", false, L"M" + M + L"a" + M + L"b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DE::ConcatUiString(L"X", c.composite, c.inFront), c.result) << c.composite.size();
}
