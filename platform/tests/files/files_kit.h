// The fixture the file stand-in's tests share: a machine with a second fixed drive D: and a removable
// drive R:, and a folder listing through FindFirstFileW.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

namespace files_test {

namespace fs = std::filesystem;
using platform::testing::MachineBuilder;
using platform::testing::ReadBytes;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;

class Files : public ::testing::Test {
  protected:
    Files() : m_(MachineBuilder().Drive('D').Drive('R', "removable")) {}
    void TearDown() override { platform::testing::ClearFailures(); }
    HANDLE Open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING,
                DWORD flags = 0) {
        return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
    }
    ScopedMachine m_;
};

inline std::vector<std::wstring> List(const wchar_t* pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileW(pattern, &data);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do
        names.push_back(data.cFileName);
    while (FindNextFileW(h, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return names;
}

} // namespace files_test
