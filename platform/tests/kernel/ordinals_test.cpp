// Imports by ordinal: what an importer gets for a module or an ordinal that is not there. Model's
// tests resolve its real table.
#include <gtest/gtest.h>

#include "platform/ordinals.h"
#include "windows.h"

namespace {

TEST(Ordinals, MissingModulesAndOrdinalsResolveToNothing) {
    EXPECT_EQ(platform::ImportByOrdinal(L"NoSuchModule.dll", 1), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(platform::ImportByOrdinal(nullptr, 1), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // The platform library is loaded but has no ordinal table.
    EXPECT_EQ(platform::ImportByOrdinal(L"platform.dll", 1), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

} // namespace
