#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "platform/text.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

std::wstring ToWide(UINT cp, const std::string& bytes, DWORD flags = 0, int length = -2) {
    int n = length == -2 ? static_cast<int>(bytes.size()) : length;
    int need = MultiByteToWideChar(cp, flags, bytes.c_str(), n, nullptr, 0);
    if (need == 0)
        return L"<fail>";
    std::wstring out(need, L'\0');
    EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.c_str(), n, out.data(), need), need);
    return out;
}

std::string ToBytes(UINT cp, const std::wstring& wide, BOOL* usedDefault = nullptr) {
    int need = WideCharToMultiByte(cp, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                   usedDefault);
    std::string out(need, '\0');
    EXPECT_EQ(WideCharToMultiByte(cp, 0, wide.c_str(), static_cast<int>(wide.size()), out.data(), need,
                                  nullptr, usedDefault),
              need);
    return out;
}

TEST(CodePages, Windows1252RoundTripsAndHoles) {
    ScopedMachine machine(MachineBuilder().CodePage(1252));
    EXPECT_EQ(GetACP(), 1252u);
    struct Case {
        std::string ansi;
        std::wstring wide;
    } cases[] = {
        {"plain", L"plain"},
        {"caf\xe9", L"caf\u00e9"},
        {"\x80 \x9f", L"\u20ac \u0178"},
        {"\x81\x8d\x8f\x90\x9d", L"\u0081\u008d\u008f\u0090\u009d"}, // undefined bytes keep their value
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToWide(CP_ACP, c.ansi), c.wide) << c.ansi;
        EXPECT_EQ(ToBytes(CP_ACP, c.wide), c.ansi) << c.ansi;
    }
    BOOL used = FALSE;
    EXPECT_EQ(ToBytes(CP_ACP, L"\u4e2d\xD83D\xDE00x", &used), "??x"); // a surrogate pair is one character
    EXPECT_TRUE(used);
}

TEST(CodePages, Gbk936RoundTripsAndInvalidInput) {
    ScopedMachine machine(MachineBuilder().CodePage(936));
    EXPECT_EQ(GetACP(), 936u);
    EXPECT_EQ(ToWide(CP_ACP, "\xd6\xd0\xce\xc4 ok"), L"\u4e2d\u6587 ok");
    EXPECT_EQ(ToBytes(CP_ACP, L"\u4e2d\u6587 ok"), "\xd6\xd0\xce\xc4 ok");
    // A lead byte without its trail byte.
    EXPECT_EQ(ToWide(CP_ACP, "a\xd6"), L"a?");
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "a\xd6", 2, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    BOOL used = FALSE;
    EXPECT_EQ(ToBytes(CP_ACP, L"\u00e9\xD83D\xDE00", &used), "\xa8\xa6?");
    EXPECT_TRUE(used);
}

TEST(CodePages, Utf8WithSurrogatesAndInvalidBytes) {
    const std::wstring smiley = L"\xD83D\xDE00";
    EXPECT_EQ(ToWide(CP_UTF8, "\xf0\x9f\x98\x80"), smiley);
    EXPECT_EQ(ToBytes(CP_UTF8, smiley), "\xf0\x9f\x98\x80");
    struct Case {
        std::string bytes;
        std::wstring wide;
    } invalid[] = {
        {"a\xffz", L"a\uFFFDz"},
        {"\xc3", L"\uFFFD"},
        {"\xed\xa0\x80", L"\uFFFD"},   // an encoded surrogate
        {"\xc0\xaf", L"\uFFFD\uFFFD"}, // an over-long form
    };
    for (const auto& c : invalid) {
        EXPECT_EQ(ToWide(CP_UTF8, c.bytes), c.wide);
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(),
                                      static_cast<int>(c.bytes.size()), nullptr, 0),
                  0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
    // A lone surrogate is replaced, or refused when asked.
    EXPECT_EQ(ToBytes(CP_UTF8, L"\xD800x"), "\xef\xbf\xbdx");
    const wchar_t lone[] = {0xD800, 0};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 1, nullptr, 0, nullptr, nullptr), 0);
}

