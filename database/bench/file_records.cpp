// Writing the file rows of 100,000 selected files (InsertFileInfo) and marking 100,000 of them failed
// (UpdateFailFileInfo), each beside a plain SQLite program that runs the same statements with the
// same UTF-16 texts on the same schema and settings, in one transaction.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "DataBaseManager.h"
#include "DirTreeNode.h"
#include "machine_builder.h"
#include "platform/paths.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
constexpr int kFiles = kFolders * kFilesPerFolder;
constexpr const char* kInsert =
    "INSERT INTO TransferFileInfo (taskID,fileName,sendFilePath,targetPath) VALUES (?,?,?,?)";
constexpr const char* kUpdate =
    "UPDATE TransferFileInfo SET errCode=?, status=?  where taskID=? and sendFilePath=?";

void UseMachine() {
    static platform::testing::ScopedMachine machine{platform::testing::MachineBuilder().WithoutConfig()};
}

// A selected tree C:\Dnn\file-n.dat of 100,000 files, with its rows' texts as UTF-16.
struct Selection {
    std::vector<std::unique_ptr<DirTreeNode>> nodes;
    DirTreeNode* root = nullptr;
    std::vector<SendFailedFileInfo> failed;
    struct Row {
        std::u16string name, path;
    };
    std::vector<Row> rows;

    Selection() {
        nodes.push_back(std::make_unique<DirTreeNode>(L"/", L"/", true, 0));
        root = nodes.back().get();
        nodes.push_back(std::make_unique<DirTreeNode>(L"C:", L"C:", true, 0));
        DirTreeNode* drive = nodes.back().get();
        root->AddTreeNode(drive);
        for (int d = 0; d < kFolders; ++d) {
            std::wstring dirName = L"D" + std::to_wstring(d);
            nodes.push_back(std::make_unique<DirTreeNode>(L"C:\\" + dirName, dirName, true, 0));
            DirTreeNode* dir = nodes.back().get();
            drive->AddTreeNode(dir);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                std::wstring name = L"file-" + std::to_wstring(f) + L".dat";
                std::wstring path = dir->path + L"\\" + name;
                nodes.push_back(std::make_unique<DirTreeNode>(path, name, false, 1000));
                dir->AddTreeNode(nodes.back().get());
                failed.push_back({name, path, 5});
                rows.push_back(
                    {std::u16string(name.begin(), name.end()), std::u16string(path.begin(), path.end())});
            }
        }
        root->Select();
    }
};

Selection& Files() {
    static Selection selection;
    return selection;
}

// The manager's database file, or the plain program's own with the same schema and settings.
std::string ManagerDb() {
    return platform::MapPath(L"C:\\ProgramData\\Vaved\\Relocra\\relocra.db")->string();
}

sqlite3* Open(const std::string& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    return db;
}

void Exec(sqlite3* db, const char* sql) {
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

std::string PlainDb() {
    static std::string file = [] {
        DataBaseManager::GetInstance(); // makes the folder
        std::string path = (std::filesystem::path(ManagerDb()).parent_path() / "plain.db").string();
        sqlite3* db = Open(path);
        Exec(db, "PRAGMA auto_vacuum=1;");
        Exec(db, "PRAGMA journal_mode=WAL;");
        Exec(db, "create table if not exists TransferFileInfo (taskID integer not null,fileName text,"
                 "sendFilePath text,errCode integer DEFAULT -1,targetPath text,status integer DEFAULT -1)");
        Exec(db, "create index fileIndex on TransferFileInfo(taskID,sendFilePath)");
        sqlite3_close(db);
        return path;
    }();
    return file;
}

void ClearRows(const std::string& file) {
    sqlite3* db = Open(file);
    Exec(db, "DELETE FROM TransferFileInfo");
    sqlite3_close(db);
}

void InsertFileInfo(benchmark::State& state) {
    UseMachine();
    Selection& files = Files();
    for (auto _ : state) {
        DataBaseManager::GetInstance()->InsertFileInfo(files.root, 1);
        state.PauseTiming();
        ClearRows(ManagerDb());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(InsertFileInfo)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void PlainInsert(sqlite3* db, const Selection& files) {
    Exec(db, "PRAGMA synchronous=OFF;");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr);
    Exec(db, "begin transaction;");
    for (const auto& row : files.rows) {
        sqlite3_bind_int(stmt, 1, 1);
        sqlite3_bind_text16(stmt, 2, row.name.data(), static_cast<int>(row.name.size() * 2),
                            SQLITE_TRANSIENT);
        sqlite3_bind_text16(stmt, 3, row.path.data(), static_cast<int>(row.path.size() * 2),
                            SQLITE_TRANSIENT);
        sqlite3_bind_text16(stmt, 4, row.path.data(), static_cast<int>(row.path.size() * 2),
                            SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    Exec(db, "commit transaction;");
    sqlite3_finalize(stmt);
}

void PlainSqliteInsert(benchmark::State& state) {
    UseMachine();
    Selection& files = Files();
    std::string file = PlainDb();
    for (auto _ : state) {
        sqlite3* db = Open(file);
        PlainInsert(db, files);
        sqlite3_close(db);
        state.PauseTiming();
        ClearRows(file);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(PlainSqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void UpdateFailFileInfo(benchmark::State& state) {
    UseMachine();
    Selection& files = Files();
    ClearRows(ManagerDb());
    DataBaseManager::GetInstance()->InsertFileInfo(files.root, 1);
    for (auto _ : state)
        DataBaseManager::GetInstance()->UpdateFailFileInfo(files.failed, 1);
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(UpdateFailFileInfo)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void PlainSqliteUpdate(benchmark::State& state) {
    UseMachine();
    Selection& files = Files();
    std::string file = PlainDb();
    ClearRows(file);
    {
        sqlite3* db = Open(file);
        PlainInsert(db, files);
        sqlite3_close(db);
    }
    for (auto _ : state) {
        sqlite3* db = Open(file);
        Exec(db, "PRAGMA synchronous=OFF;");
        sqlite3_stmt* stmt = nullptr;
        Exec(db, "begin transaction;");
        sqlite3_prepare_v2(db, kUpdate, -1, &stmt, nullptr);
        for (const auto& row : files.rows) {
            sqlite3_bind_int(stmt, 1, 5);
            sqlite3_bind_int(stmt, 2, 0);
            sqlite3_bind_int(stmt, 3, 1);
            sqlite3_bind_text16(stmt, 4, row.path.data(), static_cast<int>(row.path.size() * 2),
                                SQLITE_TRANSIENT);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
        Exec(db, "commit transaction;");
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(PlainSqliteUpdate)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
