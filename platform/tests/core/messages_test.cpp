#include <string>

#include <gtest/gtest.h>

#include "windows.h"

namespace {

TEST(Messages, SystemTextsOfWin32Errors) {
    struct Case {
        DWORD code;
        const wchar_t* text;
    } cases[] = {
        {2, L"The system cannot find the file specified.\r\n"},
        {3, L"The system cannot find the path specified.\r\n"},
        {5, L"Access is denied.\r\n"},
        {32, L"The process cannot access the file because it is being used by another process.\r\n"},
        {80, L"The file exists.\r\n"},
        {183, L"Cannot create a file when that file already exists.\r\n"},
    };
    for (const auto& c : cases) {
        WCHAR buffer[256] = {};
        DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, c.code,
                                 0, buffer, 256, nullptr);
        EXPECT_EQ(std::wstring(buffer, n), c.text);
        char narrow[256] = {};
        EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, c.code, 0, narrow, 256, nullptr), n);
    }
    LPWSTR allocated = nullptr;
    ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 5, 0,
                             reinterpret_cast<LPWSTR>(&allocated), 0, nullptr),
              0u);
    EXPECT_EQ(std::wstring(allocated), L"Access is denied.\r\n");
    LocalFree(allocated);
    WCHAR small[4];
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, small, 4, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xBEEF, 0, small, 4, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
}

} // namespace
