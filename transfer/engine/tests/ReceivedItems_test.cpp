// The new PC's record of placed items across the runs of one task, when power went while a line was
// written: the torn line costs at most itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BasicApi.h"
#include "PlacedFiles.h"
#include "NewPcLedger.h"
#include "ReceivedItems.h"
#include "platform/text.h"
#include "fileapi.h"
#include "handleapi.h"
#include "platform/paths.h"

#include <filesystem>
#include <fstream>

namespace {

const wchar_t* FOLDER = L"C:\\received-test";
const wchar_t* LEDGER = L"C:\\received-test\\Ledger.db";
const wchar_t* SOURCE = L"C:\\old\\a.txt";
const wchar_t* TARGET = L"C:\\received-test\\a.txt";

void Clear() {
    std::error_code ignored;
    std::filesystem::remove_all(*platform::MapPath(FOLDER), ignored);
    ASSERT_TRUE(BasicApi::RecursiveDirectory(FOLDER));
}

std::string IdOf(const std::wstring& path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    const std::string id = ReceivedItems::FileIdOf(file);
    CloseHandle(file);
    return id;
}

// A placed file as the receiver leaves it: the file at its name, noted with its identity.
void Place(ReceivedItems& record, const wchar_t* target = TARGET) {
    ASSERT_TRUE(BasicApi::FileWrite(target, const_cast<char*>("content"), 7));
    const std::string id = IdOf(target);
    ASSERT_FALSE(id.empty());
    record.NotePlacing(SOURCE, target, target, id);
    record.NotePlaced(SOURCE, target, target);
}

std::string Hex(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Hex(const std::wstring& text) {
    return Hex(platform::WideToUtf8(text));
}

// A run of the task of old PC oldPc that continues from session `previous` under session `current`.
bool RunFindsThePlacedItem(int64_t oldPc, const ReceivedItems::Session& previous,
                           const ReceivedItems::Session& current) {
    NewPcLedger ledger(LEDGER);
    ReceivedItems record(ledger, FOLDER);
    record.Begin(oldPc, true, {previous}, current);
    std::wstring at;
    const bool found = record.FindPlaced(SOURCE, TARGET, at);
    record.End();
    return found && at == TARGET;
}

} // namespace

// A new PC that kept its task's items in text records, of the current task and beside it of the tasks
// before it, each named by its first session: they are taken into the ledger once, a line cut short by a
// power cut costing at most itself, and the task they name is resumed from them, by an old PC that names
// itself now, finding what its first run placed. Records written again after that are not read.
TEST(ReceivedItems, TheEarlierRecordsAreTakenInOnceAndATornLastLineCostsOnlyItself) {
    using Session = ReceivedItems::Session;
    const Session first{1}, second{2}, third{3};
    struct Case {
        const char* what;
        const wchar_t* record;
        std::string tail;
    };
    const Case cases[] = {
        {"a whole record of the current task", L"ReceivedItems.txt", ""},
        {"a placing line cut short", L"ReceivedItems.txt", "P 613a5c6f6c645c612e747874 433a"},
        {"a session's line cut short", L"ReceivedItems.txt", "S 0203"},
        {"the record of a task kept beside", L"ReceivedItems-01000000000000000000000000000000.txt", "S 02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Clear());
        ASSERT_TRUE(BasicApi::FileWrite(TARGET, const_cast<char*>("content"), 7));
        const std::string id = IdOf(TARGET);
        ASSERT_FALSE(id.empty());
        // As the earlier version wrote it: the run's session, then a line before each rename.
        const std::string text = "S " + Hex(std::string(first.begin(), first.end())) + "\nP " + Hex(SOURCE) +
                                 " " + Hex(TARGET) + " " + Hex(TARGET) + " " +
                                 Hex(std::wstring(L"C:\\received-test\\~part")) + " " + id + "\n" + c.tail;
        const std::wstring path = std::wstring(FOLDER) + L"\\" + c.record;
        ASSERT_TRUE(BasicApi::FileWrite(path, const_cast<char*>(text.data()), text.size()));

        EXPECT_TRUE(RunFindsThePlacedItem(5, first, second));
        EXPECT_FALSE(std::filesystem::exists(*platform::MapPath(path))) << "the earlier record stays";
        EXPECT_TRUE(RunFindsThePlacedItem(5, second, third));
        ASSERT_TRUE(BasicApi::FileWrite(path, const_cast<char*>(text.data()), text.size()));
        EXPECT_FALSE(RunFindsThePlacedItem(0, first, Session{9})) << "a record written again was read";
        EXPECT_FALSE(std::filesystem::exists(*platform::MapPath(path)));
        NewPcLedger ledger(LEDGER);
        EXPECT_TRUE(ledger.WasTakenIn("ReceivedItems.txt"));
    }
}

// The placing threads note their items at once, each before its rename, and the stream is cut before any
// is marked placed: the next run of the task knows every item whose file stands at its name, and none
// whose rename did not happen.
TEST(ReceivedItems, ItemsNotedByThreadsAtOnceAreSettledByTheNextRun) {
    ASSERT_NO_FATAL_FAILURE(Clear());
    const ReceivedItems::Session first{1}, second{2};
    constexpr int kThreads = 6, kItems = 40;
    auto source = [](int t, int i) { return L"C:\\old\\t" + std::to_wstring(t) + L"-" + std::to_wstring(i); };
    auto target = [](int t, int i) {
        return L"C:\\received-test\\t" + std::to_wstring(t) + L"-" + std::to_wstring(i) + L".txt";
    };
    // Every seventh item's rename did not happen: another file stands at its name.
    auto renamed = [](int t, int i) { return (t * kItems + i) % 7 != 0; };
    {
        NewPcLedger ledger(LEDGER);
        ReceivedItems record(ledger, FOLDER);
        record.Begin(3, false, {}, first);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kItems; ++i) {
                    const std::wstring at = target(t, i);
                    BasicApi::FileWrite(at, const_cast<char*>("content"), 7);
                    const std::string id = IdOf(at);
                    ledger.Written(record.NotePlacing(source(t, i), at, at, renamed(t, i) ? id : "0" + id));
                }
            });
        for (auto& thread : threads)
            thread.join();
    }
    NewPcLedger ledger(LEDGER);
    ReceivedItems record(ledger, FOLDER);
    record.Begin(3, true, {first}, second);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kItems; ++i) {
            std::wstring at;
            EXPECT_EQ(record.FindPlaced(source(t, i), target(t, i), at) && at == target(t, i), renamed(t, i))
                << t << "-" << i;
        }
    record.End();
    // Settled: the rows of renames that did not happen are gone.
    const auto items = ledger.TaskItems(3, std::string(first.begin(), first.end()));
    ASSERT_TRUE(items.has_value());
    EXPECT_EQ(items->size(), static_cast<size_t>(kThreads * kItems - (kThreads * kItems + 6) / 7));
    EXPECT_TRUE(std::all_of(items->begin(), items->end(), [](const auto& item) { return item.placed; }));
}

