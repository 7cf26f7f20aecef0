// One run of the old PC's send: the walk of the selected items and the file stream it writes, the
// reconnects and resume after a broken link, the new PC's statuses and verdict, and the task's record
// kept up to date meanwhile. A run is built for each send and owns its state; what outlives it (the link,
// the host's callbacks, the tree the user selects from, the control channel, the task store, the
// applications and settings of the migration, the telemetry) it reaches through the SendRunFront it is
// given.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Cargoline_export.h"
#include "DataBaseManager.h"
#include "DirTreeNode.h"
#include "ControlMessages.h"
#include "DirectoryTreeManager.h"
#include "FileStreamFormat.h"
#include "HostCallbacks.h"
#include "platform/locking.h"
#include "ReTransferInfo.h"
#include "SendLedger.h"
#include "SendRunEnd.h"
#include "TaskSession.h"
#include "TransferBase.h"
#include "TransferTypes.h"
#include "minwindef.h"

class AppManager;
struct AppRunTask;
class RelocraBasicInfo;
class TreeInfoCount;
namespace SettingsService {
class Prefsync;
}

namespace cargoline {

// What a send run uses of the PC it runs on.
class SendRunFront {
  public:
    // The file channel's connection and the cancel that ends the run.
    virtual TransferBase& Link() = 0;
    // Drops the session and connects to the new PC's address again: whether a connection was had.
    virtual bool ConnectAgain() = 0;
    // Gives the connection to the settings exchange.
    virtual void LendLink() = 0;
    virtual DirectoryTreeManager& Tree() = 0;
    virtual const SenderCallbacks& Host() = 0;
    // Whether the run reports to the host's callbacks (once the host initialised the send).
    virtual bool Reporting() = 0;
    // The control channel to the new PC.
    virtual ControlSender& Control() = 0;
    // The task store a run built now records its task in, for the whole run.
    virtual DataBaseManager& Store() = 0;
    // The migration's applications and settings, which the run records with its task and sends after
    // its files.
    virtual AppManager& Apps() = 0;
    virtual SettingsService::Prefsync& Settings() = 0;
    // Where the run's events are reported, and the version they carry.
    virtual RelocraBasicInfo& Telemetry() = 0;
    // The sizes of the selected files, counted as the user selected them.
    virtual TreeInfoCount& SelectedCounts() = 0;
    // Sends the control channel's check and waits 500 ms at most for its echo: whether it came.
    virtual bool CheckChannel() = 0;
    // This program has told the new PC that it leaves.
    virtual bool IsLeaving() = 0;
    // The interrupted task the user chose to resume, and the run that took it up now holds its session.
    virtual int32_t OfferedTask() = 0;
    virtual void OfferTakenUp() = 0;
    // The run is about to tell the new PC its session. The new PC's answers are about this run once it
    // holds it: the front hears so from the new PC's echo of the check that follows the session.
    virtual void NameSession(const TaskSession& session) = 0;
    // The run's stream begins: no answer about it came before, and without that echo the new PC's
    // answers are about this run from now.
    virtual void StreamBegins() = 0;

  protected:
    ~SendRunFront() = default;
};

class CARGOLINE_EXPORT SendRun {
  public:
    // The pause after a broken write before each reconnect.
    static constexpr int RECONNECT_PAUSE_MS = 200;

    // record: what the new PC is told the earlier runs of the task settled (the answer to the offer of
    // an interrupted task is in it). taskId: the task the run answers for until it records its own.
    SendRun(SendRunFront& front, const ReTransferInfo& record, int32_t taskId = -1);
    ~SendRun();
    SendRun(const SendRun&) = delete;
    SendRun& operator=(const SendRun&) = delete;

    // The send thread's body, from the preparation to the applications; the run's result is reported
    // through the host's callbacks.
    void Run(DirTreeNode* root);
    // Records the task (a new one, or the interrupted one resumed) and has the new PC hold its session.
    void ClientDataPrepare(DirTreeNode* root);
    // The walk of the tree and the file stream; always true.
    bool StartSendFiles(DirTreeNode* root);

    // Handlers of the new PC's messages about this run (network thread; data valid only during the call).
    // Whether the status could be read.
    bool TakeItemStatus(const char* data, unsigned int len);
    void TakeVerdict(const char* data, unsigned int len);
    // The new PC said it leaves: the walk stops instead of reconnecting.
    // gaveUp: it left because it gave up waiting for this PC (which did not answer past its bound).
    void NoteNewPcLeft(bool gaveUp = false);
    // The next run was built: a verdict that waits for a walk this run never began is no run's result.
    void Retire();
    // The user's answer to the offer of an interrupted task, given after the run was built: taken up
    // while the run's preparation has not read its record (whether it was).
    bool TakeUserReTransfer(bool again);
    // The answer the run's preparation is to read; none once it has read it.
    std::optional<bool> UnreadUserReTransfer();

