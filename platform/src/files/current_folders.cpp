// The hold of a process's current folder: Windows keeps a handle to it open for as long as it is current,
// with traverse access, sharing reading and writing but not deletion, so that the folder can be neither
// removed nor renamed, nor a folder above it renamed (files/folder_holds.cpp). Here the hold is an entry of
// the machine's share table (files/share.cpp), taken by SetCurrentDirectoryW for the calling process and
// by the launcher for a started program, which it hands the entry to as it hands it its image. No state
// of its own.
#include <fcntl.h>
#include <unistd.h>

#include "files/files_internal.h"
#include "platform/paths.h"
#include "winerror.h"

namespace fs = std::filesystem;

namespace platform::files {

namespace {

constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

std::optional<fs::path> MappedFolder(const std::wstring& folder) {
    if (folder.empty())
        return std::nullopt;
    auto mapped = platform::MapPath(folder);
    std::error_code ec;
    if (!mapped || !fs::is_directory(*mapped, ec))
        return std::nullopt;
    return mapped;
}

} // namespace

std::optional<ShareHold> HoldCurrentFolder(const std::wstring& folder) {
    auto mapped = MappedFolder(folder);
    if (!mapped)
        return std::nullopt;
    int fd = ::open(mapped->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // Traversing is executing, which share modes count as reading.
    DWORD error = ERROR_SUCCESS;
    auto hold = ShareJoin(fd, 0, kRead, kFolderShare, error);
    ::close(fd);
    if (!hold || !*hold)
        return std::nullopt;
    return hold;
}

std::optional<ShareHold> AdoptStartingFolder(const std::wstring& folder) {
    auto mapped = MappedFolder(folder);
    if (!mapped)
        return std::nullopt;
    return AdoptHold(*mapped, kRead, kFolderShare);
}

} // namespace platform::files
