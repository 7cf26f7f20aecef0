// What the task database's tests share: a connection of their own to the database file, the
// manager's private steps, and the logger's captured lines.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "DataBaseManager.h"
#include "platform/paths.h"
#include "platform/testing.h"

class DataBaseManagerTestAccess {
  public:
    static bool ConnectDb(sqlite3** db, bool busyHandler) {
        return DataBaseManager::GetInstance()->ConnectDb(db, busyHandler, DB_TYPE_TASK);
    }
    static bool CloseDb(sqlite3* db) { return DataBaseManager::GetInstance()->CloseDb(db); }
    static int ExecuteNoQuerySqlCmd(sqlite3* db, const std::string& sql) {
        return DataBaseManager::GetInstance()->ExecuteNoQuerySqlCmd(db, sql);
    }
    static int BusyHandler(int count) { return DataBaseManager::BusyHandler(nullptr, count); }
    static int32_t GetMinTaskID() { return DataBaseManager::GetInstance()->GetMinTaskID(); }
    // No store on this machine yet, as before the program's first run on it: the manager closed and its
    // folder gone. The case's own start (Restart) follows what it prepares.
    static void Unstarted() {
        DataBaseManager::GetInstance()->isInit = false;
        std::error_code ignored;
        std::filesystem::remove_all(*platform::MapPath(L"C:\\ProgramData\\Vaved\\Relocra"), ignored);
    }
    // A new start of the store in this process, as the next run of the program would make it.
    static void Restart() {
        DataBaseManager* manager = DataBaseManager::GetInstance();
        manager->isInit = false;
        manager->InitInstance();
    }
};

namespace dbtest {

inline std::filesystem::path DbFolder() {
    return *platform::MapPath(L"C:\\ProgramData\\Vaved\\Relocra");
}

inline std::filesystem::path DbFile() {
    return DbFolder() / "relocra.db";
}

// A connection of the test's own, beside the manager's.
class Sql {
  public:
    explicit Sql(const std::filesystem::path& file = DbFile()) {
        std::filesystem::create_directories(file.parent_path());
        EXPECT_EQ(sqlite3_open(file.string().c_str(), &db_), SQLITE_OK);
    }
    ~Sql() { sqlite3_close_v2(db_); }
    Sql(const Sql&) = delete;
    Sql& operator=(const Sql&) = delete;

    sqlite3* Handle() const { return db_; }

    int Exec(const std::string& sql) {
        char* message = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
        sqlite3_free(message);
        return rc;
    }

    // Every row of a query, each column as text ("NULL" for SQL NULL).
    std::vector<std::vector<std::string>> Rows(const std::string& sql) {
        std::vector<std::vector<std::string>> rows;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const unsigned char* text = sqlite3_column_text(stmt, i);
                row.push_back(sqlite3_column_type(stmt, i) == SQLITE_NULL
                                  ? "NULL"
                                  : std::string(reinterpret_cast<const char*>(text),
                                                static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
            }
            rows.push_back(row);
        }
        sqlite3_finalize(stmt);
        return rows;
    }

    std::string Text(const std::string& sql) {
        auto rows = Rows(sql);
        return rows.empty() || rows[0].empty() ? std::string("<no row>") : rows[0][0];
    }

    long long Int(const std::string& sql) { return std::stoll(Text(sql)); }

  private:
    sqlite3* db_ = nullptr;
};

// A record's text up to its terminator and never past its field: a record the manager did not fill
// holds no terminator.
template <size_t N> std::u16string FieldText(const char16_t (&field)[N]) {
    return std::u16string(field, std::find(field, field + N, u'\0'));
}

inline std::vector<std::wstring> LoggedLines() {
    return platform::testing::CapturedTexts("logger");
}

inline bool Logged(const std::wstring& line) {
    auto lines = LoggedLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline size_t CountLogged(const std::wstring& line) {
    auto lines = LoggedLines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// A task row through the manager, with every count set so that misplaced columns show.
inline TransferTask MakeTask(int64_t startTime, int64_t endTime, int32_t seed = 0) {
    TransferTask task;
    task.startTime = startTime;
    task.endTime = endTime;
    task.transferFileNums = 10 + seed;
    task.completeNums = 20 + seed;
    task.transferSize = 30 + seed;
    task.completeSize = 40 + seed;
    task.status = TASK_UNFINISHED;
    task.transferAppNums = 50 + seed;
    task.transferSucAppNums = 60 + seed;
    task.macAddr = " ";
    task.transferSettingNums = 70 + seed;
    task.transferSucSettingNums = 80 + seed;
    for (int i = 0; i < 16; ++i)
        task.session[i] = static_cast<unsigned char>(seed * 16 + i);
    return task;
}

inline void InsertTasks(int count) {
    for (int i = 1; i <= count; ++i) {
        TransferTask task = MakeTask(1000 * i, 1000 * i + 100, i);
        DataBaseManager::GetInstance()->InsertOneTask(task);
    }
}

} // namespace dbtest
