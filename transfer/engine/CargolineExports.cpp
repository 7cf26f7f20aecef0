#include "CargolineExports.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BasicApi.h"
#include "CargolineServer.h"
#include "CargolineLog.h"
#include "CommonAPI.h"
#include "ControlChannelManager.h"
#include "ControlMessages.h"
#include "MessageText.h"
#include "PairDevicesManager.h"
#include "RelocraDataReport.h"
#include "EngineMessages.h"
#include "handleapi.h"
#include "platform/clock.h"
#include "processthreadsapi.h"
#include "platform/text.h"

using cargoline_log::Log;

namespace {

constexpr int CONNECT_TRIES = 75;
constexpr int CONNECT_PAUSE_MS = 200;
constexpr int CHANNEL_CHECK_POLLS = 5;
constexpr int CHANNEL_CHECK_PAUSE_MS = 100;
constexpr int ACCEPT_POLL_MS = 200;

// Connection tries of IntSendSocket in this process since the last successful one.
std::atomic<int> g_connectTries{0};

// Starts the transfer thread at the highest normal priority; false when it cannot be created.
bool StartTransferThread(LPTHREAD_START_ROUTINE routine, LPVOID parameter, const wchar_t* failure,
                         const wchar_t* function) {
    HANDLE thread = CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
    if (!thread) {
        Log(LOG_LEVEL_ERROR, failure, function);
        return false;
    }
    SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
    CloseHandle(thread);
    return true;
}

} // namespace

// ---- New PC ----

bool IntSocket(ClientConnectedCallback connected, OldPcExitCallback oldPcExit,
               ContinueTransferCallback continueTransfer, uint64_t value) {
    return cargoline::IntSocket(connected, oldPcExit, continueTransfer, value);
}

bool cargoline::IntSocket(ClientConnectedCallback connected, OldPcExitReport oldPcExit,
                          ContinueTransferCallback continueTransfer, uint64_t value) {
    const wchar_t* function = L"IntSocket";
    Log(LOG_LEVEL_PROGRESS, L"Start init service socket.", function);
    CargolineServer::GetInstance().SetOldPcExitCallback(std::move(oldPcExit));
    GetHostCallbacks().continueTransfer = continueTransfer;
    // A handler refused leaves this PC deaf to that message (a status, the old PC's exit): a run that
    // started so would wait for what it can never hear.
    if (!cargoline::RegisterServerCallback()) {
        Log(LOG_LEVEL_ERROR,
            L"The control messages could not all be registered; the file channel is not opened.", function);
        return false;
    }
    auto& server = CargolineServer::GetInstance();
    std::string ip;
    int port = 0;
    CargolineServer::GetFileChannelListenAddress(ip, port);
    if (ip.empty())
        ip = CommonAPI::GetIpAddr();
    if (!server.StartListen(ip, port)) {
        Log(LOG_LEVEL_ERROR, L"StartListen error.", function);
        return false;
    }
    server.StartAccept();
    server.SetConnectedCallback(connected, value);
    server.InitCallBack();
    Log(LOG_LEVEL_PROGRESS, L"wait accept result", function);
    while (!server.IsConnected())
        platform::clock::SleepMs(ACCEPT_POLL_MS);
    Log(LOG_LEVEL_PROGRESS, L"Server connect success callback.", function);
    if (connected)
        connected();
    Log(LOG_LEVEL_PROGRESS, L"End init service socket.", function);
    return true;
}

bool StartRecvFiles(RecvProgressCallback progress, uint64_t value, TransferErrorCallback error,
                    TransferResultCallback result, ServerTransferCancelCallback cancel) {
    return cargoline::StartRecvFiles(progress, value, error, result, cancel);
}

bool cargoline::StartRecvFiles(RecvProgressReport progress, uint64_t, TransferErrorCallback error,
                               TransferResultReport result, ServerTransferCancelReport cancel) {
    auto& server = CargolineServer::GetInstance();
    server.SetHostCallbacks(std::move(progress), error, std::move(result), std::move(cancel));
    server.NewRun()->ArmRun();
    return StartTransferThread(&CargolineServer::StartReceiveFilesProc, &server,
                               L"StartReceiveFile Create transfer thread failed", L"StartRecvFiles");
}

bool CancelRecv() {
    Log(LOG_LEVEL_PROGRESS, L"Cancel Recv File", L"CancelRecv");
    SendControlCommand2Client(MSG_CANCEL_TRANSFER);
    CargolineServer::GetInstance().CancelRun();
    return true;
}