TEST(CodePages, WindowsLengthRules) {
    // -1 takes the terminator along and counts it; a counted length does not.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 0), 3);
    WCHAR small[2];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, small, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    WCHAR exact[4];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, exact, 4), 4);
    EXPECT_EQ(std::wstring(exact), L"abc");
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u00e9", -1, nullptr, 0, nullptr, nullptr), 3);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"abc", -1, nullptr, 0, nullptr, nullptr), 4);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"abc", 3, nullptr, 0, nullptr, nullptr), 3);
    for (const wchar_t* text : {L"abc", L"ab\u00e9"}) {
        char narrow[2] = {'x', 'x'};
        EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, 2, nullptr, nullptr), 0) << text;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(std::string(narrow, 2), "ab"); // what fits is written
    }
    char fits[4];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"abc", -1, fits, 4, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(fits), "abc");
    // ASCII before and after other characters.
    EXPECT_EQ(ToBytes(CP_UTF8, L"path\\caf\u00e9\xD83D\xDE00\\end"),
              "path\\caf\xc3\xa9\xf0\x9f\x98\x80\\end");
    EXPECT_EQ(platform::WideToUtf8(L"plain\\name.txt"), "plain\\name.txt");
    EXPECT_EQ(platform::WideToUtf8(L"\u00e9t\u00e9"), "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(platform::Utf8ToWide("caf\xc3\xa9 ok"), L"caf\u00e9 ok");
    // Bad arguments.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, nullptr, 0), 0);
    BOOL used;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", -1, nullptr, 0, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MultiByteToWideChar(12345, 0, "a", 1, nullptr, 0), 0); // no such code page
}

TEST(CodePages, ByteForms) {
    const std::wstring text = L"A\u00e9\xD83D\xDE00";
    EXPECT_EQ(platform::ToUtf16LE(text), std::string("A\0\xe9\0\x3d\xd8\x00\xde", 8));
    EXPECT_EQ(platform::ToUtf16BE(text), std::string("\0A\0\xe9\xd8\x3d\xde\x00", 8));
    EXPECT_EQ(platform::FromUtf16LE(platform::ToUtf16LE(text)), text);
    EXPECT_EQ(platform::FromUtf16BE(platform::ToUtf16BE(text)), text);
    EXPECT_EQ(platform::FromUtf16LE(std::string("A\0B", 3)), L"A"); // odd trailing byte dropped
    EXPECT_TRUE(platform::EqualsNoCase(L"Stra\u00dfe \u00c9T\u00c9", L"STRA\u00dfE \u00e9t\u00e9"));
    EXPECT_LT(platform::CompareNoCase(L"apple", L"BANANA"), 0);
}

