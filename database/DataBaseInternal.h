// What the rows of the task database share with its store: its log line and its statement helpers.
#pragma once

#include <functional>
#include <string>

#include "QrLogger.h"

struct sqlite3;
struct sqlite3_stmt;

namespace db_internal {

// The tables of the task database, each keyed by taskID.
inline constexpr const char* TABLE_LIST[] = {"TransferTask", "TransferFileInfo", "TransferAppInfo",
                                             "TransferSettingInfo"};

// SQLite's message for the connection, or for the code where no connection was handed out.
std::wstring ErrorText(sqlite3* db, int code);

void Log(LOG_MESSAGE_LEVEL level, const std::wstring& message, const wchar_t* function);
void LogNotInit(const wchar_t* operation, const wchar_t* function);
// The same for a statement run under its function's qualified name ("TaskRows::InsertOneTask"): the line
// names the operation alone, the label the function.
void LogNotInit(const wchar_t* function);
// "SQLite error:" and the connection's message.
void LogSqliteError(sqlite3* db, const wchar_t* function);
// Prepares, binds and steps one write; a failure (also of the binding) is logged, and false.
bool RunWrite(sqlite3* db, const char* sql, const std::function<bool(sqlite3_stmt*)>& bind,
              const wchar_t* function);
// Steps through the rows of a query until row returns false; a statement that cannot be prepared or
// fails on the way yields no further row, and SQLite's reason is logged under function.
// bind, when given, binds the query's values first.
bool ForEachRow(sqlite3* db, const std::string& sql, const wchar_t* function,
                const std::function<bool(sqlite3_stmt*)>& row,
                const std::function<bool(sqlite3_stmt*)>& bind = {});

} // namespace db_internal