void GetRecvFileSize(uint64_t* total, uint64_t* received, uint64_t* earlier) {
    const auto outcome = CargolineServer::GetInstance().Outcome(false);
    if (total)
        *total = static_cast<uint64_t>(outcome->status.totalSize);
    if (received)
        *received = static_cast<uint64_t>(outcome->status.recvSize);
    if (earlier)
        *earlier = static_cast<uint64_t>(outcome->earlierReceived);
}

void GetRecvChangeFileName(BSTR* name) {
    if (name)
        *name = cargoline::MakeBstr(CargolineServer::GetInstance().Outcome(false)->changedFileName);
}

namespace {

int32_t KeptBesideList(const std::vector<std::pair<std::wstring, std::wstring>>& kept, BSTR* list) {
    if (list) {
        std::wstring text;
        for (const auto& [asked, keptAs] : kept)
            text += asked + L"\t" + keptAs + L"\n";
        *list = cargoline::MakeBstr(text);
    }
    return static_cast<int32_t>(kept.size());
}

} // namespace

int32_t GetRecvKeptBesideFiles(BSTR* list) {
    return KeptBesideList(CargolineServer::GetInstance().Outcome()->keptBeside, list);
}

int32_t GetRecvFailedFiles(BSTR* list) {
    const auto failed = CargolineServer::GetInstance().Outcome()->failedFiles;
    if (list) {
        std::wstring text;
        for (const auto& [path, code] : failed)
            text += path + L"\t" + std::to_wstring(code) + L"\n";
        *list = cargoline::MakeBstr(text);
    }
    return static_cast<int32_t>(failed.size());
}

int32_t GetRecvNotMovedNum() {
    return CargolineServer::GetInstance().Outcome(false)->notMoved;
}

bool SendMsgToOldMachine(const char* text) {
    Log(LOG_LEVEL_PROGRESS, L"Start send disk capacity info.", L"SendMsgToOldMachine");
    CargolineServer::GetInstance().SendMessageW(text ? std::string(text) : std::string());
    Log(LOG_LEVEL_PROGRESS, L"End send disk capacity info.", L"SendMsgToOldMachine");
    return true;
}

void SendDiskInfoToOldMachine(const char* json) {
    if (!json)
        return;
    SendTlvData2Client(MSG_DISK_INFO, json, static_cast<unsigned int>(std::strlen(json)));
}

int64_t NotifyOldPcExit() {
    return SendControlCommand2Client(MSG_NEW_PC_EXIT);
}

void cargoline::GiveUpOnOldPc(bool receiveRuns) {
    Log(LOG_LEVEL_PROGRESS, L"The old PC did not answer within the bound: this PC gives up on it.",
        L"cargoline::GiveUpOnOldPc");
    // An old PC asleep reads this once it wakes, after what was sent before it.
    ControlChannelManager::GetInstance().SendControlCommand2Client(MSG_NEW_PC_EXIT, NEW_PC_GAVE_UP);
    if (receiveRuns)
        CargolineServer::GetInstance().CancelRun();
}

bool IsOldPcLinkLive() {
    // An old PC held still while the settings come keeps its link but sends nothing.
    CargolineServer& server = CargolineServer::GetInstance();
    return !server.IsPeerGone() && !server.IsPeerQuiet();
}

void ReAcceptSocket() {
    if (!CargolineServer::GetInstance().IsCancelled())
        return;
    std::thread([] { CargolineServer::NewReAcceptSocketSync(); }).detach();
}

void RegisterRecvFileCallback(RecvFileCallback callback) {
    cargoline::RegisterRecvFileCallback(callback);
}

void cargoline::RegisterRecvFileCallback(RunEndReport callback) {
    CargolineServer::GetInstance().SetRecvFileCallback(std::move(callback));
}

// ---- Old PC ----

