// The new PC's answers to the old PC's control messages: its folders and application data, the start
// of the application migration, the old PC's exit notice, the channel check and two telemetry reports
// that the old PC asks this PC to make. Every handler runs on the control channel's network thread and
// returns quickly; the application migration runs on a thread of its own.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppManager.h"
#include "AppQueryMgr.h"
#include "BasicApi.h"
#include "HostCallbacks.h"
#include "CargolineLog.h"
#include "CargolineServer.h"
#include "ControlChannelManager.h"
#include "ControlMessages.h"
#include "MessageText.h"
#include "PairDevicesManager.h"
#include "RelocraDataReport.h"
#include "EngineMessages.h"
#include "TransferHelpers.h"
#include "ZoEvent.h"
#include "handleapi.h"
#include "shlwapi.h"
#include "synchapi.h"
#include "wlanapi.h"
#include "platform/text.h"

using cargoline::ParseObject;
using cargoline_log::Log;

namespace {

constexpr int32_t EVENT_APP_TRANSFER = 992612401;
constexpr int32_t EVENT_BASIC_INFO_REPORT = 992612405;
constexpr int32_t EVENT_WIFI_BOUND_SPEED = 992612414;
// The install worker starts once this PC's own Wi-Fi is back, at the latest after this many steps of
// 100 ms (a cancel ends the wait too).
constexpr int INSTALL_DELAY_STEPS = 50;
constexpr DWORD INSTALL_DELAY_STEP_MS = 100;
// The old PC asks for an echo every second while its run lasts: silent this long, with its link up, it is
// held still (asleep, hung), and it takes the application results once it runs again.
constexpr uint64_t OLD_PC_HELD_AFTER_MS = 5000;

// An integer member, 0 when missing or not an integer that fits.
int32_t IntMember(const nlohmann::json& root, const char* key) {
    auto it = root.find(key);
    if (it == root.end() || !it->is_number_integer())
        return 0;
    int64_t value = it->get<int64_t>();
    if (value < INT32_MIN || value > INT32_MAX)
        return 0;
    return static_cast<int32_t>(value);
}

// A text member, empty when missing or not a text.
std::string TextMember(const nlohmann::json& root, const char* key) {
    auto it = root.find(key);
    if (it == root.end() || !it->is_string())
        return std::string();
    return it->get<std::string>();
}

// Whether the Wi-Fi adapter of the pair record is joined to the network this PC used before the
// pairing: the network the downloads go out through.
bool OriginWifiJoined() {
    DeviceSummary summary;
    PairDevicesManager::GetInstance().GetPairDevice(summary);
    const DOT11_SSID& wanted = summary.originNetwork.dot11Ssid;
    if (wanted.uSSIDLength == 0 || wanted.uSSIDLength > DOT11_SSID_MAX_LENGTH)
        return false;
    HANDLE client = nullptr;
    DWORD version = 0;
    if (WlanOpenHandle(2, nullptr, &version, &client) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    PVOID data = nullptr;
    bool joined = false;
    if (WlanQueryInterface(client, &summary.originInterface.InterfaceGuid,
                           wlan_intf_opcode_current_connection, nullptr, &size, &data,
                           nullptr) == ERROR_SUCCESS &&
        data && size >= sizeof(WLAN_CONNECTION_ATTRIBUTES)) {
        const auto* connection = static_cast<const WLAN_CONNECTION_ATTRIBUTES*>(data);
        const DOT11_SSID& ssid = connection->wlanAssociationAttributes.dot11Ssid;
        joined = connection->isState == wlan_interface_state_connected &&
                 ssid.uSSIDLength == wanted.uSSIDLength &&
                 std::memcmp(ssid.ucSSID, wanted.ucSSID, wanted.uSSIDLength) == 0;
    }
    if (data)
        WlanFreeMemory(data);
    WlanCloseHandle(client, nullptr);
    return joined;
}

} // namespace

void CargolineServer::RequestServerControlChannelCheck(const char* data, unsigned int len) {
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"RequestServerControlChannelCheck buf is nullptr.",
            L"CargolineServer::RequestServerControlChannelCheck");
        return;
    }
    GetInstance().NoteOldPcWord();
    // The old PC takes the answer as this PC's word that what it said before is about the session the
    // old PC named last: while a run's stream of the session before still reports, the answer waits.
    GetInstance().Mailbox().Echoes().Answer(std::string(data, len), [](const std::string& payload) {
        SendTlvData2Client(MSG_CHANNEL_CHECK_REPLY, payload.data(),
                           static_cast<unsigned int>(payload.size()));
    });
}

