// The new PC's ledger: the one record of what this PC holds from the migrations it received, kept in an
// SQLite file of its own beside its other records (the task database is the old PC's). It knows the old
// PCs met, each by the identity the old PC keeps with its task database (never by an address, which two
// PCs may share), and each file placed from one of them: where it went and what it was then, its bytes'
// digest included, so that a later migration replaces a file only while it still is exactly what was
// placed.
//
// One connection, one writer: the placing threads' rows are gathered and written in one transaction once
// enough have gathered, and at the end of the stream (Flush). A file's row is written before the rename
// that places it (NotePlacing, then Written) and marked placed after it (NotePlaced), so a cut between the
// two leaves a row that the next stream's start settles from what stands at its name (Unsettled, Settle).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DataBase_export.h"
#include "platform/locking.h"

struct sqlite3;
struct sqlite3_stmt;

class DATABASE_EXPORT NewPcLedger {
  public:
    // The file's name in the record folder.
    static constexpr const wchar_t* FILE_NAME = L"Ledger.db";
    // An old PC's identity is 16 bytes.
    static constexpr size_t IDENTITY_SIZE = 16;

    // A file placed from an old PC, as it was once placed: its source as names compare (folded), where
    // it was placed, its file ID, size, last write and attributes, and the digest of its bytes.
    struct Placed {
        std::wstring source;
        std::wstring target;
        std::string fileId;
        uint64_t size = 0;
        uint64_t lastWrite = 0;
        uint32_t attributes = 0;
        std::string digest;
    };

    // path: the file, as a path of this PC; empty: nothing is kept.
    explicit NewPcLedger(std::wstring path);
    ~NewPcLedger();
    NewPcLedger(const NewPcLedger&) = delete;
    NewPcLedger& operator=(const NewPcLedger&) = delete;

    // Opens the file and makes its tables; true when open (again after a success: nothing changes).
    bool Open();
    bool IsOpen();

    // The old PC of identity (IDENTITY_SIZE bytes), met now: its key, its row made at the first meeting.
    // 0 when it could not be had.
    int64_t MeetOldPc(const std::string& identity);
    // What this PC placed from the old PC of key from the (folded) source, when it did.
    std::optional<Placed> FindPlaced(int64_t oldPc, const std::wstring& source);
    // Rows gathered before they are written in one transaction.
    static constexpr size_t BATCH_ROWS = 256;
    // Notes a placed file: written with the rows gathered, by the thread that fills a batch. False when
    // it could not be noted.
    bool NotePlaced(int64_t oldPc, const Placed& placed);
    // Writes the rows gathered; false when they could not be written.
    bool Flush();

    // Whether a record of an earlier version named name was taken in already.
    bool WasTakenIn(const std::string& name);
    // Takes in, once, the files an earlier version's record named name held: (the address its old PC was
    // known by, the file). An address is no identity: they are kept under old PCs of no identity, which
    // no later migration is of.
    bool TakeIn(const std::string& name, const std::vector<std::pair<std::string, Placed>>& placed);

