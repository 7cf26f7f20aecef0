#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DEFile.h"
#include "DEFileStream.h"
#include "DEHandleSimpleFile.h"
#include "DEMemoryrStream.h"
#include "DESimpleFileItem.h"
#include "DEStreamWriter.h"
#include "machine_builder.h"
#include "platform/testing.h"

namespace de_simple_file_item_test {

namespace fs = std::filesystem;
using DE::MemoryrStream;
using DE::SimpleFileItem;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

std::vector<std::wstring> DebugLines() {
    auto lines = platform::testing::CapturedTexts("debug");
    platform::testing::ClearCaptured("debug");
    return lines;
}

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

SimpleFileItem Sample() {
    SimpleFileItem item;
    item.IsFile = 1;
    item.RootPath = L"C:\\";
    item.RelativePath = L"\x00E9\xD83D\xDE00"; // é and a character outside the BMP
    item.Size = 0x0102030405060708LL;
    item.Attributes = 0x80000020u;
    item.ListStatus[0] = -1;
    item.ListStatus[1] = 2;
    item.CreationTime = {0x11121314u, 0x15161718u};
    item.LastAccessTime = {0x21222324u, 0x25262728u};
    item.LastWriteTime = {0x31323334u, 0x35363738u};
    item.Descend = 1;
    return item;
}

void ExpectSameItem(const SimpleFileItem& a, const SimpleFileItem& b) {
    EXPECT_EQ(a.IsFile, b.IsFile);
    EXPECT_EQ(a.RootPath, b.RootPath);
    EXPECT_EQ(a.RelativePath, b.RelativePath);
    EXPECT_EQ(a.Size, b.Size);
    EXPECT_EQ(a.Attributes, b.Attributes);
    EXPECT_EQ(a.ListStatus[0], b.ListStatus[0]);
    EXPECT_EQ(a.ListStatus[1], b.ListStatus[1]);
    EXPECT_EQ(0, std::memcmp(&a.CreationTime, &b.CreationTime, sizeof(FILETIME)));
    EXPECT_EQ(0, std::memcmp(&a.LastAccessTime, &b.LastAccessTime, sizeof(FILETIME)));
    EXPECT_EQ(0, std::memcmp(&a.LastWriteTime, &b.LastWriteTime, sizeof(FILETIME)));
    EXPECT_EQ(a.Descend, b.Descend);
}

// A stream holding the bytes, positioned at their start.
void Holding(MemoryrStream& stream, const std::string& bytes, size_t length) {
    stream.Assign(bytes.data(), static_cast<int>(length));
    stream.SetPosition(0);
}

std::string Record(SimpleFileItem item) {
    MemoryrStream stream;
    item.SaveToStream(stream);
    return stream.ToString();
}

class ItemTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::testing::ClearCaptured("debug"); }
};

TEST_F(ItemTest, RecordLayoutIsBigEndianAndRoundTrips) {
    const std::string expected =
        Bytes({0, 0, 0, 1}) +                                     // file flag
        Bytes({0, 0, 0, 6, 0, 'C', 0, ':', 0, '\\'}) +            // root path, UTF-16BE
        Bytes({0, 0, 0, 6, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00}) + // relative path
        Bytes({1, 2, 3, 4, 5, 6, 7, 8}) +                         // size
        Bytes({0x80, 0, 0, 0x20}) +                               // attributes
        Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2}) +             // listing status
        Bytes({0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}) + // creation, low then high
        Bytes({0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28}) + // last access
        Bytes({0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38}) + // last write
        Bytes({0, 0, 0, 1});                                      // descend flag
    EXPECT_EQ(Record(Sample()), expected);

    MemoryrStream stream;
    Holding(stream, expected, expected.size());
    SimpleFileItem loaded;
    loaded.LoadFromStream(stream);
    ExpectSameItem(loaded, Sample());
    EXPECT_EQ(loaded.FullPathName(), L"C:\\\x00E9\xD83D\xDE00");
    EXPECT_EQ(stream.Position(), static_cast<LONGLONG>(expected.size()));
    EXPECT_TRUE(DebugLines().empty());
}

