// One run of the new PC's receipt: the file stream read into this PC's folders, every item reported
// back to the old PC, and the preparation before it (the last task named to the old PC, the wait for its
// readiness and its re-transfer record). A run is built for each receive and given the link it reads
// from, the host's callbacks and the mailbox where the old PC's word about its task waits; it holds
// everything else of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Cargoline_export.h"
#include "FileStreamFormat.h"
#include "FileWorkers.h"
#include "HostCallbacks.h"
#include "ControlMessages.h"
#include "ItemCodes.h"
#include "platform/locking.h"
#include "PlacedFiles.h"
#include "ReTransferInfo.h"
#include "ReceiveMailbox.h"
#include "ReceivedItems.h"
#include "TransferBase.h"
#include "TransferTask.h"
#include "TransferTypes.h"
#include "minwindef.h"
#include "winerror.h"

class AppManager;
struct AppInstallRecord;
class RelocraBasicInfo;

namespace cargoline {

// One item of the stream as the item loop reads it.
struct RecvFileItem {
    int64_t totalSize = 0;
    int64_t runningSize = 0;
    int32_t count = 0;
    uint64_t size = 0;
    int32_t index = 0;
    std::wstring targetPath;
    std::wstring sourcePath;
    uint32_t attributes = 0;
    // Where the content is written until it is complete, and that file's identity, which its rename
    // keeps: the record of placed items knows the item's own file by it.
    std::wstring tempPath;
    std::string tempId;
    // The ledger's row of the part file at tempPath, when it was noted before the item reached its
    // worker: written before the file is made.
    uint64_t partRow = 0;
    // The target the old PC asked for, before a name clash chose another.
    std::wstring requestedPath;
    // Placed by an earlier run of the same task: its content is read and not written again.
    bool alreadyPlaced = false;
    // The digest of the content written (ContentDigest), once it is whole.
    std::string digest;
    // The ledger's row of the file about to be renamed (PlacedFiles::NotePlacing) and the name it notes.
    uint64_t placingRow = 0;
    // Its row among the task's items, noted with it.
    uint64_t itemRow = 0;
    std::wstring placingAt;
};

class CARGOLINE_EXPORT ReceiveRun {
  public:
    // What the run is given by the end of the file channel it belongs to.
    struct Ties {
        // The connection the stream comes on: its session, the cancel, and the server that accepts the
        // old PC again after a broken link.
        TransferBase& link;
        // The host's callbacks: they outlive a run.
        ReceiverCallbacks& host;
        // The control channel to the old PC: the statuses, the verdict and the last task's name go there.
        ControlSender& control;
        // The migration's applications, which a run's preparation readies and its cancel stops.
        AppManager& apps;
        // Where the run's events are reported, and the version they carry.
        RelocraBasicInfo& telemetry;
        // The folder of this PC where the run keeps its records (the temporary files it makes, the items
        // of its task it placed): those of the runs before it are found there. Empty: none is kept.
        std::wstring recordFolder;
        // Registered while the preparation waits for the old PC's answer: the old PC's next control
        // connection names the last task again (NameLastTaskAgain). None: nothing is registered.
        void (*controlClientArrived)() = nullptr;
        // Where the old PC's word about the task waits until the run takes it. None: the run keeps one of
        // its own.
        ReceiveMailbox* mailbox = nullptr;
    };
    explicit ReceiveRun(Ties ties);
    ~ReceiveRun();
    ReceiveRun(const ReceiveRun&) = delete;
    ReceiveRun& operator=(const ReceiveRun&) = delete;

    static constexpr int EMPTY_RECV_LIMIT = 600;

    // The steps of placing a received file: its temporary file made, its content written, the placing
    // noted in the record, the file renamed to its name. A test stops the program at one of them.
    enum PlaceStep { PLACE_CREATED, PLACE_WRITTEN, PLACE_NOTED, PLACE_RENAMED };
    using PlaceStepHook = void (*)(int step, const wchar_t* target);
    static void SetPlaceStepHook(PlaceStepHook hook);

    // The callbacks of the stream's loop that reach the host; before them the host hears nothing.
    void InitCallBack();
    // Before the receive thread starts: the cancel of an earlier run is cleared.
    void ArmRun();
    // The record of the migration the run's application installs are of, once the run has opened it
    // (none before): handed to the install worker of the applications the old PC asks.
    std::shared_ptr<const AppInstallRecord> AppsRecord();
    // The run's thread: the preparation, the stream, then (when not cancelled) exchangeSettings on the
    // same link, and the wait for a cancel's last step.
    void Perform(const std::function<void()>& exchangeSettings);
    void ServerDataPrepare();
    void StartReceiveFiles();
    // The end of a run's stream: the run's task session no longer counts.
    void EndTaskSession();
    // Ends the run: waits a bounded time for the stream to end and lets a file being placed finish.
    void Cancel();

