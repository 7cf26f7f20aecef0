#include "ReceivedItems.h"
#include "StageAccount.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "BasicApi.h"
#include "RecordHex.h"
#include "fileapi.h"
#include "handleapi.h"
#include "shlwapi.h"
#include "windows.h"
#include "platform/text.h"

namespace {

using cargoline::record_hex::Hex;

std::string Hex(const std::wstring& text) {
    return Hex(platform::WideToUtf8(text));
}

std::wstring FromHex(const std::string& hex) {
    return platform::Utf8ToWide(cargoline::record_hex::FromHex(hex));
}

bool Exists(const std::wstring& path) {
    return PathFileExistsW(BasicApi::AddLongPathPrefix(path).c_str());
}

// The identity of the file a name leads to now; a link is a file of its own here.
std::string FileIdAt(const std::wstring& path) {
    HANDLE file = CreateFileW(BasicApi::AddLongPathPrefix(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string id = ReceivedItems::FileIdOf(file);
    CloseHandle(file);
    return id;
}

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find(' ', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// A line cut short (a power cut while it was written) is dropped before anything follows it: glued to
// the next line, it would take that line with it, a task's session among them.
void DropTornTail(HANDLE file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0)
        return;
    constexpr int64_t BLOCK = 4096;
    std::vector<char> block(BLOCK);
    int64_t keep = 0;
    for (int64_t end = size.QuadPart; end > 0;) {
        const int64_t from = std::max<int64_t>(end - BLOCK, 0);
        LARGE_INTEGER at{};
        at.QuadPart = from;
        DWORD got = 0;
        if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) ||
            !ReadFile(file, block.data(), static_cast<DWORD>(end - from), &got, nullptr) ||
            got != static_cast<DWORD>(end - from))
            return;
        if (end == size.QuadPart && block[got - 1] == '\n')
            return; // the record ends with a whole line
        const auto last = std::find(block.rbegin() + (BLOCK - got), block.rend(), '\n');
        if (last != block.rend()) {
            keep = from + (block.rend() - last);
            break;
        }
        end = from;
    }
    LARGE_INTEGER at{};
    at.QuadPart = keep;
    if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN))
        SetEndOfFile(file);
}

} // namespace

std::string ReceivedItems::Key(const std::wstring& source, const std::wstring& target) {
    return Hex(source) + " " + Hex(target);
}

HANDLE ReceivedItems::Open() {
    if (path_.empty())
        return INVALID_HANDLE_VALUE;
    // One handle serves a stream's lines, and the record's folder is made once; should the folder go
    // meanwhile, the failed open makes it again.
    if (file_ == INVALID_HANDLE_VALUE) {
        if (!folderMade_)
            folderMade_ = BasicApi::RecursiveDirectory(path_.substr(0, path_.find_last_of(L'\\')));
        file_ = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_ == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND && folderMade_) {
            folderMade_ = BasicApi::RecursiveDirectory(path_.substr(0, path_.find_last_of(L'\\')));
            file_ = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        if (file_ == INVALID_HANDLE_VALUE)
            return INVALID_HANDLE_VALUE;
        // Each appended line starts on a line of its own.
        DropTornTail(file_);
    }
    return file_;
}

bool ReceivedItems::AppendLine(HANDLE file, const std::string& line) {
    // A handle closed meanwhile answers with a failure; its object, and the file, stay until the write
    // is done.
    OVERLAPPED atEnd{};
    atEnd.Offset = atEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    return WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, &atEnd) &&
           written == line.size();
}

bool ReceivedItems::Append(const std::string& line) {
    HANDLE file = Open();
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = AppendLine(file, line);
    if (!ok)
        Close();
    return ok;
}

