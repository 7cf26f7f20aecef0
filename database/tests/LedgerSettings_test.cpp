// The new PC's ledger of the settings it applied and the applications it installed: the migration a run is
// of (by the sessions of the runs it resumes, each old PC apart), the rows written before a setting is
// applied or an application installed and marked after, and the one folder of a migration's setting files,
// as a later program reads them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NewPcLedger.h"
#include "machine_builder.h"

namespace ledger_settings_test {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

std::string Bytes(char fill) {
    return std::string(NewPcLedger::IDENTITY_SIZE, fill);
}

const std::wstring kPath = L"C:\\Ledger.db";

} // namespace

// Each run notes its session; a run that resumes is of the migration of the first run it names that this
// PC knows, however many runs lie between, and never of another old PC's.
TEST(LedgerSettings, ARunIsOfTheMigrationOfTheRunsItResumes) {
    ScopedMachine machine(MachineBuilder{});
    NewPcLedger ledger(kPath);
    const int64_t first = ledger.MeetOldPc(Bytes('A'));
    const int64_t second = ledger.MeetOldPc(Bytes('B'));
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    struct Case {
        const char* what;
        int64_t oldPc;
        char session;
        std::vector<std::string> continued;
        char migration;
    };
    const Case cases[] = {
        {"a first run is a migration of its own", first, '1', {}, '1'},
        {"its resume is of it", first, '2', {Bytes('1')}, '1'},
        {"a resume of the resume too", first, '3', {Bytes('2'), Bytes('1')}, '1'},
        {"a session unknown here is passed over", first, '4', {Bytes('x'), Bytes('3')}, '1'},
        {"a new migration of the same old PC is its own", first, '5', {}, '5'},
        {"another old PC naming the same sessions is its own", second, '6', {Bytes('1')}, '6'},
        {"an old PC of no identity is known by the sessions", 0, '7', {}, '7'},
        {"and so is its resume", 0, '8', {Bytes('7')}, '7'},
        {"a session of the wrong size names nothing", first, '9', {"short"}, '9'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ledger.JoinMigration(c.oldPc, Bytes(c.session), c.continued), Bytes(c.migration)) << c.what;
    EXPECT_EQ(ledger.JoinMigration(first, "short", {}), "");
}

// A setting written before it is applied and not marked after (a cut midway) is not applied; the marks are
// the migration's and the old PC's alone, and a later program reads them.
TEST(LedgerSettings, OnlySettingsMarkedAppliedAreAppliedAndTheFolderIsTheMigrations) {
    ScopedMachine machine(MachineBuilder{});
    {
        NewPcLedger ledger(kPath);
        const int64_t pc = ledger.MeetOldPc(Bytes('A'));
        const std::string migration = ledger.JoinMigration(pc, Bytes('1'), {});
        ASSERT_EQ(migration, Bytes('1'));
        for (const wchar_t* name : {L"wallpaper", L"mouse", L"power_plan"})
            ASSERT_TRUE(ledger.NoteSetting(pc, migration, name, false));
        ASSERT_TRUE(ledger.NoteSetting(pc, migration, L"wallpaper", true));
        ASSERT_TRUE(ledger.NoteSetting(pc, migration, L"mouse", true));
        EXPECT_TRUE(ledger.SettingFolder(pc, migration).empty());
        ASSERT_TRUE(ledger.NoteSettingFolder(pc, migration, L"C:\\Users\\User\\Pictures\\Relocra20261218"));
        // Another migration of the same old PC, and the same sessions of another old PC, hold nothing.
        const std::string other = ledger.JoinMigration(pc, Bytes('2'), {});
        EXPECT_TRUE(ledger.AppliedSettings(pc, other).empty());
        EXPECT_TRUE(ledger.SettingFolder(pc, other).empty());
        const int64_t stranger = ledger.MeetOldPc(Bytes('B'));
        EXPECT_TRUE(ledger.AppliedSettings(stranger, migration).empty());
        EXPECT_FALSE(ledger.NoteSetting(pc, "", L"mouse", true));
    }
    NewPcLedger later(kPath);
    const int64_t pc = later.MeetOldPc(Bytes('A'));
    const std::string migration = later.JoinMigration(pc, Bytes('3'), {Bytes('1')});
    EXPECT_EQ(later.AppliedSettings(pc, migration), (std::vector<std::wstring>{L"mouse", L"wallpaper"}));
    EXPECT_EQ(later.SettingFolder(pc, migration), L"C:\\Users\\User\\Pictures\\Relocra20261218");
}

// An application written before its install and not marked after (a cut midway, or an install that
// failed) is not installed; a mark is the migration's and the old PC's alone, it holds for every later run
// of the migration, and a later program reads it.
TEST(LedgerApplications, OnlyApplicationsMarkedInstalledAreInstalledForTheirMigrationAndOldPc) {
    ScopedMachine machine(MachineBuilder{});
    {
        NewPcLedger ledger(kPath);
        const int64_t pc = ledger.MeetOldPc(Bytes('A'));
        const std::string migration = ledger.JoinMigration(pc, Bytes('1'), {});
        ASSERT_EQ(migration, Bytes('1'));
        for (const wchar_t* name : {L"DingTalk", L"WeChat", L"Zoom"})
            ASSERT_TRUE(ledger.NoteApplication(pc, migration, name, false));
        EXPECT_TRUE(ledger.InstalledApplications(pc, migration).empty());
        ASSERT_TRUE(ledger.NoteApplication(pc, migration, L"WeChat", true));
        ASSERT_TRUE(ledger.NoteApplication(pc, migration, L"DingTalk", true));
        // A setting of the same name is another row.
        ASSERT_TRUE(ledger.NoteSetting(pc, migration, L"Zoom", true));
        const std::string other = ledger.JoinMigration(pc, Bytes('2'), {});
        EXPECT_TRUE(ledger.InstalledApplications(pc, other).empty());
        const int64_t stranger = ledger.MeetOldPc(Bytes('B'));
        EXPECT_TRUE(ledger.InstalledApplications(stranger, migration).empty());
        EXPECT_TRUE(ledger.InstalledApplications(0, migration).empty());
        EXPECT_FALSE(ledger.NoteApplication(pc, "", L"Zoom", true));
        EXPECT_FALSE(ledger.NoteApplication(pc, migration, L"", true));
    }
    NewPcLedger later(kPath);
    const int64_t pc = later.MeetOldPc(Bytes('A'));
    const std::string migration = later.JoinMigration(pc, Bytes('4'), {Bytes('3'), Bytes('1')});
    ASSERT_EQ(migration, Bytes('1'));
    EXPECT_EQ(later.InstalledApplications(pc, migration),
              (std::vector<std::wstring>{L"DingTalk", L"WeChat"}));
    // The one a cut left not installed, installed by the resume.
    ASSERT_TRUE(later.NoteApplication(pc, migration, L"Zoom", true));
    EXPECT_EQ(later.InstalledApplications(pc, migration),
              (std::vector<std::wstring>{L"DingTalk", L"WeChat", L"Zoom"}));
}

} // namespace ledger_settings_test
