// The new PC's end of the file channel: where it listens, the accept of the old PC's connection, the
// accept again after a broken link, whether the old PC is gone, the host's callbacks, and the receive
// thread and control messages that reach the run.
#include <cstring>
#include <thread>

#include "AppManager.h"
#include "CargolineLog.h"
#include "CargolineServer.h"
#include "ControlChannelManager.h"
#include "ControlMessages.h"
#include "PairDevicesManager.h"
#include "PrefsyncExports.h"
#include "RawMessage.h"
#include "RelocraDataReport.h"
#include "processenv.h"
#include "combaseapi.h"
#include "handleapi.h"
#include "platform/clock.h"
#include "synchapi.h"

using cargoline_log::Log;

CargolineServer& CargolineServer::GetInstance() {
    // Never destroyed: the receive thread is not joined (the host waits for the run's end only so
    // long), and it may still take the stream, place items and note them in the record of received
    // items while the process ends.
    static auto* instance = new CargolineServer();
    return *instance;
}

CargolineServer::CargolineServer() {
    auto* server = new (std::nothrow) cargoline::TcpServerAsio(this);
    if (server)
        // A cancel also ends a run's wait for the old PC's next connection. A re-accept after a cancel
        // (NewReAcceptSocketSync) waits for the old PC with an abort of its own.
        server->SetAcceptAbort([this] { return IsCancelled(); });
    server_ = server;
}

CargolineServer::~CargolineServer() {
    SetCancel(true);
    if (server_)
        server_->Stop();
    delete server_;
    server_ = nullptr;
    runs_.Clear();
    DropSession();
}

std::shared_ptr<cargoline::ReceiveRun> CargolineServer::Run() {
    return runs_.Current();
}

std::shared_ptr<cargoline::ReceiveRun> CargolineServer::NewRun() {
    auto next = std::make_shared<cargoline::ReceiveRun>(cargoline::ReceiveRun::Ties{
        *this, host_, cargoline::ControlToOldPc(), *AppManager::GetInstance(),
        RelocraBasicInfo::GetInstance(), RecordFolder(), &CargolineServer::NameLastTaskAgain, &mailbox_});
    if (reporting_)
        next->InitCallBack();
    // What the old PC said of the items of an earlier run's stream is not about this run's.
    mailbox_.ForgetFailedItems();
    runs_.Enter(next);
    return next;
}

