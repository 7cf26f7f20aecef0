// The application-migration state of this PC, one object per process. On the old PC it holds the
// applications that may move (allowed and installed here) with the user's selection, writes the
// selection to the task database and tells the new PC that applications were chosen; on the new PC it
// holds the applications to install and their per-application results.
//
// appList and appStatusList are each guarded by a mutex of their own; readers take a copy under it and
// walk the copy. The name texts that appStatusList entries point at are shared with every snapshot
// handed out, so replacing the list never frees a text that a running host callback still carries.
//
// What belongs to one run is the run's and handed to each call: the send run's task and store
// (AppRunTask), the receive run's record in the ledger (AppInstallRecord). Two runs of one process never
// see each other's.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "AppMetaData.h"
#include "AppMigrationTypes.h"
#include "Cargoline_export.h"
#include "minwindef.h"
#include "platform/call_slot.h"
#include "platform/locking.h"

class DataBaseManager;
class NewPcLedger;

// Old PC: the task a send run records its applications' results in, in the store the run was handed;
// none (null, 0) until the run has its task.
struct AppRunTask {
    DataBaseManager* store = nullptr;
    int32_t taskId = 0;
    explicit operator bool() const { return store && taskId > 0; }
};

// New PC: the migration a receive run's installs are of, as the ledger knows it (no ledger: no record is
// kept), and the applications an earlier run of it installed. Made once by AppManager::BeginMigration
// and not changed after: the run keeps it and hands it to the calls about its installs.
struct CARGOLINE_EXPORT AppInstallRecord {
    std::shared_ptr<NewPcLedger> ledger;
    int64_t oldPc = 0;
    std::string migration;
    std::vector<std::wstring> installedBefore;

    bool InstalledBefore(const std::wstring& appName) const;
    // The application's row in the ledger: not installed before its install, installed after.
    void NoteInstall(const std::wstring& appName, bool installed) const;
};

class CARGOLINE_EXPORT AppManager {
  public:
    // The status list as the host receives it: records whose names stay valid while this object lives.
    struct StatusSnapshot {
        std::vector<DownloadAppStatusStruct> records;
        std::vector<std::shared_ptr<const std::u16string>> names;
    };

    static AppManager* GetInstance();
    virtual ~AppManager();

    // Rebuilds the list from the allow list and the applications installed on this PC.
    void InitAppListFromLocal() EXCLUDES(initMutex_, appListMutex_);
    // New PC: the applications to install; every one starts with both statuses -1.
    void UpdateAppList(const std::unordered_map<std::wstring, AppMetaData>& apps);
    void UpdateAppIconPath(const std::wstring& appName, const std::wstring& iconPath);
    void UpdateAppSelected(const std::wstring& appName, bool selected);
    bool IsSupportDataMigration(const std::wstring& appName);
    int32_t GetAppSelectedNum();
    // One task-database row per selected application of the task, in the store given.
    void InsertAppInfo(DataBaseManager& store, int32_t taskId) EXCLUDES(appListMutex_);
    // Old PC: tells the new PC once that at least one application was selected.
    void NotifyServerIfAppSelected();

    // Copies taken under the lists' locks.
    std::unordered_map<std::wstring, AppMetaData> GetAppList();
    StatusSnapshot GetAppStatusList();

    void SetAppMigrationCallback(std::function<void(uint64_t kind, void* data)> callback);
    // Calls the host's callback when one is registered.
    void NotifyHost(AppMigrationKind kind, void* data);
    // Old PC: whether the new PC holds an application's data (-1 not known yet, 0 no, 1 yes). The host's
    // callback takes the answer in place of its data pointer, widened with its sign; this is the one
    // place that does so.
    void NotifyDataExist(int answer);
    // New PC: the old PC chose the applications it migrates; the host hears of it.
    void RecIfAppSelected();

