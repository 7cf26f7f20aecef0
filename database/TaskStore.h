// The task database's file: where it lives, its tables and their upgrades, its connections and
// transactions, and the statements the rows of each kind of record run through them. Every operation
// opens a connection of its own and closes it again; the store keeps no connection and leaves
// concurrent writers to SQLite's file locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DataBase_export.h"

struct sqlite3;
struct sqlite3_stmt;

enum DbType {
    DB_TYPE_TASK = 0,
};

class DATABASE_EXPORT TaskStore {
  public:
    using Bind = std::function<bool(sqlite3_stmt*)>;
    using Row = std::function<bool(sqlite3_stmt*)>;
    using BindRow = std::function<bool(sqlite3_stmt*, size_t)>;
    // One statement and its binding, for a transaction of several.
    using Write = std::pair<const char*, Bind>;

    // Creates the database as the console user where the process may act for it; a later call
    // after a successful one changes nothing in the database.
    void InitInstance();
    // Whether the store is open: false until the database and its tables could be made, so a reader
    // can tell a database it could not read from one that holds no task.
    bool IsInit() const { return isInit; }

    bool ConnectDb(sqlite3** db, bool busyHandler, DbType type);
    bool ConnectDbReadonly(sqlite3** db, DbType type);
    bool CloseDb(sqlite3* db);
    int ExecuteNoQuerySqlCmd(sqlite3* db, const std::string& sql);
    bool BeginTransaction(sqlite3* db);
    bool CommitTransaction(sqlite3* db);

    // The statements of the rows. A function is the rows' function that runs the statement
    // ("TaskRows::InsertOneTask"): its failures are logged under it, and before the store is open it logs
    // the "not init" line of its operation.

    // One write on a connection that waits for other writers; rowid, when given, receives the id of
    // the row an insert wrote. False when the row was not written.
    bool WriteOne(const wchar_t* function, const char* sql, const Bind& bind, int64_t* rowid = nullptr);
    // Runs sql for rows 0 to count - 1 in one transaction that waits for other writers, bind(stmt, row)
    // binding each; false when a row or the transaction failed (no rows: true). Silent before the
    // store is open.
    bool WriteRows(const wchar_t* function, const char* sql, size_t count, const BindRow& bind);
    // Each row on its own commit: a row that fails is logged and the next follows. No rows to write
    // log the "not init" line as a closed store does.
    void WriteEach(const wchar_t* function, const char* sql, size_t count, const BindRow& bind);
    // Each statement (sql, its binding) in one transaction that waits for other writers; false when any
    // failed. Silent before the store is open.
    bool WriteAll(const wchar_t* function, const std::vector<Write>& writes);
    // The rows of a query on a read-only connection, bind giving its values; before the store is open
    // the "not init" line names operation. False when no connection could be had.
    bool Read(const wchar_t* operation, const wchar_t* function, const char* sql, const Row& row,
              const Bind& bind = {});
    // The rows a query of the record tables gives; false before the store is open.
    bool ReadRecords(const wchar_t* function, const char* query, const Bind& bind, const Row& row);
    // Fills at most count of the host's fixed records from the rows of a query of the record tables; with
    // no room, nothing is read once the store is open.
    template <class Node>
    void ReadNodes(const wchar_t* function, const char* query, const Bind& bind, Node* nodes, int count,
                   const std::function<void(sqlite3_stmt*, Node&)>& fill) {
        if (isInit && (!nodes || count <= 0))
            return;
        int filled = 0;
        ReadRecords(function, query, bind, [&](sqlite3_stmt* s) {
            fill(s, nodes[filled++]);
            return filled < count;
        });
    }
    // The count a query of the record tables gives.
    int QueryCountById(const char* query, const Bind& bind);
    // The first column of the query's first row; 0 without one (NULL of an empty table reads as 0).
    int64_t QueryScalar(const char* sql, const wchar_t* function, const Bind& bind = {});

    // Binds the values to a statement's parameters in their order.
    static Bind Values(std::vector<int32_t> values);

    // Waits a little for another writer and says whether to try again: bounded, as every connection of
    // the PC's databases waits.
    static int BusyHandler(void* data, int count);

  protected:
    TaskStore() = default;
    // A store of its own in folder (a path of this PC), instead of the common data folder's: a test, or
    // two PCs in one process, each keeps its tasks apart.
    explicit TaskStore(std::string folder) : folder_(std::move(folder)) {}
    ~TaskStore() = default;
    TaskStore(const TaskStore&) = delete;
    TaskStore& operator=(const TaskStore&) = delete;

    bool isInit = false;

  private:
    // Empty: the common data folder's.
    std::string folder_;
    void Initialize();
    int GetDBFilePath(std::string& folder);
    bool CreateDb(const std::string& path);
    void UpdateTable();
    void UpdateTaskTable(sqlite3* db);
    void UpdateFileTable(sqlite3* db);
    void UpdateAppTable(sqlite3* db);
    void AlterTableAddItem(sqlite3* db, const std::string& probe, const std::string& change);
    bool OpenDb(sqlite3** db, int flags, bool busyHandler, const wchar_t* nullText, const wchar_t* function);
};
