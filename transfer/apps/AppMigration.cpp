// AppManager's exchange with the other PC: the install list, the new PC's install worker with its
// progress and per-application status, and the results at the end.
#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <ctime>
#include <thread>

#include <nlohmann/json.hpp>

#include "AppDownLoadMgr.h"
#include "AppLog.h"
#include "AppManager.h"
#include "AppQueryMgr.h"
#include "BasicApi.h"
#include "ConfigXmlUtil.h"
#include "ControlChannelManager.h"
#include "DataBaseManager.h"
#include "RelocraDataReport.h"
#include "EngineMessages.h"
#include "NewPcLedger.h"
#include "TransferHelpers.h"
#include "ZoEvent.h"
#include "fileapi.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "handleapi.h"
#include "synchapi.h"

using cargo_app_log::Log;

namespace {

constexpr int32_t EVENT_APP_MIGRATION_TRANSFER = 992612401;
constexpr int32_t EVENT_APP_NAME = 992612408;
constexpr const wchar_t* kInstallerFolder = L"C:\\ProgramData\\Vaved\\Relocra";
constexpr DWORD kStatusPollMs = 100;

std::string Dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A decimal int32, or -1 for any other text.
int32_t StatusFromText(const std::string& text) {
    if (text.empty() || text.size() > 11)
        return -1;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return -1;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    if (text[0] == '-')
        value = -value;
    return value < INT32_MIN || value > INT32_MAX ? -1 : static_cast<int32_t>(value);
}

// A JSON number as int32; 0 when missing or not an integer in range.
int32_t Int32Member(const nlohmann::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer())
        return 0;
    if (it->is_number_unsigned())
        return it->get<uint64_t>() > INT32_MAX ? 0 : static_cast<int32_t>(it->get<uint64_t>());
    int64_t value = it->get<int64_t>();
    return value < INT32_MIN || value > INT32_MAX ? 0 : static_cast<int32_t>(value);
}

} // namespace

void AppManager::SetStatus(const std::wstring& appName, int32_t status) {
    locking::MutexLock lock(appStatusListMutex_);
    auto it = appStatusList.find(appName);
    if (it != appStatusList.end())
        it->second.downLoadStatus = static_cast<AppDownloadStatus>(status);
}

void AppManager::ReplaceStatusList(const std::vector<std::tuple<std::wstring, int32_t, int32_t>>& records) {
    locking::MutexLock lock(appStatusListMutex_);
    appStatusList.clear();
    appStatusNames_.clear();
    for (const auto& [name, download, install] : records) {
        if (appStatusList.count(name))
            continue; // the first of two equal names wins
        auto copy = std::make_shared<const std::u16string>(platform::ToU16(name));
        appStatusNames_[name] = copy;
        appStatusList[name] = DownloadAppStatusStruct{copy->c_str(), static_cast<AppDownloadStatus>(download),
                                                      static_cast<AppInstallStatus>(install)};
    }
}

// ---- Old PC ----

void AppManager::SendInstallAppInfo(bool settledOnNewPc) {
    auto apps = GetAppList();
    if (apps.empty() && !settledOnNewPc) {
        Log(LOG_LEVEL_PROGRESS, L"SendInstallAppInfo, applist is empty.", L"AppManager::SendInstallAppInfo");
        EndAppTransferWait();
        return;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [name, app] : apps)
        if (app.isSelected)
            list.push_back({{"appName", platform::WideToUtf8(app.appName)},
                            {"installCmd", platform::WideToUtf8(app.installCmd)}});
    std::string payload = "null";
    // Every one the new PC installed before: it gives their results, which close the task's applications.
    if (list.empty() && !settledOnNewPc)
        EndAppTransferWait();
    else
        payload = Dump(nlohmann::json{{"install_app_info_key", list}});
    Log(LOG_LEVEL_PROGRESS, L"Client Start send apps, total app count: " + std::to_wstring(list.size()),
        L"AppManager::SendInstallAppInfo");
    SendTlvData2Server(MSG_INSTALL_APP_INFO, payload.data(), static_cast<unsigned int>(payload.size()));
}

