#include <fstream>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

TEST(VersionResources, ComeFromTheMachinesFacts) {
    ScopedMachine m(MachineBuilder()
                        .Fact("/os/build", 19045)
                        .Fact("/versionResources", {{"C:\\Apps\\app.exe",
                                                     {{"fileVersion", "2.10.300.4"},
                                                      {"productVersion", "2.10"},
                                                      {"strings", {{"CompanyName", "Quarion"}}}}}}));
    std::filesystem::create_directories(m.Map(L"C:\\Apps"));
    std::ofstream(m.Map(L"C:\\Apps\\app.exe")) << "MZ";
    std::ofstream(m.Map(L"C:\\Apps\\plain.exe")) << "MZ";

    DWORD handle = 7;
    DWORD size = GetFileVersionInfoSizeW(L"c:\\apps\\APP.exe", &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(L"C:\\Apps\\app.exe", 0, size, block.data()));
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &length));
    EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(info->dwSignature, static_cast<DWORD>(VS_FFI_SIGNATURE));
    EXPECT_EQ(info->dwFileVersionMS, (2u << 16) | 10u);
    EXPECT_EQ(info->dwFileVersionLS, (300u << 16) | 4u);
    EXPECT_EQ(info->dwProductVersionMS, (2u << 16) | 10u);
    EXPECT_EQ(info->dwProductVersionLS, 0u);
    WCHAR* text = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\CompanyName",
                               reinterpret_cast<LPVOID*>(&text), &length));
    EXPECT_EQ(std::wstring(text), L"Quarion");
    EXPECT_EQ(length, 8u);
    EXPECT_FALSE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\Nope",
                                reinterpret_cast<LPVOID*>(&text), &length));
    EXPECT_FALSE(GetFileVersionInfoW(L"C:\\Apps\\app.exe", 0, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    EXPECT_EQ(GetFileVersionInfoSizeW(L"C:\\Apps\\plain.exe", &handle), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(GetFileVersionInfoSizeA("C:\\Apps\\missing.exe", &handle), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    size = GetFileVersionInfoSizeW(L"kernel32.dll", &handle);
    ASSERT_GT(size, 0u);
    block.assign(size, 0);
    ASSERT_TRUE(GetFileVersionInfoW(L"kernel32.dll", 0, size, block.data()));
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &length));
    EXPECT_EQ(HIWORD(info->dwProductVersionMS), 10u);
    EXPECT_EQ(HIWORD(info->dwProductVersionLS), 19045u);
}