    ReceiveMailbox& Mailbox() { return *mailbox_; }
    // What the host reads of a run: while it lasts, as it stands; the front keeps it as the run left it.
    struct Outcome {
        RecvTransferStatus status;
        int64_t earlierReceived = 0;
        std::wstring changedFileName;
        std::vector<std::pair<std::wstring, std::wstring>> keptBeside;
        std::vector<std::pair<std::wstring, int>> failedFiles;
        int32_t notMoved = 0;
    };
    // lists: with the files kept beside others and the failures, which a look at the progress does not
    // need.
    Outcome Snapshot(bool lists = true);
    // The old PC's control connection became the current one: while the preparation waits for the old
    // PC's answer, the last task is named again on it.
    void NameLastTaskAgain();

    // The source of the stream's bytes; by default Recv on the link's session. Fuzzing reads from
    // memory.
    void SetStreamSource(std::function<int(char*, int)> source);
    ReTransferInfo& ReTransfer() { return reTransferInfo_; }
    // The bytes the interrupted task had received, for the host's progress on its own thread: read
    // under the lock that the control channel's thread writes the re-transfer record under.
    int64_t EarlierReceivedSize();
    std::wstring GetChangedFileName();
    // The files of this receive that an existing file of their name made take a new one: (asked-for
    // path, path kept under), in the order they were placed.
    std::vector<std::pair<std::wstring, std::wstring>> GetKeptBeside();
    RecvTransferStatus GetStatus();
    // The bytes of the files placed (the task's, when it is sent again): what was received of a file
    // that failed or was dropped is not in them.
    int64_t GetSuccessSize() const { return placedSize_.load(); }
    // The files of the last receive that failed here, with their codes (source path, code), in the
    // order their statuses went; items dropped unplaced by a cancel or a cut are not among them.
    std::vector<std::pair<std::wstring, int>> GetFailedFiles();
    // The items of the last receive's task that were neither placed, made nor failed: dropped by a
    // cancel or a cut, or never reached.
    int32_t GetNotMovedNum() const { return notMoved_.load(); }

  private:
    // An item's status code for an item placed or made; every other code is one of item_codes.
    static constexpr int ERR_SUCCESS = 0;
    // The code of a write that failed with error: a full disk is said as such, the user can mend it.
    static int WriteFailureCode(DWORD error) {
        return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? item_codes::NEW_PC_DISK_FULL
                                                                           : item_codes::WRITE_FAILED;
    }

    bool IsCancelled() const { return link_.IsCancelled(); }
    // The steps of the stream's receipt and its reports. Every read of the stream: len, a restart
    // (StreamResult's RESTART_ITEM or RESTART_CHUNK) after a re-accept, fewer when cancelled.
    int Recv(char* data, int len);
    bool ReceiveTotalFileInfo(int32_t& count, int64_t& total);
    void ReceiveAllFiles(int32_t count, int64_t total, int32_t& successCount);
    // The steps of the stream's start and end around it.
    void ReceiveStreamPrologue(int32_t& count, int64_t& total);
    // The record of the earlier runs of a task sent again, taken up as this run's start.
    ReTransferInfo TakeUpEarlierRuns(int32_t& successCount);
    void BeginItemRecords(const ReceiveMailbox::Sessions& sessions, const ReTransferInfo& record);
    // The items failed, of this run and the earlier ones; those neither moved nor failed are noted.
    int64_t CountFailedAndNotMoved(const ReTransferInfo& record, int32_t count, int32_t successCount);
    // One item of the stream from its header on: false when the stream stops before the next.
    bool ReceiveNextItem(int32_t count, int64_t total, int32_t& successCount);
    // The code an item the old PC could not read fails with.
    int UnreadableItemCode(int32_t index);
    // An item whose header or size did not come whole: false when the stream stops here.
    bool PassFailedItem(const RecvFileItem& item, int errCode);
    void QueueFolder(const RecvFileItem& item, bool acceptable);
    // An item larger than a chunk, received and placed here: false when the stream stops after it.
    bool ReceiveChunkedItem(RecvFileItem& item, bool acceptable, int32_t& successCount);
    bool ReceiveFileNameTypeAndAttributes(char& type, int32_t& attributes);
    bool ReceiveFileName(std::wstring& name);
    bool ReceiveFileSize(RecvFileItem& item);
    void CreateDirAndRename(RecvFileItem& item, HANDLE& file);
    bool ReceiveFileContent(RecvFileItem& item, HANDLE& file);
    // The ends of an item received whole: one placed before this run, or one written here now.
    bool ConfirmPlacedBefore(const RecvFileItem& item, uint64_t received);
    bool PlaceReceivedFile(RecvFileItem& item, HANDLE& file, ContentDigest& digest);
    // keptAs: the new name of a file kept beside an existing one (empty for any other item); placedBytes:
    // the bytes a placed file was placed with (negative for any other item).
    void ReportFileTransStatus(int errCode, ItemStatus status, const std::wstring& sendPath,
                               const std::wstring& keptAs = {}, int64_t placedBytes = -1);
    void NotifyAllFileRecvFinish(int32_t successCount);
    void ReportFileTransStart(int32_t count, int64_t total);
    void ReportFileTransResult(int32_t count, int32_t successCount, int64_t bytes, uint64_t elapsedMs);

