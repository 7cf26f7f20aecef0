#include "SettingsService.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "DEConversions.h"
#include "DEString.h"
#include "DataBaseManager.h"
#include "PrefsyncLog.h"
#include "QrXMLDocument.h"
#include "RelocraDataReport.h"
#include "SettingKinds.h"
#include "TransferRecords.h"
#include "TransferTask.h"
#include "ZoEvent.h"

namespace SettingsService {

namespace {
// The "settings" element of the selection's document, made (with its declaration) where the document
// is empty, not XML or has none.
QrXmlElement SettingsRoot(QrXMLDocument& document, const std::string& settingAttribute) {
    QrXmlElement root;
    if (settingAttribute.empty() || document.Parse(settingAttribute) != 0 ||
        (root = document.FirstNode("settings")).IsElementNull()) {
        document.InsertDeclaration();
        root = document.NewElement("settings");
        document.InsertEndChild(&root);
    }
    return root;
}
} // namespace

Prefsync::Prefsync() {
    RegisterSettingKinds(settingFactory);
}

Prefsync& Prefsync::GetInstance() {
    static Prefsync instance;
    return instance;
}

void Prefsync::Notify(int stage, int64_t value) {
    if (auto callback = migrationCallback.load())
        callback(stage, value);
}

void Prefsync::GetSystemSettings(const std::vector<std::wstring>& names) {
    const wchar_t* function = L"SettingsService::Prefsync::GetSystemSettings";
    prefsync_log::Progress(L"GetSystemSettings start", function);
    if (names.empty()) {
        prefsync_log::Progress(L"selectedSettings is empty", function);
        return;
    }
    QrXMLDocument document;
    document.InsertDeclaration();
    QrXmlElement root = document.NewElement("settings");
    document.InsertEndChild(&root);
    for (const auto& name : names) {
        std::shared_ptr<Model::Setting::SettingBase> setting(settingFactory.CreateInstance(name));
        if (!setting) {
            prefsync_log::Failure(L"no such setting, name:" + name, function);
            continue;
        }
        selectedSettings[name] = setting;
        setting->SetName(name);
        setting->GetSettings(document, root);
        std::vector<std::wstring> files = setting->GetTransferFiles();
        if (!files.empty())
            settingFilesMap[name] = files;
    }
    document.Print(settingAttribute);
    prefsync_log::Progress(L"GetSystemSettings end", function);
}

void Prefsync::SetSystemSettings() {
    const wchar_t* function = L"SettingsService::Prefsync::SetSystemSettings";
    prefsync_log::Progress(L"SetSystemSettings start", function);
    QrXMLDocument document;
    if (document.Parse(settingAttribute) != 0)
        return;
    QrXmlElement root = document.FirstNode("settings");
    QrXmlElement element = root.FirstNode("");
    // A model applies the first element of its name, so a repeated element would only apply that one
    // again: a peer repeating it a thousand times held this thread for seconds of writes.
    std::set<std::wstring> seen;
    while (!root.IsElementNull() && !element.IsElementNull()) {
        std::wstring tag = DE::AnsiToWide(element.Name());
        prefsync_log::Progress(L"start set,tagName = " + tag, function);
        QrXmlElement current = element;
        element = element.NextSiblingElement("");
        if (tag == DE::AnsiToWide(SETTLED_TAG)) {
            TakeSettled(current);
            continue;
        }
        if (!seen.insert(tag).second) {
            prefsync_log::Failure(L"duplicate setting skipped, tagName=" + tag, function);
            continue;
        }
        std::shared_ptr<Model::Setting::SettingBase> setting(settingFactory.CreateInstance(tag));
        if (!setting) {
            prefsync_log::Failure(L"CreateInstance failed, tagName=" + tag, function);
            continue;
        }
        setting->SetName(tag);
        if (settingsWithLostFiles.count(tag) != 0) {
            // Applied with a part of its files, the desktop would show an empty or cut picture.
            prefsync_log::Failure(L"setting files did not arrive whole, not applied, tagName=" + tag,
                                  function);
            setting->SetResultType(Model::Setting::SETTING_RESULT_SET_FAILED);
            selectedSettings[tag] = setting;
            continue;
        }
        if (AppliedBefore(tag)) {
            // Applied again, it would overwrite what this PC's user changed since; the old PC of an
            // earlier version, which does not hear of it before, learns it from the result.
            prefsync_log::Progress(L"applied by an earlier run of the migration, not again: " + tag,
                                   function);
            setting->SetResultType(Model::Setting::SETTING_RESULT_SUCCESS);
            selectedSettings[tag] = setting;
            continue;
        }
        auto files = settingFilesMap.find(tag);
        if (files != settingFilesMap.end())
            setting->SetTransferFiles(files->second);
        // The row before the act and its mark after it: a cut between the two leaves the setting to be
        // applied again, once.
        if (ledger_)
            ledger_->NoteSetting(ledgerPc_, migration_, tag, false);
        bool ok = setting->SetSettings(root);
        if (ledger_ && setting->GetResultType() == Model::Setting::SETTING_RESULT_SUCCESS &&
            !ledger_->NoteSetting(ledgerPc_, migration_, tag, true))
            prefsync_log::Failure(L"the setting's application could not be recorded: " + tag, function);
        selectedSettings[tag] = setting;
        prefsync_log::Progress(std::wstring(L"set result : ") + (ok ? L"1" : L"0"), function);
    }
    prefsync_log::Progress(L"SetSystemSettings end", function);
}

void Prefsync::TakeSettled(QrXmlElement element) {
    const wchar_t* function = L"SettingsService::Prefsync::TakeSettled";
    // The peer's words reach the host: only a known setting with a result type is taken, and never over
    // one this run applies.
    const std::wstring name = DE::Utf8ToWide(element.Attribute("name"));
    const std::string text = element.Attribute("result");
    int result = -1;
    if (!text.empty() && text.size() <= 2 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        result = std::stoi(text);
    if (!IsSettingKind(name) || result < Model::Setting::SETTING_RESULT_NONE ||
        result > Model::Setting::SETTING_RESULT_CANCELED || selectedSettings.count(name) != 0) {
        prefsync_log::Failure(L"settled setting refused: " + name, function);
        return;
    }
    settledSettings[name] = result;
}

void Prefsync::SaveSettingInfoToDB(DataBaseManager& store, int taskID) {
    const wchar_t* function = L"SettingsService::Prefsync::SaveSettingInfoToDB";
    prefsync_log::Progress(L"SaveSettingInfoToDB start", function);
    std::vector<TransferSettingInfo> rows;
    for (const auto& [name, setting] : selectedSettings) {
        TransferSettingInfo row;
        row.settingName = setting->GetName();
        row.resultType = setting->GetResultType();
        rows.push_back(row);
    }
    if (!rows.empty())
        store.InsertSettingInfo(rows, taskID);
    // A new task has no settings applied before.
    settledSettings.clear();
    runTask = taskID;
    runStore = &store;
    prefsync_log::Progress(L"SaveSettingInfoToDB end", function);
}

void Prefsync::UpdateSettingInfoToDB(int taskID) {
    const wchar_t* function = L"SettingsService::Prefsync::UpdateSettingInfoToDB";
    prefsync_log::Progress(L"UpdateSettingInfoToDB start", function);
    // A run that stopped before its task was recorded has none: its results are the host's alone, never
    // another run's.
    DataBaseManager* database = runStore;
    if (taskID <= 0 || !database) {
        prefsync_log::Failure(L"no task to record the settings' results in", function);
        return;
    }
    int successes = 0;
    for (const auto& [name, setting] : selectedSettings) {
        TransferSettingInfo row;
        row.settingName = setting->GetName();
        row.resultType = setting->GetResultType();
        if (row.resultType == Model::Setting::SETTING_RESULT_SUCCESS)
            ++successes;
        database->UpdateSettingInfo(row, taskID);
    }
    TransferTask task;
    task.taskID = taskID;
    task.endTime = static_cast<int64_t>(std::time(nullptr));
    for (const auto& [name, result] : settledSettings)
        if (selectedSettings.count(name) == 0 && result == Model::Setting::SETTING_RESULT_SUCCESS)
            ++successes;
    task.transferSettingNums = static_cast<int32_t>(ResultCount());
    task.transferSucSettingNums = successes;
    task.settingStatus = PHASE_ENDED;
    database->UpdateSettingTaskInfo(task);
    prefsync_log::Progress(L"UpdateSettingInfoToDB end", function);
}

void Prefsync::RecoverySettingSelected(DataBaseManager& store, int taskID) {
    const wchar_t* function = L"SettingsService::Prefsync::RecoverySettingSelected";
    prefsync_log::Progress(L"RecoverySettingSelected start, taskID: " + std::to_wstring(taskID), function);
    DataBaseManager* database = &store;
    settledSettings.clear();
    std::vector<std::wstring> names;
    const int count = database->QuerySettingNumByID(taskID);
    if (count > 0) {
        std::vector<SettingInfoPariNode> rows(static_cast<size_t>(count));
        database->QuerySettingInfoByID(rows.data(), taskID, count);
        for (const SettingInfoPariNode& row : rows) {
            std::wstring name(row.settingName,
                              row.settingName + std::char_traits<char16_t>::length(row.settingName));
            if (name.empty())
                continue;
            // Applied again, a setting would overwrite what the new PC's user changed since, and its
            // files would be stored a second time.
            if (row.resultType == Model::Setting::SETTING_RESULT_SUCCESS)
                settledSettings[name] = row.resultType;
            else if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(std::move(name));
        }
    }
    GetSystemSettings(names);
    if (!settledSettings.empty()) {
        // The new PC lists them by their recorded result too; it applies none of them.
        QrXMLDocument document;
        QrXmlElement root = SettingsRoot(document, settingAttribute);
        for (const auto& [name, result] : settledSettings) {
            QrXmlElement element = document.NewElement(SETTLED_TAG);
            root.AppendNode(&element);
            element.AppendAttribute("name", DE::WideToUtf8(name));
            element.AppendAttribute("result", std::to_string(result));
        }
        document.Print(settingAttribute);
    }
    runTask = taskID;
    runStore = &store;
    prefsync_log::Progress(L"RecoverySettingSelected end", function);
}

void Prefsync::SkipSetting() {
    UpdateSettingInfoToDB(runTask);
    NotifySettingResults();
    Forget();
}

void Prefsync::SetAllResultType(int type) {
    for (auto& [name, setting] : selectedSettings)
        setting->SetResultType(type);
}

std::map<std::wstring, int> Prefsync::GetSettingResults() {
    std::map<std::wstring, int> results;
    for (const auto& [name, setting] : selectedSettings)
        results.emplace(setting->GetName(), setting->GetResultType());
    return results;
}

void Prefsync::UpdateSettingResults(std::map<std::wstring, int> results) {
    for (const auto& [name, type] : results) {
        auto it = selectedSettings.find(name);
        if (it != selectedSettings.end())
            it->second->SetResultType(type);
    }
}

void Prefsync::SetSettingAttribute(std::string text) {
    settingAttribute = std::move(text);
}

size_t Prefsync::ResultCount() const {
    size_t n = selectedSettings.size();
    for (const auto& [name, result] : settledSettings)
        n += selectedSettings.count(name) == 0 ? 1 : 0;
    return n;
}

void Prefsync::NotifySettingResults() {
    size_t n = ResultCount();
    // The host owns the array from the call on and releases it with the array delete.
    auto* pairs = new SettingResultPair[n];
    size_t i = 0;
    for (const auto& [name, setting] : selectedSettings) {
        pairs[i].settingName = name.c_str();
        pairs[i].resultType = setting->GetResultType();
        ++i;
    }
    for (const auto& [name, result] : settledSettings)
        if (selectedSettings.count(name) == 0) {
            pairs[i].settingName = name.c_str();
            pairs[i].resultType = result;
            ++i;
        }
    Notify(SETTING_STAGE_RESULT_COUNT, static_cast<int64_t>(n));
    if (auto callback = migrationCallback.load())
        callback(SETTING_STAGE_RESULTS, static_cast<int64_t>(reinterpret_cast<intptr_t>(pairs)));
    else
        delete[] pairs; // nobody to hand it to
}

void Prefsync::ReportSettingResults() {
    for (const auto& [name, setting] : selectedSettings) {
        // One event per setting: the SDK sends a key put twice twice, so a shared event would carry
        // every earlier setting's fields as well.
        ZoEvent event(SETTING_RESULT_EVENT_ID);
        event.PutString("SETTING_NAME", DE::WideToUtf8(name));
        event.PutInt("RESULT", setting->GetResultType());
        RelocraBasicInfo::GetInstance().DataReportAsync(event);
    }
}

std::vector<std::wstring> Prefsync::BeginMigration(const std::wstring& ledgerPath,
                                                   const std::string& oldPcIdentity,
                                                   const std::string& session,
                                                   const std::vector<std::string>& continued) {
    const wchar_t* function = L"SettingsService::Prefsync::BeginMigration";
    ledger_.reset();
    ledgerPc_ = 0;
    migration_.clear();
    appliedBefore_.clear();
    if (ledgerPath.empty())
        return {};
    auto ledger = std::make_shared<NewPcLedger>(ledgerPath);
    // An old PC that names no identity is known by the sessions alone.
    const int64_t oldPc = oldPcIdentity.empty() ? 0 : ledger->MeetOldPc(oldPcIdentity);
    std::string migration =
        oldPcIdentity.empty() || oldPc > 0 ? ledger->JoinMigration(oldPc, session, continued) : std::string();
    if (migration.empty()) {
        prefsync_log::Failure(L"no record of the migration's settings", function);
        return {};
    }
    std::vector<std::wstring> applied = ledger->AppliedSettings(oldPc, migration);
    appliedBefore_.insert(applied.begin(), applied.end());
    ledger_ = std::move(ledger);
    ledgerPc_ = oldPc;
    migration_ = std::move(migration);
    prefsync_log::Progress(
        L"settings applied by earlier runs of the migration: " + std::to_wstring(applied.size()), function);
    return applied;
}

bool Prefsync::AppliedBefore(const std::wstring& name) const {
    return appliedBefore_.count(name) != 0;
}

std::wstring Prefsync::EarlierSettingFolder() {
    return ledger_ ? ledger_->SettingFolder(ledgerPc_, migration_) : std::wstring();
}

void Prefsync::NoteSettingFolder(const std::wstring& folder) {
    if (ledger_ && !folder.empty() && !ledger_->NoteSettingFolder(ledgerPc_, migration_, folder))
        prefsync_log::Failure(L"the settings' folder could not be recorded",
                              L"SettingsService::Prefsync::NoteSettingFolder");
}

void Prefsync::TakeAppliedOnNewPc(const std::vector<std::wstring>& names) {
    const wchar_t* function = L"SettingsService::Prefsync::TakeAppliedOnNewPc";
    std::vector<std::wstring> taken;
    for (const std::wstring& name : names) {
        auto it = selectedSettings.find(name);
        if (it == selectedSettings.end())
            continue;
        selectedSettings.erase(it);
        settingFilesMap.erase(name);
        settledSettings[name] = Model::Setting::SETTING_RESULT_SUCCESS;
        taken.push_back(name);
        // The history says so even if this run is cut before the new PC's result.
        if (runStore && runTask > 0)
            runStore->UpdateSettingInfo(TransferSettingInfo{name, Model::Setting::SETTING_RESULT_SUCCESS},
                                        runTask);
    }
    if (taken.empty())
        return;
    prefsync_log::Progress(L"settings the new PC applied before: " + std::to_wstring(taken.size()), function);
    QrXMLDocument document;
    QrXmlElement root = SettingsRoot(document, settingAttribute);
    for (const std::wstring& name : taken) {
        const std::string tag = DE::WideToUtf8(name);
        for (QrXmlElement element = root.FirstNode(tag); !element.IsElementNull();
             element = root.FirstNode(tag))
            root.RemoveNode(element);
        QrXmlElement element = document.NewElement(SETTLED_TAG);
        root.AppendNode(&element);
        element.AppendAttribute("name", tag);
        element.AppendAttribute("result", std::to_string(Model::Setting::SETTING_RESULT_SUCCESS));
    }
    document.Print(settingAttribute);
}

void Prefsync::Forget() {
    ledger_.reset();
    ledgerPc_ = 0;
    migration_.clear();
    appliedBefore_.clear();
    selectedSettings.clear();
    settledSettings.clear();
    settingFilesMap.clear();
    settingAttribute.clear();
    settingsWithLostFiles.clear();
    runTask = 0;
    runStore = nullptr;
}

} // namespace SettingsService
