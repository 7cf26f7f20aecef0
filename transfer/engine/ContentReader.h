// An item's content on its way from its file: read in chunks as the stream sends them. A large item's
// file is read in blocks on a thread of its own, a few blocks ahead of the send thread, so that the
// disk gives the next chunks while the socket takes the last ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Cargoline_export.h"
#include "platform/locking.h"
#include "minwindef.h"

namespace cargoline {

class CARGOLINE_EXPORT ContentReader {
  public:
    static constexpr size_t BLOCK_BYTES = 1u << 20;
    static constexpr size_t BLOCKS = 4;

    // bytes of the file from offset (a multiple of the chunk size), read with positioned reads.
    ContentReader(HANDLE file, uint64_t offset, uint64_t bytes);
    ~ContentReader();
    ContentReader(const ContentReader&) = delete;
    ContentReader& operator=(const ContentReader&) = delete;

    // How many bytes the reader holds together: from the start, each piece of this many (the last one
    // shorter) may be asked for at once.
    uint64_t PieceBytes() const;
    // The next len bytes (within one piece), valid until the next call. read is how many came from the
    // file; when fewer than len (its end came first, or a read failed, error then says why), the rest
    // are zeros.
    const char* Next(uint32_t len, DWORD& read, DWORD& error);

  private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size = 0; // what was asked of the file
        size_t got = 0;  // what it gave
        DWORD error = 0; // why it gave less
        // Under lock_: whose the block is. Its bytes and counts are the reader thread's while it is not
        // ready and the send thread's while it is, so they are touched without the lock.
        bool ready = false;
    };
    // Reads size bytes at at into block, zeros after what the file gave.
    void Fill(Block& block, uint64_t at, size_t size);
    void Run();

    HANDLE file_;
    uint64_t offset_;
    uint64_t end_;
    std::vector<Block> blocks_;
    locking::Mutex lock_;
    size_t current_ GUARDED_BY(lock_) = 0; // the block the chunks come from
    size_t taken_ GUARDED_BY(lock_) = 0;   // bytes of it handed out
    std::condition_variable filled_, freed_;
    bool stopping_ GUARDED_BY(lock_) = false;
    std::thread thread_;
};

} // namespace cargoline
