// What the new PC has placed of a task, kept in its ledger so that a task sent again after a kill, a
// closed program or a lost link never writes an item twice: the old PC's own record of the new PC's
// position may lag behind what was really placed. A task is a migration of the ledger (known by the
// session of its first run) and its old PC: a task sent again finds the items of the task it continues;
// a new task starts with none, and the items of the tasks before it stay for as long as their old PCs may
// still resume them, which may be after tasks of other old PCs.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Cargoline_export.h"
#include "NewPcLedger.h"
#include "TaskSession.h"
#include "handleapi.h"
#include "minwindef.h"
#include "platform/locking.h"

class CARGOLINE_EXPORT ReceivedItems {
  public:
    // ledger: the new PC's ledger, whose transactions the items' rows join; folder: the record folder,
    // where an earlier version kept its text records (empty: none are looked for).
    ReceivedItems(NewPcLedger& ledger, std::wstring folder) : ledger_(ledger), folder_(std::move(folder)) {}
    ReceivedItems(const ReceivedItems&) = delete;
    ReceivedItems& operator=(const ReceivedItems&) = delete;

    // The text record an earlier version kept of the current task; those of the tasks before it were kept
    // beside it, named by their first session.
    static constexpr const wchar_t* EARLIER_RECORD = L"ReceivedItems.txt";

    // Named by the task session of the run that began it, and by those of the runs that continued it.
    using Session = cargoline::TaskSession;
    // The start of a stream from the old PC of key oldPc (0: one that names no identity): with continuing
    // set, the task one of whose sessions is among previous is taken up, and current becomes one of its
    // sessions; otherwise a task starts with current. The items of other tasks are kept while one of
    // their sessions is among keep (all are, when keep is empty). True when a task was taken up.
    bool Begin(int64_t oldPc, bool continuing, const std::vector<Session>& previous, const Session& current,
               const std::vector<Session>& keep = {});
    // Where an item of this task was placed before, when it was.
    bool FindPlaced(const std::wstring& source, const std::wstring& target, std::wstring& placedAt);
    // Noted before the temporary file (of identity tempId, its FileIdOf, which the rename keeps) is
    // renamed to placedAt: the next task's start then tells whether the item was placed by that file
    // standing at placedAt, and no other, such as the user's file that held the name. Gathered with the
    // stream's other rows: the number it returns goes to the ledger's Written before the rename; 0 when
    // it was not noted.
    uint64_t NotePlacing(const std::wstring& source, const std::wstring& target, const std::wstring& placedAt,
                         const std::string& tempId);
    void NotePlaced(const std::wstring& source, const std::wstring& target, const std::wstring& placedAt);
    // The items of the task placed beside a file of their name, under a new one: (target, placed at), in
    // the order of their targets. A task sent again keeps those of its earlier runs.
    std::vector<std::pair<std::wstring, std::wstring>> KeptBeside();
    // The end of a stream: its rows are written.
    void End();
    // The identity of an open file, which a rename keeps and no other file of its volume has: its
    // volume and file index as text; empty when it cannot be read.
    static std::string FileIdOf(HANDLE file);

  private:
    static std::string Key(const std::wstring& source, const std::wstring& target);
    // The earlier version's records, taken into the ledger once and removed.
    void TakeInEarlierRecords();

    NewPcLedger& ledger_;
    const std::wstring folder_;
    // The stream's task in the ledger.
    locking::Mutex lock_;
    int64_t oldPc_ GUARDED_BY(lock_) = 0;
    std::string migration_ GUARDED_BY(lock_);
    // What was placed, apart from the ledger: a look for a placed item need not wait for a transaction.
    std::unordered_map<std::string, std::wstring> placed_ GUARDED_BY(lock_);
};
