#include <string>

#include <gtest/gtest.h>

#include "windows.h"

namespace {

TEST(SystemDirectories, AreTheWindowsFolders) {
    WCHAR buffer[64] = {};
    EXPECT_EQ(GetSystemDirectoryW(buffer, 64), 19u);
    EXPECT_EQ(std::wstring(buffer), L"C:\\Windows\\system32");
    EXPECT_EQ(GetSystemDirectoryW(buffer, 5), 20u); // too small: the size needed, terminator included
    char narrow[64] = {};
    EXPECT_EQ(GetSystemDirectoryA(narrow, 64), 19u);
    EXPECT_STREQ(narrow, "C:\\Windows\\system32");
    EXPECT_EQ(GetWindowsDirectoryW(buffer, 64), 10u);
    EXPECT_EQ(std::wstring(buffer), L"C:\\Windows");
}

} // namespace