void AppManager::PrepareAppTransferWait() {
    {
        locking::MutexLock lock(takingMutex_);
        resultsRefused_ = false;
    }
    isResultNotified = false;
    appTransferWaitEnded_ = false;
    lastNewPcWordMs_ = platform::clock::NowMs();
    HANDLE event = appTransferFinishEvent.load();
    if (event) {
        ResetEvent(event);
        return;
    }
    HANDLE made = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (made && !appTransferFinishEvent.compare_exchange_strong(event, made)) {
        CloseHandle(made);
        ResetEvent(event);
    }
}

void AppManager::WaitAppTransferFinish(const std::function<bool()>& peerGone) {
    const wchar_t* function = L"AppManager::WaitAppTransferFinish";
    HANDLE event = appTransferFinishEvent.load();
    // The flag keeps an end that came before this wait began; the event wakes a wait under way.
    while (event && !appTransferWaitEnded_) {
        DWORD wait = WaitForSingleObject(event, PEER_CHECK_MS);
        if (wait != WAIT_TIMEOUT)
            break;
        if (peerGone && peerGone()) {
            Log(LOG_LEVEL_ERROR, L"The new PC is gone or the run was cancelled: no more application results.",
                function);
            break;
        }
        if (platform::clock::NowMs() - lastNewPcWordMs_.load() > NEW_PC_SILENCE_MS) {
            Log(LOG_LEVEL_ERROR,
                L"No word from the new PC for " + std::to_wstring(NEW_PC_SILENCE_MS / 60000) +
                    L" minutes: no more application results.",
                function);
            break;
        }
    }
    // What came until now is the task's; a result or status that comes later is not taken, so that the
    // task's record stays as the run's end decides on it and the host's summary reads it. A result
    // handler under way finishes first.
    locking::MutexLock lock(takingMutex_);
    if (!isResultNotified)
        resultsRefused_ = true;
    Log(LOG_LEVEL_PROGRESS, L"AppTransfer finish", function);
}

void AppManager::TakeDownloadStatus(DataBaseManager& store, const SendAppInfo& app, int32_t taskId) {
    locking::MutexLock lock(takingMutex_);
    if (resultsRefused_) {
        Log(LOG_LEVEL_ERROR, L"A download status came after the wait for the results ended: not taken.",
            L"AppManager::TakeDownloadStatus");
        return;
    }
    store.UpdateTaskAPPStatus(app, taskId);
}

void AppManager::NoteNewPcWord() {
    lastNewPcWordMs_ = platform::clock::NowMs();
}

void AppManager::SkipAppTransferAfterLostLink(AppRunTask task) {
    std::vector<std::tuple<std::wstring, int32_t, int32_t>> records;
    for (const auto& [name, app] : GetAppList())
        if (app.isSelected)
            records.emplace_back(name, APP_DOWNLOAD_PENDING, APP_INSTALL_NOT_REPORTED);
    if (records.empty()) {
        EndAppTransferWait();
        return;
    }
    Log(LOG_LEVEL_ERROR,
        L"The link to the new PC is lost: the applications were not sent and keep no result in task " +
            std::to_wstring(task.taskId) + L", count: " + std::to_wstring(records.size()),
        L"AppManager::SkipAppTransferAfterLostLink");
    {
        // Nobody was asked: a result that still comes is no answer to this run.
        locking::MutexLock lock(takingMutex_);
        resultsRefused_ = true;
    }
    isResultNotified = true;
    ReplaceStatusList(records);
    NotifyDownLoadResultToUI(1, task);
}

namespace {

std::vector<AppInfoPariNode> TaskAppRows(DataBaseManager& store, int32_t taskId) {
    const int count = store.QueryAppNumByID(taskId);
    std::vector<AppInfoPariNode> rows(static_cast<size_t>(std::max(count, 0)));
    if (!rows.empty())
        store.QueryAppInfoByID(rows.data(), taskId, count);
    return rows;
}

} // namespace

