// What the old PC tells the new PC about the task it begins, kept until a receive run takes it: its
// readiness, the task's session (and the sessions kept before it), its re-transfer record, and the items
// of the task it could not send whole. The old PC may say all of it before the new PC's run is built
// (its user chose first), so it waits here on the front rather than in a run; each run reads it when
// its turn comes, and what it names of another task's session is never that run's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Cargoline_export.h"
#include "CheckEchoes.h"
#include "platform/locking.h"
#include "NewPcLedger.h"
#include "ReTransferInfo.h"
#include "ReceivedItems.h"
#include "TransferBase.h"
#include "minwindef.h"

namespace cargoline {

class CARGOLINE_EXPORT ReceiveMailbox {
  public:
    // The sessions of the tasks this PC took are kept in its ledger (NewPcLedger), newest first, so that
    // an old PC met again finds its task after this PC took tasks of others; each with the parts of its
    // migration still open: its files until its stream ended whole, its settings until this PC answered
    // with their results (or heard that none come), its applications until the old PC took their
    // results. An open migration's session is kept whatever the number of others; the sessions no old PC
    // resumes a migration by any more (all of it ended, a later run of it took a session of its own, or
    // its old PC began a new migration instead) fill the room SESSIONS_KEPT leaves, the oldest going
    // first.
    static constexpr size_t SESSIONS_KEPT = 32;
    // Where an earlier version kept them, in the record folder: one line each, "last", "kept" or "ended",
    // a space and the session's 32 hexadecimal digits. Taken into the ledger once.
    static constexpr const wchar_t* SESSIONS_FILE = L"TaskSessions.txt";
    // Where a still earlier version kept them, in the machine's registry: the key's "session" value held
    // the last one, "sessions" and "endedSessions" the lists, 16 bytes each. The first list this machine
    // keeps takes them over (the records of placed items its old PCs resume are named by them), and
    // MOVED_VALUE says so: a list begun after it starts empty. The last session is still written to
    // "session"; nothing of this PC reads it back, as every PC of a process shares it.
    static constexpr const wchar_t* LEGACY_KEY = L"SOFTWARE\\Relocra";
    static constexpr const wchar_t* MOVED_VALUE = L"sessionsMoved";
    // The parts of a migration that may be open (NewPcLedger's).
    static constexpr uint32_t OPEN_FILES = NewPcLedger::OPEN_FILES;
    static constexpr uint32_t OPEN_SETTINGS = NewPcLedger::OPEN_SETTINGS;
    static constexpr uint32_t OPEN_APPLICATIONS = NewPcLedger::OPEN_APPLICATIONS;
    // The sessions this PC names to an old PC: the last task's first, then the others it keeps.
    std::vector<ReceivedItems::Session> KeptSessions() const;
    // The kept sessions whose migration ended.
    std::vector<ReceivedItems::Session> EndedSessions() const;
    // The parts of the migration of a kept session still open (0: ended, or not kept).
    uint32_t OpenParts(const ReceivedItems::Session& session) const;
    // Marks sessions ended: all of their migration ended, or a later run of it has its own.
    void NoteEnded(const std::vector<ReceivedItems::Session>& sessions);
    // A run of the migration of earlier sessions took current: what was open of them is open of it now.
    void NoteContinued(const std::vector<ReceivedItems::Session>& earlier,
                       const ReceivedItems::Session& current);
    // Parts of the migration of a kept session are open now, or ended.
    void NoteOpen(const ReceivedItems::Session& session, uint32_t parts);
    void NoteClosed(const ReceivedItems::Session& session, uint32_t parts);
    // The same for the current task's session.
    void NoteCurrentOpen(uint32_t parts);
    void NoteCurrentClosed(uint32_t parts);
    // The old PC's user chose applications: it says so before it begins the task, whose migration is
    // open for them from its session on.
    void NoteApplicationsChosen() { applicationsChosen_ = true; }

    // folder: where this PC keeps its records (the folder its receive runs are handed); empty: the list
    // of kept sessions lasts as long as the mailbox.
    explicit ReceiveMailbox(std::wstring folder);
    // folder: asked each time the list is read or written, for a front whose folder is known only once
    // the PC's user is.
    explicit ReceiveMailbox(std::function<std::wstring()> folder);
    ~ReceiveMailbox();
    ReceiveMailbox(const ReceiveMailbox&) = delete;
    ReceiveMailbox& operator=(const ReceiveMailbox&) = delete;

    // The old PC's control messages (network thread; data is valid only during the call).
    // The old PC is ready to send.
    void SignalReady();
    // The session of the task the old PC begins: kept as this PC's last task; false when it was no whole
    // session and nothing was kept.
    bool TakeTaskSession(const char* data, unsigned int len);
    // The task's re-transfer record, taken once per task session, or an item of its stream the old PC
    // could not send whole.
    void TakeReTransferInfo(const char* data, unsigned int len);

