#include "ReceiveRun.h"
#include "StageAccount.h"
#include "TransferTask.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>

#include "AppManager.h"
#include "BasicApi.h"
#include "CargolineLog.h"
#include "ContentWriter.h"
#include "NewPcLedger.h"
#include "SettingsService.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "handleapi.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "shlwapi.h"
#include "processenv.h"
#include "synchapi.h"
#include "sysinfoapi.h"
#include "winbase_files.h"
#include "winerror.h"
#include "winsock2.h"

using cargoline_log::Log;

namespace {

constexpr int EMPTY_RECV_PAUSE_MS = 200;
// Threads that place received items, and what may wait for them: about 8 MiB of content and the
// headers of at most 1024 items. A small file's time goes mostly to the file system's calls, which these
// threads overlap; past six they mostly wait for one another on the folder they share.
constexpr int FILE_WORKERS = 6;
constexpr size_t WORKER_BYTES = 8u << 20;
constexpr size_t WORKER_ITEMS = 1024;

// Items whose names differ only in case are one file here: they go to one worker.
size_t NameKey(const std::wstring& path) {
    size_t hash = 14695981039346656037ull;
    for (wchar_t c : path) {
        hash ^= static_cast<size_t>(platform::UpcaseChar(c));
        hash *= 1099511628211ull;
    }
    return hash;
}

// The size of the file placed at path; fallback when it cannot be read.
uint64_t PlacedBytes(const std::wstring& path, uint64_t fallback) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(BasicApi::AddLongPathPrefix(path).c_str(), GetFileExInfoStandard, &data))
        return fallback;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

} // namespace

