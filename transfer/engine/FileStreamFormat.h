// The file stream that the old PC writes on the file channel: the prologue, one header per item, the
// content in 64 KiB chunks, and the receiver's resume position after a reconnect. Numbers are
// big-endian except the resume position. Also the checks the receiver makes on what a header asks
// it to create.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Cargoline_export.h"
#include "platform/locking.h"

namespace cargoline {

constexpr uint32_t FILE_CHUNK_SIZE = 65536;
// A reconnect with this many chunks received resumes within the item, ten chunks back; fewer send the
// item again from its header.
constexpr int32_t RESUME_MIN_TEXT_INDEX = 16;
constexpr int32_t RESUME_REWIND_CHUNKS = 10;
constexpr uint32_t MAX_STREAM_PATH_BYTES = 65535;

// What a step of the stream came to on either PC, beside the bytes a read or write moved. The numbers
// are those the engine logs.
enum class StreamResult : int {
    DONE = 0,
    // Cut by a cancel, or failed for the reason the last error gives.
    FAILED = -1,
    // The link came back and the receiver named its position: the stream goes on from an item's header,
    // or from a chunk inside the item (RESUME_REWIND_CHUNKS before the last it has).
    RESTART_ITEM = -10,
    RESTART_CHUNK = -20,
    // The file did not give all of its content: it went as an unreadable item.
    UNREADABLE = -802,
    // The link is gone for good.
    LINK_LOST = -803,
    // The file changed while it was sent: it went as an unreadable item.
    CHANGED = -804,
};

// A read of the stream gives the bytes it moved, or a restart's number (below zero) after a reconnect.
constexpr int ReadCount(StreamResult restart) {
    return static_cast<int>(restart);
}
constexpr bool IsRestart(int count) {
    return count == ReadCount(StreamResult::RESTART_ITEM) || count == ReadCount(StreamResult::RESTART_CHUNK);
}
constexpr bool IsRestart(StreamResult result) {
    return result == StreamResult::RESTART_ITEM || result == StreamResult::RESTART_CHUNK;
}

constexpr char ITEM_TYPE_FOLDER = '0';
constexpr char ITEM_TYPE_FILE = '1';
constexpr char ITEM_TYPE_UNREADABLE = '2';

#pragma pack(push, 1)
struct TotalFileInfo {
    uint8_t count[4];
    uint8_t totalSize[8];
};
struct ResumePosition {
    int32_t fileIndex; // little-endian on the wire
    int32_t textIndex;
};
#pragma pack(pop)
static_assert(sizeof(TotalFileInfo) == 12);
static_assert(sizeof(ResumePosition) == 8);

// Big-endian numbers of the stream.
CARGOLINE_EXPORT void PutBigEndian(std::vector<char>& out, uint64_t value, int width);
CARGOLINE_EXPORT uint64_t GetBigEndian(const char* data, int width);
CARGOLINE_EXPORT std::vector<char> EncodeResumePosition(int32_t fileIndex, int32_t textIndex);
CARGOLINE_EXPORT ResumePosition DecodeResumePosition(const char* data);

// The prologue and an item's header as the sender writes them (type '2' carries no size).
CARGOLINE_EXPORT std::vector<char> EncodeTotalFileInfo(uint32_t count, uint64_t total);
CARGOLINE_EXPORT std::vector<char> EncodeFileItemHeader(char type, uint32_t attributes,
                                                        const std::string& source, const std::string& target,
                                                        uint64_t size);

// Whether a received target path may be created on this PC: "X:\..." on a fixed drive, without a
// prefix, "." or ".." components, a ":" after the drive, reserved device names, components ending
// in a dot or blank, characters Windows refuses in names, or a place under the system's folders
// (Windows, the program folders, ProgramData, a profile's AppData, the drives' own system entries).
CARGOLINE_EXPORT bool IsAcceptableTargetPath(const std::wstring& path);

// The same check with the PC's folders and drive types read once, for a whole stream.
class CARGOLINE_EXPORT TargetPathPolicy {
  public:
    TargetPathPolicy();
    // May run beside MakeFolder on other threads: it reads only what the policy fixed at its start.
    bool IsAcceptable(const std::wstring& path);
    // Creates the folder "X:\\..." of an acceptable target (with its parents) only where it really
    // leads: false, with nothing created past the first, when a name on the way is a link, a junction,
    // an 8.3 alias or no folder, or when the folder resolves to another place than it names. A folder
    // found good before is taken as it was unless again is set: what is made in it is checked where it
    // landed, and a folder found changed is refused from then on.
    bool MakeFolder(const std::wstring& folder, bool again = false);
    // The folder (and what lies in it) was found changed since its check: it is refused from now on.
    void Refuse(const std::wstring& folder);
    // MakeFolder and Refuse may run on several threads at once; a folder found good before is told
    // without waiting for the walk of another.

  private:
    // A folder; with a tail, any one folder between head and tail.
    struct Protected {
        std::wstring head, tail;
    };
    static Protected Normalize(std::wstring folder);
    static bool Matches(std::wstring_view path, const Protected& folder);

    std::vector<Protected> folders_[26]; // by drive letter
    std::atomic<int> driveTypes_[26];
    locking::SharedMutex lock_;
    locking::Mutex walkLock_; // one folder's way walked at a time
    std::unordered_set<std::wstring> madeFolders_ GUARDED_BY(lock_);
    std::vector<std::wstring> refused_ GUARDED_BY(lock_);
};

// The attributes a received file may carry; NORMAL when none is left.
CARGOLINE_EXPORT uint32_t MaskReceivedAttributes(uint32_t attributes);

} // namespace cargoline
