#include "ControlMessages.h"

#include <atomic>
#include <iterator>
#include <string>
#include <vector>

#include "AppManager.h"
#include "CargolineClient.h"
#include "HostCallbacks.h"
#include "CargolineLog.h"
#include "CargolineServer.h"
#include "CommonAPI.h"
#include "ControlChannelManager.h"
#include "PairDevicesManager.h"
#include "EngineMessages.h"
#include "TlvFrame.h"

using cargoline_log::Log;

namespace {

// Whether each type carries a payload or a value; the wire of both PCs depends on it.
constexpr struct {
    uint16_t type;
    TlvKind kind;
} MESSAGE_KINDS[] = {
    {MSG_RESERVED_1, TLV_KIND_DATA},
    {MSG_RESERVED_5, TLV_KIND_VALUE},
    {MSG_RESERVED_6, TLV_KIND_DATA},
    {MSG_RESERVED_7, TLV_KIND_VALUE},
    {MSG_NEW_PC_EXIT, TLV_KIND_VALUE},
    {MSG_OLD_PC_EXIT, TLV_KIND_VALUE},
    {MSG_RESERVED_1000, TLV_KIND_VALUE},
    {MSG_RESERVED_1001, TLV_KIND_VALUE},
    {MSG_CANCEL_TRANSFER, TLV_KIND_VALUE},
    {MSG_QUERY_APP_DATA_EXIST, TLV_KIND_DATA},
    {MSG_APP_DATA_EXIST_REPLY, TLV_KIND_DATA},
    {MSG_CONTINUE_APP_MIGRATION, TLV_KIND_DATA},
    {MSG_INSTALL_APP_INFO, TLV_KIND_DATA},
    {MSG_QUERY_APP_SAVE_PATH, TLV_KIND_DATA},
    {MSG_APP_SAVE_PATH_REPLY, TLV_KIND_DATA},
    {MSG_APP_DATA_MIGRATION, TLV_KIND_DATA},
    {MSG_APP_SELECTED, TLV_KIND_DATA},
    {MSG_APP_DOWNLOAD_PROGRESS, TLV_KIND_DATA},
    {MSG_APP_MIGRATION_RESULT, TLV_KIND_DATA},
    {MSG_DISK_INFO, TLV_KIND_DATA},
    {MSG_READY_RECV_FILE, TLV_KIND_DATA},
    {MSG_CHANNEL_CHECK, TLV_KIND_DATA},
    {MSG_CHANNEL_CHECK_REPLY, TLV_KIND_DATA},
    {MSG_CONTINUE_TRANSFER, TLV_KIND_DATA},
    {MSG_USER_FOLDER_PATH_REPLY, TLV_KIND_DATA},
    {MSG_FILE_TRANS_STATUS, TLV_KIND_DATA},
    {MSG_ALL_FILE_RECV_FINISH, TLV_KIND_DATA},
    {MSG_APP_DOWNLOAD_STATUS, TLV_KIND_DATA},
    {MSG_LAST_TASK_SESSION, TLV_KIND_DATA},
    {MSG_TASK_SESSION, TLV_KIND_DATA},
    {MSG_USER_RETRANSFER_INFO, TLV_KIND_DATA},
    {MSG_QUERY_USER_FOLDER_PATH, TLV_KIND_DATA},
    {MSG_BASIC_INFO_REPORT, TLV_KIND_DATA},
    {MSG_WIFI_BOUND_SPEED, TLV_KIND_DATA},
};

// The peer may send before this PC registers its handlers; its frames must be framed right already.
[[maybe_unused]] const bool g_kindsAtLoad = cargoline::RegisterMessageKinds();

} // namespace

