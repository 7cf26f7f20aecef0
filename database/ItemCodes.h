// The codes with which an item of a migration's files fails, and what each means, as both PCs' engines
// record them and the host shows them: the new PC's statuses, the old PC's own failures and the rows of
// the task database use these values alone.
#pragma once

#include <cstdint>

namespace item_codes {

// Codes either PC gives an item as a whole.
constexpr int32_t UNREADABLE = 2;     // the old PC could not read it
constexpr int32_t WRITE_FAILED = 3;   // the new PC could not write it
constexpr int32_t TARGET_REFUSED = 4; // the new PC refused its target or could not create it
// Cut by the user's cancel, or dropped unplaced by the new PC when its run was cut: not moved, and a
// resumed run sends it.
constexpr int32_t CUT_BY_CANCEL = 6;
constexpr int32_t CHANGED = 7;          // changed on the old PC between its walk and its turn
constexpr int32_t NEW_PC_DISK_FULL = 8; // no room for its content on the new PC
// Selected, and no longer on the old PC when its turn came: deleted, renamed, moved away, or no
// longer a file.
constexpr int32_t GONE = 9;

// An error of the platform added to the base of what the old PC was doing when it met it.
constexpr int32_t DISK_FULL_BASE = 100000;
constexpr int32_t INVALID_HANDLE_BASE = 200000;
constexpr int32_t CANNOT_MAKE_BASE = 400000;
constexpr int32_t LINK_BASE = 500000; // the link to the new PC broke
constexpr int32_t OTHER_BASE = 600000;
// Of OTHER_BASE: the platform's errors that have words of their own.
constexpr int32_t ACCESS_DENIED = OTHER_BASE + 5;
constexpr int32_t PATH_TOO_LONG = OTHER_BASE + 206;
constexpr int32_t SHARING_VIOLATION = OTHER_BASE + 32; // held open by another program
constexpr int32_t LOCK_VIOLATION = OTHER_BASE + 33;

// Not moved, but not failed either: the item's result is not known, and a resumed run sends it.
constexpr bool IsNotMoved(int32_t code) {
    return code == CUT_BY_CANCEL || (code >= LINK_BASE && code < OTHER_BASE);
}

// Failed for a reason the user can mend (room made on a disk, the program that writes or holds the
// file closed): a resumed run sends it again, and its task stays open for it.
constexpr bool IsMendable(int32_t code) {
    return code == CHANGED || code == NEW_PC_DISK_FULL ||
           (code >= DISK_FULL_BASE && code < INVALID_HANDLE_BASE) || code == SHARING_VIOLATION ||
           code == LOCK_VIOLATION;
}

// What the user is told of the item.
constexpr const char* Reason(int32_t code) {
    if (code == CUT_BY_CANCEL)
        return "cut by the cancel before it was sent";
    if (code == UNREADABLE)
        return "could not be read on the old PC";
    if (code == CHANGED)
        return "changed on the old PC while it was being sent: close what writes it and move it again";
    if (code == GONE)
        return "no longer on the old PC (deleted, renamed or moved since it was selected)";
    if (code == WRITE_FAILED)
        return "could not be written on the new PC";
    if (code == NEW_PC_DISK_FULL)
        return "the new PC's disk is full";
    if (code == TARGET_REFUSED || (code >= CANNOT_MAKE_BASE && code < LINK_BASE))
        return "the new PC refused its target or could not create it";
    if (code >= DISK_FULL_BASE && code < INVALID_HANDLE_BASE)
        return "the disk is full";
    if (code >= LINK_BASE && code < OTHER_BASE)
        return "the link to the new PC broke";
    if (code == ACCESS_DENIED)
        return "the old PC refused access to it";
    if (code == PATH_TOO_LONG)
        return "its path is too long to be moved";
    if (code == SHARING_VIOLATION || code == LOCK_VIOLATION)
        return "held by another program on the old PC: close it and move it again";
    if (code >= INVALID_HANDLE_BASE)
        return "could not be read on the old PC";
    return "not moved";
}

} // namespace item_codes
