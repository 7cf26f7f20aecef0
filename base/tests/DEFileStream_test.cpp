#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DEFileStream.h"
#include "DEMemoryrStream.h"
#include "machine_builder.h"
#include "platform/testing.h"

namespace fs = std::filesystem;
using DE::FileStream;
using DE::HandleStream;
using DE::MemoryrStream;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

constexpr unsigned kCreate = 0xFFFF;
constexpr unsigned kRead = 0x00;
constexpr unsigned kWriteShareRead = 0x21;
constexpr unsigned kReadShareRead = 0x20;
constexpr unsigned kReadShareBoth = 0x40;
constexpr unsigned kWriteShareBoth = 0x41;
constexpr unsigned kReadWriteShareBoth = 0x42;

const wchar_t kFile[] = L"C:\\data\\stream.bin";

std::vector<std::wstring> DebugLines() {
    auto lines = platform::testing::CapturedTexts("debug");
    platform::testing::ClearCaptured("debug");
    return lines;
}

class FileStreamTest : public ::testing::Test {
  protected:
    FileStreamTest() : m_(MachineBuilder()) {
        fs::create_directories(m_.Map(L"C:\\data"));
        platform::testing::ClearCaptured("debug");
    }
    void TearDown() override { platform::testing::ClearFailures(); }
    ScopedMachine m_;
};

TEST_F(FileStreamTest, ReadsWritesSeeksAndCutsARealFile) {
    {
        FileStream s(std::wstring(kFile), kCreate);
        ASSERT_TRUE(s.IsOpened());
        EXPECT_EQ(static_cast<const void*>(s), &s);
        EXPECT_EQ(s.Write("0123456789", 10), 10u);
        EXPECT_EQ(s.Size(), 10);
        EXPECT_EQ(s.Position(), 10); // Size leaves the position where it was
        EXPECT_EQ(s.Seek(-3, DE::soFromEnd), 7);
        char buffer[8] = {};
        EXPECT_EQ(s.Read(buffer, sizeof(buffer)), 3u);
        EXPECT_EQ(std::string(buffer, 3), "789");
        EXPECT_EQ(s.Read(buffer, sizeof(buffer)), 0u);
        EXPECT_EQ(s.Seek(-4, DE::soFromCurrent), 6);

        s.SetSize(4);
        EXPECT_EQ(s.Position(), 4);
        EXPECT_EQ(s.Size(), 4);
        s.SetSize(6); // growth reads back as zeros
        EXPECT_EQ(s.Size(), 6);
        s.SetPosition(0);
        EXPECT_EQ(s.Read(buffer, sizeof(buffer)), 6u);
        EXPECT_EQ(std::string(buffer, 6), std::string("0123\0\0", 6));
        // A seek before the start fails and keeps the position, so a negative size cuts nothing.
        s.SetPosition(2);
        EXPECT_EQ(s.Seek(-1, DE::soFromBeginning), -1);
        EXPECT_EQ(s.Position(), 2);
        s.SetSize(-1);
        EXPECT_EQ(s.Size(), 6);
        EXPECT_EQ(DebugLines(),
                  std::vector<std::wstring>{L"set stream size failed!(DE::HandleStream::SetSize)\n"});
    }
    EXPECT_EQ(platform::testing::ReadBytes(m_.Map(kFile)), std::string("0123\0\0", 6));

    // The narrow path is in the ANSI code page and reaches the same file.
    FileStream narrow(std::string("c:\\DATA\\stream.bin"), kRead);
    ASSERT_TRUE(narrow.IsOpened());
    EXPECT_EQ(narrow.Size(), 6);
    // A read-only handle neither writes nor cuts.
    EXPECT_EQ(narrow.Write("x", 1), 0u);
    narrow.SetSize(2);
    EXPECT_EQ(narrow.Size(), 6);
    EXPECT_EQ(DebugLines(),
              std::vector<std::wstring>{L"set stream size failed!(DE::HandleStream::SetSize)\n"});
}

