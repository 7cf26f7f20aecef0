#include "DataBaseManager.h"

#include <gtest/gtest.h>

TEST(TaskInfoNodeLayout, SizeIsThatOfTheHostsDeclaration) {
    EXPECT_EQ(sizeof(TaskInfoNode), 64u);
}
