// The shell link object and its saved record; the shell's command-line splitter.
#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/shell_links.h"
#include "shobjidl.h"
#include "windows.h"

using platform::testing::ScopedMachine;

TEST(ShellLinks, ALinkSavedThroughIPersistFileReadsBack) {
    ScopedMachine m;
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IShellLinkW* link = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&link)),
              S_OK);
    link->SetPath(L"C:\\Apps\\Tool.exe");
    link->SetWorkingDirectory(L"C:\\Apps");
    link->SetArguments(L"-x");
    link->SetIconLocation(L"C:\\Apps\\tool.ico", 2);
    IPersistFile* file = nullptr;
    ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
    EXPECT_NE(file->Save(L"C:\\NoSuchFolder\\Tool.lnk", FALSE), S_OK);
    CreateDirectoryW(L"C:\\Links", nullptr);
    EXPECT_EQ(file->Save(L"C:\\Links\\Tool.lnk", FALSE), S_OK);
    file->Release();
    link->Release();
    CoUninitialize();

    auto record = platform::ReadShellLink(L"C:\\Links\\Tool.lnk");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->target, L"C:\\Apps\\Tool.exe");
    EXPECT_EQ(record->workingDirectory, L"C:\\Apps");
    EXPECT_EQ(record->arguments, L"-x");
    EXPECT_EQ(record->iconLocation, L"C:\\Apps\\tool.ico");
    EXPECT_EQ(record->iconIndex, 2);
    EXPECT_FALSE(platform::ReadShellLink(L"C:\\Links\\Missing.lnk").has_value());
}

TEST(ShellLinks, CommandLineToArgvWFollowsWindowsQuoting) {
    ScopedMachine m;
    struct Case {
        const wchar_t* line;
        std::vector<std::wstring> args;
    } cases[] = {
        {L"\"C:\\Program Files\\a.exe\" b c", {L"C:\\Program Files\\a.exe", L"b", L"c"}},
        {L"C:\\a\\b.exe \"x y\" z", {L"C:\\a\\b.exe", L"x y", L"z"}},
        {L"\"C:\\a\\\" \"C:\\dir\\\\\" \\\"q\\\"", {L"C:\\a\\", L"C:\\dir\\", L"\"q\""}},
        {L"p a\\\\b \"\"", {L"p", L"a\\\\b", L""}},
        {L"p \"a\"\"b\"", {L"p", L"a\"b"}},
    };
    for (const auto& c : cases) {
        int count = 0;
        LPWSTR* argv = CommandLineToArgvW(c.line, &count);
        ASSERT_NE(argv, nullptr);
        std::vector<std::wstring> got(argv, argv + count);
        EXPECT_EQ(got, c.args);
        LocalFree(argv);
    }
}
