// Where a received file is written and how it reaches its name: the temporary file beside the target,
// the rename that places it (choosing another name when the target was taken meanwhile), and the
// records that let a later run find what a killed one left half written or had already placed.
#include "ReceiveRun.h"
#include "StageAccount.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <openssl/rand.h>

#include "BasicApi.h"
#include "CargolineLog.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "handleapi.h"
#include "processenv.h"
#include "shlwapi.h"
#include "stringapiset.h"
#include "winbase_files.h"
#include "winerror.h"
#include "platform/text.h"

using cargoline_log::Log;

namespace {

// Names tried when the chosen name was taken between the choice and the rename.
constexpr int PLACE_TRIES = 16;
// A file being received is written beside its target under a name of its own that nobody can
// foresee, so that it never meets a file of the user's.
constexpr const wchar_t* PART_PREFIX = L"~relocra-";
constexpr const wchar_t* PART_SUFFIX = L".part";

std::atomic<cargoline::ReceiveRun::PlaceStepHook> g_placeStepHook{nullptr};

} // namespace

namespace cargoline {

void ReceiveRun::SetPlaceStepHook(PlaceStepHook hook) {
    g_placeStepHook.store(hook);
}

void ReceiveRun::StepReached(PlaceStep step, const std::wstring& target) {
    if (auto hook = g_placeStepHook.load(std::memory_order_relaxed))
        hook(step, target.c_str());
}

bool ReceiveRun::IsWhere(HANDLE file, const std::wstring& path) {
    // Read into a buffer of the thread's own: this runs for every received file.
    thread_local std::vector<wchar_t> buffer(1024);
    DWORD n =
        GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      VOLUME_NAME_DOS);
    }
    if (n == 0 || n >= buffer.size())
        return false;
    std::wstring_view final(buffer.data(), n);
    if (final.compare(0, 4, L"\\\\?\\") == 0)
        final.remove_prefix(4);
    return CompareStringOrdinal(final.data(), static_cast<int>(final.size()), path.data(),
                                static_cast<int>(path.size()), TRUE) == CSTR_EQUAL;
}

void ReceiveRun::RemovePart(const RecvFileItem& item, HANDLE file) {
    // Where the folder was swapped meanwhile, the name no longer leads to the file: its resolved name
    // does.
    std::wstring at = item.tempPath;
    if (file != INVALID_HANDLE_VALUE) {
        std::vector<wchar_t> buffer(MAX_PATH);
        DWORD n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                            VOLUME_NAME_DOS);
        if (n >= buffer.size()) {
            buffer.resize(n + 1);
            n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                          VOLUME_NAME_DOS);
        }
        if (n > 0 && n < buffer.size())
            at.assign(buffer.data(), n);
    }
    if (DeleteFileW(at.compare(0, 4, L"\\\\?\\") == 0 ? at.c_str() : BasicApi::AddLongPathPrefix(at).c_str()))
        PartGone(item.tempPath);
}

void ReceiveRun::RefuseFolderOf(const std::wstring& target) {
    Log(LOG_LEVEL_ERROR, L"Target folder changed since its check: " + target, L"ReceiveRun::RefuseFolderOf");
    if (pathPolicy_)
        pathPolicy_->Refuse(target.substr(0, target.find_last_of(L'\\')));
}

std::wstring ReceiveRun::TempPathFor(const std::wstring& target) {
    // Drawn for many names at once: each draw costs the generator a look at the process it runs in.
    constexpr size_t NAME_BYTES = 16;
    thread_local unsigned char pool[64 * NAME_BYTES];
    thread_local size_t used = sizeof(pool);
    if (used == sizeof(pool)) {
        if (RAND_bytes(pool, sizeof(pool)) != 1)
            return std::wstring();
        used = 0;
    }
    const unsigned char* random = pool + used;
    used += NAME_BYTES;
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring name = PART_PREFIX;
    for (const unsigned char* byte = random; byte < random + NAME_BYTES; ++byte) {
        name += digits[*byte >> 4];
        name += digits[*byte & 15];
    }
    return target.substr(0, target.find_last_of(L'\\') + 1) + name + PART_SUFFIX;
}

HANDLE ReceiveRun::CreatePart(const std::wstring& longTemp) {
    // Shared for deleting: it is renamed to its name while it is still open. The name is ours and random,
    // so no other spelling of it is looked for: the name as spelled is new or taken.
    return CreateFileW(longTemp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_POSIX_SEMANTICS, nullptr);
}