void AppManager::WriteOffRunResults(DataBaseManager& store, int32_t taskId) {
    {
        locking::MutexLock lock(takingMutex_);
        resultsRefused_ = true;
    }
    if (taskId <= 0)
        return;
    int32_t written = 0;
    for (const auto& [name, app] : GetAppList())
        if (app.isSelected) {
            store.UpdateTaskAPPStatus(SendAppInfo{name, APP_DOWNLOAD_PENDING, APP_INSTALL_NOT_REPORTED, L""},
                                      taskId);
            ++written;
        }
    if (written == 0)
        return;
    TransferTask task;
    task.taskID = taskId;
    task.endTime = static_cast<int64_t>(std::time(nullptr));
    for (const AppInfoPariNode& row : TaskAppRows(store, taskId)) {
        ++task.transferAppNums;
        task.transferSucAppNums += row.downStatusIndex == APP_DOWNLOAD_INSTALLED ? 1 : 0;
    }
    task.appStatus = PHASE_ENDED;
    store.UpdateAppTaskInfo(task);
    Log(LOG_LEVEL_ERROR,
        L"The new PC gave up on this PC before it heard of the results: " + std::to_wstring(written) +
            L" applications keep no result in task " + std::to_wstring(taskId) + L", for the resume.",
        L"AppManager::WriteOffRunResults");
}

bool AppManager::AnyResultMissing(DataBaseManager& store, int32_t taskId) {
    return !ResultsMissing(store, taskId).empty();
}

std::vector<std::wstring> AppManager::ResultsMissing(DataBaseManager& store, int32_t taskId) {
    std::vector<std::wstring> names;
    for (const AppInfoPariNode& row : TaskAppRows(store, taskId))
        if (row.downStatusIndex == APP_DOWNLOAD_PENDING)
            names.push_back(platform::FromU16(
                std::u16string_view(row.appName, std::char_traits<char16_t>::length(row.appName))));
    return names;
}

size_t AppManager::TakeInstalledOnNewPc(const std::vector<std::wstring>& names, AppRunTask task) {
    const auto apps = GetAppList();
    size_t taken = 0;
    for (const std::wstring& name : names) {
        auto app = apps.find(name);
        if (app == apps.end() || !app->second.isSelected)
            continue;
        // Left out of what is asked; the history says installed even if this run is cut before the
        // new PC's results.
        UpdateAppSelected(name, false);
        if (task)
            task.store->UpdateTaskAPPStatus(
                SendAppInfo{name, APP_DOWNLOAD_INSTALLED, APP_INSTALL_NOT_REPORTED, L""}, task.taskId);
        ++taken;
    }
    if (taken)
        Log(LOG_LEVEL_PROGRESS, L"Applications the new PC installed before: " + std::to_wstring(taken),
            L"AppManager::TakeInstalledOnNewPc");
    return taken;
}

void AppManager::EndAppTransferWait() {
    appTransferWaitEnded_ = true;
    if (HANDLE event = appTransferFinishEvent.load())
        SetEvent(event);
}

void AppManager::NotifyClientMigrationStartDownloadApp(const std::string& json) {
    NoteNewPcWord();
    nlohmann::json root = nlohmann::json::parse(json, nullptr, false);
    if (json.empty() || root.is_discarded() || !root.is_object()) {
        Log(LOG_LEVEL_ERROR, L"jsonString is empty or not valid json type.",
            L"AppManager::NotifyClientMigrationStartDownloadApp");
        return;
    }
    std::string name;
    auto it = root.find("appName");
    if (it != root.end() && it->is_string())
        name = it->get<std::string>();
    // The speed is written unsigned: it is read so, whole (missing or not a count: 0).
    uint64_t speed = 0;
    auto bytes = root.find("downLoadSpeed");
    if (bytes != root.end() && bytes->is_number_unsigned())
        speed = bytes->get<uint64_t>();
    NotifyProgressToUI(platform::Utf8ToWide(name), Int32Member(root, "downLoadIndex"),
                       Int32Member(root, "downLoadTotalCount"), Int32Member(root, "downLoadProcess"), speed);
}