TEST_F(ItemTest, LoadingNormalisesTheTwoFlags) {
    struct Case {
        int32_t written;
        int32_t loaded;
    } cases[] = {{0, 0}, {1, 1}, {5, 1}, {-3, 1}, {INT32_MIN, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        SimpleFileItem item = Sample();
        item.IsFile = c.written;
        item.Descend = c.written;
        item.ListStatus[0] = c.written; // taken as written
        MemoryrStream stream;
        item.SaveToStream(stream);
        stream.SetPosition(0);
        SimpleFileItem loaded;
        loaded.LoadFromStream(stream);
        EXPECT_EQ(loaded.IsFile, c.loaded);
        EXPECT_EQ(loaded.Descend, c.loaded);
        EXPECT_EQ(loaded.ListStatus[0], c.written);

        // Assign goes through the record, so it normalises too.
        SimpleFileItem assigned;
        assigned.Assign(item);
        EXPECT_EQ(assigned.IsFile, c.loaded);
        EXPECT_EQ(assigned.RelativePath, item.RelativePath);
        // A plain copy keeps every field as it is.
        SimpleFileItem copy = item;
        EXPECT_EQ(copy.Descend, c.written);
    }
    SimpleFileItem self = Sample();
    self.Assign(self);
    ExpectSameItem(self, Sample());
}

TEST_F(ItemTest, ShortRecordsGiveZeroAndEmptyFields) {
    const std::string full = Record(Sample());
    // Cut inside the relative path: the root survives, the cut string keeps what arrived, the rest
    // is zero.
    const size_t cut = 4 + 10 + 4 + 2;
    MemoryrStream stream;
    Holding(stream, full, cut);
    SimpleFileItem item = Sample();
    item.LoadFromStream(stream);
    EXPECT_EQ(item.IsFile, 1);
    EXPECT_EQ(item.RootPath, L"C:\\");
    EXPECT_EQ(item.RelativePath, L"\x00E9");
    EXPECT_EQ(item.Size, 0);
    EXPECT_EQ(item.Attributes, 0u);
    EXPECT_EQ(item.ListStatus[1], 0);
    EXPECT_EQ(item.LastWriteTime.dwHighDateTime, 0u);
    EXPECT_EQ(item.Descend, 0);
    EXPECT_FALSE(DebugLines().empty());

    // A hostile string count neither allocates nor reads past the data.
    const std::string hostile = Bytes({0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFE, 0, 'x'});
    MemoryrStream bad;
    Holding(bad, hostile, hostile.size());
    item.LoadFromStream(bad);
    EXPECT_EQ(item.RootPath, L"x");
    EXPECT_EQ(item.RelativePath, L"");
    EXPECT_EQ(bad.Position(), static_cast<LONGLONG>(hostile.size()));
}

TEST_F(ItemTest, ItemListsAreReadAfterWhatTheVectorHolds) {
    SimpleFileItem second = Sample();
    second.IsFile = 0;
    second.RelativePath = L"sub";
    MemoryrStream stream;
    DE::StreamWriter writer(stream);
    uint32_t count = 2;
    writer.WriteUInt32(count);
    SimpleFileItem first = Sample();
    first.SaveToStream(stream);
    second.SaveToStream(stream);
    stream.SetPosition(0);

    std::vector<SimpleFileItem*> items{new SimpleFileItem()};
    SimpleFileItem::ReadItemListFromStream(items, stream);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->RelativePath, L"");
    ExpectSameItem(*items[1], first);
    ExpectSameItem(*items[2], second);
    EXPECT_TRUE(DebugLines().empty());

    std::vector<DE::BaseItem*> owned(items.begin(), items.end());
    owned.push_back(nullptr);
    DE::BaseItem::ClearItemList(owned);
    EXPECT_TRUE(owned.empty());
}