void ReceiveRun::CreateDirAndRename(RecvFileItem& item, HANDLE& file) {
    const wchar_t* function = L"ReceiveRun::CreateDirAndRename";
    bool again = isReRecv_ && lastAttemptIndex_ == item.index && !lastAttemptTarget_.empty();
    if (again) {
        // The interrupted attempt's name stands; only its unfinished content goes.
        item.targetPath = lastAttemptTarget_;
    } else {
        size_t slash = item.targetPath.find_last_of(L'\\');
        if (slash == std::wstring::npos)
            return;
        // The folder must really be where the target names it before anything is written there.
        if (!pathPolicy_ || !pathPolicy_->MakeFolder(item.targetPath.substr(0, slash))) {
            Log(LOG_LEVEL_ERROR, L"Target folder refused: " + item.targetPath, function);
            return;
        }
        // A file this PC placed from the same source before keeps the name until the arriving bytes are
        // judged against it (PlaceFinishedFile); any other makes the arriving file take a free name now.
        if (!placedFiles_->MayBeOurs(item.sourcePath, item.targetPath))
            BasicApi::RenameFile(item.targetPath);
    }
    isReRecv_ = false;
    item.tempPath = TempPathFor(item.targetPath);
    if (item.tempPath.empty())
        return;
    std::wstring longTemp = BasicApi::AddLongPathPrefix(item.tempPath);
    RecordPart(item.tempPath, true);
    file = CreatePart(longTemp);
    if (file != INVALID_HANDLE_VALUE && !IsWhere(file, item.tempPath)) {
        // The folder was swapped for a way elsewhere since its check: nothing is written there.
        RefuseFolderOf(item.targetPath);
        RemovePart(item, file);
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
        item.tempPath.clear();
        return;
    }
    if (file == INVALID_HANDLE_VALUE) {
        // Whatever holds that name is not ours to remove.
        DWORD error = GetLastError();
        RecordPart(item.tempPath, false);
        SetLastError(error);
        item.tempPath.clear();
        Log(LOG_LEVEL_ERROR, L"Create file for write failed, err: " + std::to_wstring(GetLastError()),
            function);
        return;
    }
    item.tempId = ReceivedItems::FileIdOf(file);
    lastAttemptIndex_ = item.index;
    lastAttemptTarget_ = item.targetPath;
}

void ReceiveRun::RecordPart(const std::wstring& temp, bool ours) {
    stages::Timer recording(stages::RECORD);
    // A file about to be made is in the ledger before it is: the rows every placing thread noted meanwhile
    // go in the same transaction. One not made is ended with the next.
    const uint64_t noted = ours ? NotePartAhead(temp) : 0;
    if (noted > 0)
        placedFiles_->Ledger().Written(noted);
    if (!ours) {
        // Not made: whatever holds that name is not ours, so its row ends now, not with the run.
        PartGone(temp);
        placedFiles_->Ledger().NotePart(temp, false);
    }
}

uint64_t ReceiveRun::NotePartAhead(const std::wstring& temp) {
    {
        locking::MutexLock lock(partRecordLock_);
        liveParts_.insert(temp);
    }
    return placedFiles_->Ledger().NotePart(temp, true);
}

void ReceiveRun::PartGone(const std::wstring& temp) {
    // Its row stays until the run's end clears them all: its name leads to no file of ours any more.
    locking::MutexLock lock(partRecordLock_);
    liveParts_.erase(temp);
}

void ReceiveRun::TakeInEarlierPartRecord() {
    // Its lines: '+' and the name before the file was made, '-' and the name when it was not made.
    static constexpr const wchar_t* EARLIER_RECORD = L"ReceivingParts.txt";
    const std::wstring path = recordFolder_ + L"\\" + EARLIER_RECORD;
    const std::wstring longPath = BasicApi::AddLongPathPrefix(path);
    if (!PathFileExistsW(longPath.c_str()))
        return;
    NewPcLedger& ledger = placedFiles_->Ledger();
    const std::string name = platform::WideToUtf8(EARLIER_RECORD);
    if (!ledger.WasTakenIn(name)) {
        char* data = nullptr;
        uint64_t size = 0;
        if (!BasicApi::FileRead(path, &data, size))
            return;
        std::string text(data ? data : "", data ? size : 0);
        delete[] data;
        std::vector<std::wstring> made;
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            // A line cut by a kill has no end: its file was not made yet.
            if (end == start)
                continue;
            std::wstring part = platform::Utf8ToWide(text.substr(start + 1, end - start - 1));
            std::erase(made, part);
            if (text[start] == '+')
                made.push_back(std::move(part));
        }
        if (!ledger.TakeInParts(name, made))
            return;
    }
    DeleteFileW(longPath.c_str());
}