    // ---- Application migration between the two PCs ----
    // Old PC: the selected applications to the new PC (or "null"); signals the end event when there is
    // nothing to wait for. With settledOnNewPc (some were taken as installed from the new PC's word) a
    // "null" still waits for the results, which the new PC gives of those.
    void SendInstallAppInfo(bool settledOnNewPc = false);
    // New PC: the install worker and one pass over the applications, of the receive run whose record
    // is given (none: no record is kept).
    void InstallAppsThread(std::shared_ptr<const AppInstallRecord> record = nullptr);
    void InstallAppsOnce(const std::shared_ptr<const AppInstallRecord>& record = nullptr);
    void DownloadAndWait(const std::wstring& appName,
                         std::shared_ptr<const AppInstallRecord> record = nullptr);
    // The installer download's progress and status callbacks. A status of the attempt under way is
    // recorded in the ledger of the run that started it.
    static void OnDownloadProgress(std::wstring appName, int percent, uint64_t speed);
    static void NotifyNetDisconnectToUI(std::wstring appName, int status);
    void NotifyProgressToUI(const std::wstring& appName, int32_t index, int32_t total, int32_t percent,
                            uint64_t speed);
    void SendDownloadProgress(const std::wstring& appName, int32_t index, int32_t total, int32_t percent,
                              uint64_t speed);
    // New PC: the record of the migration a receive run's installs are of, as the ledger given knows it
    // (none: no record is kept). Each install is written there before it begins and marked once the
    // application is installed. Its installedBefore are the applications an earlier run of the migration
    // installed: they are answered installed and never installed again.
    static std::shared_ptr<const AppInstallRecord> BeginMigration(std::shared_ptr<NewPcLedger> ledger,
                                                                  int64_t oldPc, std::string migration);
    // New PC: the applications an earlier run of the migration installed, added to those the old PC asks:
    // an old PC that heard of them asks only the rest, and the results name every one.
    static void AddInstalledBefore(std::unordered_map<std::wstring, AppMetaData>& apps,
                                   const AppInstallRecord* record);
    // Old PC: the applications the new PC says an earlier run of this migration installed there. Those of
    // the run's selection are recorded installed in its task at once and not asked again; how many.
    size_t TakeInstalledOnNewPc(const std::vector<std::wstring>& names, AppRunTask task);
    // Sends the results to the old PC; true when there were any.
    bool ResponseClientAppResult();
    // New PC: after the results went out, waits (at most RESULT_TAKEN_WAIT_MS) until the old PC says it
    // has them or has ended the link, so that this PC's end does not take them with it in flight.
    void WaitResultTaken();
    void FinishMigrationApp();
    void ContinueInstallFailedApp();
    // Old PC: the new PC's progress and result messages; the results are recorded in the task given.
    void NotifyClientMigrationStartDownloadApp(const std::string& json);
    void NotifyClientMigrationAppResult(const std::string& json, AppRunTask task = {});
    // side 1: old PC (the results recorded in the task given), 2: new PC.
    void NotifyDownLoadResultToUI(int side, AppRunTask task = {});
    void ReportAppTransResult(int32_t total, int32_t installed);
    void ReportAppName(const std::string& appName);
    void DeleteDownloadedInstallers();

