// The old PC's front of the file channel: the connection and its reconnects, the host's callbacks, the
// runs it builds, the control channel's check and the new PC's answers to it.
#include "CargolineClient.h"

#include <sstream>

#include "AppManager.h"
#include "CargolineLog.h"
#include "ControlChannelManager.h"
#include "DataBaseManager.h"
#include "EngineMessages.h"
#include "PairDevicesManager.h"
#include "RawMessage.h"
#include "RelocraDataReport.h"
#include "SettingsService.h"
#include "TreeInfoCount.h"
#include "combaseapi.h"
#include "errhandlingapi.h"
#include "handleapi.h"
#include "platform/clock.h"
#include "platform/ordinals.h"
#include "synchapi.h"

using cargoline_log::Log;

namespace {

constexpr DWORD SAVE_PATH_WAIT_MS = 3000;

} // namespace

CargolineClient& CargolineClient::GetInstance() {
    static CargolineClient instance;
    return instance;
}

CargolineClient::CargolineClient() {
    server_ = new (std::nothrow) cargoline::TcpServerAsio(this);
    if (!server_)
        Log(LOG_LEVEL_ERROR, L"malloc TcpServerAsio failed", L"CargolineClient::CargolineClient");
    savePathEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!savePathEvent_)
        Log(LOG_LEVEL_ERROR,
            L"Create wait session key event failed, err = " + std::to_wstring(GetLastError()),
            L"CargolineClient::CargolineClient");
}

CargolineClient::~CargolineClient() {
    SetCancel(true);
    {
        // The run's database thread ends with it, its last writes done.
        runs_.Clear();
    }
    {
        locking::MutexLock lock(historyLock_);
        if (historyThread_.joinable())
            historyThread_.join();
    }
    if (savePathEvent_)
        CloseHandle(savePathEvent_);
    if (server_) {
        server_->Stop();
        delete server_;
        server_ = nullptr;
    }
    DropSession();
}

std::shared_ptr<cargoline::SendRun> CargolineClient::Run() {
    return runs_.Current();
}

std::shared_ptr<cargoline::SendRun> CargolineClient::ResetRun() {
    {
        // The history a run before this one updates reads the task rows this run is to write.
        locking::MutexLock lock(historyLock_);
        if (historyThread_.joinable()) {
            historyThread_.join();
            Log(LOG_LEVEL_PROGRESS, L"Update history thread finish.", L"CargolineClient::ResetRun");
        }
    }
    SetCancel(false);
    // The new PC's give-up was about the run before.
    newPcGaveUp_ = false;
    std::shared_ptr<cargoline::SendRun> next;
    std::shared_ptr<cargoline::SendRun> last;
    {
        // The answer to the offer of an interrupted task is the next run's, and only its; an answer
        // given while the run is built finds it built.
        locking::MutexLock lock(offerLock_);
        ReTransferInfo record;
        record.isUserReTransfer = offer_.TakeForNextRun() ? 1 : 0;
        next = std::make_shared<cargoline::SendRun>(static_cast<cargoline::SendRunFront&>(*this), record);
        last = runs_.Enter(next);
    }
    if (last)
        last->Retire();
    return next;
}

std::shared_ptr<const cargoline::SendRun::Outcome> CargolineClient::Outcome(bool lists) {
    return runs_.Outcome(lists);
}

std::shared_ptr<cargoline::SendRun> CargolineClient::AnsweredRun() {
    return runs_.Answered();
}

AppManager& CargolineClient::Apps() {
    return *AppManager::GetInstance();
}

SettingsService::Prefsync& CargolineClient::Settings() {
    return SettingsService::Prefsync::GetInstance();
}

RelocraBasicInfo& CargolineClient::Telemetry() {
    return RelocraBasicInfo::GetInstance();
}

TreeInfoCount& CargolineClient::SelectedCounts() {
    return TreeInfoCount::Instance();
}

void CargolineClient::NameSession(const cargoline::TaskSession& session) {
    runs_.Named(session);
}

void CargolineClient::StreamBegins() {
    runs_.Held();
}

void CargolineClient::SetUserReTransfer(bool again) {
    locking::MutexLock lock(offerLock_);
    // The send may have built its run before the user answered: a run that has not begun its
    // preparation takes the answer up; one under way leaves it to the next run.
    const auto run = runs_.Current();
    offer_.KeepForNextRun(!(run && run->TakeUserReTransfer(again)) && again);
}

