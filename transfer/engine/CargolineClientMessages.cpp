// The old PC's handlers of the new PC's control messages: the statuses and verdict of the current run,
// the offer of an interrupted task, the answers about the new PC's application data and folders,
// application progress and results, the disk text, the exit notice, the cancel and the channel check.
#include <algorithm>
#include <array>
#include <cstring>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppManager.h"
#include "BasicApi.h"
#include "CargolineClient.h"
#include "CargolineLog.h"
#include "fileapi.h"
#include "winbase_files.h"
#include "DataBaseManager.h"
#include "MessageText.h"
#include "TransferHelpers.h"
#include "ControlChannelManager.h"
#include "EngineMessages.h"
#include "TlvFrame.h"
#include "platform/clock.h"
#include "handleapi.h"
#include "oleauto.h"
#include "platform/ordinals.h"
#include "synchapi.h"
#include "platform/text.h"

using cargoline::MakeBstr;
using cargoline::ParseObject;
using cargoline_log::Log;

namespace cargoline {
// Kept by ControlMessages.cpp with the other process-wide host callbacks.
UserFolderDriveCallback GetUserFolderDriveCallback();
} // namespace cargoline

namespace {

// This PC's user folders in the order their answers are applied.
const wchar_t* const kUserFolderNames[] = {L"VIDEOS",    L"PICTURES", L"DOCUMENTS",
                                           L"DOWNLOADS", L"MUSIC",    L"DESKTOP"};

// Whether this PC has a fixed drive: without one the directory tree never finishes building.
bool HasFixedDrive() {
    DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if (!(drives & (1u << i)))
            continue;
        wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', 0};
        if (GetDriveTypeW(root) == DRIVE_FIXED)
            return true;
    }
    return false;
}

} // namespace

void CargolineClient::ResponseClientFileTransStatus(const char* data, unsigned int len) {
    CargolineClient& client = GetInstance();
    const auto run = client.AnsweredRun();
    if (run ? run->TakeItemStatus(data, len) : data != nullptr)
        client.NoteAnswer();
}

void CargolineClient::ResponseClientAllFileTransFinish(const char* data, unsigned int len) {
    CargolineClient& client = GetInstance();
    client.NoteAnswer();
    if (const auto run = client.AnsweredRun())
        run->TakeVerdict(data, len);
    else
        Log(LOG_LEVEL_ERROR, L"The new PC's verdict came before any run of this PC's.",
            L"CargolineClient::ResponseClientAllFileTransFinish");
}

void CargolineClient::ClientReTransfer(const char* data, unsigned int len) {
    const wchar_t* function = L"CargolineClient::ClientReTransfer";
    CargolineClient& client = GetInstance();
    Log(LOG_LEVEL_PROGRESS, L"Start client re transfer.", function);
    // The new PC names its last task again when this PC's control connection was replaced, and a name
    // read on the old connection may still be in hand: the user is asked once.
    static std::atomic<bool> handling{false};
    if (handling.exchange(true)) {
        Log(LOG_LEVEL_PROGRESS, L"The last task is being offered already.", function);
        return;
    }
    struct Handled {
        ~Handled() { handling = false; }
    } handled;
    // A tree that will never finish (none started, or no fixed drive to walk) must not hold the
    // control channel's thread: nothing is offered then.
    if (!client.treeManager_.FindNodeByPath(L"/") || !HasFixedDrive()) {
        Log(LOG_LEVEL_ERROR, L"No directory tree to offer a re transfer on.", function);
        return;
    }
    HANDLE built = client.treeManager_.GetDiskTreeBuildFinishEvent();
    while (!client.treeManager_.IsAllDiskBuildFinish() && WaitForSingleObject(built, 100) != WAIT_OBJECT_0) {
    }
    Log(LOG_LEVEL_PROGRESS, L"Client build file tree finish.", function);
    int32_t offered = 0;
    if (!client.ResponseClientLastTaskSession(data, len, &offered))
        return;
    // A second question would be answered no by a host that asked already, and a no closes the task the
    // user chose to resume: the run that follows would send nothing and call that success.
    if (locking::MutexLock lock(client.offerLock_); client.offer_.Stands(offered)) {
        Log(LOG_LEVEL_PROGRESS, L"The last task was answered already: the answer stands.", function);
        return;
    }
    ReTransferChoiceCallback choice = cargoline::GetHostCallbacks().reTransferChoice.load();
    if (!choice)
        return;
    // The host reads which task it asks about: this pair's, which need not be this PC's newest.
    {
        locking::MutexLock lock(client.offerLock_);
        client.offer_.Ask(offered);
    }
    bool again = choice();
    Log(LOG_LEVEL_PROGRESS, L"User re transfer choice: " + std::to_wstring(again), function);
    client.AnswerOffer(offered, again);
    if (again) {
        if (auto start = cargoline::GetHostCallbacks().reTransferStart.load())
            start();
    } else {
        // The question waits for the user, and a new run's task may have begun meanwhile: the no closes
        // the task that was offered, never the newest.
        DataBaseManager::GetInstance()->UpdateTaskStatusById(offered, TASK_FINISHED);
    }
}

