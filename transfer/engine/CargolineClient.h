// The old PC's end of the file channel: the walk of the selected tree, the file stream it writes, the
// reconnect and resume after a broken link, and the functions with which the settings exchange uses
// the same connection.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stack>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Cargoline_export.h"
#include "ControlMessages.h"
#include "DirTreeNode.h"
#include "DirectoryTreeManager.h"
#include "ItemCodes.h"
#include "ReTransferInfo.h"
#include "TransferBase.h"
#include "TransferTypes.h"
#include "minwindef.h"
#include "oleauto.h"

class CARGOLINE_EXPORT CargolineClient : public cargoline::IServerCallBack,
                                         public cargoline::ISessionCallBack,
                                         public cargoline::TransferBase {
  public:
    // Reconnects of one broken write, each after a 200 ms pause.
    static constexpr int RECONNECT_TRIES = 600;
    static constexpr int RECONNECT_PAUSE_MS = 200;
    // ReConnect's tries for the raw message.
    static constexpr int RAW_RECONNECT_TRIES = 75;
    // Failure code bases of a file.
    static constexpr int SOCKET_ERROR_BASE = item_codes::LINK_BASE;
    static constexpr int OTHER_ERROR_BASE = item_codes::OTHER_BASE;
    // A file this PC could not read whole, one that changed between the walk and its turn, and one no
    // longer here at its turn: all go as unreadable items and are recorded with these codes on both PCs.
    static constexpr int UNREADABLE_CODE = item_codes::UNREADABLE;
    static constexpr int CHANGED_CODE = item_codes::CHANGED;
    static constexpr int GONE_CODE = item_codes::GONE;
    static constexpr int KIND_CHANGED_CODE = item_codes::KIND_CHANGED;
    // An item the walk did not send because the run was cancelled.
    static constexpr int CUT_BY_CANCEL_CODE = item_codes::CUT_BY_CANCEL;
    // Reconnects that may find the new PC still inside an item it is to take again from its header.
    static constexpr int HEADER_RESTART_TRIES = 50;
    // The wait for the control channel's echo after an item's code went to the new PC: 500 ms at most.
    static constexpr int CHANNEL_ECHO_POLLS = 50;
    static constexpr int CHANNEL_ECHO_PAUSE_MS = 10;
    // How often a quiet new PC is asked for an echo, and the check's payload for it: "Y" is the
    // session's check, whose echo means more.
    static constexpr uint64_t ANSWER_ASK_EVERY_MS = 1000;
    static constexpr char ANSWER_ASK_PAYLOAD = 'K';

    static CargolineClient& GetInstance();

    void InitCallBack();
    // The progress, error, result and cancel callbacks of the host (null ones are never called).
    void SetHostCallbacks(TransferProgressCallback progress, TransferErrorCallback error,
                          TransferResultCallback result, TransferCancelCallback cancel);

    // The walk of the tree and the file stream; always true.
    bool StartSendFiles(DirTreeNode* root);
    bool Connect(std::string ip, int port);
    bool ReConnect();

    // The settings exchange's use of the connection, with the types the settings library takes.
    static void LendLinkToSettings();
    static int OldSendTlv(uint16_t type, const char* data, uint32_t len);
    static int OldRecvTlv(unsigned short type, char** data, unsigned long long& len);
    static void OldSocketTimeOut(int milliseconds);
    static void OldReConnectSocketSync();

    void CancelTransferFile();
    // Records a failed file once per source path; code 0 records nothing.
    void AddSendFailedFile(DirTreeNode* node, int code);

    // The raw message from the new PC.
    void ReceiveMessage(std::string& message);

    void OnNewConnection(std::shared_ptr<cargoline::ISession> session) override;
    void OnDisConnect(std::shared_ptr<cargoline::ISession> session) override;
    void HandleRead(const char*) override {}

    // Per-run state read by the host's exports and by tests.
    TransferStatus GetStatus();
    std::vector<SendFailedFileInfo> GetSendFailedFiles();
    std::vector<SendFailedFileInfo> TakeDbFailedFiles();
    std::wstring GetCurrentFileName();
    // The files of this run that the new PC kept beside an existing file of their name: (this PC's
    // path, the new PC's path), as its statuses told them.
    std::vector<std::pair<std::wstring, std::wstring>> GetKeptBeside();
    int32_t GetCurFileIndex() const { return curFileIndex_.load(); }
    bool IsSendFinished();
    // The items of the last run that the new PC did not confirm as placed, made or failed: those cut by
    // a cancel or dropped by the new PC, and, when its verdict never came, every one it did not
    // confirm. Set with the run's result.
    int32_t GetNotMovedNum() const { return notMoved_.load(); }
    int32_t OfferedTask() const { return offeredTask_.load(); }
    // Whether the last run's result came without the new PC's verdict (the link was lost first): what
    // it did not confirm is not known to be there, and its task stays open to be resumed.
    bool IsResultUnconfirmed() const { return unconfirmed_.load(); }
    ReTransferInfo& ReTransfer() { return reTransferInfo_; }
    // The bytes the interrupted task had sent, for the host's progress on its own thread: read under
    // the lock that the send and control channel threads write the re-transfer record under.
    int64_t EarlierSentSize();
    // Clears what one run leaves behind (the send thread's preparation does this before a run).
    void ResetRun();
    bool IsConnected() const { return isConnected_.load(); }
    // Whether the new PC is gone: the file channel lost for good, none held, closed here after a failed
    // reconnect, or closed by the new PC (it ended or its connection broke).
    bool IsPeerGone();

    // ---- The migration run: send thread, preparation, re-transfer, file result ----
    // The send thread's body; 87 when the tree has no root.
    static DWORD WINAPI SendThreadProc(LPVOID);
    void ClientDataPrepare(DirTreeNode* root);
    void ReportWifiBoundSpeed();
    void ReportFileSizeRange();
    void FinishTransfer();
    void StartUpdateHistoryThread();
    void ShowFinishResult(DirTreeNode* root);
    // The result from what the new PC confirmed, item by item: used when its verdict does not come.
    void ReportLocalResult(DirTreeNode* root);
    // After the walk: waits for the new PC's verdict while the link to it lives (a cancelled run waits
    // a bounded time, as the new PC may be gone); whether the verdict took the run's result.
    bool WaitForVerdict();
    // Counts the run's items the new PC did not confirm, cut by a cancel included (GetNotMovedNum).
    void CountNotMoved();
    // Writes what the new PC confirmed so far to the task's record, after the statuses on their way
    // (within about a second).
    void RecordConfirmed();
    // Why the run stopped by itself (StopRun), or empty.
    std::wstring StopReason();
    void UpdateFileTaskInfo(int successNum, const int64_t* successSize);
    void CargolineResultInfo(int successNum, const int64_t* successSize);
    // Writes the run's failed files to the task's rows, after setting back to not sent the rows of the
    // items this run sent again.
    void WriteFailedRows(std::vector<SendFailedFileInfo>& failed);
    void StartUpdateDatabaseThread();
    // Ends the database thread's loop; it leaves its pause at once.
    void StopDbThread();
    // Stops the database thread and waits until it has ended, its last writes done.
    void EndDbThread();
    // Control-message handlers (network thread).
    static void ResponseClientFileTransStatus(const char* data, unsigned int len);
    static void ResponseClientAllFileTransFinish(const char* data, unsigned int len);
    static void ClientReTransfer(const char* data, unsigned int len);
    static void CancelTransferFileHandler(const char* data, unsigned int len);
    // This program has told the new PC that it leaves: the cancel the new PC answers that with is the
    // leave's, not the user's, and the task stays open to resume.
    void NoteLeaving() { ending_ = true; }
    // Whether the new PC names this PC's unfinished task; `offeredTask` then holds that task's id.
    bool ResponseClientLastTaskSession(const char* data, unsigned int len, int32_t* offeredTask = nullptr);
    void RecoveryAPPSelected();
    void RecoveryDirTreeSelected();
    void SendUserReTransferInfo();

    DirectoryTreeManager& TreeManager() { return treeManager_; }
    void SetSendFileCallback(SendFileCallback callback) { host_.sendFile.store(callback); }
    SendFileCallback GetSendFileCallback() const { return host_.sendFile.load(); }
    void SetDiskChangeCallback(DiskChangeCallback callback) { host_.diskChange.store(callback); }
    DiskChangeCallback GetDiskChangeCallback() const { return host_.diskChange.load(); }
    void SetConnected(bool connected) { isConnected_.store(connected); }
    void SetChannelCheckOk(bool ok) { channelCheckOk_.store(ok); }
    bool IsChannelCheckOk() const { return channelCheckOk_.load(); }
    // The new PC answered on the control channel (a status, its verdict, an echo of a check).
    void NoteAnswer();
    // How long the new PC has not answered (simulated milliseconds); asks it for an echo now and then,
    // so that a new PC that is only busy placing a large file still answers.
    uint64_t SilentMs();
    int32_t GetTaskId() const { return taskId_.load(); }
    HANDLE GetSavePathEvent() const { return savePathEvent_; }

  private:
    CargolineClient();
    ~CargolineClient();
    // The steps of the walk's stream.
    void SendFile(DirTreeNode* node, uint64_t* sentBytes, int32_t* fileIndex);
    // An item's header (type, attributes as the file system gave them, both names, and the size unless
    // the item is unreadable) in one write; with content, the whole file read from it follows in the same
    // write, and a short read sets result to -802.
    bool SendFileHeader(DirTreeNode* node, char type, DWORD attributes, int* err,
                        HANDLE content = INVALID_HANDLE_VALUE, int* result = nullptr);
    int OpenAndSend(DirTreeNode* node, uint64_t* sentBytes, HANDLE* file);
    bool SendTotalFileInfo(int count, uint64_t total);
    // len when the write went out; -10 or -20 after a reconnect that brought a resume position.
    int Send(const void* data, uint32_t len);
    // The reconnect after a broken write (failure is the socket error it broke with): -10 or -20 with the
    // resume position taken, or -1 once every try failed or a cancel came.
    int Resume(int failure);
    // The new PC's address from the pair record.
    static std::string PeerAddress();
    void OnSendProgress(RecvFileProgressData data);
    void OnFileTransStatus(int32_t, int64_t, const wchar_t* name, int32_t, int64_t, uint32_t);
    void ReportProgress(uint64_t sentBytes);
    // A resume position names an item of this stream and a chunk within it (or its header).
    bool IsValidResume(int32_t fileIndex, int32_t textIndex);
    // Whether the open file changed since it was opened for sending (its size is no longer the walked
    // one, or it was written to): what went of it would be placed as a file it never was.
    bool ChangedWhileSent(HANDLE file, const DirTreeNode* node) const;
    // Tells the new PC that the item at this index of the stream fails with code on this PC: a part of it
    // already on its way is never placed.
    void TellItemFailed(int32_t index, int code);
    // An item whose content already went in part but cannot go whole: the link is broken on purpose and
    // the item is sent again from its header, as unreadable. -1 with the restart set, -803 when the link
    // could not be had again.
    int SendAgainAsUnreadable(DirTreeNode* node, int code);

    std::atomic<bool> isConnected_{false};
    std::mutex statusLock_;
    TransferStatus status_;
    std::wstring currentFileName_;
    std::mutex failedLock_;
    std::vector<SendFailedFileInfo> sendFailedMap;
    std::vector<SendFailedFileInfo> dbFailedFiles_;
    // Failed rows of the interrupted task whose items this run sends again, not yet set back to not
    // sent (the database stayed locked): tried again before the run's result is written.
    std::vector<std::wstring> rowsToReset_;
    std::vector<std::pair<std::wstring, std::wstring>> keptBeside_;   // under failedLock_
    std::vector<std::pair<std::wstring, std::wstring>> dbKeptBeside_; // not yet in the task's rows
    // The items of this run the new PC confirmed (placed files and made folders), under failedLock_;
    // the files among them and their bytes.
    std::unordered_set<const DirTreeNode*> confirmed_;
    int32_t confirmedFiles_ = 0;
    int64_t confirmedBytes_ = 0;
    // Set once the new PC reported an item it dropped (a cancel, a cut): its position stops there, so
    // that a resumed run sends the dropped items again.
    std::atomic<bool> positionHeld_{false};
    std::atomic<int32_t> notMoved_{0};
    // The new PC's item statuses handled so far: the verdict that follows them is on its way meanwhile.
    std::atomic<uint64_t> statusesTaken_{0};
    // The new PC's verdict came but could not be read.
    std::atomic<bool> verdictUnreadable_{false};
    // The new PC said that its stream ended (its verdict came, readable or not). Until then a new
    // connection to it is taken up by its stream, which resumes on whatever comes.
    std::atomic<bool> streamEndHeard_{false};
    std::atomic<bool> unconfirmed_{false};
    // The last-write time of the file being sent, as it was when it was opened.
    uint64_t openedWriteTime_ = 0;
    bool openedWriteTimeKnown_ = false;
    void AddKeptBeside(const std::wstring& sendPath, const std::wstring& keptAs);
    // Writes what the task's record does not have yet: the failures (with settledOnly, only those
    // whose result is known), the new PC's confirmations with its position once this run has one of
    // its own, and the kept names.
    void SaveProgress(bool settledOnly = false);
    // The new PC holds this run's session: it becomes the task's (once). A failed write stops the run.
    void ConfirmSession();
    std::atomic<bool> sessionHeld_{true};
    // The program ends without the run's end (RecordConfirmed): the task stays open.
    std::atomic<bool> ending_{false};
    // Ends the run as a link lost for good would, for the reason logged and kept for the host: the task
    // stays open.
    void StopRun(const std::wstring& reason);
    std::wstring stopReason_; // under failedLock_
    // The new PC's confirmations not yet in the task's rows (path, row state), under failedLock_.
    std::vector<std::pair<std::wstring, int32_t>> dbConfirmed_;
    // A status of this run named the new PC's position.
    std::atomic<bool> positionKnown_{false};
    std::atomic<int32_t> curFileIndex_{-1};
    std::atomic<int32_t> curServerTextIndex_{-1};
    std::atomic<bool> needRestart_{false};
    ReTransferInfo reTransferInfo_; // written under failedLock_
    std::mutex sendFinishedLock_;
    std::condition_variable sendFinishedCond_;
    bool sendFinished_ = false;
    std::unique_ptr<BusinessesCb> callbacks_;
    cargoline::SenderCallbacks host_;
    std::vector<char> chunk_;
    // The items of the current walk and the count the prologue announced.
    std::vector<DirTreeNode*> items_;
    int itemCount_ = 0;
    // The stream index of the item being sent, and the items of this run that go as unreadable from now
    // on, with their codes.
    std::atomic<int32_t> sendingIndex_{0};
    std::unordered_map<const DirTreeNode*, int> unreadable_;
    // Set when every reconnect of a write failed, or when the new PC said it leaves: the walk stops.
    // lostCode_ is the socket error that ended it (0 after the new PC's word).
    std::atomic<bool> linkLost_{false};
    std::atomic<int> lostCode_{0};
    // Set when the new PC said it leaves.
    std::atomic<bool> newPcLeft_{false};
    // The run was cut by a cancel, by the new PC leaving or by its link gone for good: an item that fails
    // now was cut, not failed, and is recorded with CutCode() (0: not at all). The new PC never took it,
    // so it is not moved, and the resumed run sends it.
    bool RunCut() const { return IsCancelled() || newPcLeft_ || linkLost_; }
    int CutCode() const { return IsCancelled() ? CUT_BY_CANCEL_CODE : 0; }

    // The migration run.
    DirectoryTreeManager treeManager_;
    std::atomic<bool> channelCheckOk_{false};
    // On the platform clock: when the new PC last answered, and when it was last asked to (0: never).
    std::atomic<uint64_t> lastAnswerMs_{0};
    std::atomic<uint64_t> lastAskMs_{0};
    std::atomic<int32_t> taskId_{-1};
    // The interrupted task the user chose to resume.
    std::atomic<int32_t> offeredTask_{0};
    // The interrupted task whose offer the user answered, until the run that follows holds its session:
    // the new PC may name the task again meanwhile, and the answer stands.
    std::atomic<int32_t> answeredTask_{0};
    // A resumed run's items: the task's rows in their order, and stand-ins for rows whose source is gone.
    // Set by a resumed run's preparation and taken by its walk.
    std::optional<std::vector<DirTreeNode*>> resumeItems_;
    std::vector<std::unique_ptr<DirTreeNode>> goneItems_;
    std::unordered_map<std::wstring, DirTreeNode*> goneByPath_;
    // The item of this run with the path: the tree's node, or the stand-in of a source no longer here.
    DirTreeNode* ItemByPath(const std::wstring& path);
    unsigned char lastServerSession_[16] = {};
    unsigned char taskSession_[16] = {};
    HANDLE finishEvent_ = nullptr;
    HANDLE savePathEvent_ = nullptr;
    HANDLE dbThreadDone_ = nullptr;
    // Wakes the database thread from its pause between two updates (auto-reset).
    HANDLE dbThreadWake_ = nullptr;
    std::atomic<bool> resultNotified_{false};
    std::atomic<int32_t> recvFileIndex_{-1};
    std::atomic<int64_t> recvTotalSize_{0};
    std::atomic<int32_t> recvEmptyFolders_{0};
    std::mutex dbThreadLock_;
    std::thread dbThread_;
    std::atomic<bool> stopDbThread_{false};
    std::mutex historyLock_;
    std::thread historyThread_;

    // ---- Control messages from the new PC, the tree the user selects from, the application wait ----
  public:
    // Handlers of the control channel's network thread; data is valid only during the call.
    static void ResponseClientMigrationDataExist(const char* data, unsigned int len);
    static void ResponseClientMigrationFileSavePath(const char* data, unsigned int len);
    static void ResponseClientMigrationStartDownloadApp(const char* data, unsigned int len);
    static void ResponseClientMigrationAppResult(const char* data, unsigned int len);
    static void ResponseClientDiskInfo(const char* data, unsigned int len);
    static void ResponseClientNewPcExit(const char* data, unsigned int len);
    static void ResponseClientNewPcControlChannelCheck(const char* data, unsigned int len);
    static void ResponseClientUserFolderPath(const char* data, unsigned int len);
    static void ResponseClientSingleAPPDownloadStatus(const char* data, unsigned int len);

    // The folder srcPath and everything below it will land under dstPath on the new PC.
    void SetTargetPathChange(const std::wstring& srcPath, const std::wstring& dstPath);
    // Waits up to 3000 ms for the new PC's answer with its application save path.
    void StartWaitNewPCAppInfoEvent();
    // Forgets an answer that came before the next query (a wait then waits for that query's answer).
    void ResetSavePathEvent();
    // Sets the current task's row (the send thread's preparation does this).
    void SetTaskId(int32_t taskId) { taskId_.store(taskId); }
};
