// The functions that make names other than CreateFileW (folders, renames) raced against each other and
// against it, and a delete or a rename raced against the open of a handle that shares nothing.
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "race_kit.h"
#include "windows.h"

namespace fs = std::filesystem;
using platform::testing::WriteBytes;
using races::Create;
using races::EntriesIn;
using races::Outcome;
using races::SpinBarrier;

class NameRaces : public races::RaceMachine {};

namespace {

// A call that makes the name of a round in one spelling: whether it made it, and the last error.
using Maker = std::function<Outcome(int round, const std::wstring& spelling)>;

Outcome CreateFileMaker(int round, const std::wstring& spelling) {
    HANDLE h = Create(L"C:\\race\\" + std::to_wstring(round) + spelling, CREATE_NEW);
    Outcome out{h != INVALID_HANDLE_VALUE, GetLastError()};
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return out;
}

Outcome FolderMaker(int round, const std::wstring& spelling) {
    BOOL made = CreateDirectoryW((L"C:\\race\\" + std::to_wstring(round) + spelling).c_str(), nullptr);
    return {made != FALSE, made ? static_cast<DWORD>(ERROR_SUCCESS) : GetLastError()};
}

// The file made beforehand for a rename of the round's name in this spelling.
std::wstring RenameSource(int round, const std::wstring& spelling) {
    return L"C:\\from\\" + std::to_wstring(round) + (spelling == L"x.txt" ? L"-lower" : L"-upper");
}

Outcome RenameMaker(int round, const std::wstring& spelling) {
    BOOL made = MoveFileExW(RenameSource(round, spelling).c_str(),
                            (L"C:\\race\\" + std::to_wstring(round) + spelling).c_str(), 0);
    return {made != FALSE, made ? static_cast<DWORD>(ERROR_SUCCESS) : GetLastError()};
}

} // namespace

// Every function that makes a name takes it whole: of two that make two spellings of one name at the same
// moment, one makes it and the other is told it exists, as on Windows.
TEST_P(NameRaces, NameMakersOfTwoSpellingsMakeOneName) {
    struct Pair {
        const char* name;
        Maker first, second;
        DWORD firstLoses, secondLoses; // the error each gets when the other made the name
    } pairs[] = {
        {"folder, folder", FolderMaker, FolderMaker, ERROR_ALREADY_EXISTS, ERROR_ALREADY_EXISTS},
        {"rename, rename", RenameMaker, RenameMaker, ERROR_ALREADY_EXISTS, ERROR_ALREADY_EXISTS},
        {"rename, create", RenameMaker, CreateFileMaker, ERROR_ALREADY_EXISTS, ERROR_FILE_EXISTS},
        {"folder, create", FolderMaker, CreateFileMaker, ERROR_ALREADY_EXISTS, ERROR_FILE_EXISTS},
    };
    const int kRounds = races::Rounds(500);
    const std::wstring spellings[] = {L"x.txt", L"X.TXT"};
    for (const auto& pair : pairs) {
        fs::remove_all(m_.Map(L"C:\\race"));
        fs::remove_all(m_.Map(L"C:\\from"));
        fs::create_directories(m_.Map(L"C:\\race"));
        fs::create_directories(m_.Map(L"C:\\from"));
        for (int i = 0; i < kRounds; ++i)
            for (const auto& spelling : spellings)
                WriteBytes(m_.Map(RenameSource(i, spelling)), "x");
        std::vector<Outcome> first(kRounds), second(kRounds);
        SpinBarrier start;
        auto side = [&](const Maker& maker, const std::wstring& spelling, std::vector<Outcome>& out) {
            for (int i = 0; i < kRounds; ++i) {
                start.Wait();
                out[i] = maker(i, spelling);
            }
        };
        std::thread other(side, std::cref(pair.second), spellings[1], std::ref(second));
        side(pair.first, spellings[0], first);
        other.join();
        int bothMade = 0;
        for (int i = 0; i < kRounds; ++i) {
            bothMade += first[i].Made() && second[i].Made();
            if (first[i].Made() != second[i].Made()) {
                DWORD lost = first[i].Made() ? second[i].error : first[i].error;
                EXPECT_EQ(lost, first[i].Made() ? pair.secondLoses : pair.firstLoses)
                    << pair.name << ", round " << i;
            } else {
                ADD_FAILURE() << pair.name << ", round " << i << ": " << first[i].error << " "
                              << second[i].error;
            }
        }
        EXPECT_EQ(bothMade, 0) << pair.name << ": rounds that made both spellings";
        // One spelling of each name.
        EXPECT_EQ(EntriesIn(m_.Map(L"C:\\race")), static_cast<size_t>(kRounds)) << pair.name;
    }
}

// A delete or a rename away checks the share modes and acts with no open in between: a handle that shares
// nothing keeps its file's name for as long as it is open.
TEST_P(NameRaces, OpenFileSharingNothingKeepsItsNameAgainstDeleteAndRename) {
    const int kRounds = races::Rounds(1000);
    for (bool rename : {false, true}) {
        int lostNames = 0;
        SpinBarrier start;
        std::thread remover([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::wstring name = L"C:\\race\\d" + std::to_wstring(i);
                start.Wait();
                if (rename)
                    MoveFileExW(name.c_str(), (name + L".moved").c_str(), 0);
                else
                    DeleteFileW(name.c_str());
            }
        });
        for (int i = 0; i < kRounds; ++i) {
            std::wstring name = L"C:\\race\\d" + std::to_wstring(i);
            WriteBytes(m_.Map(name), "x");
            start.Wait();
            HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE)
                continue;
            // Long enough for a remover that checked before this open to act.
            for (int look = 0; look < 4; ++look) {
                std::this_thread::yield();
                BY_HANDLE_FILE_INFORMATION info{};
                std::error_code ec;
                if (!GetFileInformationByHandle(h, &info) || info.nNumberOfLinks == 0 ||
                    !fs::exists(m_.Map(name), ec)) {
                    ++lostNames;
                    break;
                }
            }
            CloseHandle(h);
        }
        remover.join();
        EXPECT_EQ(lostNames, 0) << (rename ? "rename" : "delete");
    }
}

RACES_ON_BOTH_PLACES(NameRaces);