void AppManager::NotifyClientMigrationAppResult(const std::string& json, AppRunTask task) {
    const wchar_t* function = L"AppManager::NotifyClientMigrationAppResult";
    NoteNewPcWord();
    // The new PC keeps its side up until it hears that the results are here: every result message
    // that is (or was already) taken is answered, so a resend is answered too.
    auto answer = [] { SendTlvData2Server(MSG_APP_MIGRATION_RESULT, "", 0); };
    // Held while the results are taken: the send thread's wait, once it has ended without them, takes
    // none, and the new PC is not told that they are here.
    locking::MutexLock taking(takingMutex_);
    if (resultsRefused_) {
        Log(LOG_LEVEL_ERROR, L"The results came after the wait for them ended: not taken.", function);
        return;
    }
    if (isResultNotified) {
        Log(LOG_LEVEL_PROGRESS, L"Has notify client finish download", function);
        answer();
        return;
    }
    nlohmann::json root = nlohmann::json::parse(json, nullptr, false);
    if (json.empty() || root.is_discarded() || !root.is_object()) {
        Log(LOG_LEVEL_ERROR, L"jsonString is empty or not valid json type.", function);
        return;
    }
    auto list = root.find("app_migration_result_key");
    if (list == root.end() || !list->is_array() || list->empty()) {
        Log(LOG_LEVEL_ERROR, L"jsonString can not find app_migration_result_key.", function);
        return;
    }
    std::vector<std::tuple<std::wstring, int32_t, int32_t>> records;
    for (const auto& element : *list) {
        if (!element.is_object())
            continue;
        auto text = [&](const char* key) {
            auto it = element.find(key);
            return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        records.emplace_back(platform::Utf8ToWide(text("appName")), StatusFromText(text("downLoadStatus")),
                             StatusFromText(text("installStatus")));
    }
    // Handled once: a repeated result (sent with retry, or again by FinishMigrationApp) is ignored.
    if (isResultNotified.exchange(true)) {
        Log(LOG_LEVEL_PROGRESS, L"Has notify client finish download", function);
        answer();
        return;
    }
    ReplaceStatusList(records);
    NotifyDownLoadResultToUI(1, task);
    answer();
}

// ---- Both ----

void AppManager::NotifyProgressToUI(const std::wstring& appName, int32_t index, int32_t total,
                                    int32_t percent, uint64_t speed) {
    std::u16string name = platform::ToU16(appName);
    AppDownloadProgress progress{name.c_str(), index, total, percent, speed};
    NotifyHost(APP_MIGRATION_DOWNLOAD_PROGRESS, &progress);
}

void AppManager::DeleteDownloadedInstallers() {
    std::vector<std::wstring> files;
    BasicApi::GetFolderFilesList(kInstallerFolder, files);
    for (const auto& file : files)
        if (BasicApi::IsMatchFileType(file, L"exe"))
            DeleteFileW(file.c_str());
}

void AppManager::NotifyDownLoadResultToUI(int side, AppRunTask run) {
    StatusSnapshot snapshot = GetAppStatusList();
    DeleteDownloadedInstallers();
    int32_t total = static_cast<int32_t>(snapshot.records.size());
    int32_t installed = 0;
    for (size_t i = 0; i < snapshot.records.size(); ++i) {
        if (snapshot.records[i].downLoadStatus == APP_DOWNLOAD_INSTALLED)
            ++installed;
        if (side == 2) {
            const std::u16string& name = *snapshot.names[i];
            ReportAppName(platform::WideToUtf8(std::wstring(name.begin(), name.end())));
        }
    }
    if (side == 2) {
        ReportAppTransResult(total, installed);
    } else if (run) {
        DataBaseManager* db = run.store;
        const int32_t taskId = run.taskId;
        // The results are the task's rows: a resumed run installs only what an earlier run left without
        // a result, and the task's figures are those of all its applications.
        for (size_t i = 0; i < snapshot.records.size(); ++i)
            if (snapshot.records[i].downLoadStatus != APP_DOWNLOAD_PENDING) {
                const std::u16string& name = *snapshot.names[i];
                db->UpdateTaskAPPStatus(SendAppInfo{platform::FromU16(name),
                                                    snapshot.records[i].downLoadStatus,
                                                    snapshot.records[i].installStatus, L""},
                                        taskId);
            }
        TransferTask task;
        task.taskID = taskId;
        task.endTime = static_cast<int64_t>(std::time(nullptr));
        task.transferAppNums = 0;
        task.transferSucAppNums = 0;
        for (const AppInfoPariNode& row : TaskAppRows(*db, taskId)) {
            ++task.transferAppNums;
            task.transferSucAppNums += row.downStatusIndex == APP_DOWNLOAD_INSTALLED ? 1 : 0;
        }
        task.appStatus = PHASE_ENDED;
        db->UpdateAppTaskInfo(task);
    }
    NotifyHost(APP_MIGRATION_RESULTS, snapshot.records.data());
    if (side == 1)
        EndAppTransferWait();
    Log(LOG_LEVEL_PROGRESS, L"Finish transfer apps, success app count: " + std::to_wstring(installed),
        L"AppManager::NotifyDownLoadResultToUI");
}

// ---- New PC ----

bool AppManager::ParseInstallAppInfo(const std::string& json,
                                     std::unordered_map<std::wstring, AppMetaData>& apps) {
    const wchar_t* function = L"AppManager::ParseInstallAppInfo";
    nlohmann::json root = nlohmann::json::parse(json, nullptr, false);
    if (json.empty() || root.is_discarded()) {
        Log(LOG_LEVEL_ERROR, L"jsonString is empty or not valid json type.", function);
        return false;
    }
    auto list = root.is_object() ? root.find("install_app_info_key") : root.end();
    if (!root.is_object() || list == root.end() || !list->is_array() || list->empty()) {
        Log(LOG_LEVEL_ERROR, L"jsonString can not find install_app_info_key.", function);
        return false;
    }
    for (const auto& element : *list) {
        if (!element.is_object())
            continue;
        auto name = element.find("appName");
        auto command = element.find("installCmd");
        if (name == element.end() || !name->is_string())
            continue;
        AppMetaData app;
        app.appName = platform::Utf8ToWide(name->get<std::string>());
        if (command != element.end() && command->is_string())
            app.installCmd = platform::Utf8ToWide(command->get<std::string>());
        if (!app.appName.empty() && !apps.count(app.appName))
            apps[app.appName] = app;
    }
    return !apps.empty();
}

bool AppManager::IsInstallableName(const std::wstring& appName,
                                   const std::unordered_map<std::wstring, AppMetaData>& allowed) {
    if (appName.empty() || !allowed.count(appName))
        return false;
    // The name becomes an installer's file name under ProgramData: nothing that leaves that folder or
    // names a device.
    if (appName.find(L"..") != std::wstring::npos)
        return false;
    for (wchar_t c : appName)
        if (c == L'\\' || c == L'/' || c == L':' || c < 0x20 || c == 0x7F)
            return false;
    std::wstring stem = appName.substr(0, appName.find(L'.'));
    while (!stem.empty() && stem.back() == L' ')
        stem.pop_back();
    for (auto& c : stem)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    static const wchar_t* reserved[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* name : reserved)
        if (stem == name)
            return false;
    if (stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
        stem[3] >= L'0' && stem[3] <= L'9')
        return false;
    return true;
}

void AppManager::SignalInstallEvent() {
    if (installEvent)
        SetEvent(installEvent);
}

void AppManager::PrepareReceiveSession() {
    isCancelled = false;
    isInstallFinished = false;
    resultTaken_ = false;
    resultSent_ = false;
    AppDownLoadMgr::GetInstance().SetCancel(false);
}

void AppManager::CancelMigration() {
    isCancelled = true;
    AppDownLoadMgr::GetInstance().SetCancel(true);
}

std::shared_ptr<const AppInstallRecord> AppManager::BeginMigration(std::shared_ptr<NewPcLedger> ledger,
                                                                   int64_t oldPc, std::string migration) {
    auto record = std::make_shared<AppInstallRecord>();
    if (ledger && !migration.empty())
        record->installedBefore = ledger->InstalledApplications(oldPc, migration);
    record->ledger = migration.empty() ? nullptr : std::move(ledger);
    record->oldPc = oldPc;
    record->migration = std::move(migration);
    Log(LOG_LEVEL_PROGRESS,
        L"applications installed by earlier runs of the migration: " +
            std::to_wstring(record->installedBefore.size()),
        L"AppManager::BeginMigration");
    return record;
}

void AppManager::AddInstalledBefore(std::unordered_map<std::wstring, AppMetaData>& apps,
                                    const AppInstallRecord* record) {
    if (!record)
        return;
    for (const std::wstring& name : record->installedBefore)
        if (!apps.count(name)) {
            AppMetaData app;
            app.appName = name;
            apps[name] = app;
        }
}

bool AppInstallRecord::InstalledBefore(const std::wstring& appName) const {
    return std::find(installedBefore.begin(), installedBefore.end(), appName) != installedBefore.end();
}

void AppInstallRecord::NoteInstall(const std::wstring& appName, bool installed) const {
    if (ledger && !ledger->NoteApplication(oldPc, migration, appName, installed))
        Log(LOG_LEVEL_ERROR, L"the application's install could not be recorded: " + appName,
            L"AppManager::NoteInstall");
}

void AppManager::InstallAppsThread(std::shared_ptr<const AppInstallRecord> record) {
    if (isInstallFinished)
        return;
    for (;;) {
        WaitForSingleObject(installEvent, INFINITE);
        if (isInstallFinished)
            return;
        InstallAppsOnce(record);
        if (isNetworkOk || isCancelled)
            break;
        if (isInstallFinished)
            return;
    }
    if (ResponseClientAppResult())
        WaitResultTaken();
    NotifyDownLoadResultToUI(2);
    isInstallFinished = true;
}

void AppManager::InstallAppsOnce(const std::shared_ptr<const AppInstallRecord>& record) {
    isNetworkOk = true;
    auto apps = GetAppList();
    auto allowed = ConfigXmlUtil::GetInstance().ParseConfigXmlFile();
    // An application installed by an earlier pass of this run keeps its status 0 through a continue: it is
    // not downloaded twice.
    std::set<std::wstring> installedEarlier;
    {
        locking::MutexLock lock(appStatusListMutex_);
        for (const auto& [name, record] : appStatusList)
            if (record.downLoadStatus == APP_DOWNLOAD_INSTALLED)
                installedEarlier.insert(name);
    }
    bool first = true;
    for (const auto& [name, app] : apps) {
        if (!isNetworkOk || isCancelled)
            break;
        if (installedEarlier.count(name))
            continue;
        // Installed again, it would undo what this PC's user did with it since; an old PC that does not
        // hear of it before (an earlier version) learns it from the result.
        if (record && record->InstalledBefore(name)) {
            Log(LOG_LEVEL_PROGRESS, L"installed by an earlier run of the migration, not again: " + name,
                L"AppManager::InstallAppsOnce");
            ReportStatus(name, APP_DOWNLOAD_INSTALLED, record.get());
            continue;
        }
        if (!IsInstallableName(name, allowed)) {
            Log(LOG_LEVEL_ERROR, L"not an application this PC installs: " + name,
                L"AppManager::InstallAppsOnce");
            ReportStatus(name, APP_DOWNLOAD_FAILED, record.get());
            continue;
        }
        if (AppQueryMgr::GetInstance().SearchInstallApp(name)) {
            ReportStatus(name, APP_DOWNLOAD_INSTALLED, record.get());
            if (first) {
                int32_t total = static_cast<int32_t>(apps.size());
                NotifyProgressToUI(L"", -1, total, 0, 0);
                SendDownloadProgress(L"", -1, total, 0, 0);
                first = false;
            }
            continue;
        }
        // The row before the install and its mark after it (with the installed status): a cut between
        // the two leaves the application to be installed again, once.
        if (record)
            record->NoteInstall(name, false);
        DownloadAndWait(name, record);
    }
}

void AppManager::DownloadAndWait(const std::wstring& appName,
                                 std::shared_ptr<const AppInstallRecord> record) {
    AppDownLoadMgr& downloader = AppDownLoadMgr::GetInstance();
    downloader.statusCallback = &AppManager::OnDownloadStatus;
    downloader.progressCallback = &AppManager::OnDownloadProgress;
    // This attempt's status is the one waited for, not one an earlier pass left.
    SetStatus(appName, APP_DOWNLOAD_PENDING);
    {
        locking::MutexLock lock(attemptMutex_);
        attemptName_ = appName;
        attemptRecord_ = std::move(record);
        attemptReported_ = false;
    }
    downloader.StartDownload(appName);
    // The downloader reports each attempt once. The wait ends on that report, not on the status slot:
    // a continue from the host (called as soon as it hears of the lost server) may reset the slot to -1
    // before this loop reads it, and that attempt reports nothing more.
    while (!attemptReported_) {
        if (isCancelled)
            return;
        Sleep(kStatusPollMs);
    }
}

void AppManager::OnDownloadStatus(std::wstring appName, int status) {
    NotifyNetDisconnectToUI(appName, status);
    AppManager* self = GetInstance();
    locking::MutexLock lock(self->attemptMutex_);
    if (appName == self->attemptName_)
        self->attemptReported_ = true;
}

std::shared_ptr<const AppInstallRecord> AppManager::AttemptRecord(const std::wstring& appName) {
    locking::MutexLock lock(attemptMutex_);
    return appName == attemptName_ ? attemptRecord_ : nullptr;
}

void AppManager::OnDownloadProgress(std::wstring appName, int percent, uint64_t speed) {
    AppManager* self = GetInstance();
    StatusSnapshot snapshot = self->GetAppStatusList();
    int32_t total = static_cast<int32_t>(snapshot.records.size());
    int32_t done = 0;
    for (const auto& record : snapshot.records)
        done += record.downLoadStatus != APP_DOWNLOAD_PENDING ? 1 : 0;
    int32_t overall = 0;
    if (total != 0)
        overall = static_cast<int32_t>(
            std::trunc(static_cast<double>(done) / total * 100.0 + static_cast<double>(percent) / total));
    self->NotifyProgressToUI(appName, done + 1, total, overall, speed);
    self->SendDownloadProgress(appName, done + 1, total, overall, speed);
}

void AppManager::SendDownloadProgress(const std::wstring& appName, int32_t index, int32_t total,
                                      int32_t percent, uint64_t speed) {
    std::string json;
    BasicApi::AddStringVectorToJsonString(json, {{"appName", platform::WideToUtf8(appName)},
                                                 {"downLoadIndex", std::to_string(index)},
                                                 {"downLoadTotalCount", std::to_string(total)},
                                                 {"downLoadProcess", std::to_string(percent)},
                                                 {"downLoadSpeed", std::to_string(speed)}});
    SendTlvData2Client(MSG_APP_DOWNLOAD_PROGRESS, json.data(), static_cast<unsigned int>(json.size()));
}

void AppManager::NotifyNetDisconnectToUI(std::wstring appName, int status) {
    AppManager* self = GetInstance();
    self->ReportStatus(appName, status, self->AttemptRecord(appName).get());
}

void AppManager::ReportStatus(const std::wstring& appName, int status, const AppInstallRecord* record) {
    SetStatus(appName, status);
    // The ledger holds it installed before the old PC hears so: a resume never installs it again.
    if (status == APP_DOWNLOAD_INSTALLED && record)
        record->NoteInstall(appName, true);
    // The old PC hears first: its task keeps the status only from this message, and a host told of a
    // failed download may end this PC, and the channel with it, at once.
    std::string json;
    BasicApi::AddStringVectorToJsonString(
        json, {{"appName", platform::WideToUtf8(appName)}, {"downLoadStatus", std::to_string(status)}});
    SendTlvData2Client(MSG_APP_DOWNLOAD_STATUS, json.data(), static_cast<unsigned int>(json.size()));
    if (status == APP_DOWNLOAD_NETWORK_FAILED) {
        isNetworkOk = false;
        if (!isCancelled) {
            NotifyHost(APP_MIGRATION_NETWORK_LOST, nullptr);
            Log(LOG_LEVEL_PROGRESS, L"Notify net disconnect to UI", L"AppManager::NotifyNetDisconnectToUI");
        }
    }
}

bool AppManager::ResponseClientAppResult() {
    StatusSnapshot snapshot = GetAppStatusList();
    if (snapshot.records.empty()) {
        Log(LOG_LEVEL_PROGRESS, L"ResponseClientAppResult, appStatusList is empty.",
            L"AppManager::ResponseClientAppResult");
        return false;
    }
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < snapshot.records.size(); ++i) {
        const std::u16string& name = *snapshot.names[i];
        list.push_back({{"appName", platform::WideToUtf8(std::wstring(name.begin(), name.end()))},
                        {"downLoadStatus", std::to_string(snapshot.records[i].downLoadStatus)},
                        {"installStatus", std::to_string(snapshot.records[i].installStatus)}});
    }
    std::string payload = Dump(nlohmann::json{{"app_migration_result_key", list}});
    // Only an answer that comes after this send says that these results are there.
    resultTaken_ = false;
    resultSent_ = true;
    ResetEvent(resultTakenEvent_);
    SendTlvData2ClientWithRetry(MSG_APP_MIGRATION_RESULT, payload.data(),
                                static_cast<unsigned int>(payload.size()));
    return true;
}