    // What the transfer engine's handlers need around these operations.
    // The install message's applications (name and installCmd); false and a log line for bad input.
    static bool ParseInstallAppInfo(const std::string& json,
                                    std::unordered_map<std::wstring, AppMetaData>& apps);
    // Whether the new PC takes this application: on its own allow list, and a plain file name.
    static bool IsInstallableName(const std::wstring& appName,
                                  const std::unordered_map<std::wstring, AppMetaData>& allowed);
    void SignalInstallEvent();
    // New PC: a new receive session clears the flags; a cancel sets them.
    void PrepareReceiveSession();
    void CancelMigration();
    // Old PC: the send thread's wait for the new PC's results. The wait also ends on cancel or
    // disconnect (EndAppTransferWait), and when peerGone, asked every PEER_CHECK_MS, says the new PC is
    // gone or the run was cancelled; the results so far then stand.
    static constexpr DWORD PEER_CHECK_MS = 1000;
    // The new PC says something at least once a second while it downloads, and nothing while an
    // installer runs (at most the installer's wait): silence longer than that and a margin means it is
    // gone, though its connections still look open (the wait then ends without results).
    static constexpr uint64_t NEW_PC_SILENCE_MS = 40 * 60 * 1000;
    void PrepareAppTransferWait();
    void WaitAppTransferFinish(const std::function<bool()>& peerGone = nullptr);
    void EndAppTransferWait();
    // Old PC: the new PC spoke (a status, progress or result); the silence bound starts again.
    void NoteNewPcWord();
    // Old PC: one application's download status from the new PC into the run's task, unless this PC no
    // longer takes results (see WaitAppTransferFinish).
    void TakeDownloadStatus(DataBaseManager& store, const struct SendAppInfo& app, int32_t taskId);
    // Old PC: the link to the new PC was lost before the applications were sent. The selected ones keep
    // no result in the task, which stays open for a resume to install them, and are reported to the host
    // as not installed; a result that still comes later is not taken.
    void SkipAppTransferAfterLostLink(AppRunTask task);
    // Old PC: the new PC gave up waiting for this PC before it heard that the results of this run's
    // applications were here. Whatever of them this PC took is not the task's: the rows of the run's
    // applications keep no result, the task's figures are theirs, and none is taken any more.
    void WriteOffRunResults(DataBaseManager& store, int32_t taskId);
    // Old PC: whether an application of the task recorded in the store has no result from the new PC
    // (the task stays open).
    static bool AnyResultMissing(DataBaseManager& store, int32_t taskId);
    // Old PC: the task's applications that have no result from the new PC: what a resume installs.
    static std::vector<std::wstring> ResultsMissing(DataBaseManager& store, int32_t taskId);
    // New PC: how long it keeps its side up after its results went out, waiting for the old PC to say
    // it has them (the result and its three resends, 10 s apart).
    static constexpr DWORD RESULT_TAKEN_WAIT_MS = 40000;
    // New PC: whether the old PC has ended the link (asked while waiting for it to take the results).
    void SetOldPcGone(std::function<bool()> oldPcGone);
    // New PC: whether the old PC keeps its link but has said nothing for a while (held still: asleep,
    // hung). It takes the results once it runs again, so they are waited for while it is held, for up to
    // HELD_OLD_PC_BOUND_MS.
    void SetOldPcHeld(std::function<bool()> oldPcHeld);
    static constexpr uint64_t HELD_OLD_PC_BOUND_MS = 10 * 60 * 1000;
    // New PC: results went to the old PC and it never said it has them: its task keeps them missing.
    bool ResultsUntaken() const { return resultSent_.load() && !resultTaken_.load(); }
    // New PC: the old PC answered a result message: it has the results.
    void OnResultTaken();
    bool IsInstallFinished() const { return isInstallFinished; }

    // ---- WeChat data hand-over ----
    void HandleWeChatAppSelected();
    void TerminateWeChatAllProcess();
    bool IsWeChatProcessExist();
    void MoveWeChatFile();
    // The new PC's WeChat folder (registry or configuration file, else the default in Documents).
    static std::wstring NewPcWeChatFolder();
    // New PC: the one-byte answer to the data-exist query (-1, 0 or 1).
    int8_t GetAppDataExistReply();
    // Old PC: the new PC's folder arrived; fills the pair and raises kind 1.
    void OnNewPcSavePath(const std::string& utf8Folder);
    // The directory tree whose filter decides whether WeChat's folder travels (none: nothing filtered).
    void SetDirectoryTree(class DirectoryTreeManager* tree) { directoryTree = tree; }

  private:
    AppManager();
    AppManager(const AppManager&) = delete;
    AppManager& operator=(const AppManager&) = delete;

