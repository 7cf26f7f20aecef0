#include "ContentWriter.h"

#include <algorithm>

#include "FileStreamFormat.h"
#include "StageAccount.h"
#include "errhandlingapi.h"
#include "fileapi.h"

namespace cargoline {

namespace {

// Below this an item is written on the receive thread: a thread of its own would cost more than the
// overlap saves.
constexpr uint64_t WRITE_THREADED_FROM_BYTES = 2 * ContentWriter::BLOCK_BYTES;

} // namespace

ContentWriter::ContentWriter(HANDLE file, uint64_t size) : file_(file) {
    const bool threaded = size >= WRITE_THREADED_FROM_BYTES;
    capacity_ = threaded ? BLOCK_BYTES
                         : static_cast<size_t>(std::clamp<uint64_t>(size, FILE_CHUNK_SIZE, BLOCK_BYTES));
    blocks_.resize(threaded ? BLOCKS : 1);
    for (auto& block : blocks_)
        block.bytes = std::make_unique_for_overwrite<char[]>(capacity_);
    if (threaded)
        thread_ = std::thread([this] { Run(); });
}

ContentWriter::~ContentWriter() {
    Finish();
}

char* ContentWriter::Room(size_t len) {
    if (blocks_[filling_].used + len > capacity_)
        Flush();
    return blocks_[filling_].bytes.get() + blocks_[filling_].used;
}

void ContentWriter::Commit(size_t len) {
    blocks_[filling_].used += len;
}

bool ContentWriter::Write(const Block& block) {
    stages::Timer writing(stages::WRITE);
    DWORD done = 0;
    if (WriteFile(file_, block.bytes.get(), static_cast<DWORD>(block.used), &done, nullptr) &&
        done == block.used)
        return true;
    // Taken on the writing thread, whose last error it is; one thread writes at a time, and Finish
    // waits for it before anyone reads it.
    if (error_ == 0)
        error_ = GetLastError();
    return false;
}

void ContentWriter::Flush() {
    Block& block = blocks_[filling_];
    if (block.used == 0)
        return;
    if (!thread_.joinable()) {
        locking::MutexLock lock(lock_);
        if (!failed_ && !Write(block))
            failed_ = true;
        block.used = 0;
        return;
    }
    locking::MutexLock lock(lock_);
    block.queued = true;
    queue_.push_back(filling_);
    work_.notify_one();
    filling_ = (filling_ + 1) % blocks_.size();
    stages::Timer waiting(stages::WRITE_WAIT);
    lock.Wait(room_, [&] { return !blocks_[filling_].queued; });
    blocks_[filling_].used = 0;
}

bool ContentWriter::Finish() {
    Flush();
    if (thread_.joinable()) {
        {
            locking::MutexLock lock(lock_);
            stopping_ = true;
        }
        work_.notify_one();
        thread_.join();
    }
    locking::MutexLock lock(lock_);
    return !failed_;
}

void ContentWriter::Run() {
    locking::MutexLock lock(lock_);
    for (;;) {
        {
            stages::Timer idle(stages::WRITER_IDLE);
            lock.Wait(work_, [&]() REQUIRES(lock_) { return stopping_ || !queue_.empty(); });
        }
        if (queue_.empty())
            return;
        size_t at = queue_.front();
        queue_.pop_front();
        bool skip = failed_;
        lock.Unlock();
        bool ok = skip || Write(blocks_[at]);
        lock.Lock();
        if (!ok)
            failed_ = true;
        blocks_[at].queued = false;
        room_.notify_one();
    }
}

} // namespace cargoline
