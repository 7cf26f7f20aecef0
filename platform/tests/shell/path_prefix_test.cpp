#include <string>

#include <gtest/gtest.h>

#include "errhandlingapi.h"
#include "shlwapi.h"
#include "winerror.h"

TEST(ShellPathPrefix, CanonicalizeA) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"A:\\name_1\\.\\name_2\\..\\name_3", "A:\\name_1\\name_3"},
        {"A:\\name_1\\..\\name_2\\.\\name_3", "A:\\name_2\\name_3"},
        {"C:\\ProgramData\\Vaved\\..\\Other\\x", "C:\\ProgramData\\Other\\x"},
        {"C:\\..\\..\\a", "C:\\a"},
        {"C:\\a\\b\\..", "C:\\a"},
        // Only the backslash separates: a slash is part of a name.
        {"C:\\a\\b/../c", "C:\\a\\b/../c"},
    };
    for (const auto& c : cases) {
        char out[MAX_PATH] = {};
        ASSERT_TRUE(PathCanonicalizeA(out, c.in)) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char out[MAX_PATH] = {};
    std::string tooLong = "C:\\" + std::string(300, 'a');
    EXPECT_FALSE(PathCanonicalizeA(out, tooLong.c_str()));
    EXPECT_FALSE(PathCanonicalizeA(nullptr, "C:\\a"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ShellPathPrefix, IsPrefixA) {
    struct Case {
        const char* prefix;
        const char* path;
        bool expected;
    } cases[] = {
        {"C:\\ProgramData\\Vaved", "C:\\ProgramData\\Vaved", true},
        {"C:\\ProgramData\\Vaved", "C:\\ProgramData\\Vaved\\Relocra\\cache.dat", true},
        {"C:\\ProgramData\\Vaved", "c:\\programdata\\VAVED\\x", true},
        // Whole components only: a folder beside it with a longer name is not below it.
        {"C:\\ProgramData\\Vaved", "C:\\ProgramData\\VavedEvil\\x", false},
        {"C:\\ProgramData\\Vaved", "C:\\ProgramData\\Vave", false},
        {"C:\\ProgramData\\Vaved", "C:\\ProgramData", false},
        {"C:\\ProgramData\\Vaved", "D:\\ProgramData\\Vaved\\x", false},
        {"C:\\", "C:\\a", true},
        {"C:\\Program Files\\Quarion", "C:\\Program Files\\Quarion\\Relocra\\config\\route.json", true},
        {"", "C:\\a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PathIsPrefixA(c.prefix, c.path) != FALSE, c.expected) << c.prefix << " | " << c.path;
    EXPECT_FALSE(PathIsPrefixA(nullptr, "C:\\a"));
    EXPECT_FALSE(PathIsPrefixA("C:\\a", nullptr));
}
