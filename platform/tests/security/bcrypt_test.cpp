#include <array>
#include <set>

#include <gtest/gtest.h>

#include "bcrypt.h"
#include "platform/testing.h"
#include "windows.h"

TEST(BCryptGenRandom, FillsTheBufferFromTheSystemGenerator) {
    std::array<UCHAR, 64> a{}, b{};
    ASSERT_EQ(BCryptGenRandom(nullptr, a.data(), a.size(), BCRYPT_USE_SYSTEM_PREFERRED_RNG), STATUS_SUCCESS);
    ASSERT_EQ(BCryptGenRandom(nullptr, b.data(), b.size(), BCRYPT_USE_SYSTEM_PREFERRED_RNG), STATUS_SUCCESS);
    EXPECT_NE(a, b);
    // 64 random bytes take far more than a handful of distinct values.
    EXPECT_GT(std::set<UCHAR>(a.begin(), a.end()).size(), 16u);
    EXPECT_EQ(BCryptGenRandom(nullptr, nullptr, 0, BCRYPT_USE_SYSTEM_PREFERRED_RNG), STATUS_SUCCESS);
}

TEST(BCryptGenRandom, RefusesWhatTheSystemWould) {
    UCHAR buffer[8] = {};
    int fake = 0;
    EXPECT_EQ(BCryptGenRandom(nullptr, buffer, sizeof(buffer), 0), STATUS_INVALID_HANDLE);
    EXPECT_EQ(BCryptGenRandom(&fake, buffer, sizeof(buffer), BCRYPT_USE_SYSTEM_PREFERRED_RNG),
              STATUS_INVALID_HANDLE);
    EXPECT_EQ(BCryptGenRandom(nullptr, nullptr, 8, BCRYPT_USE_SYSTEM_PREFERRED_RNG),
              STATUS_INVALID_PARAMETER);
    platform::testing::FailNext("BCryptGenRandom", ERROR_GEN_FAILURE);
    EXPECT_FALSE(
        BCRYPT_SUCCESS(BCryptGenRandom(nullptr, buffer, sizeof(buffer), BCRYPT_USE_SYSTEM_PREFERRED_RNG)));
    EXPECT_TRUE(
        BCRYPT_SUCCESS(BCryptGenRandom(nullptr, buffer, sizeof(buffer), BCRYPT_USE_SYSTEM_PREFERRED_RNG)));
}
