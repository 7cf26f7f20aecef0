// The new PC's end of the file channel: it listens, accepts the old PC's connection and accepts it
// again after a broken link, keeps the host's callbacks, answers the old PC's control messages, and
// hands the stream to its receive run (ReceiveRun), which reads it into this PC's folders.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Cargoline_export.h"
#include "CurrentRun.h"
#include "FileChannelSession.h"
#include "HostCallbacks.h"
#include "ReceiveMailbox.h"
#include "ReceiveRun.h"
#include "TransferBase.h"
#include "TransferTypes.h"
#include "minwindef.h"

class CARGOLINE_EXPORT CargolineServer : public cargoline::IServerCallBack,
                                         public cargoline::ISessionCallBack,
                                         public cargoline::TransferBase {
  public:
    static CargolineServer& GetInstance();
    // The current run: the last one built, null before the first.
    std::shared_ptr<cargoline::ReceiveRun> Run();
    // Builds the next run, which a receive does before its thread starts (and a test in its place).
    std::shared_ptr<cargoline::ReceiveRun> NewRun();
    // The folder of this PC where the receive runs keep their records (ReceiveRun::Ties::recordFolder):
    // the user's local application data's, empty when that is not known.
    static std::wstring RecordFolder();
    // What the host reads of the receive: the current run as it stands, or what the run left once its
    // thread ended; empty before the first run.
    // lists: as Snapshot's.
    std::shared_ptr<const cargoline::ReceiveRun::Outcome> Outcome(bool lists = true);
    // What the old PC said about the task it begins, until a run takes it.
    cargoline::ReceiveMailbox& Mailbox() { return mailbox_; }
    // The runs report to the host's callbacks from now on.
    void InitCallBack() { reporting_ = true; }
    // Ends the current run (ReceiveRun::Cancel); before any run, the link is dropped and the host told.
    void CancelRun();

    static void GetFileChannelListenAddress(std::string& ip, int& port);
    bool StartListen(std::string ip, int port);
    bool StartAccept();
    void OnNewConnection(std::shared_ptr<cargoline::ISession> session) override;
    void OnDisConnect(std::shared_ptr<cargoline::ISession> session) override;
    void HandleRead(const char*) override {}
    // The host's callbacks, each with what it bound to them (empty ones are never called).
    void SetHostCallbacks(cargoline::RecvProgressReport progress, TransferErrorCallback error,
                          cargoline::TransferResultReport result,
                          cargoline::ServerTransferCancelReport cancel);
    void SetRecvFileCallback(cargoline::RunEndReport callback) { host_.recvFile.store(std::move(callback)); }
    auto GetRecvFileCallback() const { return host_.recvFile.load(); }
    void SetOldPcExitCallback(cargoline::OldPcExitReport callback) {
        host_.oldPcExit.store(std::move(callback));
    }
    auto GetOldPcExitCallback() const { return host_.oldPcExit.load(); }
    void SetConnectedCallback(ClientConnectedCallback callback, uint64_t value) {
        host_.connected.store(callback);
        host_.connectValue = value;
    }

    void ReAccept();
    void SendMessageW(const std::string& message);
    bool IsConnected() const { return isConnected_.load(); }
    // Whether the old PC has ended the file channel (none held, closed here, or closed by the peer).
    bool IsPeerGone();
    // How long the old PC has said nothing on the control channel (milliseconds of the platform clock),
    // counted from the first call: while its run lasts it asks this PC for an echo every second, so one
    // held still (asleep, hung) falls silent though its link stays up.
    uint64_t OldPcSilentMs();
    void NoteOldPcWord();

    // The host's re-accept after a cancel, for the settings exchange: it waits for the old PC.
    static void NewReAcceptSocketSync();
    // The settings exchange's re-accept after a broken link: none once the run is cancelled.
    static void ReAcceptForSettings();

    // The receive thread's body (the parameter is the server): the run, then the host's word that it
    // ended; 87 for a null parameter.
    static DWORD WINAPI StartReceiveFilesProc(LPVOID server);

    // Handlers of the control channel's network thread; data is valid only during the call.
    static void RequestServerReadyRecvFile(const char* data, unsigned int len);
    static void RequestServerUserReTransferInfo(const char* data, unsigned int len);
    static void RequestServerCurTaskSession(const char* data, unsigned int len);
    static void RequestServerContinueTransfer(const char* data, unsigned int len);
    static void ModeFileTranCancelHandler(const char* data, unsigned int len);
    static void RequestServerOldPcExit(const char* data, unsigned int len);
    static void RequestServerMigrationDataExist(const char* data, unsigned int len);
    static void RequestServerMigrationContinue(const char* data, unsigned int len);
    static void RequestServerMigrationInstallAppInfo(const char* data, unsigned int len);
    // The old PC's answer to the application results: it has them.
    static void RequestServerAppResultTaken(const char* data, unsigned int len);
    static void RequestServerAppFileSavePath(const char* data, unsigned int len);
    static void RequestServerDataMigration(const char* data, unsigned int len);
    static void RequestServerIfAppSelected(const char* data, unsigned int len);
    static void RequestServerUserFolderPath(const char* data, unsigned int len);
    static void RequestServerBasicInfoReport(const char* data, unsigned int len);
    static void RequestServerWifiBoundSpeedReport(const char* data, unsigned int len);
    static void RequestServerControlChannelCheck(const char* data, unsigned int len);

  private:
    CargolineServer();
    ~CargolineServer();
    // The old PC's control connection became the current one (network thread): the run names its last
    // task again while it waits for the old PC's answer.
    static void NameLastTaskAgain();
    // The settings exchange's use of the connection, with the types the settings library takes.
    static void LendLinkToSettings();
    static int NewSendTlv(uint16_t type, const char* data, uint32_t len);
    static int NewRecvTlv(unsigned short type, char** data, unsigned long long& len);
    // The body of the thread that one install list starts.
    void MigrationInstallAppInfoThread(std::string json);
    void ReportAppTransStart(int appCount);

    cargoline::ReceiverCallbacks host_;
    std::atomic<bool> isConnected_{false};
    std::atomic<bool> acceptStarted_{false};
    std::atomic<uint64_t> lastOldPcWordMs_{0};
    // The host initialised the receive: the runs report to its callbacks.
    std::atomic<bool> reporting_{false};
    cargoline::ReceiveMailbox mailbox_{std::function<std::wstring()>(&CargolineServer::RecordFolder)};
    cargoline::CurrentRun<cargoline::ReceiveRun> runs_;
};
