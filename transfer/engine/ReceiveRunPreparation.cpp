// The new PC's run from outside its stream: its preparation (the last task's session to the old PC,
// then the wait for its readiness and its re-transfer record, which it takes from the mailbox), and its
// cancel, which waits a bounded time for the stream to end and lets a file being placed finish.
#include <mutex>
#include <shared_mutex>
#include <string>

#include "AppManager.h"
#include "CargolineLog.h"
#include "EngineMessages.h"
#include "ReceiveRun.h"
#include "synchapi.h"

using cargoline_log::Log;

namespace {

constexpr DWORD CANCEL_DONE_WAIT_MS = 3000;
constexpr int CANCEL_WAIT_MS = 1000;

} // namespace

namespace cargoline {

void ReceiveRun::Perform(const std::function<void()>& exchangeSettings) {
    ServerDataPrepare();
    if (IsCancelled()) {
        // Cancelled while waiting for the old PC: no stream comes.
        SetEvent(recvFinishEvent_);
    } else {
        StartReceiveFiles();
    }
    if (IsCancelled()) {
        // Nothing more travels on this connection after a cancel; dropping it also frees an old PC
        // blocked in a send. ReAcceptSocket takes the next one, which may have come already: the cancel
        // let the host go on before this thread came here.
        link_.DropSessionOfCancelledRun();
    }
    EndTaskSession();
    if (!IsCancelled() && exchangeSettings)
        exchangeSettings();
    if (IsCancelled()) {
        // The host hears of the cancel before the end of the run; the cancel waits at most 1000 ms for
        // this thread, so this wait is short.
        WaitForSingleObject(cancelDoneEvent_, CANCEL_DONE_WAIT_MS);
    }
}

void ReceiveRun::EndTaskSession() {
    mailbox_->EndTask();
}

void ReceiveRun::ServerDataPrepare() {
    const wchar_t* function = L"ReceiveRun::ServerDataPrepare";
    Log(LOG_LEVEL_PROGRESS, L"Start server data prepare.", function);
    apps_.PrepareReceiveSession();
    mailbox_->BeginPreparation();
    // The old PC replaces its control connection right after its file channel connects; a loaded PC
    // may send the name below into the connection the old PC has just closed, and the old PC would
    // never offer to resume. The name goes again on the old PC's next connection.
    lastTaskNamed_ = true;
    if (controlClientArrived_)
        control_.SetClientArrived(controlClientArrived_);
    SendLastTaskSession();
    if (mailbox_->WaitReadyAndRecord(link_)) {
        locking::MutexLock lock(recordLock_);
        reTransferInfo_ = mailbox_->TakeRecord();
        Log(LOG_LEVEL_PROGRESS, L"End server data prepare.", function);
    } else {
        Log(LOG_LEVEL_PROGRESS, L"Server data prepare cancelled.", function);
    }
    lastTaskNamed_ = false;
    if (controlClientArrived_)
        control_.SetClientArrived(nullptr);
}

void ReceiveRun::SendLastTaskSession() {
    // The last task's session leads, as an old PC of an earlier version reads only it; the sessions of
    // the tasks before it follow, so that an old PC whose task was followed by tasks of other old PCs
    // finds it too.
    std::string payload;
    for (const ReceivedItems::Session& session : mailbox_->KeptSessions())
        payload.append(reinterpret_cast<const char*>(session.data()), session.size());
    control_.Send(MSG_LAST_TASK_SESSION, payload.data(), static_cast<unsigned int>(payload.size()));
}

void ReceiveRun::NameLastTaskAgain() {
    // Once the old PC's answer came, it heard the name already.
    if (!lastTaskNamed_ || mailbox_->HasReTransferRecord())
        return;
    Log(LOG_LEVEL_PROGRESS, L"The old PC connected again: the last task is named again.",
        L"ReceiveRun::NameLastTaskAgain");
    SendLastTaskSession();
}

void ReceiveRun::ArmRun() {
    link_.SetCancel(false);
    ResetEvent(cancelDoneEvent_);
}

void ReceiveRun::Cancel() {
    const wchar_t* function = L"ReceiveRun::Cancel";
    Log(LOG_LEVEL_PROGRESS, L"Start cancel file transport!", function);
    link_.SetCancel(true);
    // Downloads and installs of the application migration stop with the files.
    apps_.CancelMigration();
    DWORD wait = WaitForSingleObject(recvFinishEvent_, CANCEL_WAIT_MS);
    if (wait != WAIT_OBJECT_0) {
        // A receive blocked on the session ends with a failure once the session is dropped.
        link_.DropSession();
        Log(LOG_LEVEL_ERROR, L"File cancel event wait failed or timeout: " + std::to_wstring(wait), function);
    }
    {
        // A file being renamed to its name now is let finish; every later one sees the cancel and goes.
        locking::WriterLock placing(placeLock_);
    }
    if (auto callback = host_.cancel.load())
        callback();
    SetEvent(cancelDoneEvent_);
    Log(LOG_LEVEL_PROGRESS, L"End cancel file transport!", function);
}

} // namespace cargoline