void CargolineServer::RequestServerMigrationDataExist(const char*, unsigned int) {
    const wchar_t* function = L"CargolineServer::RequestServerMigrationDataExist";
    Log(LOG_LEVEL_PROGRESS, L"request server migration data exist.", function);
    AppQueryMgr& query = AppQueryMgr::GetInstance();
    bool savePathExists = query.IsFileSavePathExist();
    std::wstring defaultFolder;
    query.GetDefaultFileSavePath(defaultFolder);
    bool defaultExists = !defaultFolder.empty() && PathFileExistsW(defaultFolder.c_str());
    bool isFilePathExist = savePathExists || defaultExists;
    bool isProcessExist = AppManager::GetInstance()->IsWeChatProcessExist();
    int8_t type = !isFilePathExist ? -1 : (isProcessExist ? 1 : 0);
    Log(LOG_LEVEL_PROGRESS,
        L"request server migration data exist, isFilePathExist : " + std::to_wstring(isFilePathExist ? 1 : 0),
        function);
    Log(LOG_LEVEL_PROGRESS,
        L"request server migration data exist, isProcessExist : " + std::to_wstring(isProcessExist ? 1 : 0),
        function);
    Log(LOG_LEVEL_PROGRESS, L"request server migration data exist, type : " + std::to_wstring(type),
        function);
    char byte = static_cast<char>(type);
    SendTlvData2Client(MSG_APP_DATA_EXIST_REPLY, &byte, 1);
}

void CargolineServer::RequestServerAppFileSavePath(const char*, unsigned int) {
    std::wstring folder;
    AppQueryMgr::GetInstance().GetDefaultFileSavePath(folder);
    std::string utf8 = platform::WideToUtf8(folder);
    SendTlvData2Client(MSG_APP_SAVE_PATH_REPLY, utf8.data(), static_cast<unsigned int>(utf8.size()));
}

void CargolineServer::RequestServerMigrationContinue(const char*, unsigned int) {
    Log(LOG_LEVEL_PROGRESS, L"request server migration continue.",
        L"CargolineServer::RequestServerMigrationContinue");
    AppManager::GetInstance()->TerminateWeChatAllProcess();
}

void CargolineServer::RequestServerDataMigration(const char*, unsigned int) {
    Log(LOG_LEVEL_PROGRESS, L"request server data migration.",
        L"CargolineServer::RequestServerDataMigration");
    AppManager* manager = AppManager::GetInstance();
    manager->TerminateWeChatAllProcess();
    manager->MoveWeChatFile();
    GetInstance().Mailbox().SignalReady();
}

void CargolineServer::RequestServerIfAppSelected(const char*, unsigned int) {
    Log(LOG_LEVEL_PROGRESS, L"request server if app selected.",
        L"CargolineServer::RequestServerIfAppSelected");
    // The task that follows is open for its applications until the old PC took their results.
    GetInstance().Mailbox().NoteApplicationsChosen();
    AppManager::GetInstance()->RecIfAppSelected();
}

void CargolineServer::RequestServerUserFolderPath(const char*, unsigned int) {
    std::vector<std::pair<std::wstring, std::wstring>> folders;
    BasicApi::GetUserFolders(folders);
    std::string json;
    BasicApi::AddWStringVectorToJsonString(json, folders);
    SendTlvData2Client(MSG_USER_FOLDER_PATH_REPLY, json.data(), static_cast<unsigned int>(json.size()));
}

void CargolineServer::RequestServerMigrationInstallAppInfo(const char* data, unsigned int len) {
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"NewMachineTransport RequestServerMigrationInstallAppInfo buf is nullptr.",
            L"CargolineServer::RequestServerMigrationInstallAppInfo");
        return;
    }
    std::string json(data, len);
    std::thread([json = std::move(json)]() mutable {
        GetInstance().MigrationInstallAppInfoThread(std::move(json));
    }).detach();
}

void CargolineServer::RequestServerOldPcExit(const char* data, unsigned int len) {
    if (auto callback = GetInstance().GetOldPcExitCallback())
        callback(data, len);
}

void CargolineServer::RequestServerAppResultTaken(const char*, unsigned int) {
    GetInstance().NoteOldPcWord();
    AppManager* manager = AppManager::GetInstance();
    // The old PC has the results; an application left without one (its install cut) is what a resume
    // installs, and keeps the migration open.
    const AppManager::StatusSnapshot snapshot = manager->GetAppStatusList();
    if (std::none_of(snapshot.records.begin(), snapshot.records.end(),
                     [](const auto& record) { return record.downLoadStatus == APP_DOWNLOAD_PENDING; }))
        GetInstance().Mailbox().NoteCurrentClosed(cargoline::ReceiveMailbox::OPEN_APPLICATIONS);
    manager->OnResultTaken();
}