    // Sends the old PC the session of the last task this PC received.
    void SendLastTaskSession();
    int Read(char* data, int len);
    enum class AfterRead { Data, Again, End };
    // Counts a content read (r, a negative one as empty) as the item's next chunk. After an empty one
    // it pauses: Again to read on, End (the stream counts as broken) once too many came in a row.
    AfterRead CountRead(int& r, int& empty);
    // Adds bytes read of item to the run's count and reports the run's progress.
    void CountReceived(RecvFileItem& item, int bytes);
    void OnRecvProgress(const RecvFileProgressData& data);
    // Puts the finished temporary file (file is its open handle) under its chosen name, choosing again
    // when the name was taken meanwhile, and gives it its attributes; the error code of the item's
    // status (ERR_SUCCESS when placed). With noteName the host's current file becomes its name.
    int PlaceFinishedFile(RecvFileItem& item, HANDLE file, bool noteName = true);
    // Whether the open file is where path names it, as the file system resolves it now.
    static bool IsWhere(HANDLE file, const std::wstring& path);
    // The item's temporary file goes, wherever it is now.
    void RemovePart(const RecvFileItem& item, HANDLE file);
    // The folder of target was found changed since its check: it takes no further item.
    void RefuseFolderOf(const std::wstring& target);
    static void StepReached(PlaceStep step, const std::wstring& target);
    static std::wstring TempPathFor(const std::wstring& target);
    // A new temporary file at the long-path name longTemp, open for writing.
    static HANDLE CreatePart(const std::wstring& longTemp);
    // An item the old PC no longer has that an earlier run of the task placed: true with the item named
    // where it lies and of the size it has there.
    bool TakePlacedBefore(RecvFileItem& item);
    // An item whose content fits in one chunk: read whole on the receive thread, then created,
    // written, placed and reported by the file workers.
    void ReceiveWholeItem(RecvFileItem& item, bool acceptable);
    // What a worker does with such an item, in two steps: the content written to a new temporary file
    // (file, left open) and the ledger's row noted, then the file placed and closed. The error code of
    // the item's status; after a failed write nothing is left open to place.
    int WriteWholeItem(RecvFileItem& item, const char* content, uint64_t size, HANDLE& file);
    int PlaceWrittenItem(RecvFileItem& item, HANDLE& file);
    // Hands the item to the workers: work (when given) runs on the thread of the item's name and
    // returns the error code; the status goes out after the statuses of the items before it, with the
    // host told of the target first when callHost is set. Without workers both run here. prepare (when
    // given) runs first, and work only when it returned ERR_SUCCESS: a worker prepares several items
    // before their works (FileWorkers).
    void QueueItem(const RecvFileItem& item, int errCode, bool folder, bool callHost, size_t bytes = 0,
                   std::function<int(RecvFileItem&)> work = {},
                   std::function<int(RecvFileItem&)> prepare = {});
    // Sends an item's status at once, or with gather keeps it for SendGatheredStatuses.
    void SendItemStatus(int errCode, ItemStatus status, const std::wstring& sendPath, int32_t index,
                        int64_t recvSize, int32_t emptyFolders, bool gather = false,
                        const std::wstring& keptAs = {}, int64_t placedBytes = -1);
    // The name a placed file was kept under when it is not the one asked for (noted for the host),
    // else empty.
    std::wstring NoteKeptBeside(const RecvFileItem& item);
    // The workers' statuses kept so far go out in one write, when enough have gathered or the workers
    // have nothing left (idle): a drain of the workers thus sends every one of them.
    void SendGatheredStatuses(bool idle);
    // Every temporary file is noted in the ledger before it is made, so that what a killed run left
    // behind can be found again; only files noted as made here are ever removed.
    void RecordPart(const std::wstring& temp, bool ours);
    // Notes the part file an item will be written to, without waiting for the row to be written: the
    // receive thread notes the parts of the items it hands on, and the first worker to make one writes
    // the rows of all of them at once. The row's number; 0 when it was not noted.
    uint64_t NotePartAhead(const std::wstring& temp);
    // The record of temporary files an earlier version kept, taken into the ledger once and removed.
    void TakeInEarlierPartRecord();
    // A noted temporary file that was renamed into place or removed: the end of the run need not look
    // for it.
    void PartGone(const std::wstring& temp);
    // Before a run every noted file is looked for; at its end only those this process has not seen go
    // (the record names every file of the run, and a look costs a walk of its path).
    void RemoveLeftoverParts(bool runEnd = false);
    int FailedItemCode(int32_t index);