void CargolineClient::AnswerOffer(int32_t task, bool again) {
    locking::MutexLock lock(offerLock_);
    // As SetUserReTransfer's, and in the same hold: the answer stands from when its run is chosen.
    const auto run = runs_.Current();
    offer_.Answer(task, again, run && run->TakeUserReTransfer(again));
}

void CargolineClient::NoteLeaving() {
    locking::MutexLock lock(offerLock_);
    offer_.Leave();
}

bool CargolineClient::IsLeaving() {
    locking::MutexLock lock(offerLock_);
    return offer_.Left();
}

int32_t CargolineClient::OfferedTask() {
    locking::MutexLock lock(offerLock_);
    return offer_.Offered();
}

void CargolineClient::OfferTakenUp() {
    locking::MutexLock lock(offerLock_);
    offer_.TakenUp();
}

bool CargolineClient::UserReTransfer() {
    locking::MutexLock lock(offerLock_);
    const auto run = runs_.Current();
    if (const auto unread = run ? run->UnreadUserReTransfer() : std::nullopt)
        return *unread;
    return offer_.AgainForNextRun();
}

bool CargolineClient::IsPeerGone() {
    if (const auto run = Run())
        return run->IsPeerGone();
    auto session = GetSession();
    if (!session)
        return true;
    auto* tcp = dynamic_cast<cargoline::TcpSessionAsio*>(session.get());
    return tcp && (!tcp->IsOpen() || tcp->PeerClosed());
}

DWORD WINAPI CargolineClient::SendThreadProc(LPVOID) {
    CargolineClient& client = GetInstance();
    // The wallpaper model collects on this thread through COM.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SetStartControlChannelRetryNotify(true);
    DirTreeNode* root = client.treeManager_.FindNodeByPath(L"/");
    if (!root) {
        Log(LOG_LEVEL_ERROR, L"Send thread: the directory tree has no root.",
            L"CargolineClient::SendThreadProc");
        if (SUCCEEDED(com))
            CoUninitialize();
        return 87;
    }
    const auto run = client.ResetRun();
    run->Run(root);
    client.runs_.Left(run);
    if (auto callback = client.host_.sendFile.load())
        callback(0, 0);
    if (SUCCEEDED(com))
        CoUninitialize();
    return 0;
}

void CargolineClient::InitCallBack() {
    reporting_ = true;
}

void CargolineClient::SetHostCallbacks(cargoline::TransferProgressReport progress,
                                       TransferErrorCallback error, cargoline::TransferResultReport result,
                                       cargoline::TransferCancelReport cancel) {
    host_.progress.store(std::move(progress));
    host_.error.store(error);
    host_.result.store(std::move(result));
    host_.cancel.store(std::move(cancel));
}

bool CargolineClient::Connect(const std::string& ip, int port) {
    const wchar_t* function = L"CargolineClient::Connect";
    Log(LOG_LEVEL_PROGRESS, L"TcpServer connect begin.", function);
    auto session = GetSession();
    if (!session) {
        session =
            std::make_shared<cargoline::TcpSessionAsio>(static_cast<cargoline::ISessionCallBack*>(this));
        SetSession(session);
    }
    if (!session->Connect(ip, port)) {
        std::wstringstream line;
        line << L"connect : " << ip.c_str() << L":" << port << L", failed.";
        Log(LOG_LEVEL_ERROR, line.str(), function);
        return false;
    }
    isConnected_ = true;
    Log(LOG_LEVEL_PROGRESS, L"TcpServer connect end.", function);
    return true;
}

bool CargolineClient::ReConnect() {
    const wchar_t* function = L"CargolineClient::ReConnect";
    Log(LOG_LEVEL_PROGRESS, L"Start re connect", function);
    bool connected = false;
    for (int i = 0; i < RAW_RECONNECT_TRIES && !connected; ++i) {
        connected = ConnectAgain();
        if (connected)
            Log(LOG_LEVEL_PROGRESS, L"Client connect success.", function);
        else
            platform::clock::SleepMs(cargoline::SendRun::RECONNECT_PAUSE_MS);
    }
    Log(LOG_LEVEL_PROGRESS, L"End re connect, connectRes : " + std::to_wstring(connected), function);
    return connected;
}

bool CargolineClient::ConnectAgain() {
    std::string ip = PeerAddress();
    DropSession();
    return Connect(ip, cargoline::FileChannelPort);
}

std::string CargolineClient::PeerAddress() {
    DeviceSummary summary;
    PairDevicesManager::GetInstance().GetPairDevice(summary);
    return summary.peerIp;
}

