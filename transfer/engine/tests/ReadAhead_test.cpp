// Small files read ahead of the send: a file is handed over read whole as its walk found it, or with
// what its read came to; one that is not as its walk found it is left to the send thread, which opens it
// itself and names what became of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DirTreeNode.h"
#include "ReadAhead.h"
#include "platform/paths.h"
#include "platform/testing.h"
#include "winerror.h"

namespace {

std::filesystem::path Local(const std::wstring& path) {
    return *platform::MapPath(path);
}

void Write(const std::wstring& path, const std::string& content) {
    std::filesystem::create_directories(Local(path).parent_path());
    std::ofstream(Local(path), std::ios::binary) << content;
}

} // namespace

TEST(ReadAheadTest, HandsOverOnlyAFileReadWholeAsItsWalkFoundIt) {
    struct Case {
        const char* what;
        std::string walked; // the content when the walk saw it
        enum { KEPT, GREW, SHRANK, GONE, BECAME_A_FOLDER } since;
        bool handed;
    } cases[] = {
        {"a file as it was walked", "twelve bytes", Case::KEPT, true},
        {"a file that grew since its walk", "twelve bytes", Case::GREW, false},
        {"a file that shrank since its walk", "twelve bytes", Case::SHRANK, false},
        {"a file deleted since its walk", "twelve bytes", Case::GONE, false},
        {"a folder where the file was", "twelve bytes", Case::BECAME_A_FOLDER, false},
    };
    std::vector<std::unique_ptr<DirTreeNode>> nodes;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::wstring path = L"C:\\read-ahead\\f" + std::to_wstring(i) + L".txt";
        Write(path, cases[i].walked);
        nodes.push_back(std::make_unique<DirTreeNode>(path, L"f" + std::to_wstring(i) + L".txt", false,
                                                      static_cast<int64_t>(cases[i].walked.size())));
        switch (cases[i].since) {
        case Case::GREW:
            Write(path, cases[i].walked + "!");
            break;
        case Case::SHRANK:
            Write(path, cases[i].walked.substr(1));
            break;
        case Case::GONE:
            std::filesystem::remove(Local(path));
            break;
        case Case::BECAME_A_FOLDER:
            std::filesystem::remove(Local(path));
            std::filesystem::create_directory(Local(path));
            break;
        case Case::KEPT:
            break;
        }
    }
    // Taken in the order asked and in the reverse order: some while a reader has them, some before any
    // reader came to them; each is handed over or not by what became of it alone.
    for (bool reverse : {false, true}) {
        cargoline::ReadAhead ahead(2);
        for (const auto& node : nodes)
            ahead.Ask(node.get());
        for (size_t n = 0; n < std::size(cases); ++n) {
            const size_t i = reverse ? std::size(cases) - 1 - n : n;
            SCOPED_TRACE(std::string(cases[i].what) + (reverse ? ", in reverse" : ""));
            auto read = ahead.Take(nodes[i].get());
            ASSERT_EQ(read.has_value(), cases[i].handed);
            if (read) {
                EXPECT_EQ(read->outcome, cargoline::ReadAhead::Read::WHOLE);
                EXPECT_EQ(std::string(read->content.begin(), read->content.end()), cases[i].walked);
                EXPECT_EQ(read->info.nFileSizeLow, cases[i].walked.size());
            }
            // Once taken it is the send thread's: a second take has nothing.
            EXPECT_FALSE(ahead.Take(nodes[i].get()).has_value());
        }
    }
    // What was never asked for is not read.
    cargoline::ReadAhead ahead(1);
    EXPECT_FALSE(ahead.Take(nodes[0].get()).has_value());
}

TEST(ReadAheadTest, SuitsOnlyNonEmptyFilesWithinTheSize) {
    DirTreeNode file(L"C:\\x\\a", L"a", false, 100), empty(L"C:\\x\\b", L"b", false, 0),
        large(L"C:\\x\\c", L"c", false, 101), folder(L"C:\\x\\d", L"d", true, 0);
    EXPECT_TRUE(cargoline::ReadAhead::Suits(&file, 100));
    EXPECT_FALSE(cargoline::ReadAhead::Suits(&empty, 100));
    EXPECT_FALSE(cargoline::ReadAhead::Suits(&large, 100));
    EXPECT_FALSE(cargoline::ReadAhead::Suits(&folder, 100));
    EXPECT_FALSE(cargoline::ReadAhead::Suits(nullptr, 100));
}

// A read that fails is the item's outcome, handed over as the send thread's own failed read would be:
// read again, a lock that held it would hold it again.
TEST(ReadAheadTest, AFailedReadIsHandedOverAsUnreadableWithItsError) {
    const std::wstring path = L"C:\\read-ahead\\locked.txt";
    Write(path, "locked bytes");
    DirTreeNode node(path, L"locked.txt", false, 12);
    platform::testing::FailNext("ReadFile", ERROR_LOCK_VIOLATION);
    cargoline::ReadAhead ahead(1);
    ahead.Ask(&node);
    auto read = ahead.Take(&node);
    platform::testing::ClearFailures();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->outcome, cargoline::ReadAhead::Read::UNREADABLE);
    EXPECT_EQ(read->error, static_cast<DWORD>(ERROR_LOCK_VIOLATION));
    EXPECT_TRUE(read->content.empty());
}