// A task of one old PC cut, one of another old PC taken whole, and the first resumed: the items the first
// placed are found by the sessions its old PC names, not lost with the second task's start; the second
// task's items are kept until no session of it is kept any more.
TEST(ReceivedItems, ATaskResumedAfterAnotherOldPcsTaskKeepsItsItems) {
    ASSERT_NO_FATAL_FAILURE(Clear());
    using Session = ReceivedItems::Session;
    const Session first{1}, other{7}, resumed{2}, later{3}, otherAgain{8};
    NewPcLedger ledger(LEDGER);
    const wchar_t* otherTarget = L"C:\\received-test\\other.txt";
    {
        ReceivedItems record(ledger, FOLDER);
        record.Begin(1, false, {}, first, {first});
        ASSERT_NO_FATAL_FAILURE(Place(record));
        record.End();
    }
    {
        ReceivedItems record(ledger, FOLDER);
        record.Begin(2, false, {}, other, {other, first});
        std::wstring at;
        EXPECT_FALSE(record.FindPlaced(SOURCE, TARGET, at));
        ASSERT_NO_FATAL_FAILURE(Place(record, otherTarget));
        record.End();
    }
    {
        // The old PC of the first task names its sessions; the last one taken is the other PC's.
        ReceivedItems record(ledger, FOLDER);
        record.Begin(1, true, {first}, resumed, {resumed, other, first});
        std::wstring at;
        EXPECT_TRUE(record.FindPlaced(SOURCE, TARGET, at));
        EXPECT_EQ(at, TARGET);
        record.End();
    }
    {
        // Resumed again from the session of its last run.
        ReceivedItems record(ledger, FOLDER);
        record.Begin(1, true, {resumed}, later, {later, resumed});
        std::wstring at;
        EXPECT_TRUE(record.FindPlaced(SOURCE, TARGET, at));
        record.End();
    }
    // The other PC's task is no longer kept: its items went.
    ReceivedItems record(ledger, FOLDER);
    record.Begin(2, true, {other}, otherAgain);
    std::wstring at;
    EXPECT_FALSE(record.FindPlaced(SOURCE, otherTarget, at));
    EXPECT_EQ(ledger.TaskItems(2, std::string(other.begin(), other.end())),
              std::vector<NewPcLedger::TaskItem>{});
}

