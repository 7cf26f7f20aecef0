// What a listing reports of each entry: the same attributes, times and sizes as the entry's own
// query, whether its kept bits and creation time live on the file, in the table (links) or nowhere.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "windows.h"

namespace {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

TEST(FindEntries, ReportWhatEachEntryKeeps) {
    ScopedMachine machine(MachineBuilder().WithoutConfig());
    platform::testing::WriteBytes(machine.Map(L"C:\\L\\plain.txt"), "12345");
    platform::testing::WriteBytes(machine.Map(L"C:\\L\\hidden.txt"), "1");
    ASSERT_TRUE(SetFileAttributesW(L"C:\\L\\hidden.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    HANDLE h = CreateFileW(L"C:\\L\\dated.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SYSTEMTIME st{1999, 12, 0, 31, 23, 59, 58, 0};
    FILETIME created{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &created));
    ASSERT_TRUE(SetFileTime(h, &created, nullptr, nullptr));
    CloseHandle(h);
    std::filesystem::create_directories(machine.Map(L"C:\\L\\Sub"));
    ASSERT_TRUE(CreateSymbolicLinkW(L"C:\\L\\link", L"C:\\L\\Sub", SYMBOLIC_LINK_FLAG_DIRECTORY));
    ASSERT_TRUE(SetFileAttributesW(L"C:\\L\\link", FILE_ATTRIBUTE_HIDDEN));

    std::map<std::wstring, WIN32_FIND_DATAW> listed;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(L"C:\\L\\*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do
        listed[data.cFileName] = data;
    while (FindNextFileW(find, &data));
    FindClose(find);
    ASSERT_EQ(listed.size(), 7u); // ".", ".." and the five entries
    for (const wchar_t* name : {L"plain.txt", L"hidden.txt", L"dated.txt", L"Sub", L"link"}) {
        std::string label(name, name + wcslen(name));
        ASSERT_EQ(listed.count(name), 1u) << label;
        WIN32_FILE_ATTRIBUTE_DATA own{};
        ASSERT_TRUE(
            GetFileAttributesExW((std::wstring(L"C:\\L\\") + name).c_str(), GetFileExInfoStandard, &own));
        const WIN32_FIND_DATAW& entry = listed[name];
        EXPECT_EQ(entry.dwFileAttributes, own.dwFileAttributes) << label;
        EXPECT_EQ(entry.nFileSizeLow, own.nFileSizeLow) << label;
        EXPECT_EQ(CompareFileTime(&entry.ftCreationTime, &own.ftCreationTime), 0) << label;
        EXPECT_EQ(CompareFileTime(&entry.ftLastWriteTime, &own.ftLastWriteTime), 0) << label;
    }
    EXPECT_EQ(listed[L"hidden.txt"].dwFileAttributes,
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(
        listed[L"link"].dwFileAttributes,
        static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    EXPECT_EQ(CompareFileTime(&listed[L"dated.txt"].ftCreationTime, &created), 0);
    EXPECT_EQ(listed[L"plain.txt"].nFileSizeLow, 5u);
    // Names in NTFS order: without regard to case.
    std::vector<std::wstring> order;
    find = FindFirstFileW(L"C:\\L\\*", &data);
    do
        order.push_back(data.cFileName);
    while (FindNextFileW(find, &data));
    FindClose(find);
    EXPECT_EQ(order, (std::vector<std::wstring>{L".", L"..", L"dated.txt", L"hidden.txt", L"link",
                                                L"plain.txt", L"Sub"}));
}

} // namespace