namespace cargoline {

ReceiveRun::ReceiveRun(Ties ties)
    : link_(ties.link), host_(ties.host), control_(ties.control), apps_(ties.apps),
      telemetry_(ties.telemetry), recordFolder_(std::move(ties.recordFolder)),
      controlClientArrived_(ties.controlClientArrived),
      ownMailbox_(ties.mailbox ? nullptr : std::make_unique<ReceiveMailbox>(recordFolder_)),
      mailbox_(ties.mailbox ? ties.mailbox : ownMailbox_.get()), chunk_(FILE_CHUNK_SIZE) {
    placedFiles_ = std::make_unique<PlacedFiles>(recordFolder_);
    received_ = std::make_unique<ReceivedItems>(placedFiles_->Ledger(), recordFolder_);
    recvFinishEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    cancelDoneEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

ReceiveRun::~ReceiveRun() {
    workers_.reset();
    for (HANDLE event : {recvFinishEvent_, cancelDoneEvent_})
        if (event)
            CloseHandle(event);
}

void ReceiveRun::SetStreamSource(std::function<int(char*, int)> source) {
    source_ = std::move(source);
}

ReceiveRun::AfterRead ReceiveRun::CountRead(int& r, int& empty) {
    r = std::max(r, 0);
    curTextIndex_ = curTextIndex_ + 1;
    if (r > 0) {
        empty = 0;
        return AfterRead::Data;
    }
    platform::clock::SleepMs(EMPTY_RECV_PAUSE_MS);
    if (++empty < EMPTY_RECV_LIMIT)
        return AfterRead::Again;
    isRecvAbort_ = true;
    return AfterRead::End;
}

void ReceiveRun::CountReceived(RecvFileItem& item, int bytes) {
    item.runningSize += bytes;
    if (callbacks_ && callbacks_->progress) {
        RecvFileProgressData data;
        data.runningBytes = item.runningSize;
        callbacks_->progress(data);
    }
}

int ReceiveRun::Read(char* data, int len) {
    return source_ ? source_(data, len) : Recv(data, len);
}

int ReceiveRun::Recv(char* data, int len) {
    const wchar_t* function = L"ReceiveRun::Recv";
    auto session = link_.GetSession();
    int got = session ? session->SyncRecv(data, len) : 0;
    if (got == len)
        return len;
    for (;;) {
        if (IsCancelled())
            return std::max(got, 0);
        // The position is the first item not placed: everything read before it is placed first.
        if (workers_)
            workers_->Drain();
        // An item the old PC could not read whole is taken again from its header, whatever came of it.
        int32_t textIndex = curTextIndex_;
        if (textIndex > 15 && FailedItemCode(curFileIndex_) != 0)
            textIndex = -1;
        auto position = EncodeResumePosition(curFileIndex_, textIndex);
        link_.DropSession();
        Log(LOG_LEVEL_PROGRESS, L"Start re accept", function);
        IServer* server = link_.GetServer();
        bool accepted = server && server->SyncAccept() && link_.GetSession();
        Log(LOG_LEVEL_PROGRESS, accepted ? L"Re accept success!" : L"Re accept fail!", function);
        if (!accepted) {
            if (!IsCancelled())
                platform::clock::SleepMs(EMPTY_RECV_PAUSE_MS);
            continue;
        }
        session = link_.GetSession();
        if (!session || session->SyncSend(position.data(), static_cast<int>(position.size())) !=
                            static_cast<int>(position.size()))
            continue;
        if (textIndex > 15) {
            Log(LOG_LEVEL_PROGRESS,
                L"Need restart receive from new text index: " + std::to_wstring(textIndex), function);
            return ReadCount(StreamResult::RESTART_CHUNK);
        }
        Log(LOG_LEVEL_PROGRESS,
            L"Need restart receive from new file index: " + std::to_wstring(curFileIndex_.load()), function);
        return ReadCount(StreamResult::RESTART_ITEM);
    }
}

void ReceiveRun::StartReceiveFiles() {
    ResetEvent(recvFinishEvent_);
    // The task's sessions as the old PC named them last: its word about items of the stream is this
    // run's while they stand.
    const ReceiveMailbox::Sessions sessions = mailbox_->TaskSessions();
    session_ = sessions.current;
    // Until this returns, everything the stream reports is about its session: the old PC's check that
    // follows a later session is answered only then.
    struct Reporting {
        CheckEchoes& echoes;
        ReceivedItems::Session session;
        ~Reporting() { echoes.StreamReturned(session); }
    } reporting{mailbox_->Echoes(), sessions.current};
    reporting.echoes.StreamBegins(sessions.current);
    pathPolicy_ = std::make_unique<TargetPathPolicy>();
    int32_t count = 0;
    int64_t total = 0;
    ReceiveStreamPrologue(count, total);
    int32_t successCount = 0;
    curFileIndex_ = 0;
    const ReTransferInfo record = TakeUpEarlierRuns(successCount);
    // The run's bytes are timed from here, as the old PC times them from its first write: the old PC is
    // already sending while the record of a task sent again is read below. The first progress names
    // what the earlier runs moved, so that only this run's bytes are counted from now.
    uint64_t start = GetTickCount64();
    if (callbacks_ && callbacks_->progress) {
        RecvFileProgressData first;
        first.runningBytes = successSize_;
        callbacks_->progress(first);
    }
    BeginItemRecords(sessions, record);
    // What a run that was killed left half written goes before anything else is received, and only
    // after the record of placed items was judged: a temporary file still there tells that its item
    // was not placed.
    RemoveLeftoverParts();
    ReceiveAllFiles(count, total, successCount);
    uint64_t elapsed = GetTickCount64() - start;
    received_->End();
    placedFiles_->End();
    RemoveLeftoverParts(true);
    ReportFileTransResult(count, successCount, successSize_, elapsed);
    NotifyAllFileRecvFinish(successCount);
    const int64_t failed = CountFailedAndNotMoved(record, count, successCount);
    // A stream whose every item is in leaves none of the migration's files to resume; its settings and
    // applications may still be open.
    if (!IsCancelled() && failed == 0 && notMoved_ == 0)
        mailbox_->NoteClosed(sessions.current, ReceiveMailbox::OPEN_FILES);
    if (callbacks_ && callbacks_->result)
        callbacks_->result(successCount, failed, placedSize_, nullptr);
    SetEvent(recvFinishEvent_);
    {
        locking::MutexLock lock(recordLock_);
        reTransferInfo_ = ReTransferInfo{};
    }
    Log(LOG_LEVEL_PROGRESS,
        L"Server finish receive files, success file count: " + std::to_wstring(successCount),
        L"ReceiveRun::StartReceiveFiles");
}

void ReceiveRun::ReceiveStreamPrologue(int32_t& count, int64_t& total) {
    do {
        isReRecv_ = false;
        if (!ReceiveTotalFileInfo(count, total) && !isReRecv_)
            break;
    } while (isReRecv_ && !IsCancelled());
    {
        locking::MutexLock lock(statusLock_);
        status_.totalSize = total;
    }
    Log(LOG_LEVEL_PROGRESS, L"Server Start receive files, total file count: " + std::to_wstring(count),
        L"ReceiveRun::StartReceiveFiles");
    ReportFileTransStart(count, total);
}

ReTransferInfo ReceiveRun::TakeUpEarlierRuns(int32_t& successCount) {
    ReTransferInfo record;
    {
        locking::MutexLock lock(recordLock_);
        record = reTransferInfo_;
    }
    if (record.isUserReTransfer) {
        successCount = record.lastTaskSuccessNum;
        successSize_ = record.lastTaskSuccessSize;
        placedSize_ = record.lastTaskSuccessSize;
        curFileIndex_ = record.ResumeStart();
        completeEmptyFolder_ = record.lastTaskCompleteEmptyFolder;
    }
    return record;
}

void ReceiveRun::BeginItemRecords(const ReceiveMailbox::Sessions& sessions, const ReTransferInfo& record) {
    // The old PC as it names itself: the files this PC placed from it before are known by that alone,
    // never by an address another old PC may share.
    placedFiles_->Begin(sessions.oldPc);
    const bool continued = received_->Begin(placedFiles_->OldPc(), record.isUserReTransfer != 0,
                                            sessions.continued, sessions.current, mailbox_->KeptSessions());
    // The task's record holds this run's session now: the old PC resumes it by that one from here on, and
    // what was open of the migration is open of it.
    if (continued) {
        std::vector<ReceivedItems::Session> earlier = sessions.continued;
        std::erase(earlier, sessions.current);
        mailbox_->NoteContinued(earlier, sessions.current);
    }
    // A resume's settings are of its migration even when no record of its items was taken up (a run
    // of settings alone holds none).
    BeginMigrationRecord(sessions, continued || record.isUserReTransfer != 0);
}

int64_t ReceiveRun::CountFailedAndNotMoved(const ReTransferInfo& record, int32_t count,
                                           int32_t successCount) {
    // Failed are the items this PC reported failed, and those an earlier run of the task did. A created
    // empty folder is no failure, nor is an item dropped unplaced by a cancel or a cut, or one the old
    // PC never sent because the run was cut before it: those are not moved, and a resumed run sends
    // them.
    int64_t failed = record.isUserReTransfer ? record.EarlierFailed() : 0;
    {
        locking::MutexLock lock(failedItemsLock_);
        failed += static_cast<int64_t>(failedFiles_.size());
    }
    notMoved_ = static_cast<int32_t>(
        std::max<int64_t>(int64_t{count} - successCount - completeEmptyFolder_ - failed, 0));
    return failed;
}

void ReceiveRun::BeginMigrationRecord(const ReceiveMailbox::Sessions& sessions, bool continued) {
    auto bytes = [](const ReceivedItems::Session& session) {
        return std::string(reinterpret_cast<const char*>(session.data()), session.size());
    };
    std::vector<std::string> earlier;
    if (continued)
        for (const ReceivedItems::Session& session : sessions.continued)
            // Made in place: GCC 12 warns wrongly about a moved 16-byte string once this is inlined.
            earlier.emplace_back(reinterpret_cast<const char*>(session.data()), session.size());
    auto& settings = SettingsService::Prefsync::GetInstance();
    settingsAppliedBefore_ = settings.BeginMigration(
        recordFolder_.empty() ? std::wstring() : recordFolder_ + L"\\" + NewPcLedger::FILE_NAME,
        sessions.oldPc ? bytes(*sessions.oldPc) : std::string(), bytes(sessions.current), earlier);
    // The installs are of the same migration, in the same ledger.
    auto migration = settings.Migration();
    auto record = AppManager::BeginMigration(std::move(migration.ledger), migration.oldPc,
                                             std::move(migration.migration));
    appsInstalledBefore_ = record->installedBefore;
    locking::MutexLock lock(appsRecordLock_);
    appsRecord_ = std::move(record);
}

std::shared_ptr<const AppInstallRecord> ReceiveRun::AppsRecord() {
    locking::MutexLock lock(appsRecordLock_);
    return appsRecord_;
}

bool ReceiveRun::ReceiveTotalFileInfo(int32_t& count, int64_t& total) {
    const wchar_t* function = L"ReceiveRun::ReceiveTotalFileInfo";
    char bytes[8] = {};
    int r = Read(bytes, 4);
    if (IsRestart(r)) {
        isReRecv_ = true;
        return false;
    }
    if (r != 4) {
        Log(LOG_LEVEL_ERROR, L"Recv file count failed, err: " + std::to_wstring(WSAGetLastError()), function);
        return false;
    }
    count = static_cast<int32_t>(std::min<uint64_t>(GetBigEndian(bytes, 4), INT32_MAX));
    r = Read(bytes, 8);
    if (IsRestart(r)) {
        // The position sent was (-1, -1): the sender starts again with the whole prologue.
        isReRecv_ = true;
        return false;
    }
    if (r != 8) {
        Log(LOG_LEVEL_ERROR, L"Recv total size failed, err: " + std::to_wstring(WSAGetLastError()), function);
        return false;
    }
    total = static_cast<int64_t>(GetBigEndian(bytes, 8));
    isReRecv_ = false;
    return true;
}

void ReceiveRun::ReceiveAllFiles(int32_t count, int64_t total, int32_t& successCount) {
    workerSuccesses_ = 0;
    workers_ = std::make_unique<FileWorkers>(FILE_WORKERS, WORKER_BYTES, WORKER_ITEMS,
                                             [this](bool idle) { SendGatheredStatuses(idle); });
    while (curFileIndex_ < count && !IsCancelled()) {
        if (!ReceiveNextItem(count, total, successCount))
            break;
    }
    // Whatever was read is placed and reported before the stream's end is.
    workers_.reset();
    successCount += workerSuccesses_.exchange(0);
}

bool ReceiveRun::ReceiveNextItem(int32_t count, int64_t total, int32_t& successCount) {
    RecvFileItem item;
    item.totalSize = total;
    item.runningSize = successSize_;
    item.count = count;
    item.index = curFileIndex_;
    curTextIndex_ = -1;
    int errCode = ERR_SUCCESS;
    char type = 0;
    int32_t attributes = 0;
    stages::Timer header(stages::RECEIVE);
    const bool headed = ReceiveFileNameTypeAndAttributes(type, attributes) &&
                        ReceiveFileName(item.sourcePath) && ReceiveFileName(item.targetPath);
    header.Stop();
    if (!headed) {
        errCode = item_codes::TARGET_REFUSED;
    } else if (type == ITEM_TYPE_UNREADABLE) {
        Log(LOG_LEVEL_PROGRESS, L"Recv file handle is invalid, skip recv", L"ReceiveRun::ReceiveAllFiles");
        errCode = UnreadableItemCode(item.index);
        // One that an earlier run of the task placed whole stays placed, whatever became of its
        // source since (gone, turned into a folder, held or unreadable now): the old PC only did not
        // hear of it before the cut.
        if (TakePlacedBefore(item)) {
            QueueItem(item, ERR_SUCCESS, false, true);
            curFileIndex_ = curFileIndex_ + 1;
            return true;
        }
    } else if (!ReceiveFileSize(item)) {
        errCode = item_codes::TARGET_REFUSED;
    }
    if (errCode != ERR_SUCCESS)
        return PassFailedItem(item, errCode);
    item.attributes = static_cast<uint32_t>(attributes);
    // Read beside the workers' folder making, without their lock.
    bool acceptable = pathPolicy_ && pathPolicy_->IsAcceptable(item.targetPath);
    item.requestedPath = item.targetPath;
    if (type == ITEM_TYPE_FOLDER) {
        QueueFolder(item, acceptable);
        return true;
    }
    if (item.size <= FILE_CHUNK_SIZE && !(isReRecv_ && lastAttemptIndex_ == item.index)) {
        ReceiveWholeItem(item, acceptable);
        if (isReRecv_)
            return true; // the same item comes again from its header
        curFileIndex_ = curFileIndex_ + 1;
        return !isRecvAbort_;
    }
    return ReceiveChunkedItem(item, acceptable, successCount);
}

int ReceiveRun::UnreadableItemCode(int32_t index) {
    // The old PC's reason, when it gave one (a file that changed since its walk, or one gone).
    const int told = FailedItemCode(index);
    return told == item_codes::CHANGED || told == item_codes::GONE || told == item_codes::KIND_CHANGED ||
                   told == item_codes::SHARING_VIOLATION || told == item_codes::LOCK_VIOLATION
               ? told
               : item_codes::UNREADABLE;
}

bool ReceiveRun::PassFailedItem(const RecvFileItem& item, int errCode) {
    if (isReRecv_ && errCode == item_codes::TARGET_REFUSED)
        return true; // the same item comes again from its header
    if (errCode == item_codes::TARGET_REFUSED && IsCancelled())
        return false;
    isReRecv_ = false;
    QueueItem(item, errCode, false, false);
    curFileIndex_ = curFileIndex_ + 1;
    return true;
}

void ReceiveRun::QueueFolder(const RecvFileItem& item, bool acceptable) {
    isReRecv_ = false;
    QueueItem(item, ERR_SUCCESS, true, true, 0, [this, acceptable](RecvFileItem& folder) {
        if (IsCancelled())
            return item_codes::CUT_BY_CANCEL;
        // Judged again whatever an earlier item found: it is the item itself.
        bool made = acceptable && pathPolicy_->MakeFolder(folder.targetPath, true);
        return made ? ERR_SUCCESS : item_codes::TARGET_REFUSED;
    });
    curFileIndex_ = curFileIndex_ + 1;
}

bool ReceiveRun::ReceiveChunkedItem(RecvFileItem& item, bool acceptable, int32_t& successCount) {
    // A larger item is received and placed here, in chunks, after everything before it was placed.
    if (workers_)
        workers_->Drain();
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring placedAt;
    if (acceptable && received_->FindPlaced(item.sourcePath, item.requestedPath, placedAt)) {
        // Placed before the run that this one continues was cut off.
        item.alreadyPlaced = true;
        item.targetPath = placedAt;
        isReRecv_ = false;
    } else if (acceptable) {
        CreateDirAndRename(item, file);
    }
    if (callbacks_ && callbacks_->itemStatus)
        callbacks_->itemStatus(0, 0, item.targetPath.c_str(), 0, 0, 0);
    if (ReceiveFileContent(item, file))
        ++successCount;
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (isReRecv_ && !item.tempPath.empty()) {
        // The item comes again from its header into a new temporary file.
        if (DeleteFileW(BasicApi::AddLongPathPrefix(item.tempPath).c_str()))
            PartGone(item.tempPath);
    }
    if (isReRecv_) {
        std::wstringstream line;
        line << L"curFileIndex_: " << curFileIndex_.load() << L" curTextIndex_: " << curTextIndex_.load()
             << L" re recv file name: " << item.targetPath;
        Log(LOG_LEVEL_PROGRESS, line.str(), L"ReceiveRun::ReceiveAllFiles");
        return true;
    }
    curFileIndex_ = curFileIndex_ + 1;
    return !isRecvAbort_;
}

bool ReceiveRun::TakePlacedBefore(RecvFileItem& item) {
    std::wstring placedAt;
    if (!pathPolicy_ || !pathPolicy_->IsAcceptable(item.targetPath) ||
        !received_->FindPlaced(item.sourcePath, item.targetPath, placedAt))
        return false;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(BasicApi::AddLongPathPrefix(placedAt).c_str(), GetFileExInfoStandard, &data))
        return false;
    item.alreadyPlaced = true;
    item.targetPath = placedAt;
    item.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

bool ReceiveRun::ReceiveFileNameTypeAndAttributes(char& type, int32_t& attributes) {
    const wchar_t* function = L"ReceiveRun::ReceiveFileNameTypeAndAttributes";
    auto restart = [&] {
        std::wstringstream line;
        line << L"curFileIndex_: " << curFileIndex_.load() << L" curTextIndex_: " << curTextIndex_.load();
        Log(LOG_LEVEL_PROGRESS, line.str(), function);
        isReRecv_ = true;
        return false;
    };
    int r = Read(&type, 1);
    if (IsRestart(r))
        return restart();
    if (r != 1) {
        Log(LOG_LEVEL_ERROR, L"Receive file name type value incorrect", function);
        return false;
    }
    char bytes[4] = {};
    r = Read(bytes, 4);
    if (IsRestart(r))
        return restart();
    if (r != 4) {
        Log(LOG_LEVEL_ERROR, L"Recv file attributes failed, err: " + std::to_wstring(WSAGetLastError()),
            function);
        return false;
    }
    attributes = static_cast<int32_t>(GetBigEndian(bytes, 4));
    return true;
}

bool ReceiveRun::ReceiveFileName(std::wstring& name) {
    const wchar_t* function = L"ReceiveRun::ReceiveFileName";
    char bytes[2] = {};
    int r = Read(bytes, 2);
    if (IsRestart(r)) {
        isReRecv_ = true;
        return false;
    }
    if (r != 2) {
        Log(LOG_LEVEL_ERROR, L"Recv file name length failed.", function);
        return false;
    }
    int length = static_cast<int>(GetBigEndian(bytes, 2));
    std::string text(static_cast<size_t>(length), '\0');
    if (length > 0) {
        r = Read(text.data(), length);
        if (IsRestart(r)) {
            isReRecv_ = true;
            return false;
        }
        if (r != length) {
            Log(LOG_LEVEL_ERROR, L"Recv file name failed, err: " + std::to_wstring(WSAGetLastError()),
                function);
            return false;
        }
    }
    text.resize(strnlen(text.data(), text.size()));
    name = platform::Utf8ToWide(text);
    return true;
}

bool ReceiveRun::ReceiveFileSize(RecvFileItem& item) {
    char bytes[8] = {};
    int r = Read(bytes, 8);
    if (IsRestart(r)) {
        isReRecv_ = true;
        return false;
    }
    if (r != 8) {
        Log(LOG_LEVEL_ERROR, L"Recv file size failed, err: " + std::to_wstring(WSAGetLastError()),
            L"ReceiveRun::ReceiveFileSize");
        return false;
    }
    item.size = GetBigEndian(bytes, 8);
    return true;
}

bool ReceiveRun::ReceiveFileContent(RecvFileItem& item, HANDLE& file) {
    uint64_t remaining = item.size;
    uint64_t received = 0;
    int32_t written = 0; // the highest chunk index written
    int empty = 0;
    bool writeFailed = false;
    std::optional<ContentWriter> writer;
    // Of the bytes as they are written: what the ledger knows the placed file by.
    ContentDigest digest;
    if (file != INVALID_HANDLE_VALUE)
        writer.emplace(file, item.size);
    curTextIndex_ = 0;
    while (remaining > 0 && !IsCancelled()) {
        int chunk = static_cast<int>(std::min<uint64_t>(remaining, FILE_CHUNK_SIZE));
        // A chunk the file has already (sent again after a reconnect) is read and let go.
        const bool keep = writer && curTextIndex_ + 1 > written;
        char* into = keep ? writer->Room(static_cast<size_t>(chunk)) : chunk_.data();
        stages::Timer receiving(stages::RECEIVE);
        int r = Read(into, chunk);
        receiving.Stop();
        if (r == ReadCount(StreamResult::RESTART_ITEM)) {
            isReRecv_ = true;
            return false;
        }
        if (r == ReadCount(StreamResult::RESTART_CHUNK)) {
            const uint64_t rewind = static_cast<uint64_t>(RESUME_REWIND_CHUNKS) * FILE_CHUNK_SIZE;
            curTextIndex_ = curTextIndex_ - RESUME_REWIND_CHUNKS;
            item.runningSize -= static_cast<int64_t>(rewind);
            received -= std::min(received, rewind);
            remaining += rewind;
            continue;
        }
        AfterRead next = CountRead(r, empty);
        if (next == AfterRead::End)
            break;
        if (next == AfterRead::Again)
            continue;
        if (keep) {
            digest.Update(into, static_cast<size_t>(r));
            writer->Commit(static_cast<size_t>(r));
            written = curTextIndex_;
        }
        received += static_cast<uint64_t>(r);
        remaining -= std::min<uint64_t>(remaining, static_cast<uint64_t>(r));
        CountReceived(item, r);
        if (r < chunk)
            break; // a cancel cut the read short
    }
    // The file holds every chunk kept before it is closed, placed or removed.
    DWORD writeError = 0;
    if (writer && !writer->Finish()) {
        writeFailed = true;
        writeError = writer->Error();
    }
    isReRecv_ = false;
    successSize_ = item.runningSize;
    if (item.alreadyPlaced)
        return ConfirmPlacedBefore(item, received);
    if (file == INVALID_HANDLE_VALUE) {
        ReportFileTransStatus(item_codes::TARGET_REFUSED, ITEM_FAILED, item.sourcePath);
        return false;
    }
    if (!writeFailed && received == item.size)
        return PlaceReceivedFile(item, file, digest);
    ReportFileTransStatus(writeFailed ? WriteFailureCode(writeError) : item_codes::CUT_BY_CANCEL, ITEM_FAILED,
                          item.sourcePath);
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    if (DeleteFileW(BasicApi::AddLongPathPrefix(item.tempPath).c_str()))
        PartGone(item.tempPath);
    lastAttemptIndex_ = -1;
    lastAttemptTarget_.clear();
    return false;
}

bool ReceiveRun::ConfirmPlacedBefore(const RecvFileItem& item, uint64_t received) {
    if (received != item.size) {
        ReportFileTransStatus(item_codes::CUT_BY_CANCEL, ITEM_FAILED, item.sourcePath);
        return false;
    }
    // A kill may have come between its rename and its attributes.
    SetFileAttributesW(BasicApi::AddLongPathPrefix(item.targetPath).c_str(),
                       MaskReceivedAttributes(item.attributes));
    // It counts the bytes it was placed with, whatever its source holds now.
    const uint64_t placed = PlacedBytes(item.targetPath, item.size);
    placedSize_ += static_cast<int64_t>(placed);
    ReportFileTransStatus(ERR_SUCCESS, ITEM_PLACED, item.sourcePath, NoteKeptBeside(item),
                          static_cast<int64_t>(placed));
    return true;
}

bool ReceiveRun::PlaceReceivedFile(RecvFileItem& item, HANDLE& file, ContentDigest& digest) {
    item.digest = digest.Final();
    stages::Timer placing(stages::PLACE);
    int errCode = PlaceFinishedFile(item, file);
    placing.Stop();
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    if (errCode == ERR_SUCCESS) {
        lastAttemptIndex_ = -1;
        lastAttemptTarget_.clear();
        placedSize_ += static_cast<int64_t>(item.size);
        ReportFileTransStatus(ERR_SUCCESS, ITEM_PLACED, item.sourcePath, NoteKeptBeside(item),
                              static_cast<int64_t>(item.size));
        return true;
    }
    ReportFileTransStatus(errCode, ITEM_FAILED, item.sourcePath);
    return false;
}

void ReceiveRun::ReceiveWholeItem(RecvFileItem& item, bool acceptable) {
    std::wstring placedAt;
    if (acceptable && received_->FindPlaced(item.sourcePath, item.requestedPath, placedAt)) {
        // Placed before the run that this one continues was cut off.
        item.alreadyPlaced = true;
        item.targetPath = placedAt;
    }
    stages::Timer receiving(stages::RECEIVE);
    // Left unset until it is read into: a small file's time goes to each pass over its bytes.
    auto content = std::make_shared_for_overwrite<char[]>(item.size);
    uint64_t received = 0;
    int empty = 0;
    curTextIndex_ = 0;
    while (received < item.size && !IsCancelled()) {
        int want = static_cast<int>(item.size - received);
        int r = Read(content.get() + received, want);
        if (IsRestart(r)) {
            isReRecv_ = true;
            return;
        }
        AfterRead next = CountRead(r, empty);
        if (next == AfterRead::End)
            break;
        if (next == AfterRead::Again)
            continue;
        received += static_cast<uint64_t>(r);
        CountReceived(item, r);
        if (r < want)
            break; // a cancel cut the read short
    }
    isReRecv_ = false;
    receiving.Stop();
    successSize_ = item.runningSize;
    const bool complete = received == item.size;
    if (item.alreadyPlaced && complete) {
        QueueItem(item, ERR_SUCCESS, false, true, 0, [](RecvFileItem& placed) {
            // A kill may have come between its rename and its attributes.
            SetFileAttributesW(BasicApi::AddLongPathPrefix(placed.targetPath).c_str(),
                               MaskReceivedAttributes(placed.attributes));
            // It counts the bytes it was placed with, whatever its source holds now.
            placed.size = PlacedBytes(placed.targetPath, placed.size);
            return ERR_SUCCESS;
        });
    } else if (item.alreadyPlaced || (acceptable && !complete)) {
        QueueItem(item, item_codes::CUT_BY_CANCEL, false, true);
    } else if (!acceptable) {
        QueueItem(item, item_codes::TARGET_REFUSED, false, true);
    } else {
        // Written, and its ledger row noted, with the other items its worker takes at once; placed after
        // one transaction wrote all their rows.
        auto part = std::make_shared<HANDLE>(INVALID_HANDLE_VALUE);
        // Its part file is noted here, so that one transaction writes the part rows of the items the
        // workers take next before the first of those files is made.
        RecvFileItem handed = item;
        handed.tempPath = TempPathFor(handed.targetPath);
        if (!handed.tempPath.empty())
            handed.partRow = NotePartAhead(handed.tempPath);
        QueueItem(
            handed, ERR_SUCCESS, false, true, item.size,
            [this, part](RecvFileItem& file) { return PlaceWrittenItem(file, *part); },
            [this, part, content, size = item.size](RecvFileItem& file) {
                return WriteWholeItem(file, content.get(), size, *part);
            });
    }
}

void ReceiveRun::QueueItem(const RecvFileItem& item, int errCode, bool folder, bool callHost, size_t bytes,
                           std::function<int(RecvFileItem&)> work,
                           std::function<int(RecvFileItem&)> prepare) {
    struct State {
        RecvFileItem item;
        int errCode;
    };
    auto state = std::make_shared<State>(State{item, errCode});
    FileWorkers::Step run, before;
    if (prepare)
        before = [state, prepare = std::move(prepare)] { state->errCode = prepare(state->item); };
    if (work)
        run = [state, work = std::move(work), prepared = static_cast<bool>(before)] {
            if (!prepared || state->errCode == ERR_SUCCESS)
                state->errCode = work(state->item);
        };
    // The workers' statuses go out together after a run of finishes; without workers, each at once.
    const bool gather = workers_ != nullptr;
    auto finish = [this, state, folder, callHost, gather] {
        const RecvFileItem& done = state->item;
        const bool ok = state->errCode == ERR_SUCCESS;
        if (callHost && callbacks_ && callbacks_->itemStatus)
            callbacks_->itemStatus(0, 0, done.targetPath.c_str(), 0, 0, 0);
        if (ok && folder) {
            completeEmptyFolder_ = completeEmptyFolder_ + 1;
        } else if (ok) {
            workerSuccesses_ = workerSuccesses_ + 1;
            placedSize_ += static_cast<int64_t>(done.size);
        }
        SendItemStatus(state->errCode, ok ? ITEM_PLACED : ITEM_FAILED, done.sourcePath, done.index,
                       placedSize_, completeEmptyFolder_, gather,
                       ok && !folder ? NoteKeptBeside(done) : std::wstring(),
                       ok && !folder ? static_cast<int64_t>(done.size) : -1);
    };
    if (!workers_) {
        if (before)
            before();
        if (run)
            run();
        finish();
        return;
    }
    stages::Timer waiting(stages::QUEUE_WAIT);
    workers_->Submit(NameKey(item.requestedPath.empty() ? item.targetPath : item.requestedPath), bytes,
                     std::move(run), std::move(finish), std::move(before));
}

} // namespace cargoline