// The placing threads note their files in the ledger at once, gathered into transactions: after the
// stream's end the ledger opened anew knows every file of the old PC that placed it, and none of another
// old PC.
TEST(PlacedFiles, FilesNotedByThreadsAtOnceAreAllKnownToTheNextMigration) {
    const std::wstring folder = L"C:\\placed-test";
    std::error_code ignored;
    std::filesystem::remove_all(*platform::MapPath(folder), ignored);
    ASSERT_TRUE(BasicApi::RecursiveDirectory(folder));
    const cargoline::TaskSession oldPc{1, 2, 3}, another{4, 5, 6};
    constexpr int kThreads = 6, kItems = 60;
    auto source = [](int t, int i) { return L"C:\\old\\t" + std::to_wstring(t) + L"-" + std::to_wstring(i); };
    auto target = [&](int t, int i) {
        return folder + L"\\t" + std::to_wstring(t) + L"-" + std::to_wstring(i);
    };
    {
        PlacedFiles placed(folder);
        placed.Begin(oldPc);
        std::vector<std::thread> threads;
        std::atomic<int> noted{0};
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kItems; ++i) {
                    const std::wstring at = target(t, i);
                    BasicApi::FileWrite(at, const_cast<char*>("content"), 7);
                    HANDLE file = CreateFileW(at.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, 0, nullptr);
                    if (placed.Note(source(t, i), at, file, ReceivedItems::FileIdOf(file),
                                    cargoline::ContentDigest::Of("content", 7)))
                        ++noted;
                    CloseHandle(file);
                }
            });
        for (auto& thread : threads)
            thread.join();
        placed.End();
        EXPECT_EQ(noted.load(), kThreads * kItems);
    }
    PlacedFiles placed(folder);
    placed.Begin(oldPc);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kItems; ++i) {
            EXPECT_TRUE(placed.MayBeOurs(source(t, i), target(t, i))) << t << "-" << i;
            EXPECT_EQ(placed.Judge(source(t, i), target(t, i), {}), PlacedFiles::AtTarget::REPLACE)
                << t << "-" << i;
        }
    placed.Begin(another);
    EXPECT_FALSE(placed.MayBeOurs(source(0, 0), target(0, 0)));
    placed.Begin(std::nullopt);
    EXPECT_FALSE(placed.MayBeOurs(source(0, 0), target(0, 0)));
}

