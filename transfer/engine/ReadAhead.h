// Small files read ahead of the send thread: while it writes one file to the channel, a few threads of
// their own open, read and close the next ones in the send order, so that the send thread's time per
// small file is the channel's and not the disk's. A file read whole and unchanged is handed over with its
// content, one whose read failed or that was written to while it was read with that outcome (the send
// thread sends it as unreadable, as after its own read). Any other (it would not open, it is no longer a
// file, its size is not the walked one) is left to the send thread, which opens it itself and names the
// reason as it always does.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Cargoline_export.h"
#include "fileapi.h"

struct DirTreeNode;

namespace cargoline {

class CARGOLINE_EXPORT ReadAhead {
  public:
    struct Read {
        BY_HANDLE_FILE_INFORMATION info{}; // as the file answered when it was opened
        std::vector<char> content;
        // 0 when content is the whole file; else what the send thread's own read would have given:
        // CHANGED when it was written to meanwhile, UNREADABLE when its read failed (error says why).
        enum Outcome { WHOLE, CHANGED, UNREADABLE } outcome = WHOLE;
        DWORD error = 0;
    };

    explicit ReadAhead(int threads);
    // Waits for the reads under way; what was not begun is dropped.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Whether node is a file this reads ahead: a non-empty one of at most maxSize walked bytes.
    static bool Suits(const DirTreeNode* node, size_t maxSize);
    // Reads node on a thread of this one, unless it was asked for already. The node must outlive this.
    void Ask(const DirTreeNode* node);
    // What was read of node (read now on the calling thread when no reader had begun it), waiting while
    // its read runs. Empty when it was not asked for, was taken already, or is left to the send thread.
    std::optional<Read> Take(const DirTreeNode* node);

  private:
    struct Entry {
        bool begun = false;
        bool done = false;
        std::optional<Read> read;
    };
    void Run();
    static std::optional<Read> ReadWhole(const DirTreeNode* node);

    std::mutex lock_;
    std::condition_variable asked_, done_;
    std::deque<const DirTreeNode*> queue_;
    std::unordered_map<const DirTreeNode*, Entry> entries_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace cargoline