    // The program ends without the run's end: records what the new PC confirmed (within about a second
    // after the statuses on their way), the task staying open.
    void RecordConfirmed();
    // Stops the database thread and waits until it has ended, its last writes done.
    void EndDbThread();
    // Writes the new PC's totals as the task's file record.
    void UpdateFileTaskInfo(int successNum, const int64_t* successSize);
    // Counts the run's items the new PC did not confirm, cut by a cancel included (GetNotMovedNum).
    void CountNotMoved();

    // What the host reads of a run: while it lasts, as it stands; the front keeps it as the run left it.
    struct Outcome {
        TransferStatus status;
        int64_t earlierSent = 0;
        std::wstring currentFileName;
        std::vector<std::pair<std::wstring, std::wstring>> keptBeside;
        int32_t notMoved = 0;
        bool unconfirmed = false;
        // The task the run recorded or took up (-1: none).
        int32_t taskId = -1;
        std::wstring stopReason;
    };
    // lists: with the files kept beside others, which a look at the progress does not need.
    Outcome Snapshot(bool lists = true);

    TransferStatus GetStatus();
    std::wstring GetCurrentFileName();
    std::vector<SendFailedFileInfo> GetSendFailedFiles();
    std::vector<SendFailedFileInfo> TakeDbFailedFiles();
    // The files of this run that the new PC kept beside an existing file of their name: (this PC's
    // path, the new PC's path), as its statuses told them.
    std::vector<std::pair<std::wstring, std::wstring>> GetKeptBeside();
    // The items that the new PC did not confirm as placed, made or failed: those cut by a cancel or
    // dropped by the new PC, and, when its verdict never came, every one it did not confirm. Set with
    // the run's result.
    int32_t GetNotMovedNum();
    // Whether the result came without the new PC's verdict (the link was lost first): what it did not
    // confirm is not known to be there, and its task stays open to be resumed.
    bool IsResultUnconfirmed() const { return end_.Unconfirmed(); }
    // Why the run stopped by itself, or empty.
    std::wstring StopReason();
    int32_t GetTaskId() const { return taskId_.load(); }
    // The store the run records its task in, as its front handed it.
    DataBaseManager& Store() const { return store_; }
    void SetTaskId(int32_t taskId) { taskId_.store(taskId); }
    // The task the new PC's results for the run's applications are recorded in: none until the run has
    // its task and has written its applications' rows into it.
    AppRunTask AppsTask() const;
    // The record the new PC reads, and the bytes the interrupted task had sent (read under the lock the
    // send and control channel threads write it under).
    ReTransferInfo& ReTransfer() { return shared_.reTransferInfo; }
    int64_t EarlierSentSize();
    // Whether the new PC is gone: the file channel lost for good, none held, closed here after a failed
    // reconnect, or closed by the new PC (it ended or its connection broke).
    bool IsPeerGone();
    // The new PC said that its stream ended (its verdict came, readable or not).
    bool StreamEndHeard() const { return end_.StreamEndHeard(); }
    // Whether the new PC names this run's own session (the task being sent now).
    bool HoldsSession(const TaskSession& session);
    bool HoldsSession(const unsigned char (&session)[16]) { return HoldsSession(ToTaskSession(session)); }

  private:
    // Reconnects of one broken write.
    static constexpr int RECONNECT_TRIES = 600;
    // Reconnects that may find the new PC still inside an item it is to take again from its header.
    static constexpr int HEADER_RESTART_TRIES = 50;

    // ---- The run's phases (SendRun.cpp) ----
    // The task offered taken up again: its sessions, its items and applications, where its record stands.
    void TakeUpResumedTask();
    void ReportWifiBoundSpeed();
    void ReportFileSizeRange();
    // What the phases hand on: the tree, and whether the run was cancelled before the settings went.
    struct PhaseState {
        DirTreeNode* root = nullptr;
        bool cancelled = false;
    };
    void SendFilesPhase(PhaseState& state);
    void SendSettingsPhase(PhaseState& state);
    void SendAppsPhase(PhaseState& state);
    void FinishTransfer();
    bool WaitForVerdict();
    void ReportLocalResult();
    void CargolineResultInfo(int successNum, const int64_t* successSize);
    void WriteFailedRows(std::vector<SendFailedFileInfo>& failed);
    // The new PC holds this run's session: it becomes the task's (once). A failed write stops the run.
    void ConfirmSession();
    // Ends the run as a link lost for good would, for the reason logged and kept for the host: the task
    // stays open.
    void StopRun(const std::wstring& reason);
    bool IsCancelled() { return front_.Link().IsCancelled(); }