// A stream cut after its files' rows were written before their renames and before any was recorded
// placed: the next stream's start (while the cut one's ledger is still open, as a killed program leaves it
// unflushed) settles each row by what stands at its name. Only a file that is the one written there, at
// the size written, is known as placed; the row of any other goes.
TEST(PlacedFiles, ARowLeftBetweenPlacingAndPlacedIsSettledByWhatStandsAtItsName) {
    const std::wstring folder = L"C:\\placing-test";
    std::error_code ignored;
    std::filesystem::remove_all(*platform::MapPath(folder), ignored);
    ASSERT_TRUE(BasicApi::RecursiveDirectory(folder));
    const cargoline::TaskSession oldPc{7};
    enum class Then {
        RENAMED,
        NOT_RENAMED,
        USERS_FILE_TOOK_THE_NAME,
        RENAMED_THEN_REPLACED,
        RENAMED_THEN_GROWN
    };
    struct Case {
        const wchar_t* name;
        Then then;
        bool placed;
    };
    const Case cases[] = {
        {L"renamed.txt", Then::RENAMED, true},
        {L"not-renamed.txt", Then::NOT_RENAMED, false},
        {L"taken.txt", Then::USERS_FILE_TOOK_THE_NAME, false},
        {L"replaced.txt", Then::RENAMED_THEN_REPLACED, false},
        {L"grown.txt", Then::RENAMED_THEN_GROWN, false},
    };
    auto source = [](const Case& c) { return std::wstring(L"C:\\old\\") + c.name; };
    auto target = [&](const Case& c) { return folder + L"\\" + c.name; };
    auto idOf = [](const std::wstring& path) {
        HANDLE file =
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        const std::string id = ReceivedItems::FileIdOf(file);
        CloseHandle(file);
        return id;
    };
    const std::string digest = cargoline::ContentDigest::Of("content", 7);
    PlacedFiles cut(folder);
    cut.Begin(oldPc);
    for (const Case& c : cases) {
        const std::wstring part = target(c) + L".part";
        ASSERT_TRUE(BasicApi::FileWrite(part, const_cast<char*>("content"), 7));
        const uint64_t noted = cut.NotePlacing(source(c), target(c), idOf(part), 7, digest);
        ASSERT_GT(noted, 0u);
        cut.BeforeRename(noted);
        switch (c.then) {
        case Then::NOT_RENAMED:
            break;
        case Then::USERS_FILE_TOOK_THE_NAME:
            ASSERT_TRUE(BasicApi::FileWrite(target(c), const_cast<char*>("user's!"), 7));
            break;
        case Then::RENAMED:
        case Then::RENAMED_THEN_REPLACED:
        case Then::RENAMED_THEN_GROWN:
            ASSERT_TRUE(MoveFileExW(part.c_str(), target(c).c_str(), 0));
            if (c.then == Then::RENAMED_THEN_REPLACED) {
                // Saved over by another program, as an editor saves: a new file renamed onto the name.
                const std::wstring saved = target(c) + L".saved";
                ASSERT_TRUE(BasicApi::FileWrite(saved, const_cast<char*>("content"), 7));
                ASSERT_TRUE(MoveFileExW(saved.c_str(), target(c).c_str(), MOVEFILE_REPLACE_EXISTING));
            } else if (c.then == Then::RENAMED_THEN_GROWN) {
                std::ofstream(*platform::MapPath(target(c)), std::ios::app) << " grown";
            }
            break;
        }
    }
    for (int start = 0; start < 2; ++start) {
        // A second start finds the rows settled by the first and changes nothing.
        PlacedFiles next(folder);
        next.Begin(oldPc);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(next.MayBeOurs(source(c), target(c)), c.placed);
            EXPECT_EQ(next.Judge(source(c), target(c), {}),
                      c.placed ? PlacedFiles::AtTarget::REPLACE : PlacedFiles::AtTarget::FREE_NAME);
        }
    }
}

