// What each failure code of an item tells the user, and whether it leaves the item not moved rather
// than failed: every code and every edge of the ranges, including the codes no row may carry.
#include <string>

#include <gtest/gtest.h>

#include "ItemCodes.h"

namespace {

TEST(ItemCodes, EachCodeAndEachRangeEdgeHasItsReason) {
    const std::string read = "could not be read on the old PC";
    const std::string refused = "the new PC refused its target or could not create it";
    const std::string link = "the link to the new PC broke";
    const std::string disk = "the disk is full";
    struct Case {
        int32_t code;
        std::string reason;
        bool notMoved;
    };
    const Case cases[] = {
        {0, "not moved", false},
        {1, "not moved", false},
        {2, read, false},
        {3, "could not be written on the new PC", false},
        {4, refused, false},
        {5, "not moved", false},
        {6, "cut by the cancel before it was sent", true},
        {7, "changed on the old PC while it was being sent: close what writes it and move it again", false},
        {8, "the new PC's disk is full", false},
        {9, "no longer on the old PC (deleted, renamed or moved since it was selected)", false},
        {10, "changed kind on the old PC since it was selected (a file is now a folder, or a folder a file)",
         false},
        {11, "not moved", false},
        {-1, "not moved", false},
        {99999, "not moved", false},
        {100000, disk, false},
        {100112, disk, false},
        {199999, disk, false},
        {200000, read, false},
        {200006, read, false},
        {399999, read, false},
        {400000, refused, false},
        {400082, refused, false},
        {499999, refused, false},
        {500000, link, true},
        {510054, link, true},
        {599999, link, true},
        {600000, read, false},
        {600005, "the old PC refused access to it", false},
        {600206, "its path is too long to be moved", false},
        {600207, read, false},
        {2147483647, read, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(item_codes::Reason(c.code), c.reason);
        EXPECT_EQ(item_codes::IsNotMoved(c.code), c.notMoved);
    }
}

} // namespace
