// What the file areas of the platform layer share: the file object behind a HANDLE, how a Windows path
// is mapped, the kept Windows attributes and the machine's share-mode table.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>
#include <sys/stat.h>

#include "core/path_look.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "platform/handles.h"

namespace platform::files {

constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE;
// Marks a link to a folder as a symbolic link rather than a junction.
constexpr DWORD kSymlinkMark = 0x80000000UL;

struct MachineTable;

// Data access of a handle, for share-mode checks.
constexpr DWORD kRead = 1;
constexpr DWORD kWrite = 2;
constexpr DWORD kDelete = 4;

struct Info {
    DWORD attributes = 0;
    bool isDirectory = false;
    bool isLink = false;
    DWORD reparseTag = 0;
    unsigned long long size = 0;
    FILETIME creation{};
    FILETIME lastAccess{};
    FILETIME lastWrite{};
    // Which file it is, for the share table.
    dev_t device = 0;
    ino_t inode = 0;
    // The Linux mode of the entry itself (a link's own), so that a writer of kept attributes need not ask
    // again.
    mode_t mode = 0;
    unsigned links = 1;
    // A regular file the layer never wrote either attribute to: it reads with the default bits whatever
    // it carries.
    bool keepsNone = false;
};

// What a look at a file by name reads beyond its status: each part is one more call.
constexpr unsigned kWantBits = 1;  // the attribute bits (Info::attributes is the default without them)
constexpr unsigned kWantBirth = 2; // the kept creation time
constexpr unsigned kWantAll = kWantBits | kWantBirth;

// An open file. The descriptor, not the name it was opened by, is the file: after a rename the handle
// goes on acting on the renamed file.
// A place in the machine's share-mode table (share.cpp), held until it is released or destroyed; an empty
// one holds nothing.
class ShareHold {
  public:
    ShareHold() = default;
    ShareHold(std::shared_ptr<MachineTable> table, size_t stripe, dev_t device, ino_t inode, unsigned bytes);
    ShareHold(ShareHold&& other) noexcept;
    ShareHold& operator=(ShareHold&& other) noexcept;
    ~ShareHold();
    explicit operator bool() const { return table_ != nullptr; }
    void Release();
    // Makes the hold that of the given process, which goes on holding it for as long as it runs; this one
    // is released.
    void HandOver(pid_t process);

  private:
    std::shared_ptr<MachineTable> table_;
    size_t stripe_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    unsigned bytes_ = 0;
};

class FileObject : public KernelObject {
  public:
    ~FileObject() override;
    const char* Kind() const override { return "File"; }
    // The file's Linux path now, or nullopt when it has no name any more.
    std::optional<std::filesystem::path> CurrentPath() const;
    // The file's device and inode: those the handle was made with, else read from it now.
    std::optional<std::pair<dev_t, ino_t>> Identity() const;
    // The file's 64-bit index as its ID shows it: the inode with the inode's generation above it, so that a
    // file given a deleted file's inode number has another ID, as NTFS's sequence number does; read once.
    std::optional<uint64_t> FileIndex() const;
    // Keeps the index a status read from fd shows (its inode and birth time), so that FileIndex needs no
    // read of its own.
    void LearnIndex(const struct statx& sx) const;

