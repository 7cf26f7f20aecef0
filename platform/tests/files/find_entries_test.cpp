// What a listing reports of each entry: the same attributes, times and sizes as the entry's own
// query, whether its kept bits and creation time live on the file, in the table (links) or nowhere.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/paths.h"
#include "platform/text.h"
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

// A folder larger than one read of its entries, with names that are not ASCII (and one that is not even
// UTF-8) and names that differ only in case, as a Linux tool may leave them: every entry is listed once,
// with its name and size, in NTFS order.
TEST(FindEntries, ALargeFolderListsEveryEntryOnceInOrder) {
    ScopedMachine machine(MachineBuilder().WithoutConfig());
    std::filesystem::path folder = machine.Map(L"C:\\Big");
    std::filesystem::create_directories(folder);
    std::map<std::string, size_t> written; // Linux name -> size
    for (int i = 0; i < 1500; ++i)
        written["entry-with-a-rather-long-name-" + std::to_string(i) + ".dat"] = static_cast<size_t>(i % 37);
    for (const char* name :
         {"\xc3\x84rger.txt", "\xe6\x97\xa5\xe6\x9c\xac.doc", "b.txt", "B.txt", "bad-\xff.bin"})
        written[name] = std::string(name).size();
    for (const auto& [name, size] : written)
        platform::testing::WriteBytes(folder / name, std::string(size, 'x'));
    std::filesystem::create_directories(folder / "Sub");

    std::vector<std::wstring> order;
    std::map<std::wstring, unsigned long long> sizes;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(L"C:\\Big\\*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
        order.push_back(data.cFileName);
        sizes[data.cFileName] =
            (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    } while (FindNextFileW(find, &data));
    FindClose(find);

    std::vector<std::wstring> expected;
    for (const auto& [name, size] : written) {
        std::wstring wide = platform::ComponentFromLinux(name);
        expected.push_back(wide);
        EXPECT_EQ(sizes[wide], size) << name;
    }
    expected.push_back(L"Sub");
    std::sort(expected.begin(), expected.end(), [](const std::wstring& a, const std::wstring& b) {
        std::wstring ua = platform::Upcase(a), ub = platform::Upcase(b);
        return ua != ub ? ua < ub : a < b;
    });
    expected.insert(expected.begin(), {L".", L".."});
    EXPECT_EQ(order, expected);
    EXPECT_EQ(sizes[L"Sub"], 0u);
}

} // namespace
