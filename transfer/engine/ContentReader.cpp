#include "ContentReader.h"

#include <algorithm>
#include <cstring>

#include "FileStreamFormat.h"
#include "StageAccount.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "winerror.h"

namespace cargoline {

namespace {

// Below this an item is read on the send thread, a chunk at a time: a thread of its own would cost
// more than the overlap saves.
constexpr uint64_t THREADED_FROM_BYTES = 2 * ContentReader::BLOCK_BYTES;

} // namespace

ContentReader::ContentReader(HANDLE file, uint64_t offset, uint64_t bytes)
    : file_(file), offset_(offset), end_(offset + bytes) {
    const bool threaded = bytes >= THREADED_FROM_BYTES;
    blocks_.resize(threaded ? BLOCKS : 1);
    for (auto& block : blocks_)
        block.bytes = std::make_unique_for_overwrite<char[]>(threaded ? BLOCK_BYTES : FILE_CHUNK_SIZE);
    if (threaded)
        thread_ = std::thread([this] { Run(); });
}

ContentReader::~ContentReader() {
    if (thread_.joinable()) {
        {
            locking::MutexLock lock(lock_);
            stopping_ = true;
        }
        freed_.notify_one();
        thread_.join();
    }
}

void ContentReader::Fill(Block& block, uint64_t at, size_t size) {
    stages::Timer reading(stages::READ);
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD read = 0;
    bool ok = ReadFile(file_, block.bytes.get(), static_cast<DWORD>(size), &read, &where);
    block.size = size;
    block.got = std::min<size_t>(read, size);
    block.error = !ok ? GetLastError() : ERROR_HANDLE_EOF;
    if (block.got < size)
        std::memset(block.bytes.get() + block.got, 0, size - block.got);
}

uint64_t ContentReader::PieceBytes() const {
    return thread_.joinable() ? BLOCK_BYTES : FILE_CHUNK_SIZE;
}

const char* ContentReader::Next(uint32_t len, DWORD& read, DWORD& error) {
    if (!thread_.joinable()) {
        Block& block = blocks_[0];
        Fill(block, offset_, len);
        offset_ += len;
        read = static_cast<DWORD>(block.got);
        error = block.error;
        return block.bytes.get();
    }
    locking::MutexLock lock(lock_);
    if (taken_ > 0 && taken_ >= blocks_[current_].size) {
        // The block is spent: the reader may fill it again.
        blocks_[current_].ready = false;
        current_ = (current_ + 1) % blocks_.size();
        taken_ = 0;
        freed_.notify_one();
    }
    {
        stages::Timer waiting(stages::READ_WAIT);
        lock.Wait(filled_, [&]() REQUIRES(lock_) { return blocks_[current_].ready; });
    }
    Block& block = blocks_[current_];
    const size_t at = taken_;
    const size_t take = std::min<size_t>(len, block.size - std::min(at, block.size));
    taken_ += take;
    read = static_cast<DWORD>(block.got > at ? std::min(take, block.got - at) : 0);
    error = block.error;
    return block.bytes.get() + at;
}

void ContentReader::Run() {
    uint64_t at = offset_;
    size_t next = 0;
    while (at < end_) {
        locking::MutexLock lock(lock_);
        {
            stages::Timer idle(stages::READER_IDLE);
            lock.Wait(freed_, [&]() REQUIRES(lock_) { return stopping_ || !blocks_[next].ready; });
        }
        if (stopping_)
            return;
        lock.Unlock();
        const size_t size = static_cast<size_t>(std::min<uint64_t>(end_ - at, BLOCK_BYTES));
        Fill(blocks_[next], at, size);
        at += size;
        lock.Lock();
        blocks_[next].ready = true;
        filled_.notify_one();
        next = (next + 1) % blocks_.size();
    }
}

} // namespace cargoline
