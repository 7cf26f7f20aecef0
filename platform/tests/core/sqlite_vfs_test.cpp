#include <gtest/gtest.h>

#include <string>

#include <sqlite3.h>

#include "machine_builder.h"
#include "platform/sqlite.h"

using platform::testing::ScopedMachine;

namespace {

// An open connection, closed at the end of the scope.
struct Db {
    ~Db() { sqlite3_close(db); }
    sqlite3* db = nullptr;
};

int Open(const std::string& utf8Path, Db& out, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    return sqlite3_open_v2(utf8Path.c_str(), &out.db, flags, platform::sqlite::WindowsVfs());
}

std::string One(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    return value;
}

} // namespace

// The database and every file SQLite names beside it land in the folder the Windows path names,
// found without regard to case, under a name with characters outside ASCII.
TEST(SqliteVfs, OpensWindowsPathsOfTheMachine) {
    ScopedMachine m;
    std::filesystem::create_directories(m.Map(L"C:\\ProgramData\\Vaved\\\u00c9t\u00e9"));
    const std::string path =
        "c:\\PROGRAMDATA\\vaved\\\xc3\x89t\xc3\xa9\\Relocra.db"; // UTF-8 of E-acute, e-acute
    {
        Db db;
        ASSERT_EQ(Open(path, db), SQLITE_OK) << sqlite3_errmsg(db.db);
        ASSERT_EQ(sqlite3_exec(
                      db.db, "PRAGMA journal_mode=WAL; CREATE TABLE t(v TEXT); INSERT INTO t VALUES('kept');",
                      nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db.db);
        auto folder = m.Map(L"C:\\ProgramData\\Vaved\\\u00c9t\u00e9");
        EXPECT_TRUE(std::filesystem::exists(folder / "Relocra.db"));
        EXPECT_TRUE(std::filesystem::exists(folder / "Relocra.db-wal")) << "the WAL lies beside its database";
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m.Map(L"C:\\ProgramData\\Vaved")),
                                std::filesystem::directory_iterator()),
                  1)
            << "no second folder in another case";
    }
    Db again;
    ASSERT_EQ(Open("C:/ProgramData/Vaved/\xc3\x89T\xc3\x89/relocra.DB", again, SQLITE_OPEN_READONLY),
              SQLITE_OK);
    EXPECT_EQ(One(again.db, "SELECT v FROM t"), "kept");
}

TEST(SqliteVfs, PathsThatLeadNowhereCannotBeOpened) {
    ScopedMachine m;
    for (const char* path : {"C:\\Missing\\x.db", "\\\\server\\share\\x.db", "C:\\bad\xff.db"}) {
        Db db;
        EXPECT_EQ(Open(path, db), SQLITE_CANTOPEN) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(m.Map(L"C:\\Missing")));
}