void AppManager::SetOldPcGone(std::function<bool()> oldPcGone) {
    locking::MutexLock lock(oldPcGoneMutex_);
    oldPcGone_ = std::move(oldPcGone);
}

void AppManager::SetOldPcHeld(std::function<bool()> oldPcHeld) {
    locking::MutexLock lock(oldPcGoneMutex_);
    oldPcHeld_ = std::move(oldPcHeld);
}

void AppManager::OnResultTaken() {
    resultTaken_ = true;
    SetEvent(resultTakenEvent_);
}

void AppManager::WaitResultTaken() {
    const wchar_t* function = L"AppManager::WaitResultTaken";
    std::function<bool()> oldPcGone;
    std::function<bool()> oldPcHeld;
    {
        locking::MutexLock lock(oldPcGoneMutex_);
        oldPcGone = oldPcGone_;
        oldPcHeld = oldPcHeld_;
    }
    const uint64_t begun = platform::clock::NowMs();
    uint64_t heldAt = 0;
    while (!resultTaken_) {
        // Without a link to the old PC there is nobody to wait for; a cancelled run waits for nobody.
        if (isCancelled) {
            Log(LOG_LEVEL_PROGRESS, L"The run is cancelled.", function);
            return;
        }
        if (!oldPcGone || oldPcGone()) {
            Log(LOG_LEVEL_PROGRESS, L"The old PC has ended the link.", function);
            return;
        }
        // An old PC held still keeps its link and takes the results when it runs again: given up on
        // before, it would record them as missing while this PC counts them in. Once it runs again it
        // has the usual while to take them (its first word may come before the results are read).
        const uint64_t now = platform::clock::NowMs();
        const bool held = oldPcHeld && oldPcHeld();
        if (held)
            heldAt = now;
        if (held ? now - begun >= HELD_OLD_PC_BOUND_MS
                 : now - std::max(begun, heldAt) >= RESULT_TAKEN_WAIT_MS) {
            Log(LOG_LEVEL_ERROR, L"The old PC did not confirm the application results.", function);
            return;
        }
        WaitForSingleObject(resultTakenEvent_, PEER_CHECK_MS / 10);
    }
    Log(LOG_LEVEL_PROGRESS, L"The old PC has the application results.", function);
}