    int32_t oldFolderSuffixLength = 4;
    platform::CallSlot<void(uint64_t kind, void* data)> appMigrationCallback; // with what the host bound
    locking::Mutex appListMutex_;
    std::unordered_map<std::wstring, AppMetaData> appList GUARDED_BY(appListMutex_);
    // The folder texts the pair points at, and the pair itself, change together.
    locking::Mutex savePathMutex_;
    std::wstring newPcFileSavePath GUARDED_BY(savePathMutex_);
    std::wstring localFileSavePath GUARDED_BY(savePathMutex_);
    std::u16string localSavePathText_ GUARDED_BY(savePathMutex_);
    std::u16string newPcSavePathText_ GUARDED_BY(savePathMutex_);
    // Its address goes to the host, which reads it in its callback.
    AppSavePathPair savePathPair GUARDED_BY(savePathMutex_){nullptr, nullptr};
    locking::Mutex appStatusListMutex_;
    std::unordered_map<std::wstring, DownloadAppStatusStruct> appStatusList GUARDED_BY(appStatusListMutex_);
    // Owners of the names appStatusList points at, by application name.
    std::unordered_map<std::wstring, std::shared_ptr<const std::u16string>>
        appStatusNames_ GUARDED_BY(appStatusListMutex_);
    std::atomic<bool> isCancelled{false};
    std::atomic<bool> isResultNotified{false};
    int32_t terminateInterval = 200;
    int32_t maxTerminateTimes = 10;
    // Made by the first send thread that waits and kept; signalled from the control channel's thread.
    std::atomic<HANDLE> appTransferFinishEvent{nullptr};
    std::atomic<bool> isInstallFinished{false};
    HANDLE installEvent = nullptr;

    // One rebuild at a time: the registry search records icons into the list it is building.
    locking::Mutex initMutex_;
    std::atomic<bool> isNetworkOk{true};
    std::atomic<bool> appTransferWaitEnded_{false};
    // Old PC: when the new PC last spoke during the application wait (platform clock).
    std::atomic<uint64_t> lastNewPcWordMs_{0};
    // New PC: the old PC's answer to the results sent last, and the test of its end of the link.
    std::atomic<bool> resultTaken_{false};
    HANDLE resultTakenEvent_ = nullptr;
    std::atomic<bool> resultSent_{false};
    locking::Mutex oldPcGoneMutex_;
    std::function<bool()> oldPcGone_ GUARDED_BY(oldPcGoneMutex_);
    std::function<bool()> oldPcHeld_ GUARDED_BY(oldPcGoneMutex_);
    // Old PC: once the wait for the results has ended without them, none is taken any more, so that the
    // task's record, which the run's end and the host's summary read, no longer changes under them.
    locking::Mutex takingMutex_;
    bool resultsRefused_ GUARDED_BY(takingMutex_) = false;
    std::atomic<class DirectoryTreeManager*> directoryTree{nullptr};

    // The download the worker waits for: its application, the record of the run it is for, and whether
    // that attempt's one status came. The downloader is the process's, one download at a time; its
    // status callback carries no run, so the attempt under way names it. The attempt's own report ends
    // the wait; its status slot may already have been reset for the next pass by the host's continue
    // when the worker looks.
    locking::Mutex attemptMutex_;
    std::wstring attemptName_ GUARDED_BY(attemptMutex_);
    std::shared_ptr<const AppInstallRecord> attemptRecord_ GUARDED_BY(attemptMutex_);
    std::atomic<bool> attemptReported_{false};
    // The record of the run whose attempt for the application is under way (none when no such attempt).
    std::shared_ptr<const AppInstallRecord> AttemptRecord(const std::wstring& appName)
        EXCLUDES(attemptMutex_);
    // The downloader's status callback: the status, then the end of the attempt.
    static void OnDownloadStatus(std::wstring appName, int status);
    // One application's status: into the list, the run's ledger (an install) and to the old PC.
    void ReportStatus(const std::wstring& appName, int status, const AppInstallRecord* record);

    // appStatusList with one entry's status changed (unknown names change nothing).
    void SetStatus(const std::wstring& appName, int32_t status) EXCLUDES(appStatusListMutex_);
    // Replaces appStatusList with (name, status, installStatus) records.
    void ReplaceStatusList(const std::vector<std::tuple<std::wstring, int32_t, int32_t>>& records)
        EXCLUDES(appStatusListMutex_);
};
