// The new PC's run from outside its stream: armed before its thread starts, its per-task state cleared,
// and its cancel, which waits a bounded time for the stream to end and lets a file being placed finish.
#include <mutex>
#include <shared_mutex>

#include "AppManager.h"
#include "CargolineLog.h"
#include "CargolineServer.h"
#include "synchapi.h"

using cargoline_log::Log;

namespace {

constexpr int CANCEL_WAIT_MS = 1000;

} // namespace

void CargolineServer::ResetForReceive() {
    SetCancel(false);
    ResetRunState();
}

void CargolineServer::ArmRun() {
    SetCancel(false);
    ResetEvent(cancelDoneEvent_);
}

void CargolineServer::ResetRunState() {
    isReRecv_ = false;
    isRecvAbort_ = false;
    completeEmptyFolder_ = 0;
    curFileIndex_ = -1;
    curTextIndex_ = -1;
    successSize_ = 0;
    placedSize_ = 0;
    lastAttemptIndex_ = -1;
    lastAttemptTarget_.clear();
    {
        std::lock_guard<std::mutex> lock(nameLock_);
        keptBeside_.clear();
    }
    std::lock_guard<std::mutex> lock(failedItemsLock_);
    failedItems_.clear();
    failedFiles_.clear();
}

void CargolineServer::ModeFileTranCancel() {
    const wchar_t* function = L"CargolineServer::ModeFileTranCancel";
    Log(LOG_LEVEL_PROGRESS, L"Start cancel file transport!", function);
    SetCancel(true);
    // Downloads and installs of the application migration stop with the files.
    AppManager::GetInstance()->CancelMigration();
    DWORD wait = WaitForSingleObject(recvFinishEvent_, CANCEL_WAIT_MS);
    if (wait != WAIT_OBJECT_0) {
        // A receive blocked on the session ends with a failure once the session is dropped.
        DropSession();
        Log(LOG_LEVEL_ERROR, L"File cancel event wait failed or timeout: " + std::to_wstring(wait), function);
    }
    {
        // A file being renamed to its name now is let finish; every later one sees the cancel and goes.
        std::unique_lock<std::shared_mutex> placing(placeLock_);
    }
    if (auto callback = host_.cancel.load())
        callback();
    SetEvent(cancelDoneEvent_);
    Log(LOG_LEVEL_PROGRESS, L"End cancel file transport!", function);
}