std::string ReceivedItems::FileIdOf(HANDLE file) {
    // The ID alone: it is read for every received file, and the handle knows it without a look at the
    // file's times and attributes.
    FILE_ID_INFO info{};
    if (!GetFileInformationByHandleEx(file, FileIdInfo, &info, sizeof(info)))
        return std::string();
    uint64_t index = 0;
    for (int i = 7; i >= 0; --i)
        index = (index << 8) | info.FileId.Identifier[i];
    char text[32] = {};
    std::snprintf(text, sizeof(text), "%08x%08x%08x", static_cast<unsigned>(info.VolumeSerialNumber),
                  static_cast<unsigned>(index >> 32), static_cast<unsigned>(index & 0xFFFFFFFF));
    return text;
}

void ReceivedItems::Close() {
    if (file_ != INVALID_HANDLE_VALUE)
        CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

ReceivedItems::~ReceivedItems() {
    Close();
}

void ReceivedItems::End() {
    std::lock_guard<std::mutex> lock(fileLock_);
    Close();
}

void ReceivedItems::Read(const std::wstring& path, std::vector<std::string>& sessions,
                         std::vector<std::vector<std::string>>* placing) {
    char* data = nullptr;
    uint64_t size = 0;
    std::string text;
    if (!path.empty() && Exists(path) && BasicApi::FileRead(path, &data, size))
        text.assign(data ? data : "", data ? size : 0);
    delete[] data;
    // A line cut short by a kill has no end and is not taken.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        auto fields = Split(text.substr(start, end - start));
        if (fields.size() == 2 && fields[0] == "S") {
            if (std::find(sessions.begin(), sessions.end(), fields[1]) == sessions.end())
                sessions.push_back(fields[1]);
        } else if (placing && (fields.size() == 5 || fields.size() == 6) && fields[0] == "P") {
            placing->push_back(std::move(fields));
        }
    }
}

std::wstring ReceivedItems::KeptPath(const std::string& firstSession) const {
    const size_t dot = path_.find_last_of(L'.');
    const std::wstring stem =
        dot == std::wstring::npos || dot < path_.find_last_of(L'\\') ? path_ : path_.substr(0, dot);
    return stem + L"-" + platform::Utf8ToWide(firstSession) + L".txt";
}