    TransferBase& link_;
    ReceiverCallbacks& host_;
    ControlSender& control_;
    AppManager& apps_;
    RelocraBasicInfo& telemetry_;
    const std::wstring recordFolder_;
    void (*controlClientArrived_)() = nullptr;
    std::unique_ptr<ReceiveMailbox> ownMailbox_;
    ReceiveMailbox* mailbox_ = nullptr;
    // The session of the task whose stream the run reads (as the mailbox had it when the stream began).
    ReceivedItems::Session session_{};
    locking::Mutex statusLock_;
    RecvTransferStatus status_ GUARDED_BY(statusLock_);
    // The workers set it as they place items, apart from the receive thread's status.
    locking::Mutex nameLock_;
    std::wstring changedFileName_ GUARDED_BY(nameLock_);
    std::vector<std::pair<std::wstring, std::wstring>> keptBeside_ GUARDED_BY(nameLock_);
    std::atomic<bool> isRecvAbort_{false};
    std::atomic<int32_t> curFileIndex_{-1};
    std::atomic<int64_t> successSize_{0};
    std::atomic<int64_t> placedSize_{0};
    std::atomic<int32_t> notMoved_{0};
    std::atomic<int32_t> curTextIndex_{-1};
    std::atomic<bool> isReRecv_{false};
    std::atomic<int32_t> completeEmptyFolder_{0};
    // The task's re-transfer record, as the preparation took it (the host reads it).
    locking::Mutex recordLock_;
    ReTransferInfo reTransferInfo_ GUARDED_BY(recordLock_);
    HANDLE recvFinishEvent_ = nullptr;
    std::unique_ptr<BusinessesCb> callbacks_;
    std::function<int(char*, int)> source_;
    std::vector<char> chunk_;
    // The failures of this receive, as their statuses named them.
    locking::Mutex failedItemsLock_;
    std::vector<std::pair<std::wstring, int>> failedFiles_ GUARDED_BY(failedItemsLock_);
    // The interrupted attempt of the item being received again: its index and the name it chose.
    int32_t lastAttemptIndex_ = -1;
    std::wstring lastAttemptTarget_;
    std::unique_ptr<TargetPathPolicy> pathPolicy_;
    // Held shared while a file is renamed to its name: a cancel takes it once, after it is set, so that
    // no file reaches its name after the host has heard of the cancel.
    locking::SharedMutex placeLock_;
    // The file workers of the stream being received; files placed by them so far.
    std::unique_ptr<FileWorkers> workers_;
    std::atomic<int32_t> workerSuccesses_{0};
    locking::Mutex gatheredLock_;
    std::vector<std::string> gatheredStatuses_ GUARDED_BY(gatheredLock_);
    std::unique_ptr<ReceivedItems> received_;
    // What this PC placed in earlier migrations, by old PC and source path.
    std::unique_ptr<PlacedFiles> placedFiles_;
    // The settings an earlier run of this migration applied, named to the old PC with the verdict so
    // that it neither sends nor asks them again. Set and read on the run's thread.
    std::vector<std::wstring> settingsAppliedBefore_;
    // The applications an earlier run of this migration installed, named with the verdict in the same way.
    std::vector<std::wstring> appsInstalledBefore_;
    // The record of the migration's installs, read by the control channel's thread.
    locking::Mutex appsRecordLock_;
    std::shared_ptr<const AppInstallRecord> appsRecord_ GUARDED_BY(appsRecordLock_);
    // Opens the record of the settings and applications of the migration the run is of.
    void BeginMigrationRecord(const ReceiveMailbox::Sessions& sessions, bool continued);
    locking::Mutex partRecordLock_;
    // Noted temporary files not known to be gone: those of this run, and those the clean-up before it
    // could not remove.
    std::unordered_set<std::wstring> liveParts_ GUARDED_BY(partRecordLock_);

    // The preparation named the last task and waits for the old PC's answer.
    std::atomic<bool> lastTaskNamed_{false};
    // Set when a cancel has run its last step (the host's cancel callback).
    HANDLE cancelDoneEvent_ = nullptr;
};

} // namespace cargoline
