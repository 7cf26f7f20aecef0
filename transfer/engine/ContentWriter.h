// An item's content on its way to its file: chunks are received into blocks, and a block goes to the
// file in one write once it is full. A large item's blocks are written on a thread of their own, so
// that the receive thread reads the next chunks while the disk takes the last ones; a few blocks at
// most wait for the disk.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Cargoline_export.h"
#include "platform/locking.h"
#include "minwindef.h"

namespace cargoline {

class CARGOLINE_EXPORT ContentWriter {
  public:
    static constexpr size_t BLOCK_BYTES = 1u << 20;
    static constexpr size_t BLOCKS = 4;

    // The file is written from its file pointer on; size is what the item is expected to hold.
    ContentWriter(HANDLE file, uint64_t size);
    // Writes what is held first.
    ~ContentWriter();
    ContentWriter(const ContentWriter&) = delete;
    ContentWriter& operator=(const ContentWriter&) = delete;

    // Room for len bytes (at most one chunk) after what is held; valid until the next call.
    char* Room(size_t len);
    // The first len bytes of the last room are content.
    void Commit(size_t len);
    // Writes what is held and waits until the file has it all; false when any write failed (the
    // blocks after a failed write are not written).
    bool Finish();
    // The error of the first write that failed (0 while none did), valid after Finish.
    DWORD Error() const { return error_; }

  private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t used = 0;
        // Under lock_: while it is queued the block is the writing thread's, bytes and count.
        bool queued = false;
    };
    // Hands the block being filled to the disk and takes the next one.
    void Flush();
    bool Write(const Block& block);
    void Run();

    HANDLE file_;
    size_t capacity_ = 0;
    std::vector<Block> blocks_;
    size_t filling_ = 0; // the receive thread's own
    locking::Mutex lock_;
    std::condition_variable work_, room_;
    std::deque<size_t> queue_ GUARDED_BY(lock_);
    bool failed_ GUARDED_BY(lock_) = false;
    DWORD error_ = 0; // set by the thread that writes, read once Finish has joined it
    bool stopping_ GUARDED_BY(lock_) = false;
    std::thread thread_;
};

} // namespace cargoline