std::vector<std::wstring> ReceivedItems::KeptRecords() const {
    std::vector<std::wstring> kept;
    const std::wstring pattern = KeptPath("*");
    const std::wstring folder = pattern.substr(0, pattern.find_last_of(L'\\') + 1);
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return kept;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            kept.push_back(folder + data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return kept;
}

void ReceivedItems::Begin(bool continuing, const unsigned char previous[16],
                          const unsigned char current[16]) {
    Session before{}, now{};
    std::memcpy(before.data(), previous, 16);
    std::memcpy(now.data(), current, 16);
    Begin(continuing, std::vector<Session>{before}, now);
}

bool ReceivedItems::Begin(bool continuing, const std::vector<Session>& previous, const Session& current,
                          const std::vector<Session>& keep) {
    std::scoped_lock lock(fileLock_, lock_);
    placed_.clear();
    Close();
    if (path_.empty())
        return false;
    static const Session none{};
    std::set<std::string> wanted;
    for (const Session& session : previous)
        if (session != none)
            wanted.insert(cargoline::SessionHex(session));
    auto holds = [&](const std::vector<std::string>& sessions) {
        return std::any_of(sessions.begin(), sessions.end(),
                           [&](const std::string& session) { return wanted.count(session) > 0; });
    };
    std::vector<std::string> sessions;
    std::vector<std::vector<std::string>> placing;
    Read(path_, sessions, &placing);
    // The record of the task before this one is kept beside, under its first session: its old PC may
    // resume it after this one. One that names no session is of no task and goes.
    auto putAside = [&] {
        if (sessions.empty() ||
            !MoveFileExW(path_.c_str(), KeptPath(sessions.front()).c_str(), MOVEFILE_REPLACE_EXISTING))
            DeleteFileW(path_.c_str());
    };
    bool known = continuing && holds(sessions);
    if (continuing && !known) {
        // A task resumed after tasks of other old PCs: its record was put aside meanwhile.
        for (const std::wstring& kept : KeptRecords()) {
            std::vector<std::string> keptSessions;
            std::vector<std::vector<std::string>> keptPlacing;
            Read(kept, keptSessions, &keptPlacing);
            if (!holds(keptSessions))
                continue;
            putAside();
            if (!MoveFileExW(kept.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING))
                break;
            sessions = std::move(keptSessions);
            placing = std::move(keptPlacing);
            known = true;
            break;
        }
    }
    const std::string named = cargoline::SessionHex(current);
    if (known) {
        // Only the item's own file at the name proves it placed: a name tried first may be the user's
        // file, and the temporary file may be gone without a rename (removed after a failure, or as a
        // leftover). A line of an earlier version names no file and proves nothing: that item is
        // placed again, at worst beside its first copy.
        for (const auto& p : placing) {
            if (p.size() < 6 || p[5].empty())
                continue;
            std::wstring placedAt = FromHex(p[3]);
            if (FileIdAt(placedAt) == p[5])
                placed_[p[1] + " " + p[2]] = placedAt;
        }
        // The task's new session joins its record, so that a later run that continues from it finds it.
        if (std::find(sessions.begin(), sessions.end(), named) == sessions.end())
            Append("S " + named + "\n");
    } else {
        putAside();
        Append("S " + named + "\n");
    }
    // The records of tasks no old PC can resume any more go.
    if (keep.empty())
        return known;
    std::set<std::string> kept;
    for (const Session& session : keep)
        kept.insert(cargoline::SessionHex(session));
    for (const std::wstring& other : KeptRecords()) {
        std::vector<std::string> otherSessions;
        Read(other, otherSessions, nullptr);
        if (std::none_of(otherSessions.begin(), otherSessions.end(),
                         [&](const std::string& session) { return kept.count(session) > 0; }))
            DeleteFileW(other.c_str());
    }
    return known;
}

std::vector<std::pair<std::wstring, std::wstring>> ReceivedItems::KeptBeside() {
    std::vector<std::pair<std::string, std::wstring>> placed;
    {
        std::lock_guard<std::mutex> lock(lock_);
        placed.assign(placed_.begin(), placed_.end());
    }
    std::vector<std::pair<std::wstring, std::wstring>> kept;
    for (const auto& [key, placedAt] : placed) {
        const size_t space = key.find(' ');
        if (space == std::string::npos)
            continue;
        std::wstring target = FromHex(key.substr(space + 1));
        if (!target.empty() && !placedAt.empty() && placedAt != target)
            kept.emplace_back(std::move(target), placedAt);
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

bool ReceivedItems::FindPlaced(const std::wstring& source, const std::wstring& target,
                               std::wstring& placedAt) {
    {
        // A task's first run has nothing placed before: no key is made for each of its items.
        std::lock_guard<std::mutex> lock(lock_);
        if (placed_.empty())
            return false;
    }
    // The keys are made before the lock: the workers and the receive thread share it.
    const std::string key = Key(source, target);
    std::lock_guard<std::mutex> lock(lock_);
    auto it = placed_.find(key);
    if (it == placed_.end())
        return false;
    placedAt = it->second;
    return true;
}

void ReceivedItems::NotePlacing(const std::wstring& source, const std::wstring& target,
                                const std::wstring& placedAt, const std::wstring& temp,
                                const std::string& tempId) {
    cargoline::stages::Timer recording(cargoline::stages::RECORD);
    const std::string line =
        "P " + Key(source, target) + " " + Hex(placedAt) + " " + Hex(temp) + " " + tempId + "\n";
    HANDLE file = INVALID_HANDLE_VALUE;
    {
        std::lock_guard<std::mutex> lock(fileLock_);
        file = Open();
    }
    // Written outside the lock: the placing threads note their items at once.
    if (file == INVALID_HANDLE_VALUE || AppendLine(file, line))
        return;
    std::lock_guard<std::mutex> lock(fileLock_);
    if (file_ == file)
        Close();
}

void ReceivedItems::NotePlaced(const std::wstring& source, const std::wstring& target,
                               const std::wstring& placedAt) {
    std::string key = Key(source, target);
    std::lock_guard<std::mutex> lock(lock_);
    placed_[std::move(key)] = placedAt;
}
