// A full disk on demand: a test sets the room left on a drive (platform::testing::SetDriveRoom); the C
// runtime's streams opened for writing on that drive then take their growth from it, and a write that
// finds none left fails with ENOSPC after writing what fits. GetDiskFreeSpaceExW reports no more than
// the room. State: the room per drive letter, for this process.
#include "files/drive_room.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <sys/stat.h>

#include "platform/testing.h"
#include "platform/text.h"
#include "platform/locking.h"

namespace {

locking::Mutex g_roomMutex;
std::map<wchar_t, unsigned long long>& Rooms() {
    static auto* rooms = new std::map<wchar_t, unsigned long long>();
    return *rooms;
}

// Takes up to wanted bytes of the drive's room; what was granted.
unsigned long long Take(wchar_t letter, unsigned long long wanted) {
    locking::MutexLock lock(g_roomMutex);
    auto it = Rooms().find(letter);
    if (it == Rooms().end())
        return wanted;
    unsigned long long granted = std::min(wanted, it->second);
    it->second -= granted;
    return granted;
}

wchar_t DriveLetter(const wchar_t* path) {
    std::wstring text = path ? path : L"";
    if (text.rfind(L"\\\\?\\", 0) == 0)
        text = text.substr(4);
    if (text.size() < 2 || text[1] != L':')
        return 0;
    return platform::UpcaseChar(text[0]);
}

struct RoomStream {
    FILE* file;
    wchar_t letter;
};

ssize_t RoomRead(void* cookie, char* buffer, size_t size) {
    auto* stream = static_cast<RoomStream*>(cookie);
    size_t got = std::fread(buffer, 1, size, stream->file);
    return got == 0 && std::ferror(stream->file) ? -1 : static_cast<ssize_t>(got);
}

ssize_t RoomWrite(void* cookie, const char* buffer, size_t size) {
    auto* stream = static_cast<RoomStream*>(cookie);
    struct stat info {};
    off_t position = ftello(stream->file);
    if (position < 0 || fstat(fileno(stream->file), &info) != 0)
        return -1;
    unsigned long long end = static_cast<unsigned long long>(position) + size;
    unsigned long long length = static_cast<unsigned long long>(info.st_size);
    unsigned long long growth = end > length ? end - std::max<unsigned long long>(length, position) : 0;
    unsigned long long granted = Take(stream->letter, growth);
    size_t allowed = size - static_cast<size_t>(growth - granted);
    size_t written = allowed ? std::fwrite(buffer, 1, allowed, stream->file) : 0;
    if (written < size) {
        errno = written < allowed ? errno : ENOSPC;
        if (written == 0)
            return -1;
    }
    return static_cast<ssize_t>(written);
}

int RoomSeek(void* cookie, off64_t* offset, int whence) {
    auto* stream = static_cast<RoomStream*>(cookie);
    if (fseeko(stream->file, *offset, whence) != 0)
        return -1;
    *offset = ftello(stream->file);
    return 0;
}

int RoomClose(void* cookie) {
    auto* stream = static_cast<RoomStream*>(cookie);
    int result = std::fclose(stream->file);
    delete stream;
    return result;
}

} // namespace

namespace platform::files {

std::optional<unsigned long long> DriveRoom(wchar_t letter) {
    locking::MutexLock lock(g_roomMutex);
    auto it = Rooms().find(platform::UpcaseChar(letter));
    if (it == Rooms().end())
        return std::nullopt;
    return it->second;
}

FILE* WithDriveRoom(FILE* file, const wchar_t* windowsPath, const char* linuxMode) {
    wchar_t letter = DriveLetter(windowsPath);
    if (!file || !letter || !DriveRoom(letter) || !std::strpbrk(linuxMode, "wa+"))
        return file;
    // The stream's buffer is the wrapper's, so every byte that reaches the file passes the room.
    std::setvbuf(file, nullptr, _IONBF, 0);
    auto* stream = new RoomStream{file, letter};
    FILE* wrapped = fopencookie(stream, linuxMode, {RoomRead, RoomWrite, RoomSeek, RoomClose});
    if (!wrapped) {
        delete stream;
        return file;
    }
    return wrapped;
}

} // namespace platform::files

namespace platform::testing {

void SetDriveRoom(char letter, std::optional<unsigned long long> bytes) {
    locking::MutexLock lock(g_roomMutex);
    wchar_t key = platform::UpcaseChar(static_cast<wchar_t>(letter));
    if (bytes)
        Rooms()[key] = *bytes;
    else
        Rooms().erase(key);
}

} // namespace platform::testing
