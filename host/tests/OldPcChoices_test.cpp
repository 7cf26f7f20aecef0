// The new PC's word on its free room, as the old PC reads it: only a drive with a byte count counts,
// whatever else a peer sends.
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "OldPcChoices.h"

namespace {

using relocra_host::AskSelection;
using relocra_host::FreeRoom;
using Room = std::map<std::string, uint64_t>;

TEST(OldPcChoices, TheFreeRoomIsReadOnlyFromDrivesWithAByteCount) {
    struct Case {
        const char* message;
        Room room;
    };
    const Case cases[] = {
        {"{\"C:\":4096}", {{"C", 4096}}},
        {"{\"c:\":1,\"D:\":0}", {{"C", 1}, {"D", 0}}},
        {"{\"C:\":18446744073709551615}", {{"C", 18446744073709551615ull}}},
        {"{}", {}},
        {"", {}},
        {nullptr, {}},
        {"not json", {}},
        {"{\"C:\":4096", {}},
        {"[4096]", {}},
        {"{\"C:\":-5,\"D:\":1.5,\"E:\":\"7\",\"F:\":null}", {}},
        {"{\"C:\\\\\":5,\"CD:\":5,\"1:\":5,\"\":5}", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FreeRoom(c.message), c.room) << (c.message ? c.message : "(null)");
}

// A wrong answer at the selection prompt is said as every other error of the program is, on its
// error stream, and the question comes again.
TEST(OldPcChoices, AWrongSelectionAtThePromptIsSaidAsAnErrorAndAskedAgain) {
    std::istringstream in("\n , ,\ndocuments\nsettings\n");
    std::ostringstream out, err;
    const auto selection = AskSelection(in, out, err);
    ASSERT_TRUE(selection.has_value());
    EXPECT_EQ(selection->settings.size(), 5u);
    const std::string said = err.str();
    EXPECT_EQ(
        said.find("relocra: nothing was selected\nrelocra: nothing was selected\nrelocra: cannot select "
                  "documents: "),
        0u)
        << said;
    EXPECT_EQ(out.str().find("relocra:"), std::string::npos) << out.str();
}

} // namespace
