// An item's content between its file and the stream in blocks: what the send thread reads ahead and
// what the receive thread hands to the disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BasicApi.h"
#include "ContentReader.h"
#include "ContentWriter.h"
#include "StreamTestKit.h"
#include "fileapi.h"
#include "handleapi.h"
#include "platform/paths.h"
#include "platform/testing.h"
#include "winerror.h"

using cargoline::ContentReader;
using cargoline::ContentWriter;

namespace {

constexpr uint32_t CHUNK = 65536;
constexpr uint64_t MiB = 1 << 20;

// Bytes whose period (a prime) is no multiple of a chunk or a block: a chunk out of place shows.
std::string Pattern(uint64_t size) {
    static const std::string period = [] {
        std::string bytes(1048573, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
        return bytes;
    }();
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size)
        bytes.append(period, 0, std::min<uint64_t>(period.size(), size - bytes.size()));
    return bytes;
}

void Write(const std::wstring& path, const std::string& bytes) {
    ASSERT_TRUE(BasicApi::RecursiveDirectory(path.substr(0, path.find_last_of(L'\\'))));
    DeleteFileW(path.c_str());
    ASSERT_TRUE(BasicApi::FileWrite(path, const_cast<char*>(bytes.data()), bytes.size()));
}

HANDLE Open(const std::wstring& path, DWORD access, DWORD disposition) {
    BasicApi::RecursiveDirectory(path.substr(0, path.find_last_of(L'\\')));
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// What the reader gives for bytes from offset, in pieces of step bytes (the last one shorter); the
// bytes that came from the file in fromFile.
std::string ReadAll(ContentReader& reader, uint64_t bytes, uint64_t& fromFile, DWORD& lastError,
                    uint64_t step = CHUNK) {
    std::string out;
    fromFile = 0;
    for (uint64_t left = bytes; left > 0;) {
        uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(left, step));
        DWORD read = 0, error = 0;
        const char* data = reader.Next(len, read, error);
        out.append(data, len);
        fromFile += read;
        if (read < len)
            lastError = error;
        left -= len;
    }
    return out;
}

} // namespace

// Small items are read on the send thread, large ones ahead of it; from the start or from a resume
// position, a chunk or a whole piece at a time, what comes is the file's bytes in order.
TEST(ContentReaderTest, ChunksAreTheFilesBytesInOrderFromAnyStart) {
    struct Case {
        const char* what;
        uint64_t size, offset;
        bool pieces;
    } cases[] = {
        {"small, from its start", 70000, 0, false},
        {"small, a piece at a time", 70000, 0, true},
        {"large, from its start", 5 * MiB + 100, 0, false},
        {"large, from a resume position", 5 * MiB + 100, 10 * CHUNK, false},
        {"large, a whole number of blocks", 4 * MiB, 0, false},
        {"large, a piece at a time from a resume position", 5 * MiB + 100, 10 * CHUNK, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path = L"C:\\content\\read.bin";
        std::string bytes = Pattern(c.size);
        Write(path, bytes);
        HANDLE file = Open(path, GENERIC_READ, OPEN_EXISTING);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        uint64_t fromFile = 0;
        DWORD error = 0;
        {
            ContentReader reader(file, c.offset, c.size - c.offset);
            std::string got =
                ReadAll(reader, c.size - c.offset, fromFile, error, c.pieces ? reader.PieceBytes() : CHUNK);
            EXPECT_TRUE(got == bytes.substr(c.offset));
        }
        EXPECT_EQ(fromFile, c.size - c.offset);
        CloseHandle(file);
    }
}

// A file that ended before the walked size, or shrank while it was read: what it no longer holds goes
// out as zeros, and the reader says so.
TEST(ContentReaderTest, WhatTheFileNoLongerHoldsComesAsZeros) {
    struct Case {
        const char* what;
        uint64_t walked, onDisk, shrinkTo;
    } cases[] = {
        {"small, shorter than walked", 100000, 70000, 0},
        {"large, shorter than walked", 5 * MiB, 3 * MiB + 10, 0},
        // Past everything read ahead of the first chunk.
        {"large, shrinks while read", 12 * MiB, 12 * MiB, 7 * MiB + 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path = L"C:\\content\\short.bin";
        std::string bytes = Pattern(c.onDisk);
        Write(path, bytes);
        HANDLE file = Open(path, GENERIC_READ, OPEN_EXISTING);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ContentReader reader(file, 0, c.walked);
        DWORD read = 0, error = 0;
        std::string got(reader.Next(CHUNK, read, error), CHUNK);
        ASSERT_EQ(read, CHUNK);
        uint64_t kept = c.onDisk;
        if (c.shrinkTo) {
            std::filesystem::resize_file(*platform::MapPath(path), c.shrinkTo);
            kept = c.shrinkTo;
        }
        uint64_t fromFile = 0;
        DWORD lastError = 0;
        got += ReadAll(reader, c.walked - CHUNK, fromFile, lastError);
        EXPECT_EQ(fromFile + CHUNK, kept);
        EXPECT_EQ(lastError, static_cast<DWORD>(ERROR_HANDLE_EOF));
        ASSERT_EQ(got.size(), c.walked);
        EXPECT_TRUE(got.substr(0, kept) == bytes.substr(0, kept));
        EXPECT_EQ(got.find_first_not_of('\0', kept), std::string::npos);
        CloseHandle(file);
    }
}

// Chunks kept by the receiver reach the file in their order, written on the receive thread for a small
// item and on the writer's own for a large one.
TEST(ContentWriterTest, KeptChunksReachTheFileInOrder) {
    for (uint64_t size : {uint64_t{100000}, 5 * MiB + 100}) {
        SCOPED_TRACE(size);
        const std::wstring path = L"C:\\content\\written.bin";
        HANDLE file = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        std::string bytes = Pattern(size);
        {
            ContentWriter writer(file, size);
            for (uint64_t at = 0; at < size; at += CHUNK) {
                size_t len = static_cast<size_t>(std::min<uint64_t>(size - at, CHUNK));
                char* room = writer.Room(len);
                std::copy_n(bytes.data() + at, len, room);
                writer.Commit(len);
            }
            EXPECT_TRUE(writer.Finish());
        }
        CloseHandle(file);
        EXPECT_TRUE(stream_test::ContentOf(path) == bytes);
    }
}

// A write that fails (a full disk) fails the item; nothing after it reaches the file.
TEST(ContentWriterTest, AFailedWriteFailsTheItemAndNothingAfterItIsWritten) {
    for (uint64_t size : {uint64_t{100000}, 5 * MiB}) {
        SCOPED_TRACE(size);
        const std::wstring path = L"C:\\content\\full.bin";
        HANDLE file = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        std::string bytes = Pattern(size);
        {
            ContentWriter writer(file, size);
            platform::testing::FailNext("WriteFile", ERROR_DISK_FULL);
            for (uint64_t at = 0; at < size; at += CHUNK) {
                size_t len = static_cast<size_t>(std::min<uint64_t>(size - at, CHUNK));
                std::copy_n(bytes.data() + at, len, writer.Room(len));
                writer.Commit(len);
            }
            EXPECT_FALSE(writer.Finish());
        }
        platform::testing::ClearFailures();
        CloseHandle(file);
        EXPECT_EQ(stream_test::ContentOf(path).size(), 0u);
    }
}