bool CargolineClient::ResponseClientLastTaskSession(const char* data, unsigned int len,
                                                    int32_t* offeredTask) {
    const wchar_t* function = L"CargolineClient::ResponseClientLastTaskSession";
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"ResponseClientLastTaskSession buf is nullptr.", function);
        return false;
    }
    unsigned char lastServerSession[16] = {};
    if (len < sizeof(lastServerSession))
        return false;
    std::memcpy(lastServerSession, data, sizeof(lastServerSession));
    // The last task's session leads; the new PC names the sessions of its tasks before it after it, so
    // that a task of this PC's is found after the new PC took tasks of other old PCs. A new PC of an
    // earlier version names only its last.
    std::vector<std::array<unsigned char, 16>> named(len / 16);
    for (size_t i = 0; i < named.size(); ++i)
        std::memcpy(named[i].data(), data + i * 16, 16);
    auto none = [](const unsigned char* session) {
        return std::all_of(session, session + 16, [](unsigned char b) { return b == 0; });
    };
    auto isNamed = [&](const unsigned char* session) {
        return std::any_of(named.begin(), named.end(), [&](const std::array<unsigned char, 16>& one) {
            return std::equal(one.begin(), one.end(), session);
        });
    };
    // The new PC reads its last task as its receive begins, which may be after this PC's run began and
    // gave it the run's own session: that names the task being sent now, not an interrupted one, and a
    // no to the question would close the running task for good.
    const auto run = Run();
    if (!none(lastServerSession) && run && run->HoldsSession(lastServerSession)) {
        Log(LOG_LEVEL_PROGRESS, L"The new PC names the task this PC sends now.", function);
        return false;
    }
    // The open task of this pair of PCs: the newest open one that holds a session the new PC names. An
    // old PC that met other new PCs since holds newer tasks of theirs, open or not, and a task of this
    // pair that closed since names a session too.
    auto holds = [&](const TransferTask& open) {
        return (!none(open.session) && isNamed(open.session)) ||
               (!none(open.pendingSession) && isNamed(open.pendingSession));
    };
    TransferTask task;
    bool found = false;
    for (const TransferTask& open : DataBaseManager::GetInstance()->GetUnCompleteTasks())
        if (holds(open)) {
            task = open;
            found = true;
            break;
        }
    if (!found)
        DataBaseManager::GetInstance()->GetLastUnCompleteTask(task);
    auto hex = [](const unsigned char* bytes) {
        std::wstringstream text;
        for (size_t i = 0; i < 16; ++i)
            text << std::hex << std::setw(2) << std::setfill(L'0') << int(bytes[i]);
        return text.str();
    };
    Log(LOG_LEVEL_PROGRESS,
        L"Compare serverSession " + hex(lastServerSession) + L" (of " + std::to_wstring(named.size()) +
            L" named) and clientSession " + hex(task.session) + L", pending " + hex(task.pendingSession),
        function);
    const bool pending = !none(task.pendingSession);
    // A new PC that has received no task names sixteen zero bytes. That is the task only of a first run
    // cut before the new PC held its session; an old PC without a task row reads a zero session too,
    // and that pair is no interrupted task.
    if (!found && none(lastServerSession) && !(task.taskID > 0 && none(task.session) && pending)) {
        Log(LOG_LEVEL_PROGRESS, L"The new PC holds no task session.", function);
        return false;
    }
    // A task whose session is still this run's own is the one being sent now.
    if (pending && run && run->HoldsSession(task.pendingSession)) {
        Log(LOG_LEVEL_PROGRESS, L"The new PC names the task this PC sends now.", function);
        return false;
    }
    // The task's session, or the one its last run sent and the new PC may have taken without this PC
    // hearing of it.
    if (!isNamed(task.session) && !(pending && isNamed(task.pendingSession)))
        return false;
    if (offeredTask)
        *offeredTask = task.taskID;
    return task.status != TASK_FINISHED;
}

