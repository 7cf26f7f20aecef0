// Where a table of an SQLite file begins, for a case that damages that page as a failing disk would.
#pragma once

#include <filesystem>
#include <string>

#include <sqlite3.h>

namespace platform::testing {

struct TablePage {
    long long pageSize = 0;
    long long root = 0; // the table's first page, counted from 1; 0 when the file holds no such table
};

// The file's WAL is written into it first, so that the page read is the one the file holds.
inline TablePage FirstPageOf(const std::filesystem::path& file, const std::string& table) {
    TablePage page;
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return page;
    }
    auto number = [db](const char* sql, const std::string* text) {
        sqlite3_stmt* stmt = nullptr;
        long long value = 0;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
            (!text || sqlite3_bind_text(stmt, 1, text->c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK) &&
            sqlite3_step(stmt) == SQLITE_ROW)
            value = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return value;
    };
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    page.pageSize = number("PRAGMA page_size", nullptr);
    page.root = number("SELECT rootpage FROM sqlite_master WHERE name = ?1", &table);
    sqlite3_close(db);
    return page;
}

} // namespace platform::testing