void ReceiveRun::RemoveLeftoverParts(bool runEnd) {
    if (recordFolder_.empty())
        return;
    NewPcLedger& ledger = placedFiles_->Ledger();
    std::vector<std::wstring> made;
    if (runEnd) {
        locking::MutexLock lock(partRecordLock_);
        made.assign(liveParts_.begin(), liveParts_.end());
    } else {
        TakeInEarlierPartRecord();
        std::optional<std::vector<std::wstring>> left = ledger.Parts();
        if (!left)
            return;
        made = std::move(*left);
    }
    std::vector<std::wstring> kept;
    for (const auto& temp : made) {
        std::wstring longTemp = BasicApi::AddLongPathPrefix(temp);
        if (!PathFileExistsW(longTemp.c_str()) || DeleteFileW(longTemp.c_str()))
            continue;
        Log(LOG_LEVEL_ERROR, L"Remove leftover part failed, err: " + std::to_wstring(GetLastError()),
            L"ReceiveRun::RemoveLeftoverParts");
        kept.push_back(temp);
    }
    ledger.KeepParts(kept);
    locking::MutexLock lock(partRecordLock_);
    liveParts_.clear();
    liveParts_.insert(kept.begin(), kept.end());
}

int ReceiveRun::PlaceFinishedFile(RecvFileItem& item, HANDLE file, bool noteName) {
    const wchar_t* function = L"ReceiveRun::PlaceFinishedFile";
    std::wstring longTemp = BasicApi::AddLongPathPrefix(item.tempPath);
    StepReached(PLACE_WRITTEN, item.targetPath);
    // A cancel that has told the host waited for this: nothing reaches its name after that.
    locking::ReaderLock placing(placeLock_);
    if (IsCancelled()) {
        RemovePart(item, file);
        return item_codes::CUT_BY_CANCEL;
    }
    int errCode = item_codes::WRITE_FAILED;
    DWORD flags = 0;
    for (int attempt = 0; attempt < PLACE_TRIES; ++attempt) {
        const bool renamed = item.placingAt != item.targetPath;
        if (item.placingRow == 0 || renamed)
            item.placingRow = placedFiles_->NotePlacing(item.sourcePath, item.targetPath, item.tempId,
                                                        item.size, item.digest);
        if (item.itemRow == 0 || renamed)
            item.itemRow =
                received_->NotePlacing(item.sourcePath, item.requestedPath, item.targetPath, item.tempId);
        item.placingAt = item.targetPath;
        // A cut after the rename then leaves the ledger rows that name the file.
        placedFiles_->BeforeRename(std::max(item.placingRow, item.itemRow));
        StepReached(PLACE_NOTED, item.targetPath);
        // The file was found where its name leads once it was made. The rename's source and target
        // name one folder, so a folder swapped since leaves the source not found (below) instead of
        // leading the file elsewhere; no second look is needed on every file.
        if (MoveFileExW(longTemp.c_str(), BasicApi::AddLongPathPrefix(item.targetPath).c_str(), flags)) {
            PartGone(item.tempPath);
            received_->NotePlaced(item.sourcePath, item.requestedPath, item.targetPath);
            // A new file reads as archive only: those bits need no setting.
            const uint32_t kept = MaskReceivedAttributes(item.attributes);
            if (kept != FILE_ATTRIBUTE_ARCHIVE)
                SetFileAttributesW(BasicApi::AddLongPathPrefix(item.targetPath).c_str(), kept);
            // Known as it stands now, its attributes given: a later change of them is the user's.
            placedFiles_->Note(item.sourcePath, item.targetPath, file, item.tempId, item.digest);
            StepReached(PLACE_RENAMED, item.targetPath);
            if (noteName) {
                locking::MutexLock lock(nameLock_);
                changedFileName_ = item.targetPath;
            }
            return ERR_SUCCESS;
        }
        DWORD error = GetLastError();
        if (flags != 0) {
            // The file there could not be replaced (another program holds it, say): the arriving file
            // takes a free name, as beside any other file.
            flags = 0;
            BasicApi::RenameFile(item.targetPath);
            continue;
        }
        if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
            !IsWhere(file, item.tempPath)) {
            // The file made there is not where its name leads any more: the folder changed.
            RefuseFolderOf(item.targetPath);
            errCode = item_codes::TARGET_REFUSED;
            SetLastError(error);
        }
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
            break;
        // The file there is the one this PC placed from the same source and nobody changed it since: the
        // arriving file takes its place. One whose bytes are still those placed, and arrive again, stays
        // as its user left it. Any other is kept, and the arriving file takes a free name.
        const PlacedFiles::AtTarget judged =
            item.targetPath == item.requestedPath
                ? placedFiles_->Judge(item.sourcePath, item.targetPath, item.digest)
                : PlacedFiles::AtTarget::FREE_NAME;
        if (judged == PlacedFiles::AtTarget::REPLACE) {
            flags = MOVEFILE_REPLACE_EXISTING;
            continue;
        }
        if (judged == PlacedFiles::AtTarget::KEEP) {
            RemovePart(item, file);
            received_->NotePlaced(item.sourcePath, item.requestedPath, item.targetPath);
            if (noteName) {
                locking::MutexLock lock(nameLock_);
                changedFileName_ = item.targetPath;
            }
            return ERR_SUCCESS;
        }
        // Taken since the name was chosen: choose again.
        BasicApi::RenameFile(item.targetPath);
    }
    Log(LOG_LEVEL_ERROR, L"Place received file failed, err: " + std::to_wstring(GetLastError()), function);
    RemovePart(item, file);
    return errCode;
}

