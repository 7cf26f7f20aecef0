// What the file areas of the platform layer share: the file object behind a HANDLE, the kept
// Windows attributes and the share-mode table.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "fileapi.h"
#include "platform/handles.h"

namespace platform::files {

constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE;
// Marks a link to a folder as a symbolic link rather than a junction.
constexpr DWORD kSymlinkMark = 0x80000000UL;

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
};

class FileObject : public KernelObject {
  public:
    ~FileObject() override;
    const char* Kind() const override { return "File"; }
    int fd = -1;
    std::filesystem::path path;
    DWORD access = 0; // kRead | kWrite | kDelete
    DWORD desired = 0;
    bool isDirectory = false;
    bool isLink = false;
    bool deleteOnClose = false;
};

std::shared_ptr<FileObject> LookupFile(HANDLE h);
// Linux path of a Windows path, with the MAX_PATH limit of the Win32 file functions.
std::optional<std::filesystem::path> Map(LPCWSTR path, DWORD& error);
std::wstring FromAnsi(LPCSTR s);
std::optional<Info> Query(const std::filesystem::path& p, bool followLinks);
DWORD MissingError(const std::filesystem::path& p);
std::optional<DWORD> StoredBits(const std::filesystem::path& p);
void StoreBits(const std::filesystem::path& p, DWORD bits);
void ForgetBits(const std::filesystem::path& p, bool subtree);
void MoveBits(const std::filesystem::path& from, const std::filesystem::path& to);
DWORD DataAccess(DWORD desired);
bool ShareAllows(const std::filesystem::path& p, DWORD access, DWORD share, bool follow);
FILETIME ToFileTime(const timespec& ts);

} // namespace platform::files