TEST_F(ItemTest, HostileItemCountsStopAtTheEndOfTheData) {
    const std::string record = Record(Sample());
    struct Case {
        std::string bytes;
        size_t items;
    } cases[] = {
        {Bytes({0xFF, 0xFF, 0xFF, 0xFF}) + record, 1},
        {Bytes({0, 0, 0, 3}) + record + record, 2},
        {Bytes({0x7F, 0xFF, 0xFF, 0xFF}), 0},
        {Bytes({0, 0, 0, 2}) + record + record.substr(0, 7), 2}, // the cut record reads short
        {Bytes({0, 0}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        MemoryrStream stream;
        Holding(stream, c.bytes, c.bytes.size());
        std::vector<SimpleFileItem*> items;
        SimpleFileItem::ReadItemListFromStream(items, stream);
        EXPECT_EQ(items.size(), c.items);
        if (!items.empty())
            ExpectSameItem(*items[0], Sample());
        EXPECT_FALSE(DebugLines().empty());
        for (auto* item : items)
            delete item;
    }
}

class HandleSimpleFileTest : public ::testing::Test {
  protected:
    HandleSimpleFileTest() {
        fs::create_directories(m_.Map(L"C:\\data\\sub"));
        std::ofstream(m_.Map(L"C:\\data\\sub\\a.txt"), std::ios::binary) << "content";
        item_.RelativePath = L"sub\\a.txt";
    }
    ScopedMachine m_;
    SimpleFileItem item_;
};

TEST_F(HandleSimpleFileTest, OpensBelowTheRootAndClosesItsHandle) {
    struct Case {
        std::wstring root;
        std::wstring kept;
    } roots[] = {{L"C:\\data", L"C:\\data\\"}, {L"C:\\data\\", L"C:\\data\\"}, {L"", L"\\"}};
    for (const auto& r : roots)
        EXPECT_EQ(DE::HandleSimpleFile(r.root, item_).GetRootPath(), r.kept);

    DE::HandleSimpleFile file(L"C:\\data", item_);
    EXPECT_EQ(file.GetHandleStream(), nullptr);
    EXPECT_EQ(file.GetSimpleFileItem().RelativePath, L"sub\\a.txt");
    ASSERT_TRUE(file.Open(0));
    DE::HandleStream* stream = file.GetHandleStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Size(), 7);
    // Opened without sharing: nobody else gets the file while it is open.
    EXPECT_FALSE(DE::FileStream(std::wstring(L"C:\\data\\sub\\a.txt"), 0).IsOpened());
    // Open again: the open stream is kept, no second handle is taken.
    EXPECT_TRUE(file.Open(0));
    EXPECT_EQ(file.GetHandleStream(), stream);
    EXPECT_EQ(file.GetLastErrorCode(), 0u);

    file.Close();
    EXPECT_EQ(file.GetHandleStream(), nullptr);
    EXPECT_TRUE(DE::FileStream(std::wstring(L"C:\\data\\sub\\a.txt"), 0).IsOpened());
    file.Close();
}

TEST_F(HandleSimpleFileTest, FailedOpensKeepTheSystemError) {
    struct Case {
        const wchar_t* relative;
        DWORD code;
    } cases[] = {{L"sub\\missing.txt", ERROR_FILE_NOT_FOUND}, {L"nofolder\\a.txt", ERROR_PATH_NOT_FOUND}};
    for (const auto& c : cases) {
        SimpleFileItem item;
        item.RelativePath = c.relative;
        DE::HandleSimpleFile file(L"C:\\data", item);
        EXPECT_FALSE(file.Open(0));
        EXPECT_EQ(file.GetLastErrorCode(), c.code);
        EXPECT_EQ(file.GetLastErrorMessage(), DE::SysErrorMessageW(c.code));
        EXPECT_FALSE(file.GetLastErrorMessage().empty());
        EXPECT_EQ(file.GetHandleStream(), nullptr);
    }
    DE::FileStream holder(std::wstring(L"C:\\data\\sub\\a.txt"), 0);
    DE::HandleSimpleFile file(L"C:\\data", item_);
    EXPECT_FALSE(file.Open(0));
    EXPECT_EQ(file.GetLastErrorCode(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

} // namespace

} // namespace de_simple_file_item_test
