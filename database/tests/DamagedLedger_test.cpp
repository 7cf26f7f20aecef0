// A new PC's ledger that SQLite cannot use any more: bytes that are no database, a real ledger cut short
// mid-page, one whose header is right and one of whose pages is damaged. The next program to open it
// keeps the damaged file (and its WAL) aside under a name of its own, says so in the log and records from
// then on in a new ledger, which knows nothing placed before. A ledger that cannot be opened for another
// reason stays where it is.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "DataBaseTestSupport.h"
#include "NewPcLedger.h"
#include "machine_builder.h"

namespace damaged_ledger_test {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

const std::wstring kFolder = L"C:\\Records";
const std::wstring kPath = kFolder + L"\\" + NewPcLedger::FILE_NAME;
constexpr const char* kAside = "Ledger.db.damaged-";

std::string Bytes(char fill) {
    return std::string(NewPcLedger::IDENTITY_SIZE, fill);
}

std::filesystem::path Mapped(const std::wstring& path) {
    return *platform::MapPath(path);
}

NewPcLedger::Placed PlacedRow(int i) {
    NewPcLedger::Placed placed;
    placed.source = L"C:\\USERS\\USER\\DOCUMENTS\\REPORTS\\QUARTER-" + std::to_wstring(i) + L".DOCX";
    placed.target = L"C:\\Users\\User\\Documents\\Reports\\Quarter-" + std::to_wstring(i) + L".docx";
    placed.fileId = "0000000000000000000000000000" + std::to_string(1000 + i);
    placed.size = 4096u + static_cast<uint64_t>(i);
    placed.lastWrite = 133000000000000000u + static_cast<uint64_t>(i);
    placed.attributes = 0x20;
    placed.digest = std::string(16, static_cast<char>('a' + i % 26));
    return placed;
}

// A ledger as a new PC leaves it after a migration of many files: its old PC, its placed files over many
// pages, its sessions and the settings applied. Closed, so its rows are in the file itself.
void WriteRealLedger() {
    std::filesystem::create_directories(Mapped(kFolder));
    NewPcLedger ledger(kPath);
    const int64_t pc = ledger.MeetOldPc(Bytes('A'));
    ASSERT_GT(pc, 0);
    for (int i = 0; i < 600; ++i)
        ASSERT_TRUE(ledger.NotePlaced(pc, PlacedRow(i)));
    ASSERT_TRUE(ledger.Flush());
    ASSERT_TRUE(ledger.KeepSessions({{Bytes('1'), NewPcLedger::OPEN_SETTINGS, Bytes('A')}}));
    const std::string migration = ledger.JoinMigration(pc, Bytes('1'), {});
    ASSERT_TRUE(ledger.NoteSetting(pc, migration, L"wallpaper", true));
}

// The files kept aside in the ledger's folder: the database itself, its WAL, its shared memory.
struct Aside {
    std::vector<std::filesystem::path> databases;
    std::vector<std::filesystem::path> others;
};

Aside FilesAside() {
    Aside aside;
    for (const auto& entry : std::filesystem::directory_iterator(Mapped(kFolder))) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kAside, 0) != 0)
            continue;
        const bool beside = name.size() > 4 && (name.ends_with("-wal") || name.ends_with("-shm"));
        (beside ? aside.others : aside.databases).push_back(entry.path());
    }
    return aside;
}

bool LoggedContaining(const std::wstring& first, const std::wstring& second) {
    for (const auto& line : dbtest::LoggedLines())
        if (line.find(first) != std::wstring::npos && line.find(second) != std::wstring::npos)
            return true;
    return false;
}

struct Damage {
    const char* what;
    // The ledger's bytes as damaged.
    std::string (*damage)(const std::string& bytes, long long pageSize, long long placedRoot);
    // A WAL and shared memory an earlier program left beside it.
    bool leftBeside;
};

