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
#include "ReceivedItems.h"
#include "fileapi.h"
#include "handleapi.h"
#include "platform/paths.h"

#include <filesystem>
#include <fstream>

namespace {

const wchar_t* RECORD = L"C:\\received-test\\ReceivedItems.txt";
const wchar_t* SOURCE = L"C:\\old\\a.txt";
const wchar_t* TARGET = L"C:\\received-test\\a.txt";

// A placed file as the receiver leaves it: the file at its name, noted with its identity.
void Place(ReceivedItems& record) {
    ASSERT_TRUE(BasicApi::FileWrite(TARGET, const_cast<char*>("content"), 7));
    HANDLE file = CreateFileW(TARGET, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::string id = ReceivedItems::FileIdOf(file);
    CloseHandle(file);
    ASSERT_FALSE(id.empty());
    record.NotePlacing(SOURCE, TARGET, TARGET, L"C:\\received-test\\~part", id);
    record.NotePlaced(SOURCE, TARGET, TARGET);
}

void AppendRaw(const std::string& bytes) {
    std::ofstream(*platform::MapPath(RECORD), std::ios::binary | std::ios::app) << bytes;
}

// A run of the task that continues from session `previous` under session `current`.
bool RunFindsThePlacedItem(const unsigned char previous[16], const unsigned char current[16]) {
    ReceivedItems record(RECORD);
    record.Begin(true, previous, current);
    std::wstring at;
    const bool found = record.FindPlaced(SOURCE, TARGET, at);
    record.End();
    return found && at == TARGET;
}

} // namespace

// The first run places an item; power goes while a line is written (half of it stays). The second and
// the third run take the task up again, each under a session of its own: both still know the item, so
// neither places it again beside itself.
TEST(ReceivedItems, ATornLastLineCostsOnlyItself) {
    std::error_code ignored;
    std::filesystem::remove_all(*platform::MapPath(L"C:\\received-test"), ignored);
    const unsigned char none[16] = {}, first[16] = {1}, second[16] = {2}, third[16] = {3};
    {
        ReceivedItems record(RECORD);
        record.Begin(false, none, first);
        ASSERT_NO_FATAL_FAILURE(Place(record));
        record.End();
    }
    for (const char* torn : {"P 613a5c6f6c645c612e747874 433a", "S 0203"}) {
        SCOPED_TRACE(torn);
        AppendRaw(torn);
        EXPECT_TRUE(RunFindsThePlacedItem(first, second));
        AppendRaw(torn);
        EXPECT_TRUE(RunFindsThePlacedItem(second, third));
        // The torn lines are gone; the sessions of all three runs are kept, each on a line of its own.
        std::ifstream in(*platform::MapPath(RECORD), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find(torn), std::string::npos) << text;
        for (const unsigned char* session : {first, second, third})
            EXPECT_NE(text.find("S 0" + std::to_string(session[0]) + "000000000000000000000000000000\n"),
                      std::string::npos)
                << text;
        in.close();
        std::filesystem::remove_all(*platform::MapPath(L"C:\\received-test"), ignored);
        ReceivedItems record(RECORD);
        record.Begin(false, none, first);
        ASSERT_NO_FATAL_FAILURE(Place(record));
        record.End();
    }
}

// The placing threads note their items at once: every line reaches the record whole, and the next run
// of the task knows every item.
TEST(ReceivedItems, ItemsNotedByThreadsAtOnceAreAllKnownToTheNextRun) {
    std::error_code ignored;
    std::filesystem::remove_all(*platform::MapPath(L"C:\\received-test"), ignored);
    const unsigned char none[16] = {}, first[16] = {1}, second[16] = {2};
    constexpr int kThreads = 6, kItems = 40;
    auto source = [](int t, int i) { return L"C:\\old\\t" + std::to_wstring(t) + L"-" + std::to_wstring(i); };
    auto target = [](int t, int i) {
        return L"C:\\received-test\\t" + std::to_wstring(t) + L"-" + std::to_wstring(i) + L".txt";
    };
    {
        ReceivedItems record(RECORD);
        record.Begin(false, none, first);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kItems; ++i) {
                    const std::wstring at = target(t, i);
                    BasicApi::FileWrite(at, const_cast<char*>("content"), 7);
                    HANDLE file = CreateFileW(at.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, 0, nullptr);
                    const std::string id = ReceivedItems::FileIdOf(file);
                    CloseHandle(file);
                    record.NotePlacing(source(t, i), at, at, at + L".part", id);
                }
            });
        for (auto& thread : threads)
            thread.join();
        record.End();
    }
    ReceivedItems record(RECORD);
    record.Begin(true, first, second);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kItems; ++i) {
            std::wstring at;
            EXPECT_TRUE(record.FindPlaced(source(t, i), target(t, i), at) && at == target(t, i))
                << t << "-" << i;
        }
    record.End();
}

// A task of one old PC cut, one of another old PC taken whole, and the first resumed: the record of what
// the first placed is found by the sessions its old PC names, not lost with the second task's start; the
// second task's record is kept beside until no session of it is kept any more.
TEST(ReceivedItems, ATaskResumedAfterAnotherOldPcsTaskKeepsItsRecord) {
    std::error_code ignored;
    std::filesystem::remove_all(*platform::MapPath(L"C:\\received-test"), ignored);
    using Session = ReceivedItems::Session;
    const Session first{1}, other{7}, resumed{2}, later{3};
    {
        ReceivedItems record(RECORD);
        record.Begin(false, {}, first, {first});
        ASSERT_NO_FATAL_FAILURE(Place(record));
        record.End();
    }
    {
        ReceivedItems record(RECORD);
        record.Begin(false, {}, other, {other, first});
        std::wstring at;
        EXPECT_FALSE(record.FindPlaced(SOURCE, TARGET, at));
        record.End();
    }
    {
        // The old PC of the first task names its sessions; the last one taken is the other PC's.
        ReceivedItems record(RECORD);
        record.Begin(true, {first}, resumed, {resumed, other, first});
        std::wstring at;
        EXPECT_TRUE(record.FindPlaced(SOURCE, TARGET, at));
        EXPECT_EQ(at, TARGET);
        record.End();
    }
    {
        // Resumed again from the session of its last run.
        ReceivedItems record(RECORD);
        record.Begin(true, {resumed}, later, {later, resumed});
        std::wstring at;
        EXPECT_TRUE(record.FindPlaced(SOURCE, TARGET, at));
        record.End();
    }
    // The other PC's task is no longer kept: its record went.
    size_t records = 0;
    for (const auto& entry : std::filesystem::directory_iterator(*platform::MapPath(L"C:\\received-test")))
        records += entry.path().filename().string().rfind("ReceivedItems", 0) == 0 ? 1 : 0;
    EXPECT_EQ(records, 1u);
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