void CargolineClient::CancelTransferFileHandler(const char*, unsigned int) {
    // A program that records its run before it ends was interrupted: the new PC's cancel that its
    // leaving brings would close the task.
    if (GetInstance().IsLeaving())
        return;
    GetInstance().CancelTransferFile();
}

void CargolineClient::ResponseClientMigrationDataExist(const char* data, unsigned int len) {
    const wchar_t* function = L"CargolineClient::ResponseClientMigrationDataExist";
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"ResponseClientMigrationDataExist buf is nullptr.", function);
        return;
    }
    // An answer without its byte says nothing; reading past it would take foreign memory for one.
    if (len == 0) {
        Log(LOG_LEVEL_ERROR, L"response client migration data exist without a value.", function);
        return;
    }
    int type = static_cast<signed char>(data[0]);
    Log(LOG_LEVEL_PROGRESS, L"response client migration data exist. type = " + std::to_wstring(type),
        function);
    if (type == -1)
        return;
    AppManager::GetInstance()->NotifyDataExist(type);
}

void CargolineClient::ResponseClientMigrationFileSavePath(const char* data, unsigned int len) {
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"ResponseClientMigrationFileSavePath buf is nullptr.",
            L"CargolineClient::ResponseClientMigrationFileSavePath");
        return;
    }
    if (len > 0)
        AppManager::GetInstance()->OnNewPcSavePath(std::string(data, len));
    SetEvent(GetInstance().savePathEvent_);
}

void CargolineClient::ResponseClientMigrationStartDownloadApp(const char* data, unsigned int len) {
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"ResponseClientMigrationStartDownloadApp buf is nullptr.",
            L"CargolineClient::ResponseClientMigrationStartDownloadApp");
        return;
    }
    AppManager::GetInstance()->NotifyClientMigrationStartDownloadApp(std::string(data, len));
}

void CargolineClient::ResponseClientMigrationAppResult(const char* data, unsigned int len) {
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"ResponseClientMigrationAppResult buf is nullptr.",
            L"CargolineClient::ResponseClientMigrationAppResult");
        return;
    }
    // The results are of the running send's applications, recorded in its task.
    const auto run = GetInstance().Run();
    AppManager::GetInstance()->NotifyClientMigrationAppResult(std::string(data, len),
                                                              run ? run->AppsTask() : AppRunTask{});
}

void CargolineClient::ResponseClientDiskInfo(const char* data, unsigned int len) {
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"ResponseClientDiskInfo buf is nullptr.",
            L"CargolineClient::ResponseClientDiskInfo");
        return;
    }
    DiskChangeCallback callback = GetInstance().host_.diskChange.load();
    if (!callback)
        return;
    // The host owns the text from here and frees it.
    callback(MakeBstr(platform::Utf8ToWide(std::string(data, len))));
}

