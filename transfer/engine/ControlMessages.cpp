#include "ControlMessages.h"

#include <atomic>

#include "AppManager.h"
#include "CargolineClient.h"
#include "CargolineExports.h"
#include "CargolineLog.h"
#include "CargolineServer.h"
#include "CommonAPI.h"
#include "ControlChannelManager.h"
#include "PairDevicesManager.h"
#include "TlvFrame.h"

using cargoline_log::Log;

namespace {

struct Registration {
    uint16_t type;
    ProcessFunction handler;
};

} // namespace

namespace cargoline {

PeerExitCallback GetPeerExitCallback() {
    return GetHostCallbacks().peerExit.load();
}

UserFolderDriveCallback GetUserFolderDriveCallback() {
    return GetHostCallbacks().userFolderDrive.load();
}

void SetOldPcExitCallback(OldPcExitCallback callback) {
    GetHostCallbacks().oldPcExit.store(callback);
}

void SetPeerExitCallback(PeerExitCallback callback) {
    GetHostCallbacks().peerExit.store(callback);
}

void SetUserFolderDriveCallback(UserFolderDriveCallback callback) {
    GetHostCallbacks().userFolderDrive.store(callback);
}

bool RegisterServerCallback() {
    static const Registration table[] = {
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
    bool result = false;
    for (const auto& entry : table)
        result = RegisterServerProcessFunction(entry.type, entry.handler);
    return result;
}

bool RegisterClientCallback() {
    static const Registration table[] = {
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
    bool result = false;
    for (const auto& entry : table)
        result = RegisterClientProcessFunction(entry.type, entry.handler);
    return result;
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