int ReceiveRun::WriteWholeItem(RecvFileItem& item, const char* content, uint64_t size, HANDLE& file) {
    const wchar_t* function = L"ReceiveRun::WriteWholeItem";
    stages::Timer writing(stages::WRITE);
    file = INVALID_HANDLE_VALUE;
    // A part noted ahead and never made is ended: nothing of it is left to remove.
    auto notMade = [this, &item](int errCode) {
        if (!item.tempPath.empty())
            PartGone(item.tempPath);
        item.tempPath.clear();
        return errCode;
    };
    // After a cancel what still waits is dropped.
    if (IsCancelled())
        return notMade(item_codes::CUT_BY_CANCEL);
    size_t slash = item.targetPath.find_last_of(L'\\');
    if (slash == std::wstring::npos)
        return notMade(item_codes::TARGET_REFUSED);
    // The folder must really be where the target names it before anything is written there.
    if (!pathPolicy_->MakeFolder(item.targetPath.substr(0, slash))) {
        Log(LOG_LEVEL_ERROR, L"Target folder refused: " + item.targetPath, function);
        return notMade(item_codes::TARGET_REFUSED);
    }
    // A name taken already is found by the rename that places the file, which then chooses another.
    if (item.tempPath.empty()) {
        item.tempPath = TempPathFor(item.targetPath);
        if (item.tempPath.empty())
            return item_codes::TARGET_REFUSED;
        item.partRow = NotePartAhead(item.tempPath);
    }
    std::wstring longTemp = BasicApi::AddLongPathPrefix(item.tempPath);
    {
        stages::Timer recording(stages::RECORD);
        if (item.partRow > 0)
            placedFiles_->Ledger().Written(item.partRow);
    }
    HANDLE part = CreatePart(longTemp);
    if (part == INVALID_HANDLE_VALUE) {
        // Whatever holds that name is not ours to remove.
        DWORD error = GetLastError();
        RecordPart(item.tempPath, false);
        item.tempPath.clear();
        Log(LOG_LEVEL_ERROR, L"Create file for write failed, err: " + std::to_wstring(error), function);
        return item_codes::TARGET_REFUSED;
    }
    if (!IsWhere(part, item.tempPath)) {
        // The folder was swapped for a way elsewhere since its check: nothing is written there.
        RefuseFolderOf(item.targetPath);
        RemovePart(item, part);
        CloseHandle(part);
        return item_codes::TARGET_REFUSED;
    }
    item.tempId = ReceivedItems::FileIdOf(part);
    StepReached(PLACE_CREATED, item.targetPath);
    DWORD done = 0;
    bool written =
        size == 0 || (WriteFile(part, content, static_cast<DWORD>(size), &done, nullptr) && done == size);
    if (!written) {
        const int errCode = WriteFailureCode(GetLastError());
        RemovePart(item, part);
        CloseHandle(part);
        return errCode;
    }
    item.digest = ContentDigest::Of(content, size);
    // Its row goes into the ledger with those of the items placed beside it, before any of them is renamed.
    item.placingRow =
        placedFiles_->NotePlacing(item.sourcePath, item.targetPath, item.tempId, size, item.digest);
    item.itemRow = received_->NotePlacing(item.sourcePath, item.requestedPath, item.targetPath, item.tempId);
    item.placingAt = item.targetPath;
    file = part;
    return ERR_SUCCESS;
}

int ReceiveRun::PlaceWrittenItem(RecvFileItem& item, HANDLE& file) {
    // The item's finish tells the host its name, in the stream's order.
    stages::Timer placing(stages::PLACE);
    const int errCode = PlaceFinishedFile(item, file, false);
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    return errCode;
}

} // namespace cargoline
