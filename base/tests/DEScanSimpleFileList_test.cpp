#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DEMemoryrStream.h"
#include "DEScanSimpleFileList.h"
#include "DEStreamWriter.h"
#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

namespace de_scan_simple_file_list_test {

namespace fs = std::filesystem;
using DE::SimpleFileItem;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

constexpr uint32_t kSub = DE::SCAN_SUB_FOLDERS;
constexpr uint32_t kFiles = DE::SCAN_FILES;
constexpr uint32_t kFolders = DE::SCAN_RETURN_FOLDERS;

std::vector<std::wstring> DebugLines() {
    auto lines = platform::testing::CapturedTexts("debug");
    platform::testing::ClearCaptured("debug");
    return lines;
}

// Owns the scan's items for one test.
struct Scan {
    std::vector<SimpleFileItem*> items;
    ~Scan() {
        for (auto* item : items)
            delete item;
    }
    std::vector<std::wstring> Names() const {
        std::vector<std::wstring> names;
        for (auto* item : items)
            names.push_back(item->RelativePath);
        return names;
    }
    const SimpleFileItem* Find(const std::wstring& relative) const {
        for (auto* item : items)
            if (item->RelativePath == relative)
                return item;
        return nullptr;
    }
};

// What the callback answers for one relative path (both answers 1 and status 1 otherwise), and the
// entries it was shown, in order.
struct Answers {
    using Map = std::map<std::wstring, int32_t>;
    Answers(Map addAnswers = {}, Map descendAnswers = {}, Map statuses = {})
        : add(std::move(addAnswers)), descend(std::move(descendAnswers)), status(std::move(statuses)) {}
    std::map<std::wstring, int32_t> add;
    std::map<std::wstring, int32_t> descend;
    std::map<std::wstring, int32_t> status;
    mutable std::vector<std::wstring> seen;
};

int32_t Answer(const void* data, SimpleFileItem& item, int32_t& add, int32_t& descend) {
    const auto& answers = *static_cast<const Answers*>(data);
    answers.seen.push_back(item.RelativePath);
    EXPECT_EQ(add, 1);
    EXPECT_EQ(descend, 1);
    if (auto it = answers.add.find(item.RelativePath); it != answers.add.end())
        add = it->second;
    if (auto it = answers.descend.find(item.RelativePath); it != answers.descend.end())
        descend = it->second;
    auto it = answers.status.find(item.RelativePath);
    return it == answers.status.end() ? 1 : it->second;
}

class ScanTest : public ::testing::Test {
  protected:
    // C:\scan holds a.txt, c\x.txt, d\b.txt, the empty folder d\e and z.txt.
    ScanTest() : m_(MachineBuilder()) {
        fs::create_directories(m_.Map(L"C:\\scan\\d\\e"));
        fs::create_directories(m_.Map(L"C:\\scan\\c"));
        Put(L"C:\\scan\\a.txt", "abc");
        Put(L"C:\\scan\\c\\x.txt", "x");
        Put(L"C:\\scan\\d\\b.txt", "bb");
        Put(L"C:\\scan\\z.txt", "");
        platform::testing::ClearCaptured("debug");
    }
    void TearDown() override { platform::testing::ClearFailures(); }
    void Put(const wchar_t* path, const std::string& content) {
        std::ofstream(m_.Map(path), std::ios::binary) << content;
    }
    ScopedMachine m_;
};

TEST_F(ScanTest, FlagsChooseWhatIsWalkedAndReturnedDepthFirst) {
    struct Case {
        uint32_t flags;
        std::vector<std::wstring> names;
    } cases[] = {
        {kSub | kFiles, {L"z.txt", L"d\\b.txt", L"c\\x.txt", L"a.txt"}},
        {kSub | kFiles | kFolders, {L"z.txt", L"d", L"d\\e", L"d\\b.txt", L"c", L"c\\x.txt", L"a.txt"}},
        {kFiles, {L"z.txt", L"a.txt"}},
        {kFiles | kFolders, {L"z.txt", L"d", L"c", L"a.txt"}},
        {kSub | kFolders, {L"d", L"d\\e", L"c"}},
        {kFolders, {L"d", L"c"}},
        {kSub, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        Scan scan;
        DE::ScanSimpleFileList(L"C:\\scan", c.flags, scan.items);
        EXPECT_EQ(scan.Names(), c.names);
        for (auto* item : scan.items)
            EXPECT_EQ(item->RootPath, L"C:\\scan\\");
    }
    // A flags value of 0 leaves the vector untouched.
    Scan none;
    none.items.push_back(new SimpleFileItem());
    DE::ScanSimpleFileList(L"C:\\scan\\", 0, none.items);
    EXPECT_EQ(none.items.size(), 1u);
    EXPECT_TRUE(DebugLines().empty());
}

TEST_F(ScanTest, ItemsCarryTheListingsFactsAndRoundTripAsAList) {
    // A sparse file larger than 4 GiB shows the high part of the size.
    fs::resize_file(m_.Map(L"C:\\scan\\a.txt"), 0x100000005ULL);
    Scan scan;
    DE::ScanSimpleFileList(L"C:\\scan\\", kSub | kFiles | kFolders, scan.items);
    const SimpleFileItem* a = scan.Find(L"a.txt");
    const SimpleFileItem* d = scan.Find(L"d");
    const SimpleFileItem* b = scan.Find(L"d\\b.txt");
    ASSERT_TRUE(a && d && b);
    EXPECT_EQ(a->IsFile, 1);
    EXPECT_EQ(a->Size, 0x100000005LL);
    EXPECT_EQ(b->Size, 2);
    EXPECT_EQ(b->FullPathName(), L"C:\\scan\\d\\b.txt");
    EXPECT_FALSE(b->Attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(d->IsFile, 0);
    EXPECT_EQ(d->Size, 0);
    EXPECT_TRUE(d->Attributes & FILE_ATTRIBUTE_DIRECTORY);

    WIN32_FILE_ATTRIBUTE_DATA facts{};
    ASSERT_TRUE(GetFileAttributesExW(L"C:\\scan\\d\\b.txt", GetFileExInfoStandard, &facts));
    EXPECT_EQ(b->Attributes, facts.dwFileAttributes);
    EXPECT_EQ(b->LastWriteTime.dwLowDateTime, facts.ftLastWriteTime.dwLowDateTime);
    EXPECT_EQ(b->LastWriteTime.dwHighDateTime, facts.ftLastWriteTime.dwHighDateTime);
    EXPECT_EQ(b->CreationTime.dwHighDateTime, facts.ftCreationTime.dwHighDateTime);
    EXPECT_EQ(b->LastAccessTime.dwHighDateTime, facts.ftLastAccessTime.dwHighDateTime);
    for (auto* item : scan.items) {
        EXPECT_EQ(item->ListStatus[0], 0);
        EXPECT_EQ(item->ListStatus[1], 0);
        EXPECT_EQ(item->Descend, 1);
    }

    // Written as a list (count, then each record) and read back, every item is the same.
    DE::MemoryrStream stream;
    DE::StreamWriter writer(stream);
    writer.WriteUInt32(static_cast<uint32_t>(scan.items.size()));
    for (auto* item : scan.items)
        item->SaveToStream(stream);
    stream.SetPosition(0);
    Scan loaded;
    SimpleFileItem::ReadItemListFromStream(loaded.items, stream);
    ASSERT_EQ(loaded.items.size(), scan.items.size());
    for (size_t i = 0; i < scan.items.size(); ++i) {
        EXPECT_EQ(loaded.items[i]->RelativePath, scan.items[i]->RelativePath);
        EXPECT_EQ(loaded.items[i]->Size, scan.items[i]->Size);
        EXPECT_EQ(loaded.items[i]->Attributes, scan.items[i]->Attributes);
        EXPECT_EQ(loaded.items[i]->LastWriteTime.dwLowDateTime, scan.items[i]->LastWriteTime.dwLowDateTime);
    }
}

TEST_F(ScanTest, CallbackAnswersDropPruneAndStop) {
    const uint32_t all = kSub | kFiles | kFolders;
    struct Case {
        const char* what;
        Answers answers;
        std::vector<std::wstring> names;
    } cases[] = {
        {"add 0 drops a folder with its subtree",
         {{{L"d", 0}}, {}, {}},
         {L"z.txt", L"c", L"c\\x.txt", L"a.txt"}},
        {"add 0 drops a file",
         {{{L"d\\b.txt", 0}}, {}, {}},
         {L"z.txt", L"d", L"d\\e", L"c", L"c\\x.txt", L"a.txt"}},
        {"descend 0 keeps the folder without its contents",
         {{}, {{L"d", 0}}, {}},
         {L"z.txt", L"d", L"c", L"c\\x.txt", L"a.txt"}},
        {"descend 0 on a file changes nothing",
         {{}, {{L"a.txt", 0}}, {}},
         {L"z.txt", L"d", L"d\\e", L"d\\b.txt", L"c", L"c\\x.txt", L"a.txt"}},
        // The root listing ends after c; no folder is entered; what was found is still returned.
        {"status 2 in the root", {{}, {}, {{L"c", 2}}}, {L"c", L"a.txt"}},
        // The listing of d ends after b.txt (d\e is never seen); c is no longer entered.
        {"status 2 in a folder", {{}, {}, {{L"d\\b.txt", 2}}}, {L"z.txt", L"d", L"d\\b.txt", L"c", L"a.txt"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scan scan;
        DE::ScanSimpleFileList(L"C:\\scan", all, Answer, &c.answers, scan.items);
        EXPECT_EQ(scan.Names(), c.names);
    }

    // Every entry is shown to the callback, files only when files are listed.
    Answers shown;
    Scan scan;
    DE::ScanSimpleFileList(L"C:\\scan", kSub | kFolders, Answer, &shown, scan.items);
    EXPECT_EQ(shown.seen, (std::vector<std::wstring>{L"c", L"d", L"d\\e"}));

    // The folder whose listing was stopped says so; its descend answer is kept.
    Answers stop{{}, {{L"c", 7}}, {{L"d\\b.txt", 2}}};
    Scan stopped;
    DE::ScanSimpleFileList(L"C:\\scan", all, Answer, &stop, stopped.items);
    ASSERT_TRUE(stopped.Find(L"d") && stopped.Find(L"c") && stopped.Find(L"a.txt"));
    EXPECT_EQ(stopped.Find(L"d")->ListStatus[0], -1);
    EXPECT_EQ(stopped.Find(L"d")->ListStatus[1], -1);
    EXPECT_EQ(stopped.Find(L"c")->ListStatus[0], 0);
    EXPECT_EQ(stopped.Find(L"c")->Descend, 7);
    EXPECT_TRUE(DebugLines().empty());
}

TEST_F(ScanTest, LinkedFoldersAreListedButNotEntered) {
    fs::create_directories(m_.Map(L"C:\\other"));
    Put(L"C:\\other\\o.txt", "o");
    // A junction to another folder, and a link back to the root that would never end.
    fs::create_directory_symlink(m_.Map(L"C:\\other"), m_.Map(L"C:\\scan\\d\\j"));
    ASSERT_TRUE(CreateSymbolicLinkW(L"C:\\scan\\loop", L"C:\\scan", SYMBOLIC_LINK_FLAG_DIRECTORY));
    Scan scan;
    DE::ScanSimpleFileList(L"C:\\scan", kSub | kFiles | kFolders, scan.items);
    EXPECT_EQ(scan.Names(), (std::vector<std::wstring>{L"z.txt", L"loop", L"d", L"d\\j", L"d\\e", L"d\\b.txt",
                                                       L"c", L"c\\x.txt", L"a.txt"}));
    for (const wchar_t* link : {L"loop", L"d\\j"}) {
        const SimpleFileItem* item = scan.Find(link);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->IsFile, 0);
        EXPECT_TRUE(item->Attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }
}

TEST_F(ScanTest, MissingRootsAndListingFailures) {
    Scan missing;
    DE::ScanSimpleFileList(L"C:\\nothing here", kSub | kFiles | kFolders, missing.items);
    DE::ScanSimpleFileList(L"Q:\\", kSub | kFiles | kFolders, missing.items);
    EXPECT_TRUE(missing.items.empty());
    EXPECT_TRUE(DebugLines().empty());

    // A failed close is reported and the walk goes on.
    platform::testing::FailNext("FindClose", ERROR_INVALID_HANDLE);
    Scan scan;
    DE::ScanSimpleFileList(L"C:\\scan", kSub | kFiles, scan.items);
    EXPECT_EQ(scan.Names(), (std::vector<std::wstring>{L"z.txt", L"d\\b.txt", L"c\\x.txt", L"a.txt"}));
    EXPECT_EQ(DebugLines(), std::vector<std::wstring>{L"FindClose failed(DE::ScanFileAndDirList)\n"});

    // A folder that cannot be listed contributes nothing and stops nothing.
    platform::testing::FailNext("FindFirstFileW", ERROR_ACCESS_DENIED);
    Scan first;
    DE::ScanSimpleFileList(L"C:\\scan", kSub | kFiles, first.items);
    EXPECT_TRUE(first.items.empty());
}

} // namespace

} // namespace de_scan_simple_file_list_test
