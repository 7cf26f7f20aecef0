#include "PlacedFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "BasicApi.h"
#include "RecordHex.h"
#include "ReceivedItems.h"
#include "fileapi.h"
#include "shlwapi.h"
#include "windows.h"
#include "platform/text.h"

namespace {

// A line: "F <old PC> <folded source> <placed at> <file ID> <size> <last write>", the texts as hex of
// their UTF-8 (a source path comes from the peer and may hold any character, a line break included).
constexpr size_t FIELDS = 7;

using cargoline::record_hex::FromHex;
using cargoline::record_hex::Hex;
using cargoline::record_hex::IsHex;

bool Number(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 20 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && end == text.c_str() + text.size();
}

// A line's fields as written: the texts stay hex, so that a record of many entries is read without
// converting each of them.
struct Line {
    std::string oldPc;
    std::string source;
    std::string placedAt;
    std::string id;
    uint64_t size = 0;
    uint64_t lastWrite = 0;
    size_t at = 0;
    size_t length = 0;
};

// One line read; false for a damaged one.
bool Parse(const std::string& text, size_t at, size_t length, Line& line) {
    std::string fields[FIELDS];
    size_t count = 0;
    for (size_t start = at, end = at + length;;) {
        size_t space = text.find(' ', start);
        if (space == std::string::npos || space > end)
            space = end;
        if (count == FIELDS)
            return false;
        fields[count++] = text.substr(start, space - start);
        if (space == end)
            break;
        start = space + 1;
    }
    if (count != FIELDS || fields[0] != "F" || !IsHex(fields[1]) || !IsHex(fields[2]) || !IsHex(fields[3]) ||
        !IsHex(fields[4]) || !Number(fields[5], line.size) || !Number(fields[6], line.lastWrite))
        return false;
    line.oldPc = std::move(fields[1]);
    line.source = std::move(fields[2]);
    line.placedAt = std::move(fields[3]);
    line.id = std::move(fields[4]);
    line.at = at;
    line.length = length;
    return true;
}

std::string Key(const std::wstring& source) {
    return Hex(platform::WideToUtf8(PlacedFiles::Folded(source)));
}

// The size and last write of an open file; false for anything but a plain file.
bool Facts(HANDLE file, uint64_t& size, uint64_t& lastWrite) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return false;
    size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    lastWrite = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                info.ftLastWriteTime.dwLowDateTime;
    return true;
}

} // namespace

std::wstring PlacedFiles::Folded(const std::wstring& path) {
    std::wstring folded;
    folded.reserve(path.size());
    size_t from = path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"//?/", 0) == 0 ? 4 : 0;
    for (size_t i = from; i < path.size(); ++i) {
        const wchar_t c = path[i] == L'/' ? L'\\' : path[i];
        if (c == L'\\' && !folded.empty() && folded.back() == L'\\')
            continue;
        folded += c;
    }
    return platform::Upcase(folded);
}

PlacedFiles::~PlacedFiles() {
    Close();
}

void PlacedFiles::Close() {
    if (file_ != INVALID_HANDLE_VALUE)
        CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

void PlacedFiles::End() {
    locking::MutexLock lock(lock_);
    Close();
}

void PlacedFiles::Begin(const std::string& oldPc) {
    locking::MutexLock lock(lock_);
    Close();
    entries_.clear();
    oldPc_ = oldPc;
    if (path_.empty() || oldPc_.empty())
        return;
    char* data = nullptr;
    uint64_t size = 0;
    std::string text;
    if (PathFileExistsW(BasicApi::AddLongPathPrefix(path_).c_str()) && BasicApi::FileRead(path_, &data, size))
        text.assign(data ? data : "", data ? size : 0);
    delete[] data;
    // The newest line of an old PC's source path stands; a line cut short by a kill has no end.
    std::vector<Line> lines;
    std::unordered_map<std::string, size_t> newest;
    size_t read = 0;
    bool damaged = !text.empty() && text.back() != '\n';
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        ++read;
        Line line;
        if (!Parse(text, start, end - start, line)) {
            damaged = true;
            continue;
        }
        newest[line.oldPc + ' ' + line.source] = lines.size();
        lines.push_back(std::move(line));
    }
    std::vector<size_t> live;
    live.reserve(newest.size());
    for (const auto& [key, at] : newest)
        live.push_back(at);
    std::sort(live.begin(), live.end());
    if (live.size() > ENTRIES_KEPT)
        live.erase(live.begin(), live.end() - ENTRIES_KEPT);
    const std::string named = Hex(oldPc_);
    for (size_t at : live)
        if (lines[at].oldPc == named)
            entries_[lines[at].source] =
                Entry{lines[at].placedAt, lines[at].id, lines[at].size, lines[at].lastWrite};
    // Written anew, through a file of its own renamed over it, when damaged lines, lines of replaced
    // entries or entries beyond the bound make up much of it.
    if (!damaged && read <= live.size() * 2 + 1000)
        return;
    std::string kept;
    for (size_t at : live) {
        kept.append(text, lines[at].at, lines[at].length);
        kept += '\n';
    }
    const std::wstring fresh = path_ + L".new";
    DeleteFileW(BasicApi::AddLongPathPrefix(fresh).c_str());
    if (!BasicApi::FileWrite(fresh, kept.data(), kept.size()) ||
        !MoveFileExW(BasicApi::AddLongPathPrefix(fresh).c_str(), BasicApi::AddLongPathPrefix(path_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        DeleteFileW(BasicApi::AddLongPathPrefix(fresh).c_str());
}

bool PlacedFiles::Replaceable(const std::wstring& source, const std::wstring& target) {
    Entry entry;
    {
        locking::MutexLock lock(lock_);
        if (entries_.empty())
            return false;
        auto it = entries_.find(Key(source));
        if (it == entries_.end())
            return false;
        entry = it->second;
    }
    if (Folded(platform::Utf8ToWide(FromHex(entry.placedAt))) != Folded(target))
        return false;
    // A link at the name is a file of its own, never the one placed.
    HANDLE file = CreateFileW(BasicApi::AddLongPathPrefix(target).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    uint64_t size = 0, lastWrite = 0;
    const bool same = Facts(file, size, lastWrite) && size == entry.size && lastWrite == entry.lastWrite &&
                      ReceivedItems::FileIdOf(file) == entry.id;
    CloseHandle(file);
    return same;
}

void PlacedFiles::Note(const std::wstring& source, const std::wstring& placedAt, HANDLE file,
                       const std::string& id) {
    uint64_t size = 0, lastWrite = 0;
    {
        locking::MutexLock lock(lock_);
        if (path_.empty() || oldPc_.empty())
            return;
    }
    if (id.empty() || !Facts(file, size, lastWrite))
        return;
    const std::string key = Key(source), at = Hex(platform::WideToUtf8(placedAt));
    locking::MutexLock lock(lock_);
    const std::string line = "F " + Hex(oldPc_) + " " + key + " " + at + " " + id + " " +
                             std::to_string(size) + " " + std::to_string(lastWrite) + "\n";
    if (file_ == INVALID_HANDLE_VALUE)
        file_ = CreateFileW(BasicApi::AddLongPathPrefix(path_).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE || !ReceivedItems::AppendLine(file_, line)) {
        Close();
        return;
    }
    entries_[key] = Entry{at, id, size, lastWrite};
}