// Names compare as Windows compares them: each UTF-16 code unit upper-cased on its own by the invariant
// table, so no letter becomes two (ß stays ß), no culture's rule applies (the Turkish i's are plain
// letters), and a surrogate is never changed.
TEST(Text, NamesCompareByTheInvariantUpperCaseOfEachCodeUnit) {
    struct Case {
        std::wstring name, upcased;
    };
    const Case cases[] = {
        {L"readme.txt", L"README.TXT"},
        {L"\u00fcberweisungen", L"\u00dcBERWEISUNGEN"}, // ü -> Ü
        {L"stra\u00dfe", L"STRA\u00dfE"},               // ß has no single upper-case letter
        {L"\u00ff", L"\u0178"},                         // ÿ -> Ÿ, outside Latin-1
        {L"\u03c6\u03ac\u03ba\u03b5\u03bb\u03bf\u03c2", // φάκελος: both sigmas -> Σ
         L"\u03a6\u0386\u039a\u0395\u039b\u039f\u03a3"},
        {L"\u0434\u043e\u043a", L"\u0414\u041e\u041a"},             // док -> ДОК
        {L"i\u0131\u0130I", L"I\u0131\u0130I"},                     // i -> I; ı and İ stay themselves
        {L"\u017f", L"\u017f"},                                     // as does the long s
        {L"\xD83D\xDE00\xDBFF\xD801", L"\xD83D\xDE00\xDBFF\xD801"}, // surrogates, paired or not
        {L"\xD801\xDC28", L"\xD801\xDC28"}, // 𐐨 (Deseret) keeps its case: no pair is read
        {L"\u00e6\u00f8", L"\u00c6\u00d8"}, // æ -> Æ, ø -> Ø
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.name));
        EXPECT_EQ(platform::Upcase(c.name), c.upcased);
        EXPECT_TRUE(platform::EqualsNoCase(c.name, c.upcased));
        EXPECT_EQ(platform::CompareNoCase(c.name, c.upcased), 0);
        EXPECT_EQ(CompareStringOrdinal(c.name.c_str(), -1, c.upcased.c_str(), -1, TRUE), CSTR_EQUAL);
    }
    struct Pair {
        std::wstring a, b;
    };
    const Pair different[] = {
        {L"STRASSE", L"stra\u00dfe"},              // Windows does not fold ß to SS
        {L"FILE", L"f\u0131le"},                   // nor the dotless ı to I
        {L"file", L"F\u0130LE"},                   // nor the dotted İ to i
        {L"PROGRAM FILES", L"Program File\u017f"}, // nor the long s to S
        {L"\u03c3", L"\u03c2x"},                   // lengths differ
    };
    for (const Pair& p : different) {
        SCOPED_TRACE(platform::WideToUtf8(p.a + L" / " + p.b));
        EXPECT_FALSE(platform::EqualsNoCase(p.a, p.b));
        EXPECT_NE(platform::CompareNoCase(p.a, p.b), 0);
    }
}

TEST(CodePages, InjectedFailure) {
    platform::testing::FailNext("MultiByteToWideChar", ERROR_OUTOFMEMORY);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", -1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", -1, nullptr, 0), 2); // only the next call fails
}

// The conversions every library's string helpers forward to: a given code page over a whole view, or
// up to its first NUL as a C string converts; a failing system conversion gives false and nothing.
TEST(CodePages, WholeViewConversions) {
    ScopedMachine m(MachineBuilder().CodePage(936));
    struct Case {
        UINT codePage;
        std::string bytes;
        std::wstring wide;
    } cases[] = {
        {CP_ACP, "\xC4\xE3\xBA\xC3", L"\u4F60\u597D"},
        {CP_UTF8, "caf\xC3\xA9", L"caf\u00e9"},
        {1252, "caf\xE9", L"caf\u00e9"},
        {CP_UTF8, std::string("a\0b", 3), std::wstring(L"a\0b", 3)}, // embedded NULs kept
        {CP_ACP, "", L""},
    };
    for (const Case& c : cases) {
        std::wstring wide = L"stale";
        EXPECT_TRUE(platform::MultiByteToWide(c.codePage, c.bytes, wide)) << c.codePage;
        EXPECT_EQ(wide, c.wide) << c.codePage;
        std::string bytes = "stale";
        EXPECT_TRUE(platform::WideToMultiByte(c.codePage, c.wide, bytes)) << c.codePage;
        EXPECT_EQ(bytes, c.bytes) << c.codePage;
    }
    EXPECT_EQ(platform::UpToNul(std::string_view("ab\0cd", 5)), "ab");
    EXPECT_EQ(platform::UpToNul(std::wstring_view(L"ab\0cd", 5)), L"ab");
    EXPECT_EQ(platform::UpToNul(std::string_view("abc")), "abc");

    std::wstring wide = L"stale";
    EXPECT_FALSE(platform::MultiByteToWide(12345, "a", wide)); // no such code page
    EXPECT_EQ(wide, L"");
    wide = L"stale";
    platform::testing::FailNext("MultiByteToWideChar", ERROR_OUTOFMEMORY);
    EXPECT_FALSE(platform::MultiByteToWide(CP_UTF8, "abc", wide));
    EXPECT_EQ(wide, L"");
    std::string bytes = "stale";
    platform::testing::FailNext("WideCharToMultiByte", ERROR_OUTOFMEMORY);
    EXPECT_FALSE(platform::WideToMultiByte(CP_UTF8, L"abc", bytes));
    EXPECT_EQ(bytes, "");
}

} // namespace