TEST_F(FileStreamTest, ShareModesOfTheOpenModeAreEnforcedUntilTheStreamGoes) {
    std::ofstream(m_.Map(kFile), std::ios::binary) << "abc";
    struct Case {
        unsigned first;
        unsigned second;
        bool secondOpens;
    } cases[] = {
        {kRead, kRead, false}, // no sharing at all
        {kCreate, kReadShareBoth, false},
        {kReadShareRead, kReadShareRead, true},
        {kReadShareRead, kWriteShareRead, false}, // the first does not share writing
        {kReadShareRead, kReadShareBoth, true},
        {kWriteShareBoth, kReadShareRead, false}, // the second would not share the first's writing
        {kWriteShareBoth, kReadWriteShareBoth, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
        {
            FileStream first(std::wstring(kFile), c.first);
            ASSERT_TRUE(first.IsOpened());
            FileStream second(std::wstring(kFile), c.second);
            EXPECT_EQ(second.IsOpened(), c.secondOpens);
            if (!c.secondOpens) {
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
                EXPECT_FALSE(second);
                EXPECT_EQ(static_cast<const void*>(second), nullptr);
            }
        }
        // Both handles were closed with their streams.
        FileStream after(std::wstring(kFile), kRead);
        EXPECT_TRUE(after.IsOpened());
        std::ofstream(m_.Map(kFile), std::ios::binary) << "abc";
    }
}

TEST_F(FileStreamTest, MemoryStreamSavesAndLoadsWithoutSharing) {
    std::vector<char> bytes(150000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 13 + 1);
    MemoryrStream source(static_cast<const void*>(bytes.data()), static_cast<int>(bytes.size()));
    source.SaveToFile(std::wstring(kFile));
    EXPECT_EQ(platform::testing::ReadBytes(m_.Map(kFile)), std::string(bytes.begin(), bytes.end()));

    MemoryrStream loaded;
    {
        FileStream reader(std::wstring(kFile), kReadShareBoth);
        ASSERT_TRUE(reader.IsOpened());
        // Loading opens without sharing, so an open reader makes it fail: the stream stays empty.
        loaded.Assign("old");
        loaded.LoadFromFile(std::wstring(kFile));
        EXPECT_EQ(loaded.Size(), 0);
        // Saving is refused as well and leaves the file as it was.
        MemoryrStream("new").SaveToFile(std::wstring(kFile));
        EXPECT_EQ(DebugLines(), std::vector<std::wstring>{L"write buffer error!(DE::Stream::WriteBuffer)\n"});
        EXPECT_EQ(fs::file_size(m_.Map(kFile)), bytes.size());
    }
    loaded.LoadFromFile(std::string("C:\\data\\stream.bin"));
    EXPECT_EQ(loaded.ToString(), source.ToString());
    EXPECT_EQ(loaded.Position(), 150000);
    EXPECT_TRUE(DebugLines().empty());
}

TEST_F(FileStreamTest, CopiesOverAFileStopAtItsEnd) {
    std::string content(70000, 'q');
    std::ofstream(m_.Map(kFile), std::ios::binary) << content;
    FileStream file(std::wstring(kFile), kRead);
    file.SetPosition(5);
    MemoryrStream whole;
    EXPECT_EQ(whole.CopyFrom(file, 0), 70000); // from the beginning whatever the position
    EXPECT_EQ(whole.ToString(), content);
    EXPECT_TRUE(DebugLines().empty());

    file.SetPosition(60000);
    MemoryrStream tail;
    EXPECT_EQ(file.CopyTo(tail, 65000), 10000); // only what was really read is written
    EXPECT_EQ(tail.Size(), 10000);
    EXPECT_EQ(DebugLines(), std::vector<std::wstring>{L"read buffer error!(DE::Stream::ReadBuffer)\n"});

    // Into a file: the target grows by exactly the bytes copied.
    {
        FileStream target(std::wstring(L"C:\\data\\copy.bin"), kCreate);
        tail.SetPosition(0);
        EXPECT_EQ(target.CopyFrom(tail, 4000), 4000);
        EXPECT_EQ(target.Size(), 4000);
    }
    EXPECT_EQ(platform::testing::ReadBytes(m_.Map(L"C:\\data\\copy.bin")), std::string(4000, 'q'));
}

TEST_F(FileStreamTest, HandleStreamBorrowsItsHandle) {
    std::ofstream(m_.Map(kFile), std::ios::binary) << "hello";
    HANDLE handle = CreateFileW(kFile, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    {
        HandleStream s(handle);
        HandleStream copy(s);
        EXPECT_EQ(copy.Handle(), handle);
        char buffer[2] = {};
        EXPECT_EQ(s.Read(buffer, 2), 2u);
        EXPECT_EQ(copy.Position(), 2); // one handle, one position
        EXPECT_EQ(s.Read(nullptr, 2), 0u);
        EXPECT_EQ(s.Write(nullptr, 2), 0u);
    }
    // The streams left the handle open.
    char rest[8] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(handle, rest, sizeof(rest), &read, nullptr));
    EXPECT_EQ(std::string(rest, read), "llo");
    EXPECT_TRUE(CloseHandle(handle));
}

TEST_F(FileStreamTest, StreamsWithoutAFile) {
    struct Case {
        HANDLE handle;
        bool opened;
    } cases[] = {{INVALID_HANDLE_VALUE, false}, {nullptr, true}};
    for (const auto& c : cases) {
        HandleStream s(c.handle);
        EXPECT_EQ(s.IsOpened(), c.opened);
        EXPECT_EQ(!s, !c.opened);
        EXPECT_EQ(s.Seek(0, DE::soFromBeginning), -1);
        EXPECT_EQ(s.Size(), -1);
        char buffer[4] = {};
        EXPECT_EQ(s.Read(buffer, 4), 0u);
        EXPECT_EQ(s.Write("abcd", 4), 0u);
        MemoryrStream target;
        EXPECT_EQ(s.CopyTo(target, 0), 0);
    }
    FileStream missing(std::wstring(L"C:\\data\\missing.bin"), kRead);
    EXPECT_FALSE(missing.IsOpened());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    FileStream folder(std::wstring(L"C:\\data"), kRead);
    EXPECT_FALSE(folder.IsOpened());
    EXPECT_TRUE(DebugLines().empty());
}

} // namespace