void CargolineClient::OnNewConnection(std::shared_ptr<cargoline::ISession> session) {
    const wchar_t* function = L"CargolineClient::OnNewConnection";
    Log(LOG_LEVEL_PROGRESS, L"OnNewConnection begin.", function);
    if (GetSession()) {
        Log(LOG_LEVEL_ERROR, L"only one connection allow to connected!", function);
        return;
    }
    if (auto* tcp = dynamic_cast<cargoline::TcpSessionAsio*>(session.get()))
        tcp->SetCallBack(this);
    SetSession(session);
    isConnected_ = true;
    Log(LOG_LEVEL_PROGRESS, L"OnNewConnection end.", function);
}

void CargolineClient::OnDisConnect(std::shared_ptr<cargoline::ISession> session) {
    locking::MutexLock lock(sessionLock_);
    if (session_ == session)
        session_.reset();
}

void CargolineClient::ReceiveMessage(std::string& message) {
    message =
        cargoline::raw_message::Receive([this] { return GetSession(); }, [this] { return ReConnect(); });
}

void CargolineClient::CancelTransferFile() {
    if (auto callback = host_.cancel.load())
        callback(this);
    SetCancel(true);
    // The send thread's wait for the new PC's application results ends with the files.
    AppManager::GetInstance()->EndAppTransferWait();
    Log(LOG_LEVEL_PROGRESS, L"Cancel transfer file success.", L"CargolineClient::CancelTransferFile");
}

bool CargolineClient::CheckChannel() {
    SetChannelCheckOk(false);
    SendTlvData2Server(MSG_CHANNEL_CHECK, "Y", 1);
    for (int i = 0; i < CHANNEL_ECHO_POLLS && !IsChannelCheckOk(); ++i)
        platform::clock::SleepMs(CHANNEL_ECHO_PAUSE_MS);
    return IsChannelCheckOk();
}

void CargolineClient::LendLink() {
    LendLinkToSettings();
}

void CargolineClient::RecordConfirmed() {
    NoteLeaving();
    if (const auto run = Run())
        run->RecordConfirmed();
}

void CargolineClient::NoteAnswer() {
    lastAnswerMs_ = platform::clock::NowMs();
}

uint64_t CargolineClient::SilentMs() {
    const uint64_t now = platform::clock::NowMs();
    uint64_t last = lastAnswerMs_.load();
    // Silence is counted from the first look: before it, nobody waited for an answer.
    if (last == 0 && lastAnswerMs_.compare_exchange_strong(last, now))
        last = now;
    // Any peer echoes a check whatever it carries; this one changes nothing on either side.
    if (uint64_t asked = lastAskMs_.load();
        now - asked >= ANSWER_ASK_EVERY_MS && lastAskMs_.compare_exchange_strong(asked, now))
        SendTlvData2Server(MSG_CHANNEL_CHECK, &ANSWER_ASK_PAYLOAD, 1);
    return now > last ? now - last : 0;
}

void CargolineClient::StartUpdateHistoryThread() {
    locking::MutexLock lock(historyLock_);
    if (historyThread_.joinable())
        historyThread_.join();
    historyThread_ = std::thread([] { DataBaseManager::GetInstance()->UpdateTransferHistory(); });
}

void CargolineClient::SetTargetPathChange(const std::wstring& srcPath, const std::wstring& dstPath) {
    if (srcPath.empty() || dstPath.empty()) {
        Log(LOG_LEVEL_ERROR, L"param is invalid!", L"CargolineClient::SetTargetPathChange");
        return;
    }
    DirTreeNode* node = treeManager_.FindNodeByPath(srcPath);
    if (!node)
        return;
    auto replace = reinterpret_cast<ReplaceSubtreeTargetPathProc>(
        platform::ImportByOrdinal(L"Model.dll", kOrdinalReplaceSubtreeTargetPath));
    if (replace)
        replace(&treeManager_, node, node->targetPath, dstPath);
    node->targetPath = dstPath;
}

void CargolineClient::StartWaitNewPCAppInfoEvent() {
    const wchar_t* function = L"CargolineClient::StartWaitNewPCAppInfoEvent";
    DWORD wait = WaitForSingleObject(savePathEvent_, SAVE_PATH_WAIT_MS);
    if (wait != WAIT_OBJECT_0)
        Log(LOG_LEVEL_ERROR, L"Start Wait New PC Wait Event timeout " + std::to_wstring(wait), function);
    Log(LOG_LEVEL_ERROR, L"Wait New PC Wait Event end", function);
}

void CargolineClient::ResetSavePathEvent() {
    ResetEvent(savePathEvent_);
}