void AppManager::FinishMigrationApp() {
    StatusSnapshot snapshot = GetAppStatusList();
    isInstallFinished = true;
    bool sent = ResponseClientAppResult();
    SignalInstallEvent();
    // The host may end the run as soon as it hears of the results: the old PC has them first.
    if (sent)
        WaitResultTaken();
    NotifyHost(APP_MIGRATION_RESULTS, snapshot.records.data());
}

void AppManager::ContinueInstallFailedApp() {
    {
        locking::MutexLock lock(appStatusListMutex_);
        for (auto& [name, record] : appStatusList)
            if (record.downLoadStatus != APP_DOWNLOAD_INSTALLED)
                record.downLoadStatus = APP_DOWNLOAD_PENDING;
    }
    SignalInstallEvent();
    Log(LOG_LEVEL_PROGRESS, L"Continue install failed app", L"AppManager::ContinueInstallFailedApp");
}

void AppManager::ReportAppTransResult(int32_t total, int32_t installed) {
    ZoEvent event(EVENT_APP_MIGRATION_TRANSFER);
    event.PutInt("APP_SIZE", total);
    event.PutInt("SUCCESS_NUM", installed);
    event.PutString("VERSION", RelocraBasicInfo::GetInstance().GetRelocarVersion());
    RelocraBasicInfo::GetInstance().DataReportAsync(event);
}

void AppManager::ReportAppName(const std::string& appName) {
    ZoEvent event(EVENT_APP_NAME);
    event.PutString("APP_NAME", appName);
    event.PutString("VERSION", RelocraBasicInfo::GetInstance().GetRelocarVersion());
    RelocraBasicInfo::GetInstance().DataReportAsync(event);
}