    int fd = -1;
    // The file's device and inode where they were read as the handle was made: an open file keeps them.
    std::optional<std::pair<dev_t, ino_t>> identity;
    ShareHold share;                        // this handle's entry in the machine's share table
    mutable std::atomic<uint64_t> index{0}; // FileIndex, once read
    DWORD access = 0;                       // kRead | kWrite | kDelete
    DWORD desired = 0;
    bool isDirectory = false;
    bool isLink = false;
    bool deleteOnClose = false;
};

std::shared_ptr<FileObject> LookupFile(HANDLE h);

// A failed function that returns a HANDLE: the error for GetLastError, and INVALID_HANDLE_VALUE.
inline HANDLE FailHandle(DWORD error) {
    ::SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// ---- names (handles.cpp) ----
// Linux path of a Windows path, with the MAX_PATH limit of the Win32 file functions.
// With look, also what was seen of the entry on the way.
std::optional<std::filesystem::path> Map(LPCWSTR path, DWORD& error, platform::PathLook* look = nullptr);
std::wstring FromAnsi(LPCSTR s);
DWORD MissingError(const std::filesystem::path& p, const platform::PathLook* look = nullptr);

// ---- attributes and times (attributes.cpp) ----
std::optional<Info> Query(const std::filesystem::path& p, bool followLinks);
// The same, reading only what want names, and taking what look (of Map for p) saw already.
std::optional<Info> Query(const std::filesystem::path& p, bool followLinks, const platform::PathLook* look,
                          unsigned want);
std::optional<Info> Query(const FileObject& f);
// A Windows path's entry as GetFileAttributesW finds it (its fail point, mapping and last errors), reading
// only what want names.
std::optional<Info> QueryName(LPCWSTR name, unsigned want);
// The same for an entry of the open folder dirfd (whose path is dir), without following a link;
// userXattrs is UserXattrsAt of the folder.
bool UserXattrsAt(int dirfd);
std::optional<Info> QueryAt(int dirfd, const char* entry, const std::filesystem::path& dir, bool userXattrs);
// The folder open as dirfd (entry "") or its parent (entry ".."), whose path is path, as Query(path, true)
// finds it, asked through the descriptor rather than by a walk of the whole path; nullopt when it is not a
// folder. The caller makes sure that ".." of the folder is the parent its path names.
std::optional<Info> QueryFolderAt(int dirfd, const char* entry, const std::filesystem::path& path);
std::optional<DWORD> StoredBits(const std::filesystem::path& p);
void StoreBits(const std::filesystem::path& p, DWORD bits);
// The same when the caller knows p's Linux mode (Info::mode, a link's own).
void StoreBits(const std::filesystem::path& p, DWORD bits, mode_t mode);
// The same for an open file (not a link), through its descriptor.
void StoreBits(int fd, const std::filesystem::path& p, DWORD bits);
void ForgetBits(const std::filesystem::path& p, bool subtree);
void MoveBits(const std::filesystem::path& from, const std::filesystem::path& to);
// Whether the file system of device keeps the bits of its files (not links) on the files themselves, so
// that the table holds none of them; file is a file of that device to try when it is not known yet.
bool KeepsBitsOnFiles(dev_t device, const std::filesystem::path& file);
// The creation time Windows reports, kept beside the file since Linux cannot set a birth time.
void SetBirth(int fd, const FILETIME& ft);
FILETIME ToFileTime(const timespec& ts);
timespec FromFileTime(const FILETIME& ft);

// ---- share modes (share.cpp) ----
DWORD DataAccess(DWORD desired);
// The error of a call refused because a machine table cannot be had (errno value error).
DWORD TableRefusal(int error);
// Whether an open of p with this access and share mode would meet the share modes of the handles open
// on it in any process of the machine.
bool ShareAllows(const std::filesystem::path& p, DWORD access, DWORD share, bool follow);
// The same for the file a Query found (following links as that Query did).
bool ShareAllows(const Info& file, DWORD access, DWORD share);
// Enters an open of the file behind fd into the share table: checked as checkAccess, held as access.
// The entry (empty when nothing needs holding), or nullopt with the error: a sharing violation, or a
// table too full to take it.
// seen (when given) gets the file's type, inode and birth time where they were read for the table.
std::optional<ShareHold> ShareJoin(int fd, DWORD checkAccess, DWORD access, DWORD share, DWORD& error,
                                   struct statx* seen = nullptr);
// Holds the file at p (not following a link) as a running image or loaded library is held, for as long
// as the hold lasts; nullopt when it cannot be held.
std::optional<ShareHold> HoldImage(const std::filesystem::path& p);
// Whether some process of the machine holds the file at p (not following a link) as an image.
bool ImageInUse(const std::filesystem::path& p);
// The same for the file a Query that did not follow links found.
bool ImageInUse(const Info& file);
// The hold on the file at p, as access and share hold it, that this process's starter entered for it
// (HandOver): nothing is counted now, and its release takes the starter's entry back. nullopt when the table
// cannot be had or nothing is there.
std::optional<ShareHold> AdoptHold(const std::filesystem::path& p, DWORD access, DWORD share);
// The inodes of the device's files that living processes of the machine hold open without sharing their
// deletion, or as running images or loaded libraries: what keeps the folders above them from being
// renamed. nullopt with the error when that cannot be told.
std::optional<std::vector<ino_t>> HeldBelowFolders(dev_t device, DWORD& error);
// Whether a folder (not a link) may be renamed or moved: 0, or ERROR_ACCESS_DENIED while a file or folder
// below it is held so (folder_holds.cpp), or the error that keeps that from being told.
DWORD FolderHoldError(const std::filesystem::path& folder, const Info& info);

// ---- current folders (current_folders.cpp) ----
// The environment variable (with its "=") by which a started program learns its current folder.
inline constexpr const char* kCurrentFolderVariable = "RELOCRA_CURRENT_FOLDER=";
// The hold a process's current folder (a Windows path) has on it, as Windows holds it with a handle that
// shares reading and writing but not deletion; nullopt when it is no folder or cannot be held.
std::optional<ShareHold> HoldCurrentFolder(const std::wstring& folder);
// The hold of the current folder this process was started with, which its starter took and handed over.
std::optional<ShareHold> AdoptStartingFolder(const std::wstring& folder);

// ---- names in use (name_guard.cpp) ----
// The last name of a Windows path as the mapping looks for it, and that of a Linux path.
std::wstring LastName(LPCWSTR path);
std::wstring LastName(const std::filesystem::path& linuxPath);
// Held while a name is looked at and made, renamed, deleted, or opened until the handle is in the share
// table (name, and other for a call on two names), so that no other thread or process of the machine acts
// on the same name, in any case, at the same time. Taken before the path is mapped, so that what the
// mapping saw still holds when the caller acts. No one who holds a guard takes another. When the guards'
// table cannot be had the guard is refused, and the caller fails with Refused() without acting.
class NameGuard {
  public:
    explicit NameGuard(std::wstring_view name, std::optional<std::wstring_view> other = std::nullopt);
    ~NameGuard();
    NameGuard(const NameGuard&) = delete;
    NameGuard& operator=(const NameGuard&) = delete;
    // Gives the guards back before the end of the scope.
    void Release();
    // The Win32 error of a refused guard, or 0 when it is held.
    DWORD Refused() const { return refused_; }

  private:
    size_t slots_[2] = {};
    size_t count_ = 0;
    DWORD refused_ = 0;
    std::shared_ptr<MachineTable> file_;
};

// ---- volumes (storage_query.cpp) ----
// \\.\ names reach the device namespace, not the file system.
bool IsDeviceNamespacePath(LPCWSTR name);
HANDLE OpenVolume(LPCWSTR name, DWORD creationDisposition);
// The device I/O control of a volume handle, or nullopt when the handle is no volume.
std::optional<BOOL> VolumeIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                                    DWORD outSize, LPDWORD returned);

} // namespace platform::files
