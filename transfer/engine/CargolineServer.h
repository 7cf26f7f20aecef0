// The new PC's end of the file channel: it listens, accepts the old PC's connection, reads the file
// stream into this PC's folders, reports every item back over the control channel, and accepts the
// sender again after a broken link, telling it where to resume.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "Cargoline_export.h"
#include "ItemCodes.h"
#include "ReTransferInfo.h"
#include "FileStreamFormat.h"
#include "FileWorkers.h"
#include "HostCallbacks.h"
#include "ReceivedItems.h"
#include "TransferBase.h"
#include "TransferTypes.h"
#include "minwindef.h"
#include "winerror.h"

class CargolineServer;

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
    // The target the old PC asked for, before a name clash chose another.
    std::wstring requestedPath;
    // Placed by an earlier run of the same task: its content is read and not written again.
    bool alreadyPlaced = false;
};

class CARGOLINE_EXPORT CargolineServer : public cargoline::IServerCallBack,
                                         public cargoline::ISessionCallBack,
                                         public cargoline::TransferBase {
  public:
    // Item outcome codes reported to the old PC.
    static constexpr int ERR_SUCCESS = 0;
    static constexpr int ERR_UNREADABLE = item_codes::UNREADABLE;
    static constexpr int ERR_WRITE = item_codes::WRITE_FAILED;
    static constexpr int ERR_HEADER_OR_CREATE = item_codes::TARGET_REFUSED;
    static constexpr int ERR_INCOMPLETE = item_codes::CUT_BY_CANCEL;
    // The old PC found the file changed since its walk.
    static constexpr int ERR_CHANGED = item_codes::CHANGED;
    // The new PC's disk had no room for the content.
    static constexpr int ERR_DISK_FULL = item_codes::NEW_PC_DISK_FULL;
    // The old PC no longer had the file when its turn came.
    static constexpr int ERR_GONE = item_codes::GONE;
    static constexpr int ERR_KIND_CHANGED = item_codes::KIND_CHANGED;
    // The code of a write that failed with error: a full disk is said as such, the user can mend it.
    static int WriteFailureCode(DWORD error) {
        return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ERR_DISK_FULL : ERR_WRITE;
    }
    static constexpr int EMPTY_RECV_LIMIT = 600;
    // Recv's results after a re-accept.
    static constexpr int RESTART_ITEM = -10;
    static constexpr int RESTART_TEXT = -20;

    static CargolineServer& GetInstance();

    // The steps of placing a received file: its temporary file made, its content written, the placing
    // noted in the record, the file renamed to its name. A test stops the program at one of them.
    enum PlaceStep { PLACE_CREATED, PLACE_WRITTEN, PLACE_NOTED, PLACE_RENAMED };
    using PlaceStepHook = void (*)(int step, const wchar_t* target);
    static void SetPlaceStepHook(PlaceStepHook hook);

    static void GetFileChannelListenAddress(std::string& ip, int& port);
    bool StartListen(std::string ip, int port);
    bool StartAccept();
    void OnNewConnection(std::shared_ptr<cargoline::ISession> session) override;
    void OnDisConnect(std::shared_ptr<cargoline::ISession> session) override;
    void HandleRead(const char*) override {}
    void InitCallBack();
    void SetHostCallbacks(RecvProgressCallback progress, TransferErrorCallback error,
                          TransferResultCallback result, ServerTransferCancelCallback cancel);

    void ReAccept();
    void ModeFileTranCancel();
    void SendMessageW(const std::string& message);

    static int NewSendTlv(uint16_t type, const char* data, uint32_t len);
    static int NewRecvTlv(unsigned short type, char** data, unsigned long long& len);
    // The settings exchange's use of the connection, with the types the settings library takes.
    static void LendLinkToSettings();
    static void NewReAcceptSocketSync();

    // Clears the per-task state and the cancel.
    void ResetForReceive();
    // Clears the per-task state but the cancel (the preparation does this before it waits for the old
    // PC): a cancel given once the run was armed ends it, whatever its thread has reached.
    void ResetRunState();
    // Before the receive thread starts: the cancel of an earlier run is cleared.
    void ArmRun();
    // The end of a run's stream: the run's task session no longer counts.
    void EndTaskSession();
    void StartReceiveFiles();

    // The source of the stream's bytes; by default Recv on the session. Fuzzing reads from memory.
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
    bool IsConnected() const { return isConnected_.load(); }
    // The old PC's re-transfer record of this run's task came: the old PC has begun the task.
    bool HasReTransferRecord() const { return isReTransferNotified_.load(); }
    HANDLE GetRecvFinishEvent() { return recvFinishEvent_; }

    // ---- The migration run: receive thread, its preparation and the handlers that feed it ----
    // The receive thread's body (the parameter is the server); 87 for a null parameter.
    static DWORD WINAPI StartReceiveFilesProc(LPVOID server);
    void ServerDataPrepare();
    // The old PC's control connection became the current one (network thread): while the preparation
    // waits for the old PC's answer, the last task is named again on it.
    static void NameLastTaskAgain();
    // Control-message handlers (network thread).
    static void RequestServerReadyRecvFile(const char* data, unsigned int len);
    static void RequestServerUserReTransferInfo(const char* data, unsigned int len);
    static void RequestServerCurTaskSession(const char* data, unsigned int len);
    static void RequestServerContinueTransfer(const char* data, unsigned int len);
    static void ModeFileTranCancelHandler(const char* data, unsigned int len);
    void SetRecvFileCallback(RecvFileCallback callback) { host_.recvFile.store(callback); }
    void SetConnectedCallback(ClientConnectedCallback callback, uint64_t value) {
        host_.connected.store(callback);
        host_.connectValue = value;
    }
    ClientConnectedCallback GetConnectedCallback() const { return host_.connected.load(); }
    // The registry value that keeps the last task's session identifier.
    static constexpr const wchar_t* SESSION_KEY = L"SOFTWARE\\Relocra";
    static constexpr const wchar_t* SESSION_VALUE = L"session";

  private:
    // The steps of the stream's receipt and its reports. Every read of the stream: len, RESTART_ITEM or
    // RESTART_TEXT after a re-accept, fewer when cancelled.
    int Recv(char* data, int len);
    bool ReceiveTotalFileInfo(int32_t& count, int64_t& total);
    void ReceiveAllFiles(int32_t count, int64_t total, int32_t& successCount);
    bool ReceiveFileNameTypeAndAttributes(char& type, int32_t& attributes);
    bool ReceiveFileName(std::wstring& name);
    bool ReceiveFileSize(RecvFileItem& item);
    void CreateDirAndRename(RecvFileItem& item, HANDLE& file);
    bool ReceiveFileContent(RecvFileItem& item, HANDLE& file);
    // keptAs: the new name of a file kept beside an existing one (empty for any other item).
    void ReportFileTransStatus(int errCode, int status, const std::wstring& sendPath,
                               const std::wstring& keptAs = {});
    void NotifyAllFileRecvFinish(int32_t successCount);
    void ReportFileTransStart(int32_t count, int64_t total);
    void ReportFileTransResult(int32_t count, int32_t successCount, int64_t bytes, uint64_t elapsedMs);

    CargolineServer();
    ~CargolineServer();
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
    // What a worker does with such an item; the error code of its status.
    int PlaceWholeItem(RecvFileItem& item, const char* content, uint64_t size);
    // Hands the item to the workers: work (when given) runs on the thread of the item's name and
    // returns the error code; the status goes out after the statuses of the items before it, with the
    // host told of the target first when callHost is set. Without workers both run here.
    void QueueItem(const RecvFileItem& item, int errCode, bool folder, bool callHost, size_t bytes = 0,
                   std::function<int(RecvFileItem&)> work = {});
    // Sends an item's status at once, or with gather keeps it for SendGatheredStatuses.
    void SendItemStatus(int errCode, int status, const std::wstring& sendPath, int32_t index,
                        int64_t recvSize, int32_t emptyFolders, bool gather = false,
                        const std::wstring& keptAs = {});
    // The name a placed file was kept under when it is not the one asked for (noted for the host),
    // else empty.
    std::wstring NoteKeptBeside(const RecvFileItem& item);
    // The workers' statuses kept so far go out in one write, when enough have gathered or the workers
    // have nothing left (idle): a drain of the workers thus sends every one of them.
    void SendGatheredStatuses(bool idle);
    // Every temporary file is noted before it is made, so that what a killed run left behind can be
    // found again; only files noted as made here are ever removed.
    static std::wstring PartRecordPath();
    void RecordPart(const std::wstring& temp, bool ours);
    // A noted temporary file that was renamed into place or removed: the end of the run need not look
    // for it.
    void PartGone(const std::wstring& temp);
    // Before a run every noted file is looked for; at its end only those this process has not seen go
    // (the record names every file of the run, and a look costs a walk of its path).
    void RemoveLeftoverParts(bool runEnd = false);

    cargoline::ReceiverCallbacks host_;
    std::mutex statusLock_;
    RecvTransferStatus status_;
    // The workers set it as they place items, apart from the receive thread's status.
    std::mutex nameLock_;
    std::wstring changedFileName_;
    std::vector<std::pair<std::wstring, std::wstring>> keptBeside_; // under nameLock_
    std::atomic<bool> isRecvAbort_{false};
    std::atomic<bool> isConnected_{false};
    std::atomic<bool> acceptStarted_{false};
    std::atomic<int32_t> curFileIndex_{-1};
    std::atomic<int64_t> successSize_{0};
    std::atomic<int64_t> placedSize_{0};
    std::atomic<int32_t> notMoved_{0};
    std::atomic<int32_t> curTextIndex_{-1};
    std::atomic<bool> isReRecv_{false};
    std::atomic<int32_t> completeEmptyFolder_{0};
    ReTransferInfo reTransferInfo_;
    HANDLE recvFinishEvent_ = nullptr;
    std::unique_ptr<BusinessesCb> callbacks_;
    std::function<int(char*, int)> source_;
    std::vector<char> chunk_;
    // Items of the stream the old PC said it could not send whole, with its codes: one of them is taken
    // again from its header, never placed from what came of it.
    std::mutex failedItemsLock_;
    std::map<int32_t, int> failedItems_;
    // The failures of this receive, as their statuses named them (under failedItemsLock_).
    std::vector<std::pair<std::wstring, int>> failedFiles_;
    int FailedItemCode(int32_t index);
    // The interrupted attempt of the item being received again: its index and the name it chose.
    int32_t lastAttemptIndex_ = -1;
    std::wstring lastAttemptTarget_;
    std::unique_ptr<cargoline::TargetPathPolicy> pathPolicy_;
    // Held shared while a file is renamed to its name: a cancel takes it once, after it is set, so that
    // no file reaches its name after the host has heard of the cancel.
    std::shared_mutex placeLock_;
    // The file workers of the stream being received; files placed by them so far.
    std::unique_ptr<cargoline::FileWorkers> workers_;
    std::atomic<int32_t> workerSuccesses_{0};
    std::mutex gatheredLock_;
    std::vector<std::string> gatheredStatuses_;
    std::unique_ptr<ReceivedItems> received_;
    // The last task's session before the current task's was kept, and the current one.
    unsigned char previousSession_[16] = {};
    unsigned char currentSession_[16] = {};
    std::mutex partRecordLock_;
    HANDLE partRecord_ = INVALID_HANDLE_VALUE;
    // Noted temporary files not known to be gone: those of this run, and those the clean-up before it
    // could not remove.
    std::unordered_set<std::wstring> liveParts_;

    // The migration run.
    std::mutex prepareLock_;
    HANDLE readyEvent_ = nullptr;
    HANDLE reTransferEvent_ = nullptr;
    std::atomic<bool> isReTransferNotified_{false};
    // The preparation named the last task and waits for the old PC's answer.
    std::atomic<bool> lastTaskNamed_{false};
    // A task session arrived since this preparation began: only then is a re-transfer record taken.
    std::atomic<bool> taskSessionSeen_{false};
    std::atomic<bool> explicitReAccept_{false};
    // Set when a cancel has run its last step (the host's cancel callback).
    HANDLE cancelDoneEvent_ = nullptr;
    // Short: orders the handlers' signals against the preparation's dropping of old ones.
    std::mutex signalLock_;

    // ---- Control messages from the old PC ----
  public:
    // Handlers of the control channel's network thread; data is valid only during the call.
    static void RequestServerOldPcExit(const char* data, unsigned int len);
    static void RequestServerMigrationDataExist(const char* data, unsigned int len);
    static void RequestServerMigrationContinue(const char* data, unsigned int len);
    static void RequestServerMigrationInstallAppInfo(const char* data, unsigned int len);
    // The old PC's answer to the application results: it has them.
    static void RequestServerAppResultTaken(const char* data, unsigned int len);
    // Whether the old PC has ended the file channel (none held, closed here, or closed by the peer).
    bool IsPeerGone();
    static void RequestServerAppFileSavePath(const char* data, unsigned int len);
    static void RequestServerDataMigration(const char* data, unsigned int len);
    static void RequestServerIfAppSelected(const char* data, unsigned int len);
    static void RequestServerUserFolderPath(const char* data, unsigned int len);
    static void RequestServerBasicInfoReport(const char* data, unsigned int len);
    static void RequestServerWifiBoundSpeedReport(const char* data, unsigned int len);
    static void RequestServerControlChannelCheck(const char* data, unsigned int len);
    // The body of the thread that one install list starts.
    void MigrationInstallAppInfoThread(std::string json);
    void ReportAppTransStart(int appCount);
    // Set when the old PC is ready to send; the receive thread's preparation waits on it.
    HANDLE GetReadyEvent() { return readyEvent_; }
    void SignalReadyEvent();
};