    // ---- The stream (SendRunStream.cpp) ----
    // Records a failed file once per source path; code 0 records nothing.
    void AddSendFailedFile(DirTreeNode* node, int code);
    // The items this walk sends, in the stream's order; those the stream cannot carry recorded failed.
    std::vector<DirTreeNode*> TakeStreamItems(DirTreeNode* root);
    void SendFile(DirTreeNode* node, uint64_t* sentBytes, int32_t* fileIndex);
    // The steps of one item, in order; the state they share is the item's ItemSend.
    struct ItemSend;
    // An item before the resume start is passed over, its bytes counted as sent: true when it is.
    bool PassedOverOnResume(DirTreeNode* node, uint64_t* sentBytes, int32_t* fileIndex);
    // The code the item fails with before it is opened (0: none known).
    int KnownFailure(DirTreeNode* node) const;
    void OpenItem(ItemSend& out);
    // The item's header, and its content when it goes whole with it: false when the item ends there.
    bool SendItemHeader(ItemSend& out, uint64_t* sentBytes);
    void LookAtItem(ItemSend& out);
    // Whether the item is still what the walk found; true when it goes as a folder.
    bool CheckItemUnchanged(ItemSend& out);
    // Counts the item sent, or records why it failed (lastError: the error its sending left).
    void RecordItemResult(const ItemSend& out, DWORD lastError, int32_t* fileIndex);
    // An item's header (type, attributes as the file system gave them, both names, and the size unless
    // the item is unreadable) in one write; with content, the whole file read from it follows in the same
    // write, and a short read sets result to UNREADABLE (CHANGED when the file changed meanwhile).
    bool SendFileHeader(DirTreeNode* node, char type, DWORD attributes, int* err,
                        HANDLE content = INVALID_HANDLE_VALUE, StreamResult* result = nullptr);
    StreamResult OpenAndSend(DirTreeNode* node, uint64_t* sentBytes, HANDLE* file);
    bool SendTotalFileInfo(int count, uint64_t total);
    // Whether the open file changed since it was opened for sending (its size is no longer the walked
    // one, or it was written to): what went of it would be placed as a file it never was.
    bool ChangedWhileSent(HANDLE file, const DirTreeNode* node) const;
    // Tells the new PC that the item at this index of the stream fails with code on this PC: a part of it
    // already on its way is never placed.
    void TellItemFailed(int32_t index, int code);
    // An item whose content already went in part but cannot go whole: the link is broken on purpose and
    // the item is sent again from its header, as unreadable. FAILED with the restart set, LINK_LOST when
    // the link could not be had again.
    StreamResult SendAgainAsUnreadable(DirTreeNode* node, int code);
    // DONE when the whole write went out; a restart after a reconnect that brought a resume position;
    // FAILED otherwise, with the socket's error as the last error.
    StreamResult Send(const void* data, uint32_t len);
    // The reconnect after a broken write (failure is the socket error it broke with): a restart with the
    // resume position taken, or FAILED once every try failed or a cancel came.
    StreamResult Resume(int failure);
    // A resume position names an item of this stream and a chunk within it (or its header).
    bool IsValidResume(int32_t fileIndex, int32_t textIndex);
    // The run was cut by a cancel, by the new PC leaving or by its link gone for good: an item that fails
    // now was cut, not failed, and is recorded with CutCode() (0: not at all). The new PC never took it,
    // so it is not moved, and the resumed run sends it.
    bool RunCut() { return IsCancelled() || end_.LinkLost(); }
    int CutCode();

    // ---- Progress: the host's status, the new PC's confirmations, the task's record (SendRunProgress.cpp)
    void OnSendProgress(RecvFileProgressData data);
    void OnFileTransStatus(const wchar_t* name);
    void ReportProgress(uint64_t sentBytes);
    // Writes what the task's record does not have yet (SendLedger::Unsaved::Save).
    void SaveProgress(bool settledOnly = false);
    void StartUpdateDatabaseThread();
    // Ends the database thread's loop; it leaves its pause at once.
    void StopDbThread();

    // ---- A resumed run's items (SendRunResume.cpp) ----
    void RecoveryAPPSelected();
    void RecoveryDirTreeSelected();
    // Its steps, in order; the state they share is the task's ResumeRows.
    struct ResumeRows;
    // The row's item: the tree's node selected, or a stand-in for a source gone or of another kind.
    void TakeResumeRow(const ItemRow& row, ResumeRows& resume);
    // Unless the task is of the earlier layout, the items the new PC settled go first.
    void SettledItemsFirst(ResumeRows& resume);
    void CountBeforeStart(ResumeRows& resume);
    // The task's rows and the record the new PC reads, as of the start.
    void RecordResumeStart(int32_t task, const ResumeRows& resume);
    void SendUserReTransferInfo();
    // The item of this run with the path: the tree's node, or the stand-in of a source no longer here.
    DirTreeNode* ItemByPath(const std::wstring& path);