    // The task sessions this PC took, each with the parts of its migration still open (0: it ended, and
    // no old PC resumes it by that session any more) and the old PC that began it, when it named itself.
    static constexpr uint32_t OPEN_FILES = 1;
    static constexpr uint32_t OPEN_SETTINGS = 2;
    static constexpr uint32_t OPEN_APPLICATIONS = 4;
    struct KeptSession {
        std::string session; // 16 bytes
        uint32_t openFor = 0;
        std::string oldPc; // IDENTITY_SIZE bytes; empty: the old PC named none
    };
    // The sessions kept, newest first; none when the ledger could not be read.
    std::optional<std::vector<KeptSession>> KeptSessions();
    // The sessions kept from now on, newest first, in place of the ones before; with takenIn, the record
    // of an earlier version of that name is marked taken in by the same transaction.
    bool KeepSessions(const std::vector<KeptSession>& newestFirst, const std::string& takenIn = {});
    // Notes a file about to be renamed into place, its file ID the one the rename keeps: gathered like the
    // placed rows. The number it returns is given to Written before the rename; 0 when it was not noted.
    uint64_t NotePlacing(int64_t oldPc, const Placed& placing);
    // Writes the row of number noted (and every row gathered before it) unless a transaction took it in
    // already: one transaction covers the rows every placing thread gathered meanwhile. False when the
    // ledger could not be written.
    bool Written(uint64_t noted);
    // The rows noted placing that no placed row followed (a cut came between, or the rename failed or was
    // not needed): (old PC's key, the file as noted). False when they could not be read.
    bool Unsettled(std::vector<std::pair<int64_t, Placed>>& rows);
    // Ends every row noted placing, after Unsettled: those given here (found at their names) become
    // placed rows, as given.
    bool Settle(const std::vector<std::pair<int64_t, Placed>>& placed);
    // A part file (a received file written under a name of its own before its rename into place): made,
    // noted before the file is made, its number then given to Written; ended (gathered for the next
    // transaction) when it could not be made, since whatever holds its name then is not this PC's. One
    // renamed or removed ends with the run (KeepParts). 0 when it was not noted.
    uint64_t NotePart(const std::wstring& path, bool made);
    // The part files noted made and not ended: what a cut run left. None when they could not be read.
    std::optional<std::vector<std::wstring>> Parts();
    // After the part files a run left were dealt with: every part row goes but those of kept (files
    // that could not be removed). A part renamed or removed during the run is not ended row by row: its
    // name no longer leads to a file, and the run's end (or, after a cut, the next start) clears it.
    bool KeepParts(const std::vector<std::wstring>& kept);
    // Takes in, once, the part files an earlier version's record named name held as made.
    bool TakeInParts(const std::string& name, const std::vector<std::wstring>& parts);
    // The settings of a migration. A migration is known by the session of its first run: each run's
    // session is noted with the migration it continues, so that a resume finds what the runs before it
    // applied, and the pictures of its settings go to one folder however often it is cut. oldPc may be 0
    // (an old PC that names no identity): the sessions alone then tell the migration.
    //
    // The migration the run of session current (16 bytes) is of: that of the first of continued (the
    // sessions of the runs it resumes) that this PC noted, else a new one of its own. Empty when it could
    // not be had.
    // joined: set to whether an earlier run of the migration was found.
    std::string JoinMigration(int64_t oldPc, const std::string& current,
                              const std::vector<std::string>& continued, bool* joined = nullptr);