bool IntSendSocket(ReTransferChoiceCallback choice, ReTransferStartCallback start,
                   UserFolderDriveCallback userFolder) {
    const wchar_t* function = L"IntSendSocket";
    Log(LOG_LEVEL_PROGRESS, L"Start init client socket.", function);
    auto& client = CargolineClient::GetInstance();
    client.InitCallBack();
    cargoline::GetHostCallbacks().reTransferChoice = choice;
    cargoline::GetHostCallbacks().reTransferStart = start;
    cargoline::GetHostCallbacks().userFolderDrive = userFolder;
    DeviceSummary summary;
    PairDevicesManager::GetInstance().GetPairDevice(summary);
    auto giveUp = [&] {
        if (auto callback = client.GetSendFileCallback())
            callback(1, 0);
        return false;
    };
    if (g_connectTries.load() >= CONNECT_TRIES)
        return giveUp();
    for (;;) {
        ++g_connectTries;
        if (client.Connect(summary.peerIp, cargoline::FileChannelPort)) {
            Log(LOG_LEVEL_PROGRESS, L"Client connect success.", function);
            g_connectTries = 0;
            Log(LOG_LEVEL_PROGRESS, L"Client connect success callback.", function);
            client.SetConnected(true);
            // The transfer opens a control channel of its own (InitControlChannel).
            UnInitControlChannelClient();
            Log(LOG_LEVEL_PROGRESS, L"End init client socket.", function);
            return true;
        }
        if (client.GetSession())
            client.DropSession();
        else
            Log(LOG_LEVEL_ERROR, L"ISession obj is nullptr!", function);
        platform::clock::SleepMs(CONNECT_PAUSE_MS);
        if (g_connectTries.load() >= CONNECT_TRIES)
            return giveUp();
    }
}

bool InitControlChannel(PeerExitCallback peerExit) {
    return cargoline::InitControlChannel(peerExit);
}

bool cargoline::InitControlChannel(PeerExitReport peerExit) {
    if (!InitControlChannelClient()) {
        Log(LOG_LEVEL_ERROR, L"InitControlChannelClient failed!", L"InitControlChannel");
        return false;
    }
    CargolineClient::GetInstance().SetPeerExitCallback(std::move(peerExit));
    if (!RegisterClientCallback()) {
        // Closed again, so that a second try starts from a client that is not already open.
        Log(LOG_LEVEL_ERROR,
            L"The control messages could not all be registered; the control channel is closed.",
            L"InitControlChannel");
        UnInitControlChannelClient();
        return false;
    }
    return true;
}

bool ConnectNewMachineStatus() {
    return CargolineClient::GetInstance().IsConnected();
}

bool StartSendFiles(TransferProgressCallback progress, uint64_t value, TransferErrorCallback error,
                    TransferResultCallback result, TransferCancelCallback cancel) {
    return cargoline::StartSendFiles(progress, value, error, result, cancel);
}

bool cargoline::StartSendFiles(TransferProgressReport progress, uint64_t, TransferErrorCallback error,
                               TransferResultReport result, TransferCancelReport cancel) {
    CargolineClient::GetInstance().SetHostCallbacks(std::move(progress), error, std::move(result),
                                                    std::move(cancel));
    return StartTransferThread(&CargolineClient::SendThreadProc, nullptr,
                               L"StartSendFile Create transfer thread failed.", L"StartSendFiles");
}

bool CancelSend() {
    Log(LOG_LEVEL_PROGRESS, L"Cancel Send File", L"CancelSend");
    CargolineClient::GetInstance().CancelTransferFile();
    SendControlCommand2Server(MSG_CANCEL_TRANSFER);
    return true;
}

void GetSendFileStatus(uint64_t* total, uint64_t* sent, uint64_t* earlier) {
    const auto outcome = CargolineClient::GetInstance().Outcome(false);
    if (total)
        *total = outcome->status.totalSize;
    if (sent)
        *sent = outcome->status.sentSize;
    if (earlier)
        *earlier = static_cast<uint64_t>(outcome->earlierSent);
}

void GetSendChangeFileName(BSTR* name) {
    if (name)
        *name = cargoline::MakeBstr(CargolineClient::GetInstance().Outcome(false)->currentFileName);
}

int32_t GetSendKeptBesideFiles(BSTR* list) {
    return KeptBesideList(CargolineClient::GetInstance().Outcome()->keptBeside, list);
}

int32_t GetSendNotMovedNum() {
    return CargolineClient::GetInstance().Outcome(false)->notMoved;
}

bool IsSendResultConfirmed() {
    return !CargolineClient::GetInstance().Outcome(false)->unconfirmed;
}

char* RecvMsgFromNewMachine(const char* text) {
    std::string message;
    CargolineClient::GetInstance().ReceiveMessage(message);
    std::string whole = (text ? std::string(text) : std::string()) + message;
    char* block = new (std::nothrow) char[whole.size() + 1];
    if (!block) {
        Log(LOG_LEVEL_ERROR, L"RecvMsgFromNewMachine memcpy_s error ret= 12", L"RecvMsgFromNewMachine");
        return nullptr;
    }
    std::memcpy(block, whole.data(), whole.size());
    block[whole.size()] = '\0';
    return block;
}

