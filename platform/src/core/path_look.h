// What mapping a Windows path learned of the entry it names, so that the file functions that map a path
// and then look at it do not ask the kernel the same question twice.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/stat.h>

#include "platform/paths.h"

namespace platform {

struct PathLook {
    enum class State {
        Unknown, // the mapping did not look at the entry itself (a name found without regard to case)
        Present, // entry holds its status, a link not followed
        Absent,  // no such entry, and its folder exists
    };
    // Set by the caller: false maps the last name only as spelled, without a look for another spelling of
    // it (state is then Absent for the exact name only).
    bool lookOtherSpellings = true;
    // Set by the caller: false maps the name as spelled without any look at it (state stays Unknown), for
    // a caller that opens that name at once and maps again, looking, only when the open fails.
    bool lookAtEntry = true;
    // Set by the caller: the name is most likely new (the target of a rename, say). Its folder's names
    // are looked at first, which settles a new name with one call fewer and leaves an existing one to
    // the caller's own look (state Unknown).
    bool likelyNew = false;
    State state = State::Unknown;
    struct statx entry {};
    struct stat folder {}; // with Absent, the status of the folder that lacks the entry
};

// MapPath, and what it saw of the mapped entry on the way.
std::optional<std::filesystem::path> MapPathLooking(std::wstring_view path, DWORD* error, PathOptions options,
                                                    PathLook& look);

} // namespace platform