    // An item a migration placed: its source and the target asked for, where it was placed and the file
    // ID the rename into place kept. Written before the rename (not placed), marked placed after it; a row
    // left between the two is settled by the next run of its migration (SettleTaskItems).
    struct TaskItem {
        std::wstring source;
        std::wstring requested;
        std::wstring placedAt;
        std::string fileId;
        bool placed = false;
        bool operator==(const TaskItem&) const = default;
    };
    // Gathered like the placing rows: the number goes to Written before the rename. 0 when not noted.
    uint64_t NoteTaskItem(int64_t oldPc, const std::string& migration, const TaskItem& item);
    // The items of a migration; none when they could not be read.
    std::optional<std::vector<TaskItem>> TaskItems(int64_t oldPc, const std::string& migration);
    // Ends the migration's rows left not placed: those of found (found at their names) become placed, the
    // others go.
    bool SettleTaskItems(int64_t oldPc, const std::string& migration, const std::vector<TaskItem>& found);
    // A migration begun anew: its items go.
    bool ClearTaskItems(int64_t oldPc, const std::string& migration);
    // The items of every migration none of whose runs' sessions (16 bytes each) is among kept go, but
    // those of the migration of old PC oldPc named.
    bool KeepTaskItems(const std::vector<std::string>& kept, int64_t oldPc, const std::string& migration);
    // The items of the migration known under no old PC (0) one of whose runs had one of sessions become
    // those of the migration of oldPc named: an earlier version's records knew no old PC, and an old PC
    // may name itself only from its later runs. False when there was none.
    bool AdoptTaskItems(const std::vector<std::string>& sessions, int64_t oldPc,
                        const std::string& migration);
    // A task of an earlier version's record: its runs' sessions, the first that of the migration, and the
    // items it noted placing.
    struct EarlierTask {
        std::vector<std::string> sessions;
        std::vector<TaskItem> items;
    };
    // Takes in, once, the tasks of the earlier records named name, under no old PC.
    bool TakeInTasks(const std::string& name, const std::vector<EarlierTask>& tasks);
    // A setting's row: written as not applied before it is applied, and marked applied once it was. A
    // row left not applied (a cut midway) leaves the setting to be applied again.
    bool NoteSetting(int64_t oldPc, const std::string& migration, const std::wstring& name, bool applied);
    // The settings of the migration marked applied.
    std::vector<std::wstring> AppliedSettings(int64_t oldPc, const std::string& migration);
    // The folder the migration's setting files are stored in; empty before one was noted.
    std::wstring SettingFolder(int64_t oldPc, const std::string& migration);
    bool NoteSettingFolder(int64_t oldPc, const std::string& migration, const std::wstring& folder);
    // An application's row: written as not installed before its install begins, and marked installed once
    // it is. A row left not installed (a cut midway, or a failed install) leaves it to be installed again.
    bool NoteApplication(int64_t oldPc, const std::string& migration, const std::wstring& name,
                         bool installed);
    // The applications of the migration marked installed.
    std::vector<std::wstring> InstalledApplications(int64_t oldPc, const std::string& migration);

  private:
    // What a gathered row is.
    enum class Row { PLACED, PLACING, PART_MADE, PART_ENDED, ITEM_PLACING, ITEM_PLACED, COUNT };
    struct Pending {
        int64_t oldPc = 0;
        Placed placed; // a part's row: its path as target
        Row row = Row::PLACED;
        // A task item's row.
        std::string migration;
        TaskItem item;
    };
    // The statements run on their own within a transaction begun.
    bool RunItems(const char* sql, const wchar_t* function, int64_t oldPc, const std::string& migration,
                  const std::vector<TaskItem>& items) REQUIRES(dbLock_);
    // Gathers a row; its number.
    uint64_t Queue(Pending pending);
    bool OpenLocked() REQUIRES(dbLock_);
    bool FlushLocked() REQUIRES(dbLock_);
    bool WriteBatch(const std::vector<Pending>& batch) REQUIRES(dbLock_);
    // The first column of a query's rows for one migration of one old PC, the first row's only with
    // first set.
    // A named row of one migration of one old PC (a setting, an application) and whether it is done.
    bool NoteMigrationRow(const char* upsert, const wchar_t* function, int64_t oldPc,
                          const std::string& migration, const std::wstring& name, bool done);
    std::vector<std::wstring> MigrationTexts(const char* query, const wchar_t* function, int64_t oldPc,
                                             const std::string& migration, bool first);

    const std::wstring path_;
    // The connection and everything run on it.
    locking::Mutex dbLock_;
    sqlite3* db_ GUARDED_BY(dbLock_) = nullptr;
    // The statements of the gathered rows, by Row, prepared at the first batch.
    sqlite3_stmt* rowStmts_[static_cast<size_t>(Row::COUNT)] GUARDED_BY(dbLock_) = {};
    // The rows noted and not yet written.
    locking::Mutex queueLock_;
    std::vector<Pending> queue_ GUARDED_BY(queueLock_);
    // The rows gathered so far, and those of them written or given up: set under dbLock_ once their
    // transaction ended, and read without it, so that a row another thread's transaction took in costs
    // its thread no wait for the transaction under way.
    uint64_t queued_ GUARDED_BY(queueLock_) = 0;
    std::atomic<uint64_t> written_{0};
};