void SendBasicInfoReportToNewMachine() {
    std::wstring brand;
    std::wstring model;
    RelocraDataReport::GetInstance().GetBrandAndModel(brand, model);
    std::string json;
    // Brand and model are texts even when they look like numbers.
    auto text = [](const std::wstring& value) { return nlohmann::json(platform::WideToUtf8(value)).dump(); };
    BasicApi::AddStringVectorToJsonString(
        json, {{"CURRENT_STATUS", "0"},
               {"BRAND", text(brand)},
               {"MACHINE_TYPE", text(model)},
               {"VERSION", text(platform::Utf8ToWide(RelocraBasicInfo::GetInstance().GetRelocarVersion()))}});
    SendTlvData2Server(MSG_BASIC_INFO_REPORT, json.data(), static_cast<unsigned int>(json.size()));
}

bool IsControlChannelLive() {
    auto& client = CargolineClient::GetInstance();
    client.SetChannelCheckOk(false);
    SendTlvData2Server(MSG_CHANNEL_CHECK, "Y", 1);
    for (int i = 0; i < CHANNEL_CHECK_POLLS && !client.IsChannelCheckOk(); ++i)
        platform::clock::SleepMs(CHANNEL_CHECK_PAUSE_MS);
    bool live = client.IsChannelCheckOk();
    Log(LOG_LEVEL_PROGRESS, L"Is ControlChannel live(): " + std::to_wstring(live), L"IsControlChannelLive");
    return live;
}

int64_t NotifyServerContinueTransfer() {
    SetStartControlChannelRetryNotify(false);
    SetStopControlChannelRetryEvent();
    return SendTlvData2Server(MSG_CONTINUE_TRANSFER, "", 0);
}

int64_t NotifyServerSendUserPath() {
    return SendTlvData2Server(MSG_QUERY_USER_FOLDER_PATH, "", 0);
}

int64_t NotifyNewPcExit() {
    // Marked before the new PC can hear of it: its answer may come at once.
    CargolineClient::GetInstance().NoteLeaving();
    return SendControlCommand2Server(MSG_OLD_PC_EXIT);
}

void RecordSendProgress() {
    CargolineClient::GetInstance().RecordConfirmed();
}

int32_t cargoline::OfferedTask() {
    return CargolineClient::GetInstance().OfferedTask();
}

int32_t cargoline::SendTask() {
    return std::max(CargolineClient::GetInstance().Outcome(false)->taskId, 0);
}

bool cargoline::NewPcGaveUp() {
    return CargolineClient::GetInstance().NewPcGaveUp();
}

bool cargoline::HoldsTaskSession() {
    // The front's own list: two PCs of one process share a machine's registry, never their folders.
    const std::vector<ReceivedItems::Session> kept = CargolineServer::GetInstance().Mailbox().KeptSessions();
    return std::any_of(kept.begin(), kept.end(),
                       [](const ReceivedItems::Session& session) { return !IsNoSession(session); });
}

std::wstring cargoline::SendStopReason() {
    return CargolineClient::GetInstance().Outcome(false)->stopReason;
}

void ReConnectSocket() {
    if (!CargolineClient::GetInstance().IsCancelled())
        return;
    std::thread([] { CargolineClient::OldReConnectSocketSync(); }).detach();
}

bool UnitSocket() {
    CargolineClient::GetInstance().DropSession();
    return true;
}

void UpdateTransferHistory() {
    CargolineClient::GetInstance().StartUpdateHistoryThread();
}

void RegisterSendFileCallback(SendFileCallback callback) {
    cargoline::RegisterSendFileCallback(callback);
}

void cargoline::RegisterSendFileCallback(RunEndReport callback) {
    CargolineClient::GetInstance().SetSendFileCallback(std::move(callback));
}

void RegisterDiskChangeCallback(DiskChangeCallback callback) {
    CargolineClient::GetInstance().SetDiskChangeCallback(callback);
}

namespace {
bool Nothing() {
    return true;
}
} // namespace

bool StopSend() {
    return Nothing();
}
bool ContinueSend() {
    return Nothing();
}
bool StopRecv() {
    return Nothing();
}
bool ContinueRecv() {
    return Nothing();
}
bool EndRecv() {
    return Nothing();
}