void CargolineServer::MigrationInstallAppInfoThread(std::string json) {
    const wchar_t* function = L"CargolineServer::MigrationInstallAppInfoThread";
    std::unordered_map<std::wstring, AppMetaData> apps;
    AppManager* manager = AppManager::GetInstance();
    // The parse logs an empty or broken text and a missing or empty list itself. An old PC that heard
    // which applications an earlier run of the migration installed asks only the rest ("null" for none)
    // and waits for the results of them all.
    AppManager::ParseInstallAppInfo(json, apps);
    // The installs are of the migration of the run the old PC's files came in.
    const auto run = GetInstance().Run();
    std::shared_ptr<const AppInstallRecord> record = run ? run->AppsRecord() : nullptr;
    AppManager::AddInstalledBefore(apps, record.get());
    if (apps.empty())
        return;
    // The migration is open for them until the old PC took their results.
    GetInstance().Mailbox().NoteCurrentOpen(cargoline::ReceiveMailbox::OPEN_APPLICATIONS);
    ReportAppTransStart(static_cast<int>(apps.size()));
    manager->SetOldPcGone([] { return GetInstance().IsPeerGone(); });
    manager->SetOldPcHeld([] { return GetInstance().OldPcSilentMs() >= OLD_PC_HELD_AFTER_MS; });
    manager->UpdateAppList(apps);
    Log(LOG_LEVEL_PROGRESS, L"Server Start receive apps, total app count: " + std::to_wstring(apps.size()),
        function);
    cargoline::ConnectOriginWifi();
    bool cancelled = false;
    bool joined = false;
    for (int step = 0; !(cancelled = IsCancelled()) && !(joined = OriginWifiJoined()); ++step) {
        if (step == INSTALL_DELAY_STEPS)
            break;
        Sleep(INSTALL_DELAY_STEP_MS);
    }
    if (cancelled)
        Log(LOG_LEVEL_PROGRESS, L"Wait before installing ended by cancel.", function);
    else if (joined)
        Log(LOG_LEVEL_PROGRESS, L"Wait before installing ended: the Wi-Fi network of this PC is back.",
            function);
    manager->SignalInstallEvent();
    std::thread([manager, record = std::move(record)] { manager->InstallAppsThread(record); }).detach();
}

void CargolineServer::ReportAppTransStart(int appCount) {
    std::string version = RelocraBasicInfo::GetInstance().GetRelocarVersion();
    ZoEvent event(EVENT_APP_TRANSFER);
    event.PutInt("APP_SIZE", appCount);
    event.PutInt("SUCCESS_NUM", -1);
    event.PutString("VERSION", version);
    Log(LOG_LEVEL_PROGRESS,
        L"Start app transport, app num :" + std::to_wstring(appCount) + L",version : " +
            platform::Utf8ToWide(version),
        L"CargolineServer::ReportAppTransStart");
    RelocraBasicInfo::GetInstance().DataReportAsync(event);
}

void CargolineServer::RequestServerBasicInfoReport(const char* data, unsigned int len) {
    const wchar_t* function = L"CargolineServer::RequestServerBasicInfoReport";
    Log(LOG_LEVEL_PROGRESS, L"Request server basic info report.", function);
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"RequestServerBasicInfoReport buf is nullptr.", function);
        return;
    }
    nlohmann::json root = ParseObject(data, len);
    if (root.is_discarded()) {
        Log(LOG_LEVEL_ERROR, L"basic info jsonString is empty or not valid json type.", function);
        return;
    }
    ZoEvent event(EVENT_BASIC_INFO_REPORT);
    event.PutInt("CURRENT_STATUS", IntMember(root, "CURRENT_STATUS"));
    event.PutString("BRAND", TextMember(root, "BRAND"));
    event.PutString("MACHINE_TYPE", TextMember(root, "MACHINE_TYPE"));
    event.PutString("VERSION", TextMember(root, "VERSION"));
    RelocraBasicInfo::GetInstance().DataReportAsync(event);
}

void CargolineServer::RequestServerWifiBoundSpeedReport(const char* data, unsigned int len) {
    const wchar_t* function = L"CargolineServer::RequestServerWifiBoundSpeedReport";
    Log(LOG_LEVEL_PROGRESS, L"Request Server Wifi Bound Speed Report", function);
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"RequestServerWifiBoundSpeedReport buf is nullptr.", function);
        return;
    }
    nlohmann::json root = ParseObject(data, len);
    if (root.is_discarded()) {
        Log(LOG_LEVEL_ERROR, L"wifi speed jsonString is empty or not valid json type.", function);
        return;
    }
    ZoEvent event(EVENT_WIFI_BOUND_SPEED);
    event.PutInt("IN_BOUND_MAX", IntMember(root, "IN_BOUND_MAX"));
    event.PutInt("OUT_BOUND_MAX", IntMember(root, "OUT_BOUND_MAX"));
    event.PutString("VERSION", TextMember(root, "VERSION"));
    RelocraBasicInfo::GetInstance().DataReportAsync(event);
}