const Damage kDamages[] = {
    {"bytes that are no database",
     [](const std::string&, long long, long long) { return std::string(8192, 'x'); }, true},
    {"a real ledger cut short mid-page",
     [](const std::string& bytes, long long pageSize, long long) {
         return bytes.substr(0, bytes.size() / 2 + static_cast<size_t>(pageSize) / 2);
     },
     false},
    {"a right header and a damaged page",
     [](const std::string& bytes, long long pageSize, long long placedRoot) {
         std::string damaged = bytes;
         const size_t at = static_cast<size_t>((placedRoot - 1) * pageSize);
         for (size_t i = 0; i < static_cast<size_t>(pageSize); ++i)
             damaged[at + i] = static_cast<char>(0xa5 ^ (i * 7));
         return damaged;
     },
     false},
};

} // namespace

// Each kind of damage: the next program keeps working and records again, every earlier row is forgotten
// (so nothing is judged placed by this PC on its word), and the damaged file stays aside as it was, with
// what lay beside it.
TEST(DamagedLedger, ADamagedLedgerIsKeptAsideAndANewOneRecordsFromThen) {
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.what);
        ScopedMachine machine(MachineBuilder{});
        WriteRealLedger();
        long long pageSize = 0, placedRoot = 0;
        {
            dbtest::Sql sql(Mapped(kPath));
            pageSize = sql.Int("PRAGMA page_size");
            placedRoot = sql.Int("SELECT rootpage FROM sqlite_master WHERE name = 'PlacedItem'");
        }
        const std::string bytes = platform::testing::ReadBytes(Mapped(kPath));
        ASSERT_GT(bytes.size(), static_cast<size_t>(8 * pageSize));
        const std::string damaged = d.damage(bytes, pageSize, placedRoot);
        platform::testing::WriteBytes(Mapped(kPath), damaged);
        const std::string wal = "the WAL the damaged ledger left", shm = "its shared memory";
        if (d.leftBeside) {
            platform::testing::WriteBytes(Mapped(kPath + L"-wal"), wal);
            platform::testing::WriteBytes(Mapped(kPath + L"-shm"), shm);
        }
        platform::testing::ClearCaptured("logger");

        {
            NewPcLedger ledger(kPath);
            const int64_t pc = ledger.MeetOldPc(Bytes('A'));
            if (pc <= 0) {
                ADD_FAILURE() << "the ledger was not opened: "
                              << testing::PrintToString(dbtest::LoggedLines());
                continue;
            }
            EXPECT_FALSE(ledger.FindPlaced(pc, PlacedRow(1).source).has_value());
            const auto sessions = ledger.KeptSessions();
            ASSERT_TRUE(sessions.has_value());
            EXPECT_TRUE(sessions->empty());
            EXPECT_TRUE(ledger.NotePlaced(pc, PlacedRow(7)));
            EXPECT_TRUE(ledger.Flush());
            EXPECT_TRUE(ledger.KeepSessions({{Bytes('2'), NewPcLedger::OPEN_FILES, Bytes('A')}}));
            const std::string migration = ledger.JoinMigration(pc, Bytes('2'), {Bytes('1')});
            EXPECT_EQ(migration, Bytes('2'));
            EXPECT_TRUE(ledger.AppliedSettings(pc, migration).empty());
            EXPECT_TRUE(ledger.NoteSetting(pc, migration, L"mouse", true));
        }
        // What the new ledger took is there for the next program.
        {
            NewPcLedger later(kPath);
            const int64_t pc = later.MeetOldPc(Bytes('A'));
            const auto placed = later.FindPlaced(pc, PlacedRow(7).source);
            ASSERT_TRUE(placed.has_value());
            EXPECT_EQ(placed->digest, PlacedRow(7).digest);
            EXPECT_FALSE(later.FindPlaced(pc, PlacedRow(8).source).has_value());
            const auto sessions = later.KeptSessions();
            ASSERT_TRUE(sessions.has_value());
            ASSERT_EQ(sessions->size(), 1u);
            EXPECT_EQ(sessions->front().session, Bytes('2'));
            EXPECT_EQ(later.AppliedSettings(pc, Bytes('2')), std::vector<std::wstring>{L"mouse"});
        }

        const Aside aside = FilesAside();
        ASSERT_EQ(aside.databases.size(), 1u);
        EXPECT_EQ(platform::testing::ReadBytes(aside.databases.front()), damaged)
            << "the kept file was changed";
        const std::string keptAs = aside.databases.front().filename().string();
        if (d.leftBeside) {
            EXPECT_EQ(platform::testing::ReadBytes(aside.databases.front().string() + "-wal"), wal);
            EXPECT_TRUE(std::filesystem::exists(aside.databases.front().string() + "-shm"));
            if (std::filesystem::exists(Mapped(kPath + L"-wal"))) {
                EXPECT_NE(platform::testing::ReadBytes(Mapped(kPath + L"-wal")), wal);
            }
        }
        for (const auto& other : aside.others) {
            const std::string name = other.filename().string();
            EXPECT_EQ(name.substr(0, name.size() - 4), keptAs)
                << "a file beside it was kept under another name";
        }
        EXPECT_TRUE(LoggedContaining(L"[DATABASE] The ledger " + kPath + L" is damaged",
                                     platform::Utf8ToWide(keptAs)))
            << testing::PrintToString(dbtest::LoggedLines());
    }
}

