// The old PC's end of the file channel: the connection to the new PC, the host's callbacks, the tree the
// user selects from, the control channel's handlers and the offer of an interrupted task; each send is a
// SendRun of its own, which this front builds and forwards to.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Cargoline_export.h"
#include "ControlMessages.h"
#include "DirTreeNode.h"
#include "DirectoryTreeManager.h"
#include "HostCallbacks.h"
#include "platform/locking.h"
#include "SendRun.h"
#include "SendRunRoster.h"
#include "TaskOffer.h"
#include "TransferBase.h"
#include "TransferTypes.h"
#include "minwindef.h"
#include "oleauto.h"

class CARGOLINE_EXPORT CargolineClient : public cargoline::IServerCallBack,
                                         public cargoline::ISessionCallBack,
                                         public cargoline::TransferBase,
                                         private cargoline::SendRunFront {
  public:
    static CargolineClient& GetInstance();

    // The runs report to the host's callbacks from now on.
    void InitCallBack();
    // The progress, error, result and cancel callbacks of the host (empty ones are never called), each
    // with what the host bound to it.
    void SetHostCallbacks(cargoline::TransferProgressReport progress, TransferErrorCallback error,
                          cargoline::TransferResultReport result, cargoline::TransferCancelReport cancel);
    void SetSendFileCallback(cargoline::RunEndReport callback) { host_.sendFile.store(std::move(callback)); }
    auto GetSendFileCallback() const { return host_.sendFile.load(); }
    void SetPeerExitCallback(cargoline::PeerExitReport callback) {
        host_.peerExit.store(std::move(callback));
    }
    auto GetPeerExitCallback() const { return host_.peerExit.load(); }
    void SetDiskChangeCallback(DiskChangeCallback callback) { host_.diskChange.store(callback); }

    // The current run: the last one built, null before the first.
    std::shared_ptr<cargoline::SendRun> Run();
    // Builds the next run from what waits for it (the answer to the offer of an interrupted task), which
    // the send thread's preparation does (and a test in its place).
    std::shared_ptr<cargoline::SendRun> ResetRun();
    // What the host reads of the send: the current run as it stands, or what the run left once its
    // thread ended; empty before the first run.
    // lists: as Snapshot's.
    std::shared_ptr<const cargoline::SendRun::Outcome> Outcome(bool lists = true);
    // The run the new PC's answers are about: the one whose session it was told last. The run before
    // keeps it until the next run names its own; null before the first run.
    std::shared_ptr<cargoline::SendRun> AnsweredRun();
    // The user's answer to the offer of an interrupted task: the current run's when its preparation has
    // not read its record yet, otherwise kept for the next run built. UserReTransfer: the answer the next
    // preparation reads.
    void SetUserReTransfer(bool again);
    bool UserReTransfer();
    // The user answered the offer of task: as SetUserReTransfer, and the answer stands against the task
    // named again until the run that takes it up tells its session.
    void AnswerOffer(int32_t task, bool again);
    // The send thread's body; 87 when the tree has no root.
    static DWORD WINAPI SendThreadProc(LPVOID);

    bool Connect(const std::string& ip, int port);
    bool ReConnect();
    bool IsConnected() const { return isConnected_.load(); }
    void SetConnected(bool connected) { isConnected_.store(connected); }
    // Whether the new PC is gone (SendRun::IsPeerGone; before any run, whether a connection is held).
    bool IsPeerGone();
    // The raw message from the new PC.
    void ReceiveMessage(std::string& message);
    void CancelTransferFile();
    void OnNewConnection(std::shared_ptr<cargoline::ISession> session) override;
    void OnDisConnect(std::shared_ptr<cargoline::ISession> session) override;
    void HandleRead(const char*) override {}

    // The settings exchange's use of the connection, with the types the settings library takes.
    static void LendLinkToSettings();
    static void OldReConnectSocketSync();

    // This program has told the new PC that it leaves: the cancel the new PC answers that with is the
    // leave's, not the user's, and the task stays open to resume.
    void NoteLeaving();
    // The new PC said that it gave up waiting for this PC (it did not answer past the new PC's bound):
    // the task stays open, as after the new PC's user's stop.
    bool NewPcGaveUp() const { return newPcGaveUp_.load(); }
    // The program ends without the run's end: the current run records what the new PC confirmed.
    void RecordConfirmed();
    // The interrupted task the user chose to resume.
    int32_t OfferedTask() override;
    // Whether the new PC names this PC's unfinished task; `offeredTask` then holds that task's id.
    bool ResponseClientLastTaskSession(const char* data, unsigned int len, int32_t* offeredTask = nullptr);
    void StartUpdateHistoryThread();

    DirectoryTreeManager& TreeManager() { return treeManager_; }
    // The folder srcPath and everything below it will land under dstPath on the new PC.
    void SetTargetPathChange(const std::wstring& srcPath, const std::wstring& dstPath);
    void SetChannelCheckOk(bool ok) { channelCheckOk_.store(ok); }
    bool IsChannelCheckOk() const { return channelCheckOk_.load(); }
    // How long the new PC has not answered (simulated milliseconds); asks it for an echo now and then,
    // so that a new PC that is only busy placing a large file still answers.
    uint64_t SilentMs();
    // Waits up to 3000 ms for the new PC's answer with its application save path.
    void StartWaitNewPCAppInfoEvent();
    // Forgets an answer that came before the next query (a wait then waits for that query's answer).
    void ResetSavePathEvent();

    // Handlers of the control channel's network thread; data is valid only during the call.
    static void ResponseClientFileTransStatus(const char* data, unsigned int len);
    static void ResponseClientAllFileTransFinish(const char* data, unsigned int len);
    static void ClientReTransfer(const char* data, unsigned int len);
    static void CancelTransferFileHandler(const char* data, unsigned int len);
    static void ResponseClientMigrationDataExist(const char* data, unsigned int len);
    static void ResponseClientMigrationFileSavePath(const char* data, unsigned int len);
    static void ResponseClientMigrationStartDownloadApp(const char* data, unsigned int len);
    static void ResponseClientMigrationAppResult(const char* data, unsigned int len);
    static void ResponseClientDiskInfo(const char* data, unsigned int len);
    static void ResponseClientNewPcExit(const char* data, unsigned int len);
    static void ResponseClientNewPcControlChannelCheck(const char* data, unsigned int len);
    static void ResponseClientUserFolderPath(const char* data, unsigned int len);
    static void ResponseClientSingleAPPDownloadStatus(const char* data, unsigned int len);

  private:
    friend class CargolineClientTestAccess;
    // ReConnect's tries for the raw message.
    static constexpr int RAW_RECONNECT_TRIES = 75;
    // The wait for the control channel's echo after a check: 500 ms at most.
    static constexpr int CHANNEL_ECHO_POLLS = 50;
    static constexpr int CHANNEL_ECHO_PAUSE_MS = 10;
    // How often a quiet new PC is asked for an echo, and the check's payload for it: "Y" is the
    // session's check, whose echo means more.
    static constexpr uint64_t ANSWER_ASK_EVERY_MS = 1000;
    static constexpr char ANSWER_ASK_PAYLOAD = 'K';

    CargolineClient();
    ~CargolineClient();
    static int OldSendTlv(uint16_t type, const char* data, uint32_t len);
    static int OldRecvTlv(unsigned short type, char** data, unsigned long long& len);
    static void OldSocketTimeOut(int milliseconds);
    // What a run uses of this PC.
    TransferBase& Link() override { return *this; }
    DirectoryTreeManager& Tree() override { return treeManager_; }
    const cargoline::SenderCallbacks& Host() override { return host_; }
    cargoline::ControlSender& Control() override { return cargoline::ControlToNewPc(); }
    DataBaseManager& Store() override { return *DataBaseManager::GetInstance(); }
    AppManager& Apps() override;
    SettingsService::Prefsync& Settings() override;
    RelocraBasicInfo& Telemetry() override;
    TreeInfoCount& SelectedCounts() override;
    bool Reporting() override { return reporting_.load(); }
    bool ConnectAgain() override;
    void LendLink() override;
    bool CheckChannel() override;
    bool IsLeaving() override;
    void OfferTakenUp() override;
    void NameSession(const cargoline::TaskSession& session) override;
    void StreamBegins() override;
    // The new PC answered on the control channel (a status, its verdict, an echo of a check).
    void NoteAnswer();
    // The new PC's address from the pair record.
    static std::string PeerAddress();

    std::atomic<bool> isConnected_{false};
    // The host initialised the send: the runs report to its callbacks.
    std::atomic<bool> reporting_{false};
    cargoline::SenderCallbacks host_;
    DirectoryTreeManager treeManager_;
    cargoline::SendRunRoster runs_;
    // The offer of an interrupted task, the user's answer and which run takes it up, and this program's
    // leaving.
    locking::Mutex offerLock_;
    cargoline::TaskOffer offer_ GUARDED_BY(offerLock_);
    std::atomic<bool> channelCheckOk_{false};
    // On the platform clock: when the new PC last answered, and when it was last asked to (0: never).
    std::atomic<uint64_t> lastAnswerMs_{0};
    std::atomic<uint64_t> lastAskMs_{0};
    std::atomic<bool> newPcGaveUp_{false};
    HANDLE savePathEvent_ = nullptr;
    locking::Mutex historyLock_;
    std::thread historyThread_ GUARDED_BY(historyLock_);
};
