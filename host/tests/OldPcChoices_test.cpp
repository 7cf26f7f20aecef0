// The new PC's word on its free room, as the old PC reads it: only a drive with a byte count counts,
// whatever else a peer sends.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "OldPcChoices.h"

namespace {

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

} // namespace
