#include <cstring>

#include <gtest/gtest.h>

#include "securec.h"

namespace {

TEST(SecureC, MemoryFunctions) {
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(memcpy_s(buf, sizeof(buf), "abc", 3), 0);
    EXPECT_EQ(std::memcmp(buf, "abcx", 4), 0);
    EXPECT_EQ(memcpy_s(buf, sizeof(buf), "abcdef", 6), ERANGE);
    EXPECT_EQ(std::memcmp(buf, "\0\0\0\0", 4), 0); // cleared on overflow
    EXPECT_EQ(memcpy_s(nullptr, 4, "a", 1), EINVAL);
    std::memset(buf, 'x', 4);
    EXPECT_EQ(memcpy_s(buf, sizeof(buf), nullptr, 1), EINVAL);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(memmove_s(buf, sizeof(buf), "ab", 2), 0);
    EXPECT_EQ(memmove_s(buf, 2, "abc", 3), ERANGE);
    EXPECT_EQ(memset_s(buf, sizeof(buf), 'z', 4), 0);
    EXPECT_EQ(memset_s(buf, 2, 'q', 4), ERANGE);
    EXPECT_EQ(std::memcmp(buf, "qqzz", 4), 0); // only the destination's size is set
    EXPECT_EQ(memset_s(nullptr, 2, 0, 1), EINVAL);
}

TEST(SecureC, StringCopyAndConcatenate) {
    struct Case {
        const char* src;
        size_t size;
        errno_t rc;
        const char* result;
    } copies[] = {
        {"abc", 4, 0, "abc"},
        {"abcd", 4, ERANGE, ""},
        {"", 1, 0, ""},
    };
    for (const auto& c : copies) {
        char buf[8] = "zzzzzzz";
        EXPECT_EQ(strcpy_s(buf, c.size, c.src), c.rc) << c.src;
        EXPECT_STREQ(buf, c.result) << c.src;
    }
    char buf[8] = "ab";
    EXPECT_EQ(strcpy_s(buf, 0, "a"), EINVAL);
    EXPECT_EQ(strcpy_s(buf, sizeof(buf), nullptr), EINVAL);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(strncpy_s(buf, sizeof(buf), "abcdefghij", 3), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(strncpy_s(buf, 4, "abcdefghij", _TRUNCATE), STRUNCATE);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(strcat_s(buf, sizeof(buf), "def"), 0);
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_EQ(strcat_s(buf, sizeof(buf), "gh"), ERANGE);
    EXPECT_STREQ(buf, "");

    wchar_t wide[4];
    EXPECT_EQ(wcscpy_s(wide, 4, L"\u00e9t\u00e9"), 0);
    EXPECT_EQ(std::wstring(wide), L"\u00e9t\u00e9");
    EXPECT_EQ(wcscat_s(wide, 4, L"!"), ERANGE);
    EXPECT_EQ(wide[0], L'\0');
}

TEST(SecureC, FormattingAndTokens) {
    char buf[8];
    EXPECT_EQ(sprintf_s(buf, sizeof(buf), "%d-%s", 42, "ab"), 5);
    EXPECT_STREQ(buf, "42-ab");
    EXPECT_EQ(sprintf_s(buf, sizeof(buf), "%s", "too long text"), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(snprintf_s(buf, sizeof(buf), _TRUNCATE, "%s", "too long text"), -1);
    EXPECT_STREQ(buf, "too lon");
    EXPECT_EQ(snprintf_s(buf, sizeof(buf), 3, "%s", "abcdef"), -1);
    EXPECT_STREQ(buf, "abc");
    wchar_t wbuf[16];
    EXPECT_EQ(swprintf_s(wbuf, 16, L"%ls=%d", L"port", 10689), 10);
    EXPECT_EQ(std::wstring(wbuf), L"port=10689");
    EXPECT_EQ(swprintf_s(wbuf, 4, L"%ls", L"overflow"), -1);
    EXPECT_EQ(wbuf[0], L'\0');

    char text[] = "a, b,,c";
    char* context = nullptr;
    std::vector<std::string> tokens;
    for (char* t = strtok_s(text, ", ", &context); t; t = strtok_s(nullptr, ", ", &context))
        tokens.push_back(t);
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(SecureC, WideToMultibyte) {
    size_t converted = 0;
    char buf[8];
    EXPECT_EQ(wcstombs_s(&converted, buf, sizeof(buf), L"caf\u00e9", _TRUNCATE), 0);
    EXPECT_EQ(converted, 5u);
    EXPECT_STREQ(buf, "caf\xe9");
    EXPECT_EQ(wcstombs_s(&converted, nullptr, 0, L"abc", 3), 0);
    EXPECT_EQ(converted, 4u);
    EXPECT_EQ(wcstombs_s(&converted, buf, 3, L"abcdef", 6), ERANGE);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(wcstombs_s(&converted, buf, sizeof(buf), L"\u4e2d", 1), EILSEQ);
    wchar_t wide[8];
    EXPECT_EQ(mbstowcs_s(&converted, wide, 8, "abc", _TRUNCATE), 0);
    EXPECT_EQ(std::wstring(wide), L"abc");
}

} // namespace
