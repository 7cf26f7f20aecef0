#include "ReceivedItems.h"
#include "StageAccount.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "BasicApi.h"
#include "RecordHex.h"
#include "fileapi.h"
#include "handleapi.h"
#include "shlwapi.h"
#include "windows.h"
#include "platform/text.h"

namespace {

std::string HexOfText(const std::wstring& text) {
    return cargoline::record_hex::Hex(platform::WideToUtf8(text));
}

std::wstring TextOfHex(const std::string& hex) {
    return platform::Utf8ToWide(cargoline::record_hex::FromHex(hex));
}

bool RecordExists(const std::wstring& path) {
    return PathFileExistsW(BasicApi::AddLongPathPrefix(path).c_str());
}

// The identity of the file a name leads to now; a link is a file of its own here.
std::string ItemFileIdAt(const std::wstring& path) {
    HANDLE file = CreateFileW(BasicApi::AddLongPathPrefix(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string id = ReceivedItems::FileIdOf(file);
    CloseHandle(file);
    return id;
}

std::vector<std::string> SplitFields(const std::string& line) {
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

} // namespace

std::string ReceivedItems::Key(const std::wstring& source, const std::wstring& target) {
    return HexOfText(source) + " " + HexOfText(target);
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

void ReceivedItems::End() {
    ledger_.Flush();
}

void ReceivedItems::TakeInEarlierRecords() {
    // The current task's record, and beside it those of the tasks before it, named by their first session.
    std::vector<std::wstring> records;
    const std::wstring record = folder_ + L"\\" + EARLIER_RECORD;
    if (RecordExists(record))
        records.push_back(record);
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((folder_ + L"\\ReceivedItems-*.txt").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                records.push_back(folder_ + L"\\" + data.cFileName);
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    if (records.empty())
        return;
    const std::string name = platform::WideToUtf8(EARLIER_RECORD);
    if (!ledger_.WasTakenIn(name)) {
        std::vector<NewPcLedger::EarlierTask> tasks;
        for (const std::wstring& path : records) {
            char* bytes = nullptr;
            uint64_t size = 0;
            std::string text;
            if (BasicApi::FileRead(path, &bytes, size))
                text.assign(bytes ? bytes : "", bytes ? size : 0);
            delete[] bytes;
            NewPcLedger::EarlierTask task;
            // Its lines: "S <session>" for each run, "P <source> <target> <placed at> <temporary file>
            // <its file ID>" before each rename, the texts as hex of their UTF-8. A line cut short by a
            // kill has no end and is not taken; a placing line of no file ID proves nothing.
            for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                const std::vector<std::string> fields = SplitFields(text.substr(start, end - start));
                if (fields.size() == 2 && fields[0] == "S" && fields[1].size() == 32 &&
                    cargoline::record_hex::IsHex(fields[1])) {
                    std::string session = cargoline::record_hex::FromHex(fields[1]);
                    if (std::find(task.sessions.begin(), task.sessions.end(), session) == task.sessions.end())
                        task.sessions.push_back(std::move(session));
                } else if (fields.size() == 6 && fields[0] == "P" && !fields[5].empty() &&
                           std::all_of(fields.begin() + 1, fields.begin() + 5, [](const std::string& f) {
                               return cargoline::record_hex::IsHex(f);
                           })) {
                    NewPcLedger::TaskItem item;
                    item.source = TextOfHex(fields[1]);
                    item.requested = TextOfHex(fields[2]);
                    item.placedAt = TextOfHex(fields[3]);
                    item.fileId = fields[5];
                    task.items.push_back(std::move(item));
                }
            }
            if (!task.sessions.empty())
                tasks.push_back(std::move(task));
        }
        if (!ledger_.TakeInTasks(name, tasks))
            return;
    }
    for (const std::wstring& path : records)
        DeleteFileW(path.c_str());
}

bool ReceivedItems::Begin(int64_t oldPc, bool continuing, const std::vector<Session>& previous,
                          const Session& current, const std::vector<Session>& keep) {
    {
        locking::MutexLock lock(lock_);
        placed_.clear();
        oldPc_ = oldPc;
        migration_.clear();
    }
    if (folder_.empty() || !ledger_.Open())
        return false;
    TakeInEarlierRecords();
    static const Session none{};
    auto bytes = [](const Session& session) {
        return std::string(reinterpret_cast<const char*>(session.data()), session.size());
    };
    std::vector<std::string> earlier;
    if (continuing)
        for (const Session& session : previous)
            if (session != none)
                earlier.emplace_back(reinterpret_cast<const char*>(session.data()), session.size());
    bool joined = false;
    const std::string migration = ledger_.JoinMigration(oldPc, bytes(current), earlier, &joined);
    if (migration.empty())
        return false;
    // A task the ledger knew under no old PC (an earlier version's record, or runs before its old PC
    // named itself) is this old PC's when it names one of its sessions.
    if (continuing && !joined)
        joined = ledger_.AdoptTaskItems(earlier, oldPc, migration);
    const bool known = continuing && joined;
    std::unordered_map<std::string, std::wstring> placed;
    if (known) {
        // Only the item's own file at the name proves it placed: a name tried first may be the user's
        // file, and the temporary file may be gone without a rename (removed after a failure, or as a
        // leftover). Rows a cut left between the rename and its mark are settled so.
        std::vector<NewPcLedger::TaskItem> found;
        for (NewPcLedger::TaskItem& item :
             ledger_.TaskItems(oldPc, migration).value_or(std::vector<NewPcLedger::TaskItem>{})) {
            if (item.fileId.empty() || ItemFileIdAt(item.placedAt) != item.fileId)
                continue;
            placed[Key(item.source, item.requested)] = item.placedAt;
            if (!item.placed)
                found.push_back(std::move(item));
        }
        ledger_.SettleTaskItems(oldPc, migration, found);
    } else {
        // A new task starts with no items, even under a session a task had before.
        ledger_.ClearTaskItems(oldPc, migration);
    }
    // The items of tasks no old PC can resume any more go.
    if (!keep.empty()) {
        std::vector<std::string> kept;
        kept.reserve(keep.size());
        // Made in place: GCC 12 warns wrongly about a moved 16-byte string once this is inlined.
        for (const Session& session : keep)
            kept.emplace_back(reinterpret_cast<const char*>(session.data()), session.size());
        ledger_.KeepTaskItems(kept, oldPc, migration);
    }
    locking::MutexLock lock(lock_);
    placed_ = std::move(placed);
    migration_ = migration;
    return known;
}

std::vector<std::pair<std::wstring, std::wstring>> ReceivedItems::KeptBeside() {
    std::vector<std::pair<std::string, std::wstring>> placed;
    {
        locking::MutexLock lock(lock_);
        placed.assign(placed_.begin(), placed_.end());
    }
    std::vector<std::pair<std::wstring, std::wstring>> kept;
    for (const auto& [key, placedAt] : placed) {
        const size_t space = key.find(' ');
        if (space == std::string::npos)
            continue;
        std::wstring target = TextOfHex(key.substr(space + 1));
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
        locking::MutexLock lock(lock_);
        if (placed_.empty())
            return false;
    }
    // The keys are made before the lock: the workers and the receive thread share it.
    const std::string key = Key(source, target);
    locking::MutexLock lock(lock_);
    auto it = placed_.find(key);
    if (it == placed_.end())
        return false;
    placedAt = it->second;
    return true;
}

uint64_t ReceivedItems::NotePlacing(const std::wstring& source, const std::wstring& target,
                                    const std::wstring& placedAt, const std::string& tempId) {
    int64_t oldPc = 0;
    std::string migration;
    {
        locking::MutexLock lock(lock_);
        oldPc = oldPc_;
        migration = migration_;
    }
    if (migration.empty())
        return 0;
    NewPcLedger::TaskItem item{source, target, placedAt, tempId, false};
    return ledger_.NoteTaskItem(oldPc, migration, item);
}

void ReceivedItems::NotePlaced(const std::wstring& source, const std::wstring& target,
                               const std::wstring& placedAt) {
    std::string key = Key(source, target);
    int64_t oldPc = 0;
    std::string migration;
    {
        locking::MutexLock lock(lock_);
        placed_[std::move(key)] = placedAt;
        oldPc = oldPc_;
        migration = migration_;
    }
    if (!migration.empty())
        ledger_.NoteTaskItem(oldPc, migration, NewPcLedger::TaskItem{source, target, placedAt, {}, true});
}
