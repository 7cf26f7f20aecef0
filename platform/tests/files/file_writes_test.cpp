// Writes at a position given with the call, from one thread or two through one handle, and appending
// writes of two processes at once.
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "machine_builder.h"
#include "platform/paths.h"
#include "race_kit.h"
#include "windows.h"

namespace fs = std::filesystem;
using platform::testing::ReadBytes;
using platform::testing::WriteBytes;
using races::Create;
using races::SpinBarrier;

class FileWrites : public races::RaceMachine {};

TEST_P(FileWrites, WriteFileAtAnOverlappedOffset) {
    WriteBytes(m_.Map(L"C:\\at.bin"), "0123456789");
    HANDLE h = Create(L"C:\\at.bin", OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    OVERLAPPED at{};
    at.Offset = 2;
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "AB", 2, &n, &at));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(at.InternalHigh, 2u);
    // The file pointer is left after what was written.
    ASSERT_TRUE(WriteFile(h, "c", 1, &n, nullptr));
    // Both halves of the offset all ones: the end of the file.
    at.Offset = at.OffsetHigh = 0xFFFFFFFF;
    ASSERT_TRUE(WriteFile(h, "Z", 1, &n, &at));
    CloseHandle(h);
    EXPECT_EQ(ReadBytes(m_.Map(L"C:\\at.bin")), "01ABc56789Z");
}

// Positioned writes of two threads through one handle each land where they were aimed.
TEST_P(FileWrites, PositionedWritesOfTwoThreads) {
    constexpr int kBlocks = 400;
    HANDLE h = Create(L"C:\\blocks.bin", CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto writer = [h](char mark, int parity) {
        std::string block(16, mark);
        for (int i = parity; i < kBlocks; i += 2) {
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(i * block.size());
            DWORD n = 0;
            EXPECT_TRUE(WriteFile(h, block.data(), static_cast<DWORD>(block.size()), &n, &at));
        }
    };
    std::thread other(writer, 'b', 1);
    writer('a', 0);
    other.join();
    CloseHandle(h);
    std::string content = ReadBytes(m_.Map(L"C:\\blocks.bin"));
    ASSERT_EQ(content.size(), kBlocks * 16u);
    for (int i = 0; i < kBlocks; ++i)
        ASSERT_EQ(content.substr(i * 16, 16), std::string(16, i % 2 ? 'b' : 'a')) << "block " << i;
}

// Writes at the end of the file (both halves of the offset all ones) through two handles at once each land
// whole at the end, as on Windows: none is written over by the other.
TEST_P(FileWrites, WritesAtTheEndOfTheFileOfTwoHandlesAllLand) {
    WriteBytes(m_.Map(L"C:\\end.bin"), "");
    const int writes = races::Rounds(2000);
    SpinBarrier start;
    auto writer = [&](char mark) {
        HANDLE h = CreateFileW(L"C:\\end.bin", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        const std::string block(16, mark);
        start.Wait();
        for (int i = 0; i < writes; ++i) {
            OVERLAPPED at{};
            at.Offset = at.OffsetHigh = 0xFFFFFFFF;
            DWORD n = 0;
            ASSERT_TRUE(WriteFile(h, block.data(), 16, &n, &at));
            ASSERT_EQ(n, 16u);
        }
        CloseHandle(h);
    };
    std::thread other(writer, 'b');
    writer('a');
    other.join();
    std::string content = ReadBytes(m_.Map(L"C:\\end.bin"));
    EXPECT_EQ(content.size(), 2u * 16u * static_cast<size_t>(writes));
    int counts[2] = {0, 0};
    for (size_t at = 0; at + 16 <= content.size(); at += 16) {
        ASSERT_TRUE(content[at] == 'a' || content[at] == 'b') << "block at " << at;
        ASSERT_EQ(content.substr(at, 16), std::string(16, content[at])) << "block at " << at;
        ++counts[content[at] - 'a'];
    }
    EXPECT_EQ(counts[0], writes);
    EXPECT_EQ(counts[1], writes);
}

namespace {

constexpr int kAppendedLines = 20000;

// Appends the lines of one writer through a handle that may only append, after meeting the other writer
// on the barrier in the machine's file.
void AppendLines(char writer, const fs::path& barrierFile) {
    int fd = ::open(barrierFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* shared = ::mmap(nullptr, sizeof(SpinBarrier), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(shared, MAP_FAILED);
    HANDLE h = CreateFileW(L"C:\\appended.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    static_cast<SpinBarrier*>(shared)->Wait();
    for (int i = 0, lines = races::Rounds(kAppendedLines); i < lines; ++i) {
        std::string line = std::string(1, writer) + std::to_string(i) + "\n";
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &n, nullptr));
    }
    CloseHandle(h);
    ::munmap(shared, sizeof(SpinBarrier));
}

} // namespace

TEST(FileWritesOtherProcess, AppendsLines) {
    if (!platform::testing::RunsAsChild() || !std::getenv("RELOCRA_APPEND_LINES"))
        GTEST_SKIP() << "runs as the second process of another test";
    DWORD error = 0;
    auto root = platform::MapPath(L"C:\\", &error, {});
    AppendLines('b', *root / "barrier");
    _exit(::testing::Test::HasFailure() ? 1 : 0);
}

// Handles that may only append, in two processes at once, each add every line of theirs whole at the end.
TEST_P(FileWrites, TwoProcessesAppendEveryLine) {
    WriteBytes(m_.Map(L"C:\\barrier"), std::string(sizeof(SpinBarrier), '\0'));
    WriteBytes(m_.Map(L"C:\\appended.log"), "");
    int output = -1;
    pid_t child =
        platform::testing::StartSelf("FileWritesOtherProcess.AppendsLines", {{"RELOCRA_APPEND_LINES", "1"}});
    ASSERT_GT(child, 0);
    AppendLines('a', m_.Map(L"C:\\barrier"));
    ASSERT_EQ(platform::testing::WaitChild(child, output), 0);
    std::string content = ReadBytes(m_.Map(L"C:\\appended.log"));
    int next[2] = {0, 0};
    size_t lines = 0;
    for (size_t at = 0; at < content.size();) {
        size_t end = content.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string line = content.substr(at, end - at);
        ASSERT_TRUE(!line.empty() && (line[0] == 'a' || line[0] == 'b')) << "line " << lines << ": " << line;
        // Each writer's lines in its order.
        int& expected = next[line[0] - 'a'];
        ASSERT_EQ(line.substr(1), std::to_string(expected)) << "line " << lines;
        ++expected;
        ++lines;
        at = end + 1;
    }
    EXPECT_EQ(lines, 2u * static_cast<size_t>(races::Rounds(kAppendedLines)));
}

RACES_ON_BOTH_PLACES(FileWrites);
