// The settings library's state for one migration: the chosen settings (a model per name), the files
// they need on the new PC and the settings XML. On the old PC it collects the settings and records
// them in the task database; on the new PC it applies the received XML. On both it hands the
// per-setting results to the host.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "NewPcLedger.h"
#include "Prefsync_export.h"
#include "SettingBase.h"
#include "SettingFactory.h"
#include "platform/call_slot.h"

class DataBaseManager;

// The host's settings-migration callback: (stage, value).
using SettingMigrationCallback = void (*)(int stage, int64_t value);

enum SettingMigrationStage {
    SETTING_STAGE_SEND_START = 1,
    SETTING_STAGE_RECV_START = 2,
    SETTING_STAGE_SEND_END = 3,
    SETTING_STAGE_RECV_END = 4,
    SETTING_STAGE_RESULTS = 5,
    SETTING_STAGE_RESULT_COUNT = 6,
};

// One entry of the stage-5 array, which the host owns and releases with the array delete.
struct SettingResultPair {
    const wchar_t* settingName;
    int64_t resultType;
};
static_assert(sizeof(SettingResultPair) == 16, "the host reads 16-byte records");

constexpr int32_t SETTING_RESULT_EVENT_ID = 992612409;

namespace SettingsService {

class PREFSYNC_EXPORT Prefsync {
  public:
    static Prefsync& GetInstance();

    void GetSystemSettings(const std::vector<std::wstring>& names);
    void SetSystemSettings();
    // One row per selected setting for the task, in the store the run records it in; the task and the
    // store become the run's.
    void SaveSettingInfoToDB(DataBaseManager& store, int taskID);
    // The per-setting results and the setting counts, to the task given in the run's store; nothing
    // without a task.
    void UpdateSettingInfoToDB(int taskID);
    // Selects the settings recorded in the store for the task a run resumes that hold no applied result
    // yet; the task and the store become the run's.
    void RecoverySettingSelected(DataBaseManager& store, int taskID);
    // The old PC's end of the settings without the exchange: they stay not done, and the results go to
    // the host and the run's task as they are; the migration is forgotten.
    void SkipSetting();
    void SetAllResultType(int type);
    std::map<std::wstring, int> GetSettingResults();
    void UpdateSettingResults(std::map<std::wstring, int> results);
    void SetSettingAttribute(std::string text);
    void NotifySettingResults();
    void ReportSettingResults();
    // The end of a migration: the selection, the file map and the XML are dropped.
    void Forget();
    // Calls the host's callback when it has registered one.
    void Notify(int stage, int64_t value);

    // The host's callback, with what it bound to it (its run's results).
    platform::CallSlot<void(int stage, int64_t value)> migrationCallback;
    std::map<std::wstring, std::shared_ptr<Model::Setting::SettingBase>> selectedSettings;
    std::map<std::wstring, std::vector<std::wstring>> settingFilesMap;
    std::string settingAttribute;
    SettingFactory<Model::Setting::SettingBase> settingFactory;
    // New PC: the settings of which a received file did not arrive whole. They are not applied (the PC
    // keeps its own value) and fail.
    std::set<std::wstring> settingsWithLostFiles;
    // The settings of a resumed task that an earlier run applied, with their recorded results: neither
    // sent nor applied again, and reported as recorded. The old PC names them to the new PC in the
    // settings XML, as elements of their own that no model reads.
    static constexpr const char* SETTLED_TAG = "settled";
    std::map<std::wstring, int> settledSettings;
    // Old PC: the task of the run whose settings these are (0: none recorded), named by the engine when
    // it records or restores them. Another run may have recorded a newer task since.
    int runTask = 0;
    // Old PC: the store the run records its task in, as the engine handed it with the task (none: the
    // results are recorded nowhere).
    DataBaseManager* runStore = nullptr;

    // New PC: the migration a run's settings are of, as its ledger knows it: the ledger's file, the old PC
    // by its identity (16 bytes; empty when it names none), the run's session and the sessions of the
    // runs it resumes (none for a new migration). Returns the settings that an earlier run of the
    // migration applied: they are not applied again, and their files are not stored again.
    std::vector<std::wstring> BeginMigration(const std::wstring& ledgerPath, const std::string& oldPcIdentity,
                                             const std::string& session,
                                             const std::vector<std::string>& continued);
    // New PC: the folder an earlier run of the migration stored its setting files in (empty: none), and the
    // note of the folder they go to, made before any goes in, so that a run cut among them leaves the next
    // one the same folder.
    std::wstring EarlierSettingFolder();
    void NoteSettingFolder(const std::wstring& folder);
    // Old PC: the settings the new PC says an earlier run of this migration applied there. They are recorded
    // applied at once and neither sent nor asked again; the settings XML names them as settled.
    void TakeAppliedOnNewPc(const std::vector<std::wstring>& names);
    // New PC: whether an earlier run of the migration applied the setting.
    bool AppliedBefore(const std::wstring& name) const;
    // New PC: the migration as BeginMigration found it in the ledger (no ledger: the run keeps no record),
    // which the run's installs are recorded under as well.
    struct MigrationRecord {
        std::shared_ptr<NewPcLedger> ledger;
        int64_t oldPc = 0;
        std::string migration;
    };
    MigrationRecord Migration() const { return {ledger_, ledgerPc_, migration_}; }

  private:
    Prefsync();
    // New PC: the migration's ledger and key, while a run receives (none: the run keeps no record).
    std::shared_ptr<NewPcLedger> ledger_;
    int64_t ledgerPc_ = 0;
    std::string migration_;
    // New PC: the settings an earlier run of the migration applied.
    std::set<std::wstring> appliedBefore_;
    // The settings a run reports: the selected ones and those settled before it.
    size_t ResultCount() const;
    // New PC: a setting the old PC names as applied by an earlier run.
    void TakeSettled(QrXmlElement element);
};

} // namespace SettingsService