void CargolineClient::ResponseClientNewPcExit(const char* data, unsigned int len) {
    // The new PC is not coming back to this run: the walk stops instead of reconnecting, and what it
    // did not take is not moved, for the resumed run to send; the task stays open.
    // Its word may say why: it gave up waiting for this PC, which did not answer (it slept or hung).
    // The frame's value, as its header holds it (little-endian).
    uint32_t value = 0;
    for (unsigned int i = 0; data && len == 4 && i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    const bool gaveUp = value == cargoline::NEW_PC_GAVE_UP;
    if (gaveUp)
        GetInstance().newPcGaveUp_ = true;
    if (const auto run = GetInstance().Run())
        run->NoteNewPcLeft(gaveUp);
    const auto callback = GetInstance().GetPeerExitCallback();
    if (!callback)
        return;
    Log(LOG_LEVEL_PROGRESS, L"app exit!", L"CargolineClient::ResponseClientNewPcExit");
    callback();
}

void CargolineClient::ResponseClientNewPcControlChannelCheck(const char* data, unsigned int len) {
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"ResponseClientNewPcControlChannelCheck buf is nullptr.",
            L"CargolineClient::ResponseClientNewPcControlChannelCheck");
        return;
    }
    GetInstance().NoteAnswer();
    if (len == 1 && data[0] == 'Y') {
        // The new PC handles its messages in order: it answers the check that follows a session it was
        // told once it holds that session, and what it says from now is about that session's run.
        GetInstance().runs_.Held();
        GetInstance().SetChannelCheckOk(true);
    }
}

void CargolineClient::ResponseClientUserFolderPath(const char* data, unsigned int len) {
    const wchar_t* function = L"CargolineClient::ResponseClientUserFolderPath";
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"ResponseClientUserFolderPath buf is nullptr.", function);
        return;
    }
    nlohmann::json root = ParseObject(data, len);
    if (root.is_discarded()) {
        Log(LOG_LEVEL_ERROR, L"jsonString is empty or not valid json type.", function);
        return;
    }
    std::vector<std::pair<std::wstring, std::wstring>> localFolders;
    BasicApi::GetUserFolders(localFolders);
    CargolineClient& client = GetInstance();
    for (const wchar_t* name : kUserFolderNames) {
        std::wstring newPath;
        auto member = root.find(platform::WideToAnsi(name));
        if (member != root.end() && member->is_string())
            newPath = platform::Utf8ToWide(member->get<std::string>());
        std::wstring localPath;
        for (const auto& [folder, path] : localFolders)
            if (folder == name) {
                localPath = path;
                break;
            }
        client.SetTargetPathChange(localPath, newPath);
        const std::wstring& shown = newPath.empty() ? localPath : newPath;
        if (shown.empty())
            continue;
        if (UserFolderDriveCallback callback = cargoline::GetUserFolderDriveCallback())
            callback(MakeBstr(name), MakeBstr(shown.substr(0, 1)));
    }
}

void CargolineClient::ResponseClientSingleAPPDownloadStatus(const char* data, unsigned int len) {
    const wchar_t* function = L"CargolineClient::ResponseClientSingleAPPDownloadStatus";
    if (!data) {
        Log(LOG_LEVEL_ERROR, L"Response client single APP download status buf is nullptr.", function);
        return;
    }
    nlohmann::json root = ParseObject(data, len);
    if (root.is_discarded()) {
        Log(LOG_LEVEL_ERROR, L"jsonString is empty or not valid json type.", function);
        return;
    }
    AppManager::GetInstance()->NoteNewPcWord();
    SendAppInfo app;
    auto name = root.find("appName");
    if (name != root.end() && name->is_string())
        app.appName = platform::Utf8ToWide(name->get<std::string>());
    auto status = root.find("downLoadStatus");
    bool valid = status != root.end() && status->is_number_integer();
    int64_t value = valid ? status->get<int64_t>() : 0;
    if (!valid || value < INT32_MIN || value > INT32_MAX) {
        // Without a status nothing is known of the application: its row keeps what it had.
        Log(LOG_LEVEL_ERROR, L"download status without a valid status.", function);
        return;
    }
    app.downStatusIndex = static_cast<AppDownloadStatus>(value);
    app.installStatusIndex = APP_INSTALL_NOT_REPORTED;
    const auto run = GetInstance().AnsweredRun();
    if (run)
        AppManager::GetInstance()->TakeDownloadStatus(run->Store(), app, run->GetTaskId());
}