    // A run's preparation begins: a re-transfer record kept without this run's task session is left from
    // an earlier run and goes. The old PC's ready is not dropped: a new task sends it before its task
    // session, and it may come before the preparation begins.
    void BeginPreparation();
    // Waits for the old PC's ready, then for its record; a cancel of the link ends the wait (false).
    bool WaitReadyAndRecord(const TransferBase& link);
    // The record the run that takes it answers with; the task's sessions as the run's stream reads them.
    ReTransferInfo TakeRecord();
    struct Sessions {
        // The sessions of the task the old PC resumes (the last task's when it named none).
        std::vector<ReceivedItems::Session> continued;
        ReceivedItems::Session current{};
        // The old PC's identity, as its record named it; none from an old PC of an earlier version.
        std::optional<ReceivedItems::Session> oldPc;
    };
    Sessions TaskSessions();
    // The run's stream is over: from now on only a new task session starts a run, and copies of its
    // resent ready that came during it do not start the next one.
    void EndTask();

    // The answers to the old PC's checks, which wait while a stream of an earlier session reports.
    CheckEchoes& Echoes() { return echoes_; }
    // A new run begins: what the old PC said of the items of an earlier run's stream goes.
    void ForgetFailedItems();
    // The code the old PC gave for the item at index of the task whose session is named; 0 when it gave
    // none, or the session is no longer the one the old PC's words are about.
    int FailedItemCode(const ReceivedItems::Session& session, int32_t index);
    // The old PC's re-transfer record of the current task came: the old PC has begun the task.
    bool HasReTransferRecord() const { return isReTransferNotified_.load(); }
    HANDLE GetReadyEvent() { return readyEvent_; }
    // The record as it stands (for a test that sets or reads it between the messages).
    ReTransferInfo& Record() { return reTransferInfo_; }

  private:
    ReceivedItems::Session CurrentSession() EXCLUDES(signalLock_);
    // The kept sessions as one value: written whole, so that no reader finds the last one without the
    // list before it. Newest first: the first is the last task's.
    struct Kept {
        ReceivedItems::Session session{};
        uint32_t openFor = 0;
        std::optional<ReceivedItems::Session> oldPc;
    };
    using KeptList = std::vector<Kept>;
    // None when the ledger could not be read: nothing is written over it then.
    std::optional<KeptList> ReadList() const REQUIRES(listLock_);
    bool WriteList(const KeptList& list) REQUIRES(listLock_);
    // The task's session is of the old PC its record names; a fresh migration of that old PC closes
    // the ones it left open with this PC.
    void NoteOldPcOfSession(bool fresh) REQUIRES(signalLock_);
    // An earlier version's list: its file in folder, else the registry's values.
    static KeptList ReadEarlierList(const std::wstring& folder);
    static std::vector<NewPcLedger::KeptSession> RowsOf(const KeptList& list);
    // The ledger of folder, made when asked first.
    NewPcLedger& LedgerOf(const std::wstring& folder) const REQUIRES(listLock_);
    // Writes list as the kept sessions, taking the earlier version's record in with them.
    bool TakeInEarlierList(const std::wstring& folder, const KeptList& list) const REQUIRES(listLock_);
    // Changes the open parts of the kept sessions for which change returns true.
    void ChangeOpenParts(const std::function<bool(Kept&)>& change, const wchar_t* function);

    // The record folder; empty: the sessions are kept in memory only.
    std::wstring Folder() const;
    const std::function<std::wstring()> folder_;
    // Orders the list's readers and writers; taken after signalLock_, never before it.
    mutable locking::Mutex listLock_;
    KeptList memoryList_ GUARDED_BY(listLock_); // without a folder
    // The ledger of the folder last asked.
    mutable std::unique_ptr<NewPcLedger> ledger_ GUARDED_BY(listLock_);
    mutable std::wstring ledgerFolder_ GUARDED_BY(listLock_);

    // One preparation waits at a time.
    locking::Mutex prepareLock_;
    // Short: orders the handlers' signals against the preparation's dropping of old ones, and guards
    // what the old PC said of the task below.
    locking::Mutex signalLock_;
    HANDLE readyEvent_ = nullptr;
    HANDLE reTransferEvent_ = nullptr;
    std::atomic<bool> isReTransferNotified_{false};
    // A task session arrived since the last run's stream ended: only then is a re-transfer record taken.
    std::atomic<bool> taskSessionSeen_{false};
    // Applications were chosen for the task whose session comes next.
    std::atomic<bool> applicationsChosen_{false};
    ReTransferInfo reTransferInfo_ GUARDED_BY(signalLock_);
    // The last task's session before the current task's was kept, and the current one.
    ReceivedItems::Session previousSession_ GUARDED_BY(signalLock_){};
    ReceivedItems::Session currentSession_ GUARDED_BY(signalLock_){};
    // The sessions the old PC names for the task it resumes (an old PC of an earlier version names none:
    // the last task's is taken then).
    std::vector<ReceivedItems::Session> continuedSessions_ GUARDED_BY(signalLock_);
    // The identity the old PC named with the current task's record.
    std::optional<ReceivedItems::Session> oldPcIdentity_ GUARDED_BY(signalLock_);
    // Items of the current task's stream the old PC said it could not send whole, with its codes.
    locking::Mutex failedItemsLock_;
    std::map<int32_t, int> failedItems_ GUARDED_BY(failedItemsLock_);
    CheckEchoes echoes_;
};

} // namespace cargoline