std::wstring CargolineServer::RecordFolder() {
    wchar_t folder[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return std::wstring();
    return std::wstring(folder, n) + L"\\Relocra";
}

std::shared_ptr<const cargoline::ReceiveRun::Outcome> CargolineServer::Outcome(bool lists) {
    return runs_.Read(lists);
}

void CargolineServer::CancelRun() {
    if (const auto run = Run()) {
        run->Cancel();
        return;
    }
    Log(LOG_LEVEL_PROGRESS, L"Cancel before any receive run.", L"CargolineServer::CancelRun");
    SetCancel(true);
    AppManager::GetInstance()->CancelMigration();
    DropSession();
    if (auto callback = host_.cancel.load())
        callback();
}

void CargolineServer::SetHostCallbacks(cargoline::RecvProgressReport progress, TransferErrorCallback error,
                                       cargoline::TransferResultReport result,
                                       cargoline::ServerTransferCancelReport cancel) {
    host_.progress.store(std::move(progress));
    host_.error.store(error);
    host_.result.store(std::move(result));
    host_.cancel.store(std::move(cancel));
}

void CargolineServer::SendMessageW(const std::string& message) {
    cargoline::raw_message::Send([this] { return GetSession(); }, [this] { ReAccept(); }, message);
}

DWORD WINAPI CargolineServer::StartReceiveFilesProc(LPVOID parameter) {
    if (!parameter)
        return 87;
    auto* server = static_cast<CargolineServer*>(parameter);
    // The wallpaper model applies on this thread through COM.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SetStartControlChannelRetryNotify(true);
    // The run the receive built before this thread started: a later one is another receive's.
    if (const auto run = server->Run()) {
        run->Perform([] {
            LendLinkToSettings();
            SettingsService::RecvSetting();
        });
        server->runs_.Left(run);
    }
    if (auto callback = server->host_.recvFile.load())
        callback(0, 0);
    if (SUCCEEDED(com))
        CoUninitialize();
    return 0;
}

void CargolineServer::NameLastTaskAgain() {
    if (const auto run = GetInstance().Run())
        run->NameLastTaskAgain();
}

void CargolineServer::RequestServerReadyRecvFile(const char*, unsigned int) {
    GetInstance().Mailbox().SignalReady();
    Log(LOG_LEVEL_PROGRESS, L"request server ready receive file.",
        L"CargolineServer::RequestServerReadyRecvFile");
}

void CargolineServer::RequestServerUserReTransferInfo(const char* data, unsigned int len) {
    GetInstance().Mailbox().TakeReTransferInfo(data, len);
}

void CargolineServer::RequestServerCurTaskSession(const char* data, unsigned int len) {
    cargoline::ReceiveMailbox& mailbox = GetInstance().Mailbox();
    if (!mailbox.TakeTaskSession(data, len))
        return;
    // From here the old PC's checks are answered once no run's stream of the session before reports.
    ReceivedItems::Session session;
    std::memcpy(session.data(), data, session.size());
    mailbox.Echoes().Named(session);
}

void CargolineServer::RequestServerContinueTransfer(const char*, unsigned int) {
    SetStartControlChannelRetryNotify(false);
    SetStopControlChannelRetryEvent();
    if (auto callback = cargoline::GetHostCallbacks().continueTransfer.load())
        callback();
}

void CargolineServer::ModeFileTranCancelHandler(const char*, unsigned int) {
    GetInstance().CancelRun();
}

void CargolineServer::GetFileChannelListenAddress(std::string& ip, int& port) {
    port = cargoline::FileChannelPort;
    DeviceSummary summary;
    PairDevicesManager::GetInstance().GetPairDevice(summary);
    ip = summary.localIp;
}

bool CargolineServer::StartListen(std::string ip, int port) {
    if (!server_) {
        Log(LOG_LEVEL_ERROR, L"StartListen server_ is nullptr.", L"CargolineServer::StartListen");
        return false;
    }
    return server_->Listen(ip, port);
}

bool CargolineServer::StartAccept() {
    if (!server_) {
        Log(LOG_LEVEL_ERROR, L"IServer obj is nullptr!", L"CargolineServer::StartAccept");
        return false;
    }
    // The server is never destroyed, so nothing would join the accept thread: it goes its own way.
    if (!acceptStarted_.exchange(true))
        std::thread([this] {
            Log(LOG_LEVEL_PROGRESS, L"StartAccept begin...", L"CargolineServer::StartAccept");
            server_->SyncAccept();
            Log(LOG_LEVEL_PROGRESS, L"StartAccept end...", L"CargolineServer::StartAccept");
        }).detach();
    return true;
}

void CargolineServer::OnNewConnection(std::shared_ptr<cargoline::ISession> session) {
    const wchar_t* function = L"CargolineServer::OnNewConnection";
    Log(LOG_LEVEL_PROGRESS, L"OnNewConnection begin.", function);
    if (GetSession()) {
        Log(LOG_LEVEL_ERROR, L"only one connection allow to connected!", function);
        return;
    }
    if (session) {
        Log(LOG_LEVEL_PROGRESS, L"On New Connection is call.", function);
        if (auto* tcp = dynamic_cast<cargoline::TcpSessionAsio*>(session.get()))
            tcp->SetCallBack(this);
        SetSession(session);
    }
    isConnected_ = true;
    Log(LOG_LEVEL_PROGRESS, L"OnNewConnection end.", function);
}

void CargolineServer::OnDisConnect(std::shared_ptr<cargoline::ISession> session) {
    locking::MutexLock lock(sessionLock_);
    if (session_ == session)
        session_.reset();
}

void CargolineServer::ReAccept() {
    Log(LOG_LEVEL_PROGRESS, L"Start re accept.", L"CargolineServer::ReAccept");
    DropSession();
    bool accepted = server_ && server_->SyncAccept();
    Log(LOG_LEVEL_PROGRESS, accepted ? L"Re accept success!" : L"Re accept fail!",
        L"CargolineServer::ReAccept");
}

uint64_t CargolineServer::OldPcSilentMs() {
    const uint64_t now = platform::clock::NowMs();
    uint64_t last = lastOldPcWordMs_.load();
    // Silence is counted from the first look: before it, nobody waited for a word.
    if (last == 0 && lastOldPcWordMs_.compare_exchange_strong(last, now))
        last = now;
    return now > last ? now - last : 0;
}

void CargolineServer::NoteOldPcWord() {
    lastOldPcWordMs_ = platform::clock::NowMs();
}

bool CargolineServer::IsPeerGone() {
    auto session = GetSession();
    if (!session)
        return true;
    auto* tcp = dynamic_cast<cargoline::TcpSessionAsio*>(session.get());
    return tcp && (!tcp->IsOpen() || tcp->PeerClosed());
}
