// The hold of a folder by what lies below it, which MoveFileExW meets when it renames or moves a folder:
// Windows refuses that while a file below is open without sharing its deletion or runs as a program.
// What is held is read from the machine's share table (share.cpp), which names files by device and inode
// only; the folder's tree is then read for those inodes, only when the device has such files at all. A
// file's rename never comes here. No state of its own.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files/files_internal.h"
#include "winerror.h"

namespace fs = std::filesystem;

namespace platform::files {

namespace {

enum class Found { Nothing, Held, Unreadable };

// Whether the tree of the open folder dirfd holds one of the inodes (sorted); the descriptor is closed.
// A sub-folder that cannot be read is reported as such: what it holds cannot be told.
Found Search(int dirfd, const std::vector<ino_t>& held, std::unique_ptr<char[]>& buffer, size_t size) {
    Found result = Found::Nothing;
    std::vector<std::string> folders;
    for (;;) {
        ssize_t got = ::getdents64(dirfd, buffer.get(), size);
        if (got < 0)
            result = Found::Unreadable;
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got && result == Found::Nothing;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            if (std::binary_search(held.begin(), held.end(), static_cast<ino_t>(entry->d_ino)))
                result = Found::Held;
            else if (entry->d_type == DT_DIR)
                folders.emplace_back(name);
            else if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    result = Found::Unreadable;
                else if (S_ISDIR(st.st_mode))
                    folders.emplace_back(name);
            }
        }
        if (result != Found::Nothing)
            break;
    }
    // The entries are read before a sub-folder is entered: one descriptor per level of the tree.
    for (size_t i = 0; i < folders.size() && result == Found::Nothing; ++i) {
        int sub = ::openat(dirfd, folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            // A link or a name gone meanwhile holds nothing of the folder's.
            if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT)
                result = Found::Unreadable;
            continue;
        }
        result = Search(sub, held, buffer, size);
    }
    ::close(dirfd);
    return result;
}

} // namespace

DWORD FolderHoldError(const fs::path& folder, const Info& info) {
    if (!info.isDirectory || info.isLink)
        return ERROR_SUCCESS; // a link's rename moves the link, not what it points at
    DWORD error = ERROR_SUCCESS;
    auto held = HeldBelowFolders(info.device, error);
    if (!held)
        return error;
    if (held->empty())
        return ERROR_SUCCESS;
    int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0)
        return ERROR_ACCESS_DENIED;
    constexpr size_t kBufferSize = 32768;
    std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    // What cannot be read may hold a file in use: the folder stays where it is.
    return Search(dirfd, *held, buffer, kBufferSize) == Found::Nothing ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

} // namespace platform::files