namespace cargoline {

UserFolderDriveCallback GetUserFolderDriveCallback() {
    return GetHostCallbacks().userFolderDrive.load();
}

void SetOldPcExitCallback(OldPcExitCallback callback) {
    CargolineServer::GetInstance().SetOldPcExitCallback(callback);
}

void SetPeerExitCallback(PeerExitCallback callback) {
    CargolineClient::GetInstance().SetPeerExitCallback(callback);
}

void SetUserFolderDriveCallback(UserFolderDriveCallback callback) {
    GetHostCallbacks().userFolderDrive.store(callback);
}

bool RegisterMessageKinds() {
    bool all = true;
    for (const auto& entry : MESSAGE_KINDS) {
        if (!TlvRegisterType(entry.type, entry.kind)) {
            Log(LOG_LEVEL_ERROR, L"Message type refused: " + std::to_wstring(entry.type),
                L"RegisterMessageKinds");
            all = false;
        }
    }
    return all;
}

bool RegisterHandlers(const HandlerEntry* entries, size_t count,
                      bool (*registerOne)(unsigned int, ProcessFunction)) {
    bool all = true;
    for (size_t i = 0; i < count; ++i) {
        if (!registerOne(entries[i].type, entries[i].handler)) {
            Log(LOG_LEVEL_ERROR, L"Handler refused for message type " + std::to_wstring(entries[i].type),
                L"RegisterHandlers");
            all = false;
        }
    }
    return all;
}

namespace {

class ToOldPc final : public ControlSender {
  public:
    int Send(uint16_t type, const char* data, unsigned int length) override {
        return SendTlvData2Client(type, data, length);
    }
    void SendWithRetry(uint16_t type, const char* data, unsigned int length) override {
        SendTlvData2ClientWithRetry(type, data, length);
    }
    int SendRecords(uint16_t type, const std::vector<std::string>& payloads) override {
        return ControlChannelManager::GetInstance().SendTlvRecords2Client(type, payloads);
    }
    void SetClientArrived(void (*arrived)()) override { SetControlChannelClientArrived(arrived); }
};

class ToNewPc final : public ControlSender {
  public:
    int Send(uint16_t type, const char* data, unsigned int length) override {
        return SendTlvData2Server(type, data, length);
    }
    void SendWithRetry(uint16_t type, const char* data, unsigned int length) override {
        SendTlvData2ServerWithRetry(type, data, length);
    }
    // The old PC sends no records in one write; each goes on its own.
    int SendRecords(uint16_t type, const std::vector<std::string>& payloads) override {
        int result = 0;
        for (const std::string& payload : payloads)
            result = SendTlvData2Server(type, payload.data(), static_cast<unsigned int>(payload.size()));
        return result;
    }
    // Only the new PC's end hears of the other PC's next control connection.
    void SetClientArrived(void (*)()) override {}
};

} // namespace

ControlSender& ControlToOldPc() {
    static ToOldPc sender;
    return sender;
}

ControlSender& ControlToNewPc() {
    static ToNewPc sender;
    return sender;
}

bool RegisterServerCallback() {
    static const HandlerEntry table[] = {
        {MSG_CANCEL_TRANSFER, CargolineServer::ModeFileTranCancelHandler},
        {MSG_QUERY_APP_DATA_EXIST, CargolineServer::RequestServerMigrationDataExist},
        {MSG_CONTINUE_APP_MIGRATION, CargolineServer::RequestServerMigrationContinue},
        {MSG_INSTALL_APP_INFO, CargolineServer::RequestServerMigrationInstallAppInfo},
        {MSG_APP_MIGRATION_RESULT, CargolineServer::RequestServerAppResultTaken},
        {MSG_QUERY_APP_SAVE_PATH, CargolineServer::RequestServerAppFileSavePath},
        {MSG_APP_DATA_MIGRATION, CargolineServer::RequestServerDataMigration},
        {MSG_APP_SELECTED, CargolineServer::RequestServerIfAppSelected},
        {MSG_OLD_PC_EXIT, CargolineServer::RequestServerOldPcExit},
        {MSG_READY_RECV_FILE, CargolineServer::RequestServerReadyRecvFile},
        {MSG_TASK_SESSION, CargolineServer::RequestServerCurTaskSession},
        {MSG_USER_RETRANSFER_INFO, CargolineServer::RequestServerUserReTransferInfo},
        {MSG_QUERY_USER_FOLDER_PATH, CargolineServer::RequestServerUserFolderPath},
        {MSG_BASIC_INFO_REPORT, CargolineServer::RequestServerBasicInfoReport},
        {MSG_WIFI_BOUND_SPEED, CargolineServer::RequestServerWifiBoundSpeedReport},
        {MSG_CHANNEL_CHECK, CargolineServer::RequestServerControlChannelCheck},
        {MSG_CONTINUE_TRANSFER, CargolineServer::RequestServerContinueTransfer},
    };
    bool kinds = RegisterMessageKinds();
    return RegisterHandlers(table, std::size(table), RegisterServerProcessFunction) && kinds;
}

bool RegisterClientCallback() {
    static const HandlerEntry table[] = {
        {MSG_CANCEL_TRANSFER, CargolineClient::CancelTransferFileHandler},
        {MSG_APP_DATA_EXIST_REPLY, CargolineClient::ResponseClientMigrationDataExist},
        {MSG_APP_SAVE_PATH_REPLY, CargolineClient::ResponseClientMigrationFileSavePath},
        {MSG_APP_DOWNLOAD_PROGRESS, CargolineClient::ResponseClientMigrationStartDownloadApp},
        {MSG_APP_MIGRATION_RESULT, CargolineClient::ResponseClientMigrationAppResult},
        {MSG_DISK_INFO, CargolineClient::ResponseClientDiskInfo},
        {MSG_NEW_PC_EXIT, CargolineClient::ResponseClientNewPcExit},
        {MSG_CHANNEL_CHECK_REPLY, CargolineClient::ResponseClientNewPcControlChannelCheck},
        {MSG_USER_FOLDER_PATH_REPLY, CargolineClient::ResponseClientUserFolderPath},
        {MSG_FILE_TRANS_STATUS, CargolineClient::ResponseClientFileTransStatus},
        {MSG_ALL_FILE_RECV_FINISH, CargolineClient::ResponseClientAllFileTransFinish},
        {MSG_APP_DOWNLOAD_STATUS, CargolineClient::ResponseClientSingleAPPDownloadStatus},
        {MSG_LAST_TASK_SESSION, CargolineClient::ClientReTransfer},
    };
    bool kinds = RegisterMessageKinds();
    return RegisterHandlers(table, std::size(table), RegisterClientProcessFunction) && kinds;
}

bool ConnectOriginWifi() {
    DeviceSummary summary;
    PairDevicesManager::GetInstance().GetPairDevice(summary);
    if (!summary.originProfileXml) {
        Log(LOG_LEVEL_ERROR, L"No Wi-Fi network of this PC before the pairing.", L"ConnectOriginWifi");
        return false;
    }
    return CommonAPI::ConnectOriginWifi(summary.originNetwork, summary.originProfileXml,
                                        summary.originInterface);
}

} // namespace cargoline
