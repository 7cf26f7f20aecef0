// Who holds a file in the machine's share table: a process named by its pid and its start time, so that
// a holder that ended (killed, or gone without closing) is found out, and a pid used again names another.
#pragma once

#include <cstdint>

namespace platform::files::holders {

struct Holder {
    int32_t pid = 0;
    uint64_t start = 0;
};

// What /proc tells of a process: that it runs (and since when), that it has ended (a zombie has closed all
// it had), or nothing, as when this process has no descriptor left to look with.
enum class Run { Lives, Ended, Unknown };

Run Look(int32_t pid, uint64_t& start);

// This process as a holder, read once, at the first use of the table; threads that read it at once all
// find the same. A process made by fork by one that knew itself reads itself at once, when it has the
// descriptors its maker had, rather than at its first open, which may have taken its last one. False while
// it cannot be read: the table is then not used, since an entry that does not name its holder exactly
// would never be given back.
bool Self(Holder& self);

} // namespace platform::files::holders
