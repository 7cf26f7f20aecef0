#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "crt_wide.h"
#include "fileapi.h"
#include "machine_builder.h"

using platform::testing::ScopedMachine;

TEST(CrtWide, OpenKeepsReadOnlyFilesUnwritten) {
    ScopedMachine m;
    platform::testing::WriteBytes(m.Map(L"C:\\Data\\locked.xml"), "<a/>");
    ASSERT_TRUE(SetFileAttributesW(L"C:\\Data\\LOCKED.xml", FILE_ATTRIBUTE_READONLY));
    for (const wchar_t* mode : {L"w", L"wb", L"a", L"r+"}) {
        errno = 0;
        EXPECT_EQ(_wfopen(L"C:\\Data\\locked.xml", mode), nullptr) << mode;
        EXPECT_EQ(errno, EACCES) << mode;
    }
    FILE* f = _wfopen(L"C:\\Data\\locked.xml", L"rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(platform::testing::ReadBytes(m.Map(L"C:\\Data\\locked.xml")), "<a/>");

    errno = 0;
    EXPECT_EQ(_wfopen(L"C:\\Data", L"rb"), nullptr) << "a folder is not a file";
    EXPECT_EQ(errno, EACCES);
}
