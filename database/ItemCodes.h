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
// Selected, and no longer on the old PC when its turn came: deleted, renamed or moved away.
constexpr int32_t GONE = 9;
// Selected as a file and a folder of its name in its place when its turn came, or the reverse.
constexpr int32_t KIND_CHANGED = 10;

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

// What a code or a range of codes means: the words the user is told of the item, and whether it is
// not moved rather than failed (its result is not known, and a resumed run sends it). A code takes the
// first row that holds it: a code of its own before the range around it.
struct Meaning {
    int32_t first;
    int32_t last;
    const char* reason;
    bool notMoved;
    // Failed for a reason the user can mend (room made on a disk, the program that writes or holds the
    // file closed): a resumed run sends it again, and its task stays open for it.
    bool mendable = false;
};

inline constexpr Meaning kMeanings[] = {
    {CUT_BY_CANCEL, CUT_BY_CANCEL, "cut by the cancel before it was sent", true},
    {UNREADABLE, UNREADABLE, "could not be read on the old PC", false},
    {CHANGED, CHANGED,
     "changed on the old PC while it was being sent: close what writes it and move it again", false, true},
    {GONE, GONE, "no longer on the old PC (deleted, renamed or moved since it was selected)", false},
    {KIND_CHANGED, KIND_CHANGED,
     "changed kind on the old PC since it was selected (a file is now a folder, or a folder a file)", false},
    {WRITE_FAILED, WRITE_FAILED, "could not be written on the new PC", false},
    {NEW_PC_DISK_FULL, NEW_PC_DISK_FULL, "the new PC's disk is full", false, true},
    {TARGET_REFUSED, TARGET_REFUSED, "the new PC refused its target or could not create it", false},
    {CANNOT_MAKE_BASE, LINK_BASE - 1, "the new PC refused its target or could not create it", false},
    {DISK_FULL_BASE, INVALID_HANDLE_BASE - 1, "the disk is full", false, true},
    {LINK_BASE, OTHER_BASE - 1, "the link to the new PC broke", true},
    {ACCESS_DENIED, ACCESS_DENIED, "the old PC refused access to it", false},
    {PATH_TOO_LONG, PATH_TOO_LONG, "its path is too long to be moved", false},
    {SHARING_VIOLATION, LOCK_VIOLATION, "held by another program on the old PC: close it and move it again",
     false, true},
    {INVALID_HANDLE_BASE, INT32_MAX, "could not be read on the old PC", false},
};

// The row of a code; null for a code no row holds.
constexpr const Meaning* MeaningOf(int32_t code) {
    for (const Meaning& meaning : kMeanings)
        if (code >= meaning.first && code <= meaning.last)
            return &meaning;
    return nullptr;
}

constexpr bool IsNotMoved(int32_t code) {
    const Meaning* meaning = MeaningOf(code);
    return meaning && meaning->notMoved;
}

constexpr bool IsMendable(int32_t code) {
    const Meaning* meaning = MeaningOf(code);
    return meaning && meaning->mendable;
}

// What the user is told of the item.
constexpr const char* Reason(int32_t code) {
    const Meaning* meaning = MeaningOf(code);
    return meaning ? meaning->reason : "not moved";
}

} // namespace item_codes