    SendRunFront& front_;
    DataBaseManager& store_;
    AppManager& apps_;
    SettingsService::Prefsync& settings_;
    RelocraBasicInfo& telemetry_;
    std::atomic<int32_t> taskId_{-1};
    // The run's task holds its applications' rows: the new PC's results for them go there.
    std::atomic<bool> appsTaskReady_{false};

    // What the host reads of the run while it lasts; every field with lock held.
    struct Progress {
        locking::Mutex lock;
        TransferStatus status GUARDED_BY(lock);
        std::wstring currentFileName GUARDED_BY(lock);
    } progress_;

    // What the send thread shares with the control channel's and the database thread: every field is
    // read and written with lock held. (ReTransfer() hands out reTransferInfo, which the send and control
    // channel threads write with it held.)
    struct Shared {
        locking::Mutex lock;
        SendLedger ledger GUARDED_BY(lock);
        // The items the new PC did not confirm as moved, set with the result.
        int32_t notMoved GUARDED_BY(lock) = 0;
        std::wstring stopReason GUARDED_BY(lock);
        ReTransferInfo reTransferInfo GUARDED_BY(lock);
        // The run's session, which the control channel's thread compares with the one the new PC names.
        TaskSession taskSession GUARDED_BY(lock){};
        // The preparation has read the record: an answer to the offer is no longer this run's.
        bool recordRead GUARDED_BY(lock) = false;
        // The settings the new PC's verdict names as applied by an earlier run of the task.
        std::vector<std::wstring> settingsAppliedOnNewPc GUARDED_BY(lock);
        // The applications it names as installed by an earlier run of the task.
        std::vector<std::wstring> appsInstalledOnNewPc GUARDED_BY(lock);
    } shared_;
    // A resumed task's sessions as the run found them (its session and the one its last run sent): the
    // new PC finds its record of the task by them. Empty for a new task.
    std::string resumedSessionsHex_;
    // This PC's identity as the task database keeps it, told the new PC with each run's record (empty
    // when the database could not give it: the new PC then replaces none of its files).
    std::string pcIdentityHex_;
    // The new PC's item statuses handled so far: the verdict that follows them is on its way meanwhile.
    std::atomic<uint64_t> statusesTaken_{0};
    // How the run ends: the link, the new PC's verdict and the run's result (SendRunEnd.h).
    SendRunEnd end_;
    // Where the run's session is in its life (TaskSession.h): only a PENDING one is confirmed.
    std::atomic<SessionState> sessionState_{SessionState::NONE};

    // The walk's stream: its items and the count the prologue announced, the position the new PC named,
    // the item being sent, and the items that go as unreadable from now on, with their codes.
    std::vector<DirTreeNode*> items_;
    int itemCount_ = 0;
    std::atomic<int32_t> curFileIndex_{-1};
    std::atomic<int32_t> curServerTextIndex_{-1};
    std::atomic<bool> needRestart_{false};
    std::atomic<int32_t> sendingIndex_{0};
    std::unordered_map<const DirTreeNode*, int> unreadable_;
    // The last-write time of the file being sent, as it was when it was opened (none when not known).
    std::optional<uint64_t> openedWriteTime_;
    // Why the read of the file being sent failed, when another program holds a part of it; else 0.
    int readFailedCode_ = 0;
    // The socket error that lost the link for good (0 after the new PC's word, or a stop of the run's own).
    std::atomic<int> lostCode_{0};
    // The walk's end as the verdict's handler waits for it. RETIRED: the next run was built while this
    // run's walk was not finished, so that a verdict is no run's result unless the walk ends after all.
    enum class Walk { OPEN, FINISHED, RETIRED };
    locking::Mutex sendFinishedLock_;
    std::condition_variable sendFinishedCond_;
    Walk walk_ GUARDED_BY(sendFinishedLock_) = Walk::OPEN;

    // A resumed run's items: the task's rows in their order, and stand-ins for rows whose source is gone.
    // Set by a resumed run's preparation and taken by its walk.
    std::optional<std::vector<DirTreeNode*>> resumeItems_;
    std::vector<std::unique_ptr<DirTreeNode>> goneItems_;
    std::unordered_map<std::wstring, DirTreeNode*> goneByPath_;

    HANDLE finishEvent_ = nullptr;
    HANDLE dbThreadDone_ = nullptr;
    // Wakes the database thread from its pause between two updates (auto-reset).
    HANDLE dbThreadWake_ = nullptr;
    locking::Mutex dbThreadLock_;
    std::thread dbThread_ GUARDED_BY(dbThreadLock_);
    std::atomic<bool> stopDbThread_{false};
};

} // namespace cargoline
