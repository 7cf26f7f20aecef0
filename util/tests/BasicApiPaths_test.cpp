#include <gtest/gtest.h>

#include "BasicApi.h"
#include "UtilTestSupport.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

TEST(BasicApiPaths, LongPathPrefixFromTwoHundredSixtyCharacters) {
    std::wstring p259 = L"C:\\" + std::wstring(256, L'a');
    std::wstring p260 = p259 + L"b";
    EXPECT_EQ(BasicApi::AddLongPathPrefix(p259), p259);
    EXPECT_EQ(BasicApi::AddLongPathPrefix(p260), L"\\\\?\\" + p260);
    EXPECT_EQ(BasicApi::AddLongPathPrefix(L""), L"");
}

TEST(BasicApiPaths, LastComponent) {
    struct Case {
        std::wstring path;
        std::wstring fileName; // GetFileNameByPath
        std::wstring pathName; // GetPathName
    } cases[] = {
        {L"C:\\a\\b.txt", L"b.txt", L"b.txt"},
        {L"b.txt", L"", L"b.txt"},
        {L"C:\\a\\", L"", L"a"},
        {L"C:\\a\\b\\", L"", L"b"},
        {L"b", L"", L"b"},
        {L"C:\\", L"", L"C:"},
        {L"C:/a/b.txt", L"", L"C:/a/b.txt"}, // slashes do not separate
        {L"", L"", L""},
    };
    for (auto c : cases) {
        EXPECT_EQ(BasicApi::GetFileNameByPath(c.path), c.fileName) << c.path;
        EXPECT_EQ(BasicApi::GetPathName(c.path), c.pathName) << c.path;
    }
}

TEST(BasicApiPaths, PathNameOfARefusedPathIsEmptyAndLogged) {
    ScopedMachine m;
    platform::testing::ClearCaptured("logger");
    std::wstring fits = L"C:\\" + std::wstring(250, L'd') + L"\\f.txt"; // 259 characters
    EXPECT_EQ(BasicApi::GetPathName(fits), L"f.txt");
    EXPECT_EQ(util_test::LineCount(), 0u);
    for (std::wstring refused : {fits + L"x", std::wstring(257, L'n')}) {
        EXPECT_EQ(BasicApi::GetPathName(refused), L"") << refused.size();
    }
    EXPECT_TRUE(util_test::Logged(4, L"[UTIL] path is not valid! (BasicApi::GetPathName)"));
}

TEST(BasicApiPaths, ReplaceTargetPath) {
    const std::wstring from = L"C:\\Users\\u\\Videos";
    const std::wstring to = L"D:\\Media";
    struct Case {
        std::wstring path;
        std::wstring from;
        std::wstring result;
    } cases[] = {
        {L"C:\\Users\\u\\Videos\\a.mp4", from, L"D:\\Media\\a.mp4"},
        {L"E:\\Users\\u\\Videos\\a.mp4", from, L"D:\\Media\\a.mp4"}, // another drive letter
        {L"C:\\Users\\u\\Videos", from, L"D:\\Media"},
        {L"C:\\Users\\v\\Videos\\a.mp4", from, L"C:\\Users\\v\\Videos\\a.mp4"},
        {L"C:\\Us", from, L"C:\\Us"},
        // The folder's name further inside the path is another folder, which stays.
        {L"F:\\Old\\Users\\u\\Videos\\a.mp4", from, L"F:\\Old\\Users\\u\\Videos\\a.mp4"},
        {L"C:\\x\\a.mp4", L"C:", L"C:\\x\\a.mp4"}, // a from under three characters
        {L"C:\\x\\a.mp4", L"", L"C:\\x\\a.mp4"},
    };
    for (auto c : cases) {
        std::wstring path = c.path;
        BasicApi::ReplaceTargetPath(path, c.from, to);
        EXPECT_EQ(path, c.result) << c.path << " from " << c.from;
    }
}

TEST(BasicApiPaths, IsMatchFileType) {
    struct Case {
        const wchar_t* path;
        const wchar_t* type;
        bool match;
    } cases[] = {
        {L"C:\\p\\photo.JPG", L"jpg", true},
        {L"C:\\p\\photo.JPG", L"JPG", false}, // only a lower-case type can match a letter
        {L"C:\\p\\photo.jpg", L"jpg", true},
        {L"C:\\p\\archive.tar.gz", L"gz", true},
        {L"C:\\p\\archive.tar.gz", L"tar.gz", false},
        {L"C:\\p\\name.", L"jpg", false},
        {L"C:\\p\\name.", L"", false},
        {L"C:\\p\\README", L"readme", false},
        {L"C:\\p.d\\README", L"d\\readme", false}, // the folder's dot does not count
        {L"C:\\p\\.profile", L"profile", true},
        {L"C:/p/photo.Png", L"png", true}, // a slash ends the folder part too
        {L"C:\\p\\..", L".", false},
        {L"", L"jpg", false},
        {L"C:\\p\\a.jpg", L"", false},
        {L"C:\\p\\a.\u00C9X", L"\u00C9x", true}, // only A-Z are lowered
    };
    for (const auto& c : cases)
        EXPECT_EQ(BasicApi::IsMatchFileType(c.path, c.type), c.match) << c.path << " / " << c.type;
}

TEST(BasicApiPaths, CodePageConversions) {
    ScopedMachine m(MachineBuilder().CodePage(1252));
    EXPECT_EQ(BasicApi::WStringToString(L"caf\u00E9", 0), "caf\xE9");
    EXPECT_EQ(BasicApi::WStringToString(L"caf\u00E9", CP_UTF8), "caf\xC3\xA9");
    EXPECT_EQ(BasicApi::StringToWString("caf\xE9", 0), L"caf\u00E9");
    EXPECT_EQ(BasicApi::StringToWString("caf\xC3\xA9", CP_UTF8), L"caf\u00E9");
    // The exact length: an embedded NUL is converted, none is added.
    EXPECT_EQ(BasicApi::WStringToString(std::wstring(L"a\0b", 3), 0), std::string("a\0b", 3));
    EXPECT_EQ(BasicApi::WStringToString(L"", 0), "");
    EXPECT_EQ(BasicApi::StringToWString("", CP_UTF8), L"");
    EXPECT_EQ(BasicApi::StringToWString("x", 12345), L""); // a code page the machine lacks

    ScopedMachine chinese(MachineBuilder().CodePage(936));
    EXPECT_EQ(BasicApi::StringToWString("\xB0\xA1", 0), L"\u554A");
    EXPECT_EQ(BasicApi::WStringToString(L"\u554A", 0), "\xB0\xA1");
}
