#include <cstring>

#include <gtest/gtest.h>

#include "combaseapi.h"
#include "platform/testing.h"

TEST(CoCreateGuid, GivesDistinctVersion4Guids) {
    GUID a{}, b{};
    ASSERT_EQ(CoCreateGuid(&a), S_OK);
    ASSERT_EQ(CoCreateGuid(&b), S_OK);
    EXPECT_NE(std::memcmp(&a, &b, sizeof(GUID)), 0);
    EXPECT_EQ(a.Data3 >> 12, 4);
    EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(CoCreateGuid, ReportsAToldFailureAsAnHresult) {
    platform::testing::FailNext("CoCreateGuid", ERROR_NOT_ENOUGH_MEMORY);
    GUID g{};
    EXPECT_EQ(CoCreateGuid(&g), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
}