// Several connections of one program meet the damaged ledger (the mailbox's, the placing's, the
// settings'): the first keeps it aside, the others open the new one and record into it, and the second
// damage a later program meets is kept under a name of its own beside the first.
TEST(DamagedLedger, EveryConnectionRecordsIntoOneNewLedgerAndEachDamageIsKeptApart) {
    std::filesystem::create_directories(Mapped(kFolder));
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        platform::testing::WriteBytes(Mapped(kPath), std::string(4096, static_cast<char>('0' + round)));
        NewPcLedger mailbox(kPath), placing(kPath);
        ASSERT_TRUE(mailbox.KeepSessions({{Bytes('1'), NewPcLedger::OPEN_FILES, Bytes('A')}}));
        const int64_t pc = placing.MeetOldPc(Bytes('A'));
        ASSERT_GT(pc, 0);
        ASSERT_TRUE(placing.NotePlaced(pc, PlacedRow(1)));
        ASSERT_TRUE(placing.Flush());
        EXPECT_TRUE(mailbox.FindPlaced(pc, PlacedRow(1).source).has_value());
        const auto sessions = placing.KeptSessions();
        ASSERT_TRUE(sessions.has_value());
        EXPECT_EQ(sessions->size(), 1u);
        EXPECT_EQ(FilesAside().databases.size(), static_cast<size_t>(round));
    }
    std::vector<std::string> kept;
    for (const auto& path : FilesAside().databases)
        kept.push_back(platform::testing::ReadBytes(path));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{std::string(4096, '1'), std::string(4096, '2')}));
}

// A ledger that is sound, or that cannot be opened for a reason other than damage (here a folder at its
// name), is never moved: only SQLite's word that the file is damaged does that.
TEST(DamagedLedger, OnlyADamagedLedgerIsMoved) {
    std::filesystem::create_directories(Mapped(kFolder));
    {
        NewPcLedger ledger(kPath);
        ASSERT_GT(ledger.MeetOldPc(Bytes('A')), 0);
    }
    {
        NewPcLedger again(kPath);
        ASSERT_TRUE(again.Open());
    }
    EXPECT_TRUE(FilesAside().databases.empty());

    const std::wstring folderAt = kFolder + L"\\Folder.db";
    std::filesystem::create_directories(Mapped(folderAt) / "inside");
    NewPcLedger folder(folderAt);
    EXPECT_FALSE(folder.Open());
    EXPECT_EQ(folder.MeetOldPc(Bytes('A')), 0);
    EXPECT_TRUE(std::filesystem::is_directory(Mapped(folderAt) / "inside"));
    for (const auto& entry : std::filesystem::directory_iterator(Mapped(kFolder)))
        EXPECT_EQ(entry.path().filename().string().find("damaged"), std::string::npos) << entry.path();
}

} // namespace damaged_ledger_test