// A file noted placing whose rename then found no need (the bytes placed before are still there) or
// failed: the next stream's start drops its row, and the file at the name stays known as it was placed.
TEST(PlacedFiles, ARowNotPlacedAfterAllLeavesThePlacedFileKnown) {
    const std::wstring folder = L"C:\\not-placed-test";
    std::error_code ignored;
    std::filesystem::remove_all(*platform::MapPath(folder), ignored);
    ASSERT_TRUE(BasicApi::RecursiveDirectory(folder));
    const cargoline::TaskSession oldPc{8};
    const std::wstring source = L"C:\\old\\kept.txt", at = folder + L"\\kept.txt";
    const std::string digest = cargoline::ContentDigest::Of("content", 7);
    {
        PlacedFiles placed(folder);
        placed.Begin(oldPc);
        ASSERT_TRUE(BasicApi::FileWrite(at, const_cast<char*>("content"), 7));
        HANDLE file =
            CreateFileW(at.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_TRUE(placed.Note(source, at, file, ReceivedItems::FileIdOf(file), digest));
        CloseHandle(file);
        // The same source again: its part is noted, then removed unrenamed.
        const std::wstring part = at + L".part";
        ASSERT_TRUE(BasicApi::FileWrite(part, const_cast<char*>("content"), 7));
        file = CreateFileW(part.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        const uint64_t noted = placed.NotePlacing(source, at, ReceivedItems::FileIdOf(file), 7, digest);
        CloseHandle(file);
        placed.BeforeRename(noted);
        ASSERT_TRUE(DeleteFileW(part.c_str()));
        placed.End();
    }
    PlacedFiles next(folder);
    next.Begin(oldPc);
    EXPECT_EQ(next.Judge(source, at, {}), PlacedFiles::AtTarget::REPLACE);
}

// A file placed and recorded whose user then hid it, before the next stream's start: the row written
// before its rename is done with, so the start does not take the file as it stands now for the one
// placed. The same bytes arriving again leave it as its user made it; other bytes take a free name.
TEST(PlacedFiles, ARowWhosePlacedRowFollowedLeavesTheUsersLaterChangeAlone) {
    const std::wstring folder = L"C:\\placed-then-hidden-test";
    std::error_code ignored;
    std::filesystem::remove_all(*platform::MapPath(folder), ignored);
    ASSERT_TRUE(BasicApi::RecursiveDirectory(folder));
    const cargoline::TaskSession oldPc{9};
    const std::wstring source = L"C:\\old\\hidden.txt", at = folder + L"\\hidden.txt", part = at + L".part";
    const std::string digest = cargoline::ContentDigest::Of("content", 7);
    {
        PlacedFiles placed(folder);
        placed.Begin(oldPc);
        ASSERT_TRUE(BasicApi::FileWrite(part, const_cast<char*>("content"), 7));
        HANDLE file = CreateFileW(part.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        const std::string id = ReceivedItems::FileIdOf(file);
        placed.BeforeRename(placed.NotePlacing(source, at, id, 7, digest));
        ASSERT_TRUE(MoveFileExW(part.c_str(), at.c_str(), 0));
        ASSERT_TRUE(placed.Note(source, at, file, id, digest));
        CloseHandle(file);
        placed.End();
    }
    ASSERT_TRUE(SetFileAttributesW(at.c_str(), FILE_ATTRIBUTE_HIDDEN));
    PlacedFiles next(folder);
    next.Begin(oldPc);
    EXPECT_EQ(next.Judge(source, at, digest), PlacedFiles::AtTarget::KEEP);
    EXPECT_EQ(next.Judge(source, at, cargoline::ContentDigest::Of("changed", 7)),
              PlacedFiles::AtTarget::FREE_NAME);
}
